// The stored roster (see roster_store.h). Cost: reading or writing the file
// is linear in its size; a push rewrites the whole file (pushes are rare).
#include "contacts/roster_store.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "contacts/roster.h"
#include "platform/platform.h"
#include "xml/stanza.h"
#include "xml/text_codec.h"
#include "xml/xml_parser.h"

namespace {

constexpr char kMagic[] = "TAVIK-ROSTER 1";
constexpr char kTemp[] = "4:\\ZBin\\etc\\Tavik.roster.tmp";

// The file keeps only line. Parse takes the key again from the line's jid attribute.
struct Item {
  std::string jid;  // lower case: the key
  std::string line;
};

// loaded without valid means the file was tried and held nothing usable, so it isn't read again.
// Holds looks at valid before the account is compared.
struct Store {
  bool loaded = false;  // the file was read (whatever it held)
  bool valid = false;   // it held a roster
  std::string account;
  std::string ver;
  std::vector<Item> items;
};

Store store;

// Null gives an empty string. Stored keys and the JIDs of pushes both pass through here, so
// ApplyPush can compare them with ==.
std::string Lower(const char* s) {
  std::string out = s ? s : "";
  str2lower(out);  // as the contact list folds JIDs
  return out;
}

uint32_t Crc(const std::string& text) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string ReadAll(const char* path) {
  unsigned err = 0;
  long size = plat::FSize(path, &err);
  if (size <= 0) return {};
  int fd = plat::FOpen(path, plat::A_ReadOnly | plat::A_BIN, plat::P_READ, &err);
  if (fd == -1) return {};
  std::string data(static_cast<size_t>(size), '\0');
  int n = plat::FRead(fd, data.data(), static_cast<unsigned>(size), &err);
  plat::FClose(fd, &err);
  // A short read counts as no file: the empty text has no END line, and Parse turns it down.
  if (n != size) return {};
  return data;
}

// Parses the file's text; false for anything but a whole, checked roster.
bool Parse(const std::string& data, Store* out) {
  // Searched from the back, because a name or group in an item may itself contain "END ". The
  // checksum covers what stands before this point, the last line break included.
  size_t end_at = data.rfind("END ");
  if (end_at == std::string::npos || (end_at > 0 && data[end_at - 1] != '\n')) return false;
  std::string body = data.substr(0, end_at);
  char* stop = nullptr;
  unsigned long want = std::strtoul(data.c_str() + end_at + 4, &stop, 16);
  // stop has not moved when no hex digits follow. Without that test a bare "END " would read as 0,
  // which is also the CRC of an empty body.
  if (stop == data.c_str() + end_at + 4 || Crc(body) != want) return false;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    if (nl == std::string::npos) return false;
    lines.push_back(body.substr(start, nl - start));
    start = nl + 1;
  }
  // Magic, account and version come first. Exactly three lines make a valid roster with no items.
  if (lines.size() < 3 || lines[0] != kMagic) return false;
  out->account = lines[1];
  out->ver = lines[2];
  out->items.clear();
  for (size_t i = 3; i < lines.size(); ++i) {
    XMLNode* n = XMLDecode(lines[i].data(), lines[i].size());
    const char* jid = n ? XML_Attr(n, "jid") : nullptr;
    if (jid) out->items.push_back(Item{Lower(jid), lines[i]});
    if (n) DestroyTree(n);
    // One bad item rejects the file: a list short of a contact must not stand under a version that
    // says it is complete.
    if (!jid) return false;
  }
  return true;
}

void Load() {
  if (store.loaded) return;
  // Set before the read, so a missing or damaged file is tried once and not at every call.
  store.loaded = true;
  // Parse may fail after it has filled part of its output, so it works on a local and store is
  // replaced only by a whole roster.
  Store read;
  if (Parse(ReadAll(ROSTER_STORE_PATH), &read)) {
    read.loaded = true;
    read.valid = true;
    store = std::move(read);
  }
}

bool Holds(const std::string& account) {
  Load();
  return store.valid && stricmp(store.account.c_str(), account.c_str()) == 0;
}

// Writes the store whole: a temporary file, synced, renamed over the old.
void Save() {
  std::string body = std::string(kMagic) + "\n" + store.account + "\n" + store.ver + "\n";
  for (const auto& it : store.items) body += it.line + "\n";
  char end[24];
  std::snprintf(end, sizeof end, "END %08x\n", static_cast<unsigned>(Crc(body)));
  body += end;
  unsigned err = 0;
  plat::MkDir("4:\\ZBin\\etc", &err);
  int fd = plat::FOpen(kTemp, plat::A_ReadWrite | plat::A_Create | plat::A_Truncate | plat::A_BIN,
                       plat::P_READ | plat::P_WRITE, &err);
  if (fd == -1) return;
  int n = plat::FWrite(fd, body.data(), static_cast<unsigned>(body.size()), &err);
  bool ok = n == static_cast<int>(body.size()) && err == 0;
  // FSync stands first so that it runs even after a failed write; ok still keeps the earlier
  // failure.
  ok = plat::FSync(fd, &err) && ok;
  plat::FClose(fd, &err);
  // The old file is touched only by the rename, so a failure before it leaves the last good roster
  // in place.
  if (!ok || !plat::FRename(kTemp, ROSTER_STORE_PATH, &err)) plat::FRemove(kTemp, &err);
}

// Account and version are single lines: a version with a line break (no
// server sends one) is not stored.
bool FitsOneLine(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

}  // namespace

// Keeps the four attributes and the group children that the fill reads, and drops the rest. An
// item without groups closes itself: <item jid='a@b' subscription='both'/>.
std::string RosterStore_ItemLine(const XMLNode* item) {
  std::string line = "<item";
  for (const char* attr : {"jid", "name", "subscription", "ask"})
    if (const char* v = XML_Attr(item, attr))
      line += StanzaText(" %s='%s'", {Raw(attr), v});
  std::string groups;
  for (const XMLNode* g = item->subnode.get(); g; g = g->next.get())
    if (g->name == "group") groups += StanzaText("<group>%s</group>", {g->text ? g->text->c_str() : ""});
  line += groups.empty() ? "/>" : ">" + groups + "</item>";
  // Line breaks inside a value stay escaped: one item, one line.
  std::string out;
  for (char c : line) {
    if (c == '\n')
      out += "&#10;";
    else if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

// No value means no roster is kept for this account.
std::optional<std::string> RosterStore_Version(const std::string& account) {
  if (!Holds(account)) return std::nullopt;
  return store.ver;
}

// Rebuilds the query element around the stored lines, so FillRoster gets the same kind of item
// list as from a server's result. On false the caller asks for the roster again with an empty
// version.
bool RosterStore_Fill(const std::string& account) {
  if (!Holds(account)) return false;
  std::string all = "<query xmlns='jabber:iq:roster'>";
  for (const auto& it : store.items) all += it.line;
  all += "</query>";
  XMLNode* q = XMLDecode(all.data(), all.size());
  if (!q) return false;
  FillRoster(q->subnode.get());
  DestroyTree(q);
  return true;
}

void RosterStore_SaveResult(const std::string& account, const char* ver,
                            const XMLNode* first_item) {
  if (!ver || !FitsOneLine(ver) || !FitsOneLine(account)) return;
  // Marks the file as read, or a later Load would put the older file's roster over this one.
  store.loaded = true;
  store.valid = true;
  store.account = account;
  store.ver = ver;
  store.items.clear();
  for (const XMLNode* it = first_item; it; it = it->next.get())
    if (const char* jid = XML_Attr(it, "jid"))
      store.items.push_back(Item{Lower(jid), RosterStore_ItemLine(it)});
  Save();
}

void RosterStore_ApplyPush(const std::string& account, const char* ver,
                           const XMLNode* first_item) {
  // A push only changes a roster already held. Applied to none, it would store its one or two
  // items as the whole list.
  if (!ver || !FitsOneLine(ver) || !Holds(account)) return;
  for (const XMLNode* it = first_item; it; it = it->next.get()) {
    const char* jid = XML_Attr(it, "jid");
    if (!jid) continue;
    std::string key = Lower(jid);
    const char* sub = XML_Attr(it, "subscription");
    bool remove = sub && std::strcmp(sub, "remove") == 0;
    auto at = std::find_if(store.items.begin(), store.items.end(),
                           [&](const Item& i) { return i.jid == key; });
    if (remove) {
      if (at != store.items.end()) store.items.erase(at);
    } else if (at != store.items.end()) {
      // Replaced in place, so the contact keeps its position in the next fill; a new one goes to
      // the end.
      at->line = RosterStore_ItemLine(it);
    } else {
      store.items.push_back(Item{key, RosterStore_ItemLine(it)});
    }
  }
  // Taken over even when no item changed, as with the removal of an unlisted JID, so the next
  // login names the latest version.
  store.ver = ver;
  Save();
}

// Clears memory only. The file stays, and the next Holds reads it again.
void RosterStore_Reset() { store = Store{}; }
