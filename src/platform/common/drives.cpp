// Files by phone paths. "4:\ZBin\etc\Tavik.bcfg" names ROOT/4/ZBin/etc/
// Tavik.bcfg; a backslash or a slash separates; ".." segments, paths without
// a drive and drive-less absolute paths are refused with FERR_ACCESS.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/common/backend.h"
#include "platform/common/internal.h"

namespace plat {

namespace {

// Phone drives are folders below this one, the working directory by default. HostPathOf reads it
// at each call, so a change affects later paths and not files already open.
std::string g_root = ".";
std::map<char, std::string> g_bound;  // drives bound to host folders
// Descriptors FOpen handed out; both contexts open files.
std::mutex g_open_mutex;
// The calls below accept only descriptors in this set, so a number from elsewhere in the process
// is refused with EBADF instead of being read, written or closed.
std::set<int> g_open;
// A simulated full drive (the sim's): bytes every write together may still
// add, or -1 for no limit. Under g_open_mutex.
long g_space = -1;

bool IsOpen(int fd) {
  std::lock_guard<std::mutex> lock(g_open_mutex);
  return g_open.count(fd) != 0;
}

// Takes up to len bytes of the simulated space; how many may be written.
size_t TakeSpace(size_t len) {
  // Checking and subtracting under one lock keeps two writers from spending the same bytes. With
  // 100 left, a request for 300 gets 100 and the next one gets 0.
  std::lock_guard<std::mutex> lock(g_open_mutex);
  if (g_space < 0) return len;
  size_t n = std::min(len, static_cast<size_t>(g_space));
  g_space -= static_cast<long>(n);
  return n;
}
void GiveSpace(long bytes) {
  std::lock_guard<std::mutex> lock(g_open_mutex);
  // Without a limit nothing is added, since -1 plus some bytes would turn into a real limit.
  if (g_space >= 0 && bytes > 0) g_space += bytes;
}

void SetErr(unsigned* err, unsigned v) {
  if (err) *err = v;
}

// Only the missing and forbidden cases have phone codes here; other errno values pass through as
// they are.
unsigned ErrnoToFerr(int e) {
  if (e == ENOENT || e == ENOTDIR) return FERR_NOT_FOUND;
  if (e == EACCES || e == EPERM) return FERR_ACCESS;
  return static_cast<unsigned>(e);
}

// Splits a phone path into drive and segments; false when refused.
bool ParsePath(const char* path, char* drive, std::vector<std::string>* segs) {
  // For "4:\a\.\b//c.txt" the drive is '4' and the segments are a, b and c.txt: empty and "."
  // segments vanish. The drive letter's case is kept. Segments are appended, so callers pass an
  // empty list, and after a refusal it may hold the first part of the path.
  if (!path) return false;
  std::string p(path);
  if (p.size() < 2 || p[1] != ':') return false;
  char d = p[0];
  bool ok_drive = (d >= '0' && d <= '9') || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z');
  if (!ok_drive) return false;
  *drive = d;
  std::string cur;
  auto flush = [&]() -> bool {
    // Refused, not resolved: even "4:\a\..\b", which would stay within the drive, fails. No
    // segment can therefore step up out of the drive folder.
    if (cur == "..") return false;
    if (!cur.empty() && cur != ".") segs->push_back(cur);
    cur.clear();
    return true;
  };
  for (size_t i = 2; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' || c == '/') {
      if (!flush()) return false;
    } else {
      cur.push_back(c);
    }
  }
  // The last segment has no separator after it, so it is taken here, and a trailing ".." is caught
  // here. "4:" alone succeeds with no segments and means the drive itself.
  return flush();
}

// A bound folder replaces ROOT/drive completely and need not lie under the root.
std::string DriveFolder(char drive) {
  auto it = g_bound.find(drive);
  if (it != g_bound.end()) return it->second;
  return g_root + "/" + std::string(1, drive);
}

// Joins the first count segments only, which gives MakeDirs each parent in turn; a count of 0 is
// the drive folder.
std::string Join(char drive, const std::vector<std::string>& segs, size_t count) {
  std::string out = DriveFolder(drive);
  for (size_t i = 0; i < count && i < segs.size(); ++i) out += "/" + segs[i];
  return out;
}

// mkdir makes one level at a time, so the levels run from the outside in: for "4:\a\b" they are
// ROOT, ROOT/4, ROOT/4/a and ROOT/4/a/b. A failure part way leaves the outer folders made.
bool MakeDirs(const std::string& root, char drive, const std::vector<std::string>& segs,
              size_t count, unsigned* err) {
  std::vector<std::string> levels;
  levels.push_back(root);
  for (size_t i = 0; i <= count; ++i) levels.push_back(Join(drive, segs, i));
  for (const std::string& dir : levels) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      SetErr(err, ErrnoToFerr(errno));
      return false;
    }
    struct stat st {};
    // EEXIST is also what mkdir reports when a plain file has the name, so the type is checked.
    // stat follows links, so a link to a folder passes.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetErr(err, FERR_ACCESS);
      return false;
    }
  }
  return true;
}

}  // namespace

void SetDriveRoot(const std::string& host_folder) { g_root = host_folder; }
const std::string& DriveRoot() { return g_root; }
void BindDriveFolder(char drive, const std::string& host_folder) { g_bound[drive] = host_folder; }

// An empty string means the path was refused. Nothing is looked up on the host, so a result does
// not mean that the file exists.
std::string HostPathOf(const char* phone_path) {
  char drive;
  std::vector<std::string> segs;
  if (!ParsePath(phone_path, &drive, &segs)) return "";
  return Join(drive, segs, segs.size());
}

int FOpen(const char* path, unsigned flags, unsigned perms, unsigned* err) {
  char drive;
  std::vector<std::string> segs;
  // A path with no segments names the drive folder, which is not a file to open.
  if (!ParsePath(path, &drive, &segs) || segs.empty()) {
    SetErr(err, FERR_ACCESS);
    return -1;
  }
  int oflags;
  // The low two bits choose the access: 0 reads, 1 writes, 2 and 3 do both.
  switch (flags & 3) {
    case 0: oflags = O_RDONLY; break;
    case 1: oflags = O_WRONLY; break;
    default: oflags = O_RDWR; break;
  }
  if (flags & A_Append) oflags |= O_APPEND;
  if (flags & A_Create) oflags |= O_CREAT;
  if (flags & A_Truncate) oflags |= O_TRUNC;
  // Keeps the descriptor from being inherited by programs this process executes.
  oflags |= O_CLOEXEC;
  // A new file is the owner's to read and write, whatever the phone's
  // permission bits say (a file made with P_WRITE alone must still be
  // readable later), and never readable by other users of the host: the
  // settings hold the password, the history files the conversations.
  (void)perms;
  const mode_t mode = 0600;
  // A new file's drive folder itself appears on demand (the phone has it).
  if (flags & A_Create) {
    ::mkdir(g_root.c_str(), 0700);
    ::mkdir(DriveFolder(drive).c_str(), 0700);
  }
  // Only the root and the drive folder were made above. Folders in between must exist already,
  // through MkDir, or the open fails with FERR_NOT_FOUND.
  std::string host = Join(drive, segs, segs.size());
  int fd = ::open(host.c_str(), oflags, mode);
  if (fd < 0) {
    SetErr(err, ErrnoToFerr(errno));
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(g_open_mutex);
    g_open.insert(fd);
  }
  SetErr(err, 0);
  return fd;
}

// Returns 0 at the end of the file and may return fewer bytes than asked. A null buffer is
// accepted only with a length of 0. A read interrupted by a signal is repeated.
int FRead(int fd, void* buf, unsigned len, unsigned* err) {
  if (!IsOpen(fd) || (!buf && len)) {
    SetErr(err, EBADF);
    return -1;
  }
  ssize_t n;
  do n = ::read(fd, buf, len); while (n < 0 && errno == EINTR);
  if (n < 0) {
    SetErr(err, ErrnoToFerr(errno));
    return -1;
  }
  SetErr(err, 0);
  return static_cast<int>(n);
}

// Repeats short writes until len bytes are out. A failure after some progress returns the smaller
// count with err set, and -1 comes only when nothing was written, so callers compare the result
// with len.
int FWrite(int fd, const void* buf, unsigned len, unsigned* err) {
  if (!IsOpen(fd) || (!buf && len)) {
    SetErr(err, EBADF);
    return -1;
  }
  size_t done = 0;
  const char* p = static_cast<const char*>(buf);
  // The space is taken once for the whole call. With 100 bytes left and len 300, the loop writes
  // 100 and returns 100 with ENOSPC; the next call gets no room and returns -1.
  const size_t room = TakeSpace(len);
  while (done < len) {
    if (done >= room) {  // the simulated drive is full
      SetErr(err, ENOSPC);
      return done ? static_cast<int>(done) : -1;
    }
    ssize_t n = ::write(fd, p + done, room - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetErr(err, ErrnoToFerr(errno));
      return done ? static_cast<int>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  SetErr(err, 0);
  return static_cast<int>(done);
}

void FClose(int fd, unsigned* err) {
  {
    std::lock_guard<std::mutex> lock(g_open_mutex);
    // The entry goes before the descriptor is closed. After the close, another thread's FOpen may
    // get the same number, and erasing it then would drop the new file's entry.
    if (!g_open.erase(fd)) {
      SetErr(err, EBADF);
      return;
    }
  }
  SetErr(err, ::close(fd) == 0 ? 0 : ErrnoToFerr(errno));
}

bool FTruncate(int fd, long length, unsigned* err) {
  struct stat st {};
  // The size is read before the cut because GiveSpace needs the old length. A negative length is
  // reported as EBADF too.
  if (!IsOpen(fd) || length < 0 || ::fstat(fd, &st) != 0) {
    SetErr(err, EBADF);
    return false;
  }
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    SetErr(err, ErrnoToFerr(errno));
    return false;
  }
  // Cutting 500 bytes to 200 gives 300 back. Lengthening makes the difference negative, which
  // GiveSpace ignores.
  GiveSpace(static_cast<long>(st.st_size) - length);
  SetErr(err, 0);
  return true;
}

bool FSync(int fd, unsigned* err) {
  if (!IsOpen(fd)) {
    SetErr(err, EBADF);
    return false;
  }
  if (::fsync(fd) != 0) {
    SetErr(err, ErrnoToFerr(errno));
    return false;
  }
  SetErr(err, 0);
  return true;
}

bool FRename(const char* from, const char* to, unsigned* err) {
  std::string a = HostPathOf(from), b = HostPathOf(to);
  if (a.empty() || b.empty()) {
    SetErr(err, FERR_ACCESS);
    return false;
  }
  // An existing target file is replaced in one step. Drives bound to different file systems cannot
  // be renamed across: the host's EXDEV comes back in err.
  if (::rename(a.c_str(), b.c_str()) != 0) {
    SetErr(err, ErrnoToFerr(errno));
    return false;
  }
  SetErr(err, 0);
  return true;
}

bool FRemove(const char* path, unsigned* err) {
  std::string host = HostPathOf(path);
  struct stat st {};
  // lstat looks at a link itself, which is also what unlink removes. A folder is refused and
  // reported as not found.
  if (host.empty() || ::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    SetErr(err, host.empty() ? FERR_ACCESS : FERR_NOT_FOUND);
    return false;
  }
  if (::unlink(host.c_str()) != 0) {
    SetErr(err, ErrnoToFerr(errno));
    return false;
  }
  // Uses the size read before the unlink, since the path no longer leads to the file.
  GiveSpace(static_cast<long>(st.st_size));
  SetErr(err, 0);
  return true;
}

// An empty file gives 0 and a failure -1, so the two can be told apart without err.
long FSize(const char* path, unsigned* err) {
  std::string host = HostPathOf(path);
  if (host.empty()) {
    SetErr(err, FERR_ACCESS);
    return -1;
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    SetErr(err, ErrnoToFerr(errno));
    return -1;
  }
  SetErr(err, 0);
  return static_cast<long>(st.st_size);
}

// True for folders as well; a refused path and a link whose target is gone both count as absent.
bool FExists(const char* path) {
  std::string host = HostPathOf(path);
  struct stat st {};
  return !host.empty() && ::stat(host.c_str(), &st) == 0;
}

// Makes missing parents too, and succeeds when the folder is already there.
bool MkDir(const char* path, unsigned* err) {
  char drive;
  std::vector<std::string> segs;
  if (!ParsePath(path, &drive, &segs)) {
    SetErr(err, FERR_ACCESS);
    return false;
  }
  if (!MakeDirs(g_root, drive, segs, segs.size(), err)) return false;
  SetErr(err, 0);
  return true;
}

namespace internal {

// Closes whatever callers left open and drops bindings and the space limit, but keeps the drive
// root.
void ResetFiles() {
  std::lock_guard<std::mutex> lock(g_open_mutex);
  for (int fd : g_open) ::close(fd);
  g_open.clear();
  g_bound.clear();
  g_space = -1;
}

// Every negative value is stored as -1, no limit, while 0 makes the drive full at once.
void SetDriveSpace(long bytes) {
  std::lock_guard<std::mutex> lock(g_open_mutex);
  g_space = bytes < 0 ? -1 : bytes;
}

}  // namespace internal

}  // namespace plat
