// Phone paths and files under the sim's drive folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/common/backend.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"

using namespace plat;

namespace {

// A failed open for whatever reason gives "<missing>", which keeps it apart from an existing empty
// file, read as "".
std::string ReadAll(const char* path) {
  unsigned err = 99;
  int fd = FOpen(path, A_ReadOnly | A_BIN, P_READ, &err);
  if (fd < 0) return "<missing>";
  std::string out;
  // Kept tiny so that longer files need several reads: 11 bytes take at least four, and the loop
  // ends at the first result of 0 or below.
  char buf[3];
  int n;
  while ((n = FRead(fd, buf, sizeof buf, &err)) > 0) out.append(buf, static_cast<size_t>(n));
  FClose(fd, &err);
  return out;
}

// The caller's flags decide between create, append, overwrite and truncate. A failed ASSERT_GE
// returns from this helper alone, so the calling test still runs on.
void Write(const char* path, unsigned flags, const std::string& text) {
  // Starts as a non-zero value so that the later check for 0 proves the call stored its success.
  unsigned err = 99;
  int fd = FOpen(path, flags, P_READ | P_WRITE, &err);
  ASSERT_GE(fd, 0) << path << " err " << err;
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(FWrite(fd, text.data(), static_cast<unsigned>(text.size()), &err),
            static_cast<int>(text.size()));
  FClose(fd, &err);
  EXPECT_EQ(err, 0u);
}

TEST(Files, PhonePathsMapUnderTheDriveRoot) {
  sim::Reset();
  const std::string root = sim::DriveRoot();
  EXPECT_EQ(HostPathOf("4:\\ZBin\\etc\\Tavik.bcfg"), root + "/4/ZBin/etc/Tavik.bcfg");
  // Both kinds of slash separate, doubled ones count as one, and a "." part vanishes.
  EXPECT_EQ(HostPathOf("0:/a//b\\.\\c"), root + "/0/a/b/c");
  // An empty host path is the refusal: for climbing above the drive, for a missing drive prefix,
  // for an empty text and for a drive digit alone.
  for (const char* bad : {"4:\\..\\x", "4:\\a\\..\\..\\x", "/etc/passwd", "ZBin\\x", "", "4"})
    EXPECT_EQ(HostPathOf(bad), "") << bad;
  unsigned err = 0;
  // Even with A_Create the answer is an access error, distinct from the not-found error a missing
  // file gives.
  EXPECT_EQ(FOpen("4:\\ZBin\\..\\..\\escape", A_ReadWrite | A_Create, P_WRITE, &err), -1);
  EXPECT_EQ(err, FERR_ACCESS);
  EXPECT_EQ(FOpen("/tmp/x", A_ReadOnly, P_READ, &err), -1);
  EXPECT_EQ(err, FERR_ACCESS);
}

TEST(Files, CreateAppendTruncateAndMissing) {
  sim::Reset();
  const char* path = "4:\\ZBin\\hist\\a.txt";
  unsigned err = 0;
  EXPECT_EQ(FOpen(path, A_ReadOnly, P_READ, &err), -1);
  EXPECT_EQ(err, FERR_NOT_FOUND);
  EXPECT_EQ(FSize(path, &err), -1);
  EXPECT_EQ(err, FERR_NOT_FOUND);
  EXPECT_FALSE(FExists(path));
  EXPECT_EQ(FOpen(path, A_ReadWrite | A_Create, P_WRITE, &err), -1);  // no folder yet
  EXPECT_EQ(err, FERR_NOT_FOUND);

  ASSERT_TRUE(MkDir("4:\\ZBin\\hist", &err));
  EXPECT_TRUE(MkDir("4:\\ZBin\\hist", &err));  // exists already: fine
  Write(path, A_ReadWrite | A_Create | A_BIN, "hello");
  Write(path, A_ReadWrite | A_Create | A_Append | A_BIN, " world");
  EXPECT_EQ(ReadAll(path), "hello world");
  EXPECT_EQ(FSize(path, &err), 11);
  // With neither append nor truncate the write starts at offset 0 and keeps the rest, so "J"
  // replaces just the "h".
  Write(path, A_ReadWrite | A_BIN, "J");  // overwrites from the start
  EXPECT_EQ(ReadAll(path), "Jello world");
  Write(path, A_ReadWrite | A_Truncate | A_BIN, "bye");
  EXPECT_EQ(ReadAll(path), "bye");
  EXPECT_TRUE(FExists(path));
  EXPECT_TRUE(FExists("4:\\ZBin\\hist"));
  // Owner-only, and readable again even when made with the write bit alone.
  namespace fs = std::filesystem;
  int fd = FOpen("4:\\w.bin", A_ReadWrite | A_Create | A_BIN, P_WRITE, &err);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(FWrite(fd, "w", 1, &err), 1);
  FClose(fd, &err);
  EXPECT_EQ(ReadAll("4:\\w.bin"), "w");
  fs::perms p = fs::status(HostPathOf("4:\\w.bin")).permissions();
  // The mask holds all the group and other bits, and the result must be none of them.
  EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_EQ(p & fs::perms::owner_read, fs::perms::owner_read);
}

TEST(Files, BadHandlesAndResetClosesFiles) {
  sim::Reset();
  unsigned err = 0;
  char buf[4];
  EXPECT_EQ(FRead(12345, buf, 4, &err), -1);
  EXPECT_NE(err, 0u);
  // -1 is what a failed FOpen returns, so an unchecked result used as a handle ends in an error
  // here.
  EXPECT_EQ(FWrite(-1, buf, 4, &err), -1);
  FClose(777, &err);
  EXPECT_NE(err, 0u);
  int fd = FOpen("0:\\f", A_ReadWrite | A_Create, P_WRITE, &err);
  ASSERT_GE(fd, 0);
  // Copied before the reset, which changes what DriveRoot returns.
  std::string old_root = sim::DriveRoot();
  sim::Reset();
  EXPECT_NE(sim::DriveRoot(), old_root);  // a fresh folder
  EXPECT_EQ(FWrite(fd, "x", 1, &err), -1);  // closed by the reset
  EXPECT_FALSE(FExists("0:\\f"));
}

}  // namespace
