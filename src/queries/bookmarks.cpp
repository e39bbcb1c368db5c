// Conference bookmarks kept in private storage.
#include "queries/bookmarks.h"

#include <memory>
#include <string>

#include "platform/platform.h"

namespace {
struct BookmarkEntry {
  std::string name;
  std::string jid;
  std::unique_ptr<BookmarkEntry> next;
  ~BookmarkEntry() {
    auto n = std::move(next);
    while (n) n = std::move(n->next);
  }
};
std::unique_ptr<BookmarkEntry> bmtop;
}  // namespace

void KillBMList() {
  plat::SchedLock lock;
  bmtop.reset();
}

// The bookmarks menu is not built yet: nothing asks for the storage, and a
// storage element that arrives anyway is left alone.
void Process_Bookmarks_Storage(XMLNode*) {}
