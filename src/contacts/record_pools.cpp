// The contact list's records come from pools of fixed-size slots: a login
// makes two records per contact, and the allocator's own bookkeeping for
// each was a good part of the fill. Records are made and released in the
// interface context only.
#include <new>

#include "contacts/contact_list.h"
#include "xml/slot_pool.h"

namespace {

// A pool that is never destroyed: the list, a global, may still hold
// records when the program's globals go, in whatever order they go.
template <size_t kSlot>
tavik_pool::SlotPool<kSlot>& Pool() {
  union Holder {
    tavik_pool::SlotPool<kSlot> pool;
    Holder() : pool() {}
    ~Holder() {}
  };
  static Holder holder;
  return holder.pool;
}

}  // namespace

void* Contact::operator new(size_t size) {
  if (size != sizeof(Contact)) throw std::bad_alloc();
  return Pool<sizeof(Contact)>().Take();
}
void Contact::operator delete(void* p) noexcept { Pool<sizeof(Contact)>().Give(p); }

void* Resource::operator new(size_t size) {
  if (size != sizeof(Resource)) throw std::bad_alloc();
  return Pool<sizeof(Resource)>().Take();
}
void Resource::operator delete(void* p) noexcept { Pool<sizeof(Resource)>().Give(p); }
