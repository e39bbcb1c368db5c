// The extra blocks of the entries: what few lines carry (a log, a real JID,
// a JID of their own), kept beside the list by entry so that a line stays
// small. Callers hold the lock where the list needs it.
#include "contacts/contact_list.h"
#include "contacts/contact_list_internal.h"

using clist_internal::g_extras;

EntryExtra* Resource::extra() const {
  if (g_extras.empty()) return nullptr;
  auto it = g_extras.find(this);
  return it == g_extras.end() ? nullptr : it->second.get();
}

LogMessage* Resource::messages() const {
  EntryExtra* x = extra();
  return x ? x->messages.get() : nullptr;
}

uint32_t Resource::message_count() const {
  EntryExtra* x = extra();
  return x ? x->message_count : 0;
}

const CompactText& Resource::real_jid() const {
  static const CompactText none;
  EntryExtra* x = extra();
  return x ? x->real_jid : none;
}

EntryExtra& Resource::Extra() {
  std::unique_ptr<EntryExtra>& x = g_extras[this];
  if (!x) x = std::make_unique<EntryExtra>();
  return *x;
}

size_t CList_ExtraBlocks() { return g_extras.size(); }

void Resource::TrimExtra() {
  EntryExtra* x = extra();
  if (x && !x->messages && !x->real_jid && !x->jid) g_extras.erase(this);
}
