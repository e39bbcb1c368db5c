// Roster groups: a chain whose positions are the group ids; position 0 is
// always "No group".
#include "contacts/contact_list.h"

#include "platform/platform.h"

std::unique_ptr<Group> GR_ROOT;

Group::~Group() {
  auto n = std::move(next);
  while (n) n = std::move(n->next);
}

void InitGroupsList() {
  auto g = std::make_unique<Group>();
  g->name = "No group";
  GR_ROOT = std::move(g);
}

void KillGroupsList() {
  std::unique_ptr<Group> old;
  plat::SchedLock lock;
  old = std::move(GR_ROOT);
  old.reset();
}

// O(groups): appends without looking for duplicates.
int AddGroup(const char* name) {
  if (!name) return 0;
  auto g = std::make_unique<Group>();
  g->name = name;
  int id = 0;
  std::unique_ptr<Group>* tail = &GR_ROOT;
  while (*tail) {
    tail = &(*tail)->next;
    id++;
  }
  *tail = std::move(g);
  return id;
}

int GetGroupID(const char* name) {
  if (!name) return 0;
  int id = 0;
  for (Group* g = GR_ROOT.get(); g; g = g->next.get(), id++)
    if (g->name == name) return id;
  return 0;
}

Group* GetGroupByID(int id) {
  if (id < 0) return nullptr;
  Group* g = GR_ROOT.get();
  while (g && id-- > 0) g = g->next.get();
  return g;
}
