// History files. Add2History runs in the interface context and only builds
// the job; _add2history opens, writes and closes the file in the worker
// context, one job at a time, so records never interleave.
//
// A record goes to its file in one write and is checked; a short write (a
// full drive) is cut off again, so a file only ever holds whole records.
// A failing file shows the error notice once, and then fails silently until
// one of its records is written again.
#include "messaging/history.h"

#include <cstdint>
#include <cstdio>
#include <set>

#include "contacts/contact_list.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "xml/ansi_literal.h"

namespace {

// Longest bare JID kept as the file name as it is, in bytes: with ".txt"
// and a hashed form's tail the name stays well under a file system's 255.
constexpr size_t kExactNameMax = 200;
// The readable part of a hashed name, in bytes.
constexpr size_t kHashedPrefixMax = 120;
constexpr size_t kHashDigits = 12;

// Files whose last record failed, by path (worker context).
std::set<std::string> g_failing;

bool Unsafe(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':'; }

// True when the text goes to the phone's 8-bit file names and back as it is.
bool SurvivesFileNames(std::string_view utf8) {
  plat::WSHDR ws = plat::AllocWS(utf8.size() + 1);
  plat::utf8_2ws(ws, utf8, utf8.size() + 1);
  std::string ansi = plat::ws_2str(ws, utf8.size() + 1);
  plat::WSHDR back = plat::AllocWS(ansi.size() + 1);
  plat::str_2ws(back, ansi, ansi.size() + 1);
  return plat::ws_2utf8(back, utf8.size() * 3 + 4) == utf8;
}

// The tail a hashed name ends with: '~' and kHashDigits hex digits.
bool LooksHashed(std::string_view name) {
  if (name.size() < kHashDigits + 1 || name[name.size() - kHashDigits - 1] != '~') return false;
  for (size_t i = name.size() - kHashDigits; i < name.size(); ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

uint64_t Fnv1a64(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// The end of a UTF-8 character boundary at or before `at`.
size_t CutAtCharacter(std::string_view s, size_t at) {
  if (at >= s.size()) return s.size();
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

void ShowFailure(unsigned err) {
  std::string msg = A1251("Ошибка I/O #");
  msg += std::to_string(err);
  msg += A1251(" при записи истории");
  plat::SchedLock lock;
  plat::ShowMSG(1, msg.c_str());
}

void Failed(const std::string& path, unsigned err) {
  if (g_failing.insert(path).second) ShowFailure(err);
}

}  // namespace

std::string History_FileName(std::string_view bare_jid) {
  bool exact = bare_jid.size() <= kExactNameMax && !LooksHashed(bare_jid);
  for (char ch : bare_jid)
    if (Unsafe(static_cast<unsigned char>(ch))) exact = false;
  if (exact && !SurvivesFileNames(bare_jid)) exact = false;
  if (exact) return std::string(bare_jid) + ".txt";

  // A readable prefix (unsafe bytes as '_', characters the file names lack
  // as '_') and a hash of the whole JID, so every JID has its own file.
  std::string_view head = bare_jid.substr(0, CutAtCharacter(bare_jid, kHashedPrefixMax));
  std::string name;
  size_t i = 0;
  while (i < head.size()) {
    unsigned char c = static_cast<unsigned char>(head[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > head.size()) len = head.size() - i;
    std::string_view ch = head.substr(i, len);
    if (len == 1 && Unsafe(c)) name += '_';
    else if (len == 1 && c < 0x80) name += ch;
    else name += SurvivesFileNames(ch) ? std::string(ch) : std::string("_");
    i += len;
  }
  char hash[24];
  std::snprintf(hash, sizeof hash, "~%012llx",
                static_cast<unsigned long long>(Fnv1a64(bare_jid) & 0xFFFFFFFFFFFFull));
  return name + hash + ".txt";
}

void Add2History(const Contact* c, const std::string& header, const std::string& text_1251) {
  if (!c) return;
  HistoryJob job;
  job.data = "\r\n----------\r\n";
  job.data += header;
  job.data += text_1251;
  job.path = std::string(HIST_PATH) + History_FileName(c->bare_jid);
  job.size = static_cast<int32_t>(job.data.size() + 1);
  plat::RunInWorker([job = std::move(job)] { _add2history(job); });
}

void _add2history(const HistoryJob& job) {
  // UTF-8 path to 16-bit text, then to the firmware's file-name encoding
  // (whole: the name is built to convert exactly).
  const size_t cap = job.path.size() + 1;
  plat::WSHDR ws = plat::AllocWS(cap);
  plat::utf8_2ws(ws, job.path, cap);
  std::string path = plat::ws_2str(ws, cap);

  const unsigned perms = plat::P_READ | plat::P_WRITE;
  unsigned err = 0;
  int fd = plat::FOpen(path.c_str(), plat::A_BIN | plat::A_Append | plat::A_ReadWrite, perms, &err);
  if (fd < 0 && err == plat::FERR_NOT_FOUND)
    fd = plat::FOpen(path.c_str(), plat::A_BIN | plat::A_Create | plat::A_ReadWrite, perms, &err);
  if (fd < 0) {
    Failed(path, err);
    return;
  }
  const unsigned want = job.size > 1 ? static_cast<unsigned>(job.size - 1) : 0;
  unsigned ignored = 0;
  const long before = plat::FSize(path.c_str(), &ignored);
  bool whole = true;
  if (want > 0) {
    unsigned werr = 0;
    int n = plat::FWrite(fd, job.data.data(), want, &werr);
    if (n != static_cast<int>(want)) {
      whole = false;
      err = werr ? werr : 28;  // a short write without a reason: the drive is full
      if (n > 0 && before >= 0) plat::FTruncate(fd, before, &ignored);
    }
  }
  plat::FClose(fd, &ignored);
  if (!whole) {
    Failed(path, err);
    return;
  }
  g_failing.erase(path);
}

void History_Reset() { g_failing.clear(); }
