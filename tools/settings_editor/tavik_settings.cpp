// tavik-settings: the outside editor of the settings file.
//
//   tavik-settings FILE list              every entry: label, kind, value
//   tavik-settings FILE get LABEL         one value
//   tavik-settings FILE set LABEL VALUE   change one value in place
//   tavik-settings FILE set LABEL         read the value from standard input
//                                         (without echo on a terminal)
//   tavik-settings FILE allow-plaintext   allow logging in without encryption
//                                         to the file's Server
//   tavik-settings FILE forget-plaintext  take that back
//   tavik-settings FILE                   interactive: the same commands
//   tavik-settings --help                 usage
//
// The file is walked by its own self-describing headers and only the bytes
// of the changed value change, so its layout stays byte for byte; it is
// written to a temporary file, synced and renamed over the old one, so a
// kill or a full drive leaves the old file or the new one. A missing or
// empty file is created with the built-in defaults, readable by its owner
// only (it holds the password); a short one is kept as FILE.bak first. A
// value out of range or too long is refused with exit status 2 and nothing
// is written.
//
// The plaintext answers live where the program keeps them, beside the
// certificate pins on drive 4 of its home (--home DIR, else $TAVIK_HOME,
// else $XDG_DATA_HOME/tavik, else ~/.local/share/tavik): one file per
// server domain, named as the program names it.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/domain_file_name.h"
#include "core/settings.h"
#include "platform/host/host_home.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitRefused = 2;

struct Entry {
  size_t offset;  // of the header
  uint32_t type;
  std::string label;
  uint32_t min, max;
  size_t value_offset, value_size;
  int level;
};

uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::string PutU32(uint32_t v) {
  std::string s(4, 0);
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string CString(const std::string& b, size_t at, size_t size) {
  std::string s = b.substr(at, size);
  size_t z = s.find('\0');
  return z == std::string::npos ? s : s.substr(0, z);
}

std::optional<size_t> ValueSize(uint32_t type, uint32_t max) {
  switch (type) {
    case cfg::CFG_UINT: case cfg::CFG_CHECKBOX: return 4;
    case cfg::CFG_STR_UTF8: case cfg::CFG_STR_WIN1251: case cfg::CFG_STR_PASS:
    case cfg::CFG_UTF8_STRING: return size_t{max} + 1;
    case cfg::CFG_CBOX: return 4 + 32 * size_t{max};
    case cfg::CFG_COORDINATES: return 8;
    case cfg::CFG_LEVEL: return 0;
  }
  return std::nullopt;
}

const char* KindName(uint32_t type) {
  switch (type) {
    case cfg::CFG_UINT: return "number";
    case cfg::CFG_STR_UTF8: case cfg::CFG_UTF8_STRING: return "text";
    case cfg::CFG_STR_WIN1251: return "text-1251";
    case cfg::CFG_STR_PASS: return "password";
    case cfg::CFG_CBOX: return "choice";
    case cfg::CFG_COORDINATES: return "position";
    case cfg::CFG_CHECKBOX: return "checkbox";
  }
  return "level";
}

// Walks the headers of the record; false when they do not add up.
bool Parse(const std::string& b, std::vector<Entry>* out) {
  size_t at = 0;
  int level = 0;
  while (at < cfg::kRecordSize) {
    if (at + cfg::kHeaderSize > cfg::kRecordSize) return false;
    Entry e;
    e.offset = at;
    e.type = U32(b, at);
    e.label = CString(b, at + 4, 32);
    e.min = U32(b, at + 36);
    e.max = U32(b, at + 40);
    auto vs = ValueSize(e.type, e.max);
    if (!vs || e.max > 0x10000) return false;
    e.value_offset = at + cfg::kHeaderSize;
    e.value_size = *vs;
    if (e.value_offset + e.value_size > cfg::kRecordSize) return false;
    if (e.type == cfg::CFG_LEVEL && e.min == 0) --level;
    e.level = level;
    if (e.type == cfg::CFG_LEVEL && e.min == 1) ++level;
    out->push_back(e);
    at = e.value_offset + e.value_size;
  }
  return true;
}

// ---- Windows-1251 <-> UTF-8 for the 1251 text kind

const char32_t kUpper1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

void PutUtf8(std::string& s, char32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t Cp1251(unsigned char c) {
  if (c < 0x80) return c;
  if (c >= 0xC0) return 0x0410 + (c - 0xC0);
  return kUpper1251[c - 0x80];
}

std::string FromCp1251(const std::string& in) {
  std::string out;
  for (unsigned char c : in) PutUtf8(out, Cp1251(c));
  return out;
}

std::optional<std::string> ToCp1251(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    auto c = static_cast<unsigned char>(in[i]);
    char32_t cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else return std::nullopt;
    if (i + extra >= in.size() && extra > 0) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += 1 + extra;
    int byte = -1;
    for (int b = 0; b < 256; ++b)
      if (b != 0x98 && Cp1251(static_cast<unsigned char>(b)) == cp) { byte = b; break; }
    if (byte < 0) return std::nullopt;
    out += static_cast<char>(byte);
  }
  return out;
}

// ---- values

bool IsText(uint32_t t) {
  return t == cfg::CFG_STR_UTF8 || t == cfg::CFG_STR_WIN1251 || t == cfg::CFG_STR_PASS ||
         t == cfg::CFG_UTF8_STRING;
}

std::string ShowValue(const std::string& b, const Entry& e) {
  const size_t v = e.value_offset;
  switch (e.type) {
    case cfg::CFG_UINT: case cfg::CFG_CHECKBOX: return std::to_string(U32(b, v));
    case cfg::CFG_STR_PASS: return CString(b, v, e.value_size).empty() ? "" : "********";
    case cfg::CFG_STR_WIN1251: return FromCp1251(CString(b, v, e.value_size));
    case cfg::CFG_STR_UTF8: case cfg::CFG_UTF8_STRING: return CString(b, v, e.value_size);
    case cfg::CFG_CBOX: {
      uint32_t i = U32(b, v);
      if (i < e.max) return CString(b, v + 4 + 32 * i, 32);
      return std::to_string(i);
    }
    case cfg::CFG_COORDINATES:
      return std::to_string(U32(b, v)) + "," + std::to_string(U32(b, v + 4));
  }
  return "";
}

std::string Range(const std::string& b, const Entry& e) {
  switch (e.type) {
    case cfg::CFG_UINT: return std::to_string(e.min) + ".." + std::to_string(e.max);
    case cfg::CFG_CHECKBOX: return "0/1";
    case cfg::CFG_CBOX: {
      std::string s;
      for (uint32_t i = 0; i < e.max; ++i)
        s += (i ? "|" : "") + CString(b, e.value_offset + 4 + 32 * i, 32);
      return s;
    }
    case cfg::CFG_COORDINATES: return "X,Y";
  }
  if (IsText(e.type)) return "up to " + std::to_string(e.max) + " bytes";
  return "";
}

bool ParseNumber(const std::string& s, uint64_t* out) {
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The new value bytes for the entry, or an error text.
bool Encode(const std::string& b, const Entry& e, const std::string& value,
            std::string* bytes, std::string* error) {
  uint64_t n = 0;
  switch (e.type) {
    case cfg::CFG_UINT:
      if (!ParseNumber(value, &n) || n < e.min || n > e.max) {
        *error = "a number from " + std::to_string(e.min) + " to " + std::to_string(e.max) + " is needed";
        return false;
      }
      *bytes = PutU32(static_cast<uint32_t>(n));
      return true;
    case cfg::CFG_CHECKBOX:
      if (value != "0" && value != "1") {
        *error = "0 or 1 is needed";
        return false;
      }
      *bytes = PutU32(value == "1");
      return true;
    case cfg::CFG_CBOX:
      for (uint32_t i = 0; i < e.max; ++i)
        if (Lower(value) == Lower(CString(b, e.value_offset + 4 + 32 * i, 32))) n = i + 1;
      if (n) {
        --n;
      } else if (!ParseNumber(value, &n) || n >= e.max) {
        *error = "one of " + Range(b, e) + " (or its index from 0) is needed";
        return false;
      }
      *bytes = PutU32(static_cast<uint32_t>(n));
      return true;
    case cfg::CFG_COORDINATES: {
      size_t comma = value.find(',');
      uint64_t x = 0, y = 0;
      if (comma == std::string::npos || !ParseNumber(value.substr(0, comma), &x) ||
          !ParseNumber(value.substr(comma + 1), &y) || x > 0xFFFFFFFFu || y > 0xFFFFFFFFu) {
        *error = "a position X,Y is needed";
        return false;
      }
      *bytes = PutU32(static_cast<uint32_t>(x)) + PutU32(static_cast<uint32_t>(y));
      return true;
    }
  }
  if (!IsText(e.type)) {
    *error = "a level marker has no value";
    return false;
  }
  std::string text = value;
  if (e.type == cfg::CFG_STR_WIN1251) {
    auto t = ToCp1251(value);
    if (!t) {
      *error = "the text has characters that Windows-1251 lacks";
      return false;
    }
    text = *t;
  }
  if (text.find('\0') != std::string::npos || text.size() > e.max) {
    *error = "too long: at most " + std::to_string(e.max) + " bytes";
    return false;
  }
  *bytes = text;
  bytes->resize(e.value_size, '\0');
  return true;
}

const Entry* Find(const std::vector<Entry>& entries, const std::string& label) {
  auto norm = [](std::string s) {
    s = Lower(s);
    while (!s.empty() && (s.back() == ':' || s.back() == ' ')) s.pop_back();
    return s;
  };
  for (const auto& e : entries)
    if (e.type != cfg::CFG_LEVEL && e.label == label) return &e;
  for (const auto& e : entries)
    if (e.type != cfg::CFG_LEVEL && !e.label.empty() && norm(e.label) == norm(label)) return &e;
  return nullptr;
}

// ---- reading a value without echo

termios g_saved_tty;
bool g_tty_changed = false;

void RestoreTty() {
  // TCSANOW: what was typed ahead after the value stays for the next read.
  if (g_tty_changed) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_tty);
  g_tty_changed = false;
}

void OnSignal(int sig) {
  RestoreTty();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// One line from standard input after a prompt on standard error; on a
// terminal the typed characters are not shown. None at the end of input.
std::optional<std::string> ReadHidden(const std::string& prompt) {
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_tty) == 0) {
    termios quiet = g_saved_tty;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    g_tty_changed = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  std::cerr << prompt << std::flush;
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  RestoreTty();
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---- the interactive command line

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Splits "LABEL VALUE" of an interactive `set`: a quoted label ('...' or
// "..."), else the longest label of the file that the line starts with
// (as a whole word; case and a trailing ':' do not matter), else the first
// word. The value is the rest, trimmed, with its quotes removed.
void SplitLabelValue(const std::vector<Entry>& entries, const std::string& rest,
                     std::string* label, std::string* value) {
  std::string r = Trim(rest);
  size_t cut = std::string::npos;
  if (!r.empty() && (r[0] == '\'' || r[0] == '"')) {
    size_t close = r.find(r[0], 1);
    if (close != std::string::npos) {
      *label = r.substr(1, close - 1);
      cut = close + 1;
    }
  }
  if (cut == std::string::npos) {
    size_t best = 0;
    for (const auto& e : entries) {
      if (e.type == cfg::CFG_LEVEL || e.label.empty()) continue;
      for (std::string l : {e.label, Trim(e.label.substr(0, e.label.find_last_not_of(':') + 1))}) {
        if (l.size() <= best || r.size() < l.size()) continue;
        if (Lower(r.substr(0, l.size())) != Lower(l)) continue;
        if (r.size() > l.size() && r[l.size()] != ' ' && r[l.size()] != '\t') continue;
        best = l.size();
        *label = r.substr(0, l.size());
        cut = l.size();
      }
    }
  }
  if (cut == std::string::npos) {
    cut = r.find_first_of(" \t");
    *label = r.substr(0, cut);
  }
  std::string v = cut == std::string::npos || cut >= r.size() ? "" : Trim(r.substr(cut));
  if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  *value = v;
}

// Writes bytes as path: to a temporary file beside it, synced, then renamed
// over path, so a kill or a full drive leaves the old file or the new one,
// never a part. The file is its owner's only (it holds the password).
bool WriteWhole(const std::string& path, const std::string& bytes, std::string* why) {
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    *why = std::strerror(err);
    return false;
  }
  // The rename itself on the drive: sync the folder.
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

class Editor {
 public:
  explicit Editor(std::string path) : path_(std::move(path)) {}

  // Loads the file. A missing or empty file is created with the defaults; a
  // short one is kept beside itself (".bak", ".bak2" ... ".bak9") first,
  // as the client does.
  int Open() {
    std::string whole;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return Fail("cannot open " + path_ + ": " + std::strerror(errno));
    if (fd >= 0) {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0 && whole.size() < kMaxFile)
        whole.append(buf, static_cast<size_t>(n));
      int read_errno = errno;
      ::close(fd);
      if (n < 0) return Fail("cannot read " + path_ + ": " + std::strerror(read_errno));
    }
    if (whole.size() < cfg::kRecordSize) {
      if (!whole.empty()) {
        std::string kept = KeepBeside(whole);
        if (kept.empty()) return Fail(path_ + " is short and no backup of it could be written");
        std::cerr << path_ << " was short (" << whole.size() << " bytes): kept as " << kept << "\n";
      }
      const auto* d = reinterpret_cast<const char*>(&cfg::Defaults());
      std::string why;
      if (!WriteWhole(path_, std::string(d, cfg::kRecordSize), &why))
        return Fail("cannot create " + path_ + ": " + why);
      std::cerr << "created " << path_ << " with the defaults\n";
      whole.assign(d, cfg::kRecordSize);
    }
    file_ = whole;
    bytes_ = whole.substr(0, cfg::kRecordSize);
    if (!Parse(bytes_, &entries_))
      return Fail(path_ + " is not a settings file of " + std::to_string(cfg::kRecordSize) + " bytes");
    return 0;
  }

  int List() const {
    for (const auto& e : entries_) {
      std::string indent(2 * static_cast<size_t>(e.level < 0 ? 0 : e.level), ' ');
      if (e.type == cfg::CFG_LEVEL) {
        if (e.min == 1) std::cout << indent << "[" << e.label << "]\n";
        continue;
      }
      std::cout << indent << e.label << " = " << ShowValue(bytes_, e) << "  (" << KindName(e.type);
      std::string r = Range(bytes_, e);
      if (!r.empty()) std::cout << ": " << r;
      std::cout << ")\n";
    }
    return 0;
  }

  int Get(const std::string& label) const {
    const Entry* e = Find(entries_, label);
    if (!e) return Fail("no entry \"" + label + "\"");
    std::cout << ShowValue(bytes_, *e) << "\n";
    return 0;
  }

  int Set(const std::string& label, const std::string& value) {
    const Entry* e = Find(entries_, label);
    if (!e) return Fail("no entry \"" + label + "\"");
    std::string data, error;
    if (!Encode(bytes_, *e, value, &data, &error)) {
      std::cerr << "refused: " << e->label << ": " << error << "\n";
      return kExitRefused;
    }
    // Only the value's bytes change; the file is written whole beside
    // itself and put in place, so it is either the old or the new one.
    std::string next = file_;
    next.replace(e->value_offset, data.size(), data);
    std::string why;
    if (!WriteWhole(path_, next, &why)) return Fail("cannot write " + path_ + ": " + why);
    file_ = next;
    bytes_.replace(e->value_offset, data.size(), data);
    return 0;
  }

  // `set LABEL` without a value: the value is read from standard input, a
  // password without echo on a terminal.
  int SetFromInput(const std::string& label) {
    const Entry* e = Find(entries_, label);
    if (!e) return Fail("no entry \"" + label + "\"");
    auto v = ReadHidden(e->label + ": ");
    if (!v) return Fail("no value given for " + e->label);
    return Set(label, *v);
  }

  // The user's yes to a login without encryption for the file's Server,
  // or its withdrawal, in the program's folder of answers under home.
  int Plaintext(const std::string& home, bool allow) const {
    const Entry* e = Find(entries_, "Server");
    if (!e) return Fail("no entry \"Server\"");
    const std::string domain = CString(bytes_, e->value_offset, e->value_size);
    if (domain.empty()) return Fail("the Server entry is empty");
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(home) / "4" / "ZBin" / "Tavik" / "certs";
    const std::string name = DomainFileName(domain);
    const fs::path answer = folder / (name + ".plain");
    std::error_code ec;
    if (!allow) {
      fs::remove(answer, ec);
      if (ec) return Fail("cannot remove " + answer.string() + ": " + ec.message());
      std::cerr << "plaintext login to " << FromCp1251(domain) << " no longer allowed\n";
      return 0;
    }
    // A server once reached with TLS is never let through without it.
    if (fs::exists(folder / (name + ".tls"), ec) || fs::exists(folder / (name + ".sha256"), ec)) {
      std::cerr << "refused: " << FromCp1251(domain)
                << " has been reached with TLS; a login without encryption stays refused\n";
      return kExitRefused;
    }
    fs::create_directories(folder, ec);
    int fd = ::open(answer.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return Fail("cannot write " + answer.string() + ": " + std::strerror(errno));
    bool ok = ::write(fd, "yes\n", 4) == 4;
    ::close(fd);
    if (!ok) return Fail("cannot write " + answer.string());
    std::cerr << "plaintext login to " << FromCp1251(domain) << " allowed (" << answer.string()
              << ")\n";
    return 0;
  }

  int Interactive() {
    static const char kHelp[] =
        "Commands: list, get LABEL, set LABEL VALUE, set LABEL (asks for the value;\n"
        "a password is not shown), quit\n";
    List();
    std::cout << kHelp;
    std::string line;
    while (std::cout << "> " << std::flush, std::getline(std::cin, line)) {
      line = Trim(line);
      if (line == "quit" || line == "q") break;
      if (line == "list") {
        List();
      } else if (line.rfind("get ", 0) == 0) {
        Get(Trim(line.substr(4)));
      } else if (line.rfind("set ", 0) == 0) {
        std::string label, value;
        SplitLabelValue(entries_, line.substr(4), &label, &value);
        if (value == "=" || value.rfind("= ", 0) == 0) {
          std::cout << "no '=': set LABEL VALUE\n";
          continue;
        }
        int rc = value.empty() ? SetFromInput(label) : Set(label, value);
        if (rc == 0) std::cout << "saved\n";
      } else if (!line.empty()) {
        std::cout << kHelp;
      }
    }
    return 0;
  }

 private:
  static int Fail(const std::string& text) {
    std::cerr << "tavik-settings: " << text << "\n";
    return kExitUsage;
  }

  // The first free backup name, holding the old bytes; "" when none.
  std::string KeepBeside(const std::string& old) const {
    for (int i = 1; i <= 9; ++i) {
      std::string name = path_ + ".bak" + (i > 1 ? std::to_string(i) : "");
      struct stat st {};
      if (::lstat(name.c_str(), &st) == 0) continue;
      std::string why;
      return WriteWhole(name, old, &why) ? name : std::string();
    }
    return std::string();
  }

  static constexpr size_t kMaxFile = 1 << 20;  // read at most this much

  std::string path_;
  std::string file_;   // the whole file as read
  std::string bytes_;  // its record
  std::vector<Entry> entries_;
};

const char kUsage[] =
    "usage: tavik-settings FILE [list | get LABEL | set LABEL [VALUE]]\n"
    "       tavik-settings [--home DIR] FILE (allow-plaintext | forget-plaintext)\n"
    "       tavik-settings --help\n"
    "\n"
    "  list               every setting: label, value and what it takes\n"
    "  get LABEL          one value (the password is shown masked)\n"
    "  set LABEL VALUE    change one value in place; choices by name or index,\n"
    "                     check boxes 0/1, positions X,Y\n"
    "  set LABEL          read the value from standard input, without echo on\n"
    "                     a terminal (use it for the password)\n"
    "  allow-plaintext    allow the login to the file's Server without encryption\n"
    "                     (the program asks otherwise; refused for a server once\n"
    "                     reached with TLS)\n"
    "  forget-plaintext   take that back: the program asks again\n"
    "  (no command)       interactive: the same commands, one a line\n"
    "\n"
    "--home DIR: the program's home, where the answers live (default\n"
    "$TAVIK_HOME, else $XDG_DATA_HOME/tavik, else ~/.local/share/tavik).\n"
    "\n"
    "Labels with spaces are quoted: set 'Auth type' SASL. A missing FILE is\n"
    "created with the defaults. A value that does not fit is refused (status 2).\n"
    "\n"
    "Port 5223 speaks TLS from the first byte (direct TLS); on other ports the\n"
    "SASL login ('Auth type' SASL) uses STARTTLS when the server offers it.\n"
    "Without either, the program asks before the password would travel readable.\n";

int Usage(std::ostream& to, int status) {
  to << kUsage;
  return status;
}

}  // namespace

// The program's home, by its own rules.
std::string ResolveHome(const std::string& given) { return plat_host::HomeFolder(given); }

int main(int argc, char** argv) {
  std::string home;
  if (argc >= 3 && std::string(argv[1]) == "--home") {
    home = argv[2];
    if (home.empty()) return Usage(std::cerr, kExitUsage);
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) return Usage(std::cerr, kExitUsage);
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") return Usage(std::cout, 0);
  // Never take an option for a file name.
  if (first.size() > 1 && first[0] == '-') {
    std::cerr << "tavik-settings: unknown option " << first << "\n";
    return Usage(std::cerr, kExitUsage);
  }
  for (int i = 2; i < argc; ++i)
    if (std::string(argv[i]) == "--help") return Usage(std::cout, 0);
  std::string cmd = argc > 2 ? argv[2] : "";
  const bool plaintext = (cmd == "allow-plaintext" || cmd == "forget-plaintext") && argc == 3;
  const bool known = argc == 2 || (cmd == "list" && argc == 3) || (cmd == "get" && argc == 4) ||
                     (cmd == "set" && (argc == 4 || argc == 5)) || plaintext;
  if (!known) return Usage(std::cerr, kExitUsage);
  Editor ed(argv[1]);
  if (int rc = ed.Open()) return rc;
  if (argc == 2) return ed.Interactive();
  if (plaintext) {
    std::error_code ec;
    std::string abs = std::filesystem::absolute(ResolveHome(home), ec).string();
    return ed.Plaintext(ec ? ResolveHome(home) : abs, cmd == "allow-plaintext");
  }
  if (cmd == "list") return ed.List();
  if (cmd == "get") return ed.Get(argv[3]);
  if (argc == 4) return ed.SetFromInput(argv[3]);
  return ed.Set(argv[3], argv[4]);
}
