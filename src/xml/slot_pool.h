// Slots of one size for records made one by one (parse trees' loose
// records, the contact list's records): no allocator call per record.
// One context only: a pool is used where its records are made and
// released, the interface context.
#pragma once

#include <cstddef>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_POOL_ASAN 1
#endif
#endif
#ifdef TAVIK_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tavik_pool {

// Slots of one size, carved from blocks of about 64 KB. A released slot
// goes on a free list and is taken again first. When the last slot in use
// is released every block but the newest is given back, so a pool holds
// at most one block while none is in use. Under AddressSanitizer a slot not in
// use is poisoned, so that a read of a released record is still caught.
template <size_t kSlot>
class SlotPool {
 public:
  void* Take() {
    if (free_) {
      Free* f = free_;
      POOL_UNPOISON(f, kSlot);
      free_ = f->next;
      ++live_;
      return f;
    }
    if (bump_ == bump_end_) Grow();
    ++live_;
    void* p = bump_;
    bump_ += kSlot;
    POOL_UNPOISON(p, kSlot);
    return p;
  }

  void Give(void* p) noexcept {
    if (!p) return;
    Free* f = static_cast<Free*>(p);
    f->next = free_;
    free_ = f;
    POOL_POISON(f, kSlot);
    if (--live_ == 0) Shrink();
  }

 private:
  static_assert(kSlot >= sizeof(void*) && kSlot % alignof(void*) == 0);
  static constexpr size_t kSlots = (64 * 1024 - 64) / kSlot;

  struct Free {
    Free* next;
  };
  struct Block {
    std::unique_ptr<Block> older;
    alignas(std::max_align_t) std::byte slots[kSlots * kSlot];
    Block() { POOL_POISON(slots, sizeof slots); }
    ~Block() {
      POOL_UNPOISON(slots, sizeof slots);
      std::unique_ptr<Block> rest = std::move(older);
      while (rest) rest = std::move(rest->older);
    }
  };

  void Grow() {
    // Every slot is written before it is read: no zeroing of the block.
    auto block = std::make_unique_for_overwrite<Block>();
    block->older = std::move(newest_);
    newest_ = std::move(block);
    bump_ = newest_->slots;
    bump_end_ = bump_ + sizeof newest_->slots;
  }

  void Shrink() noexcept {
    newest_->older.reset();  // iterative, see ~Block
    free_ = nullptr;
    bump_ = newest_->slots;
    bump_end_ = bump_ + sizeof newest_->slots;
    POOL_POISON(newest_->slots, sizeof newest_->slots);
  }

  std::unique_ptr<Block> newest_;
  Free* free_ = nullptr;
  std::byte* bump_ = nullptr;
  std::byte* bump_end_ = nullptr;
  size_t live_ = 0;
};

}  // namespace tavik_pool
