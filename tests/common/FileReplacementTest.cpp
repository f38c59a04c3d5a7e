// Replacing a file whole: the old content stays until the new one is
// complete, the file keeps its mode, owner, links and name, and nothing is
// left behind on failure.
#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/FileReplacement.h>
#include <corvane/platform/core/Files.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

using corvane::test::ReadFileBytes;
using corvane::test::TempDir;
using corvane::test::WriteFileBytes;
namespace core = corvane::platform::core;

namespace {

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// Writes Data through a replacement of Name and commits: the last error, or 0.
core::DWORD Replace(const std::string& Name, const std::string& Data) {
  core::FileReplacement r(Name);
  core::HANDLE h = r.Open();
  if (h == core::INVALID_HANDLE_VALUE) return core::GetLastError();
  core::DWORD done = 0;
  if (!core::WriteFile(h, Data.data(), core::DWORD(Data.size()), &done)) return core::GetLastError();
  return r.Commit() ? 0 : core::GetLastError();
}

}  // namespace

TEST(FileReplacement, NewContentAppearsWholeOnlyOnCommit) {
  TempDir dir;
  const std::string name = dir.File("report.txt");
  WriteFileBytes(name, "old words");
  const auto before = Entries(dir.Path());
  {
    core::FileReplacement r(name);
    core::HANDLE h = r.Open();
    ASSERT_NE(h, core::INVALID_HANDLE_VALUE);
    core::DWORD done = 0;
    ASSERT_TRUE(core::WriteFile(h, "new", 3, &done));
    EXPECT_EQ(ReadFileBytes(name), "old words");
    EXPECT_EQ(Entries(dir.Path()), before) << "the new content has no name while it is written";
    ASSERT_TRUE(r.Commit());
  }
  EXPECT_EQ(ReadFileBytes(name), "new");
  EXPECT_EQ(Entries(dir.Path()), before);

  // A file that did not exist gets the mode that creating it gives.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_EQ(Replace(dir.File("fresh.bin"), "x"), 0u);
  EXPECT_EQ(StatOf(dir.File("fresh.bin")).st_mode & 0777, 0666 & ~mask);
}

TEST(FileReplacement, AbandonedOrUnfinishedLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string name = dir.File("keep.dat");
  WriteFileBytes(name, "precious");
  const auto before = Entries(dir.Path());
  for (bool abandon : {true, false}) {
    core::FileReplacement r(name);
    core::HANDLE h = r.Open();
    ASSERT_NE(h, core::INVALID_HANDLE_VALUE);
    core::DWORD done = 0;
    core::WriteFile(h, "partial", 7, &done);
    if (abandon) r.Abandon();
  }
  EXPECT_EQ(ReadFileBytes(name), "precious");
  EXPECT_EQ(Entries(dir.Path()), before);

  // A writer killed in the middle leaves nothing either.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    core::FileReplacement r(name);
    core::HANDLE h = r.Open();
    core::DWORD done = 0;
    core::WriteFile(h, "half of it", 10, &done);
    ::raise(SIGKILL);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFileBytes(name), "precious");
  EXPECT_EQ(Entries(dir.Path()), before);
}

TEST(FileReplacement, KeepsModeOwnerLinksAndSymbolicLinks) {
  TempDir dir;
  // Mode (and owner, where we may give it: as root).
  const std::string plain = dir.File("plain.tif");
  WriteFileBytes(plain, "old");
  ::chmod(plain.c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(plain.c_str(), 1234, 4321), 0);
  ASSERT_EQ(Replace(plain, "new"), 0u);
  EXPECT_EQ(ReadFileBytes(plain), "new");
  EXPECT_EQ(StatOf(plain).st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(StatOf(plain).st_uid, 1234u);
    EXPECT_EQ(StatOf(plain).st_gid, 4321u);
  }

  // Two names for one file: both see the new content, the inode stays.
  const std::string a = dir.File("a.tif"), b = dir.File("b.tif");
  WriteFileBytes(a, std::string(5000, 'o'));
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  const ino_t inode = StatOf(a).st_ino;
  ASSERT_EQ(Replace(b, "short new content"), 0u);
  EXPECT_EQ(ReadFileBytes(a), "short new content");
  EXPECT_EQ(StatOf(a).st_ino, inode);
  EXPECT_EQ(StatOf(a).st_nlink, 2u);

  // A symbolic link stays a link; the file it names gets the content.
  ::mkdir(dir.File("real").c_str(), 0700);
  WriteFileBytes(dir.File("real/page.tif"), "old");
  ASSERT_EQ(::symlink("real/page.tif", dir.File("link.tif").c_str()), 0);
  ASSERT_EQ(Replace(dir.File("link.tif"), "through the link"), 0u);
  EXPECT_TRUE(S_ISLNK(StatOf(dir.File("link.tif")).st_mode));
  EXPECT_EQ(ReadFileBytes(dir.File("real/page.tif")), "through the link");
  EXPECT_EQ(Entries(dir.File("real")), std::set<std::string>{"page.tif"});
}

TEST(FileReplacement, AnotherUsersFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0777);
  const std::string name = dir.File("shared.txt");
  WriteFileBytes(name, "theirs");
  ASSERT_EQ(::chown(name.c_str(), 1, 1), 0);
  ::chmod(name.c_str(), 0666);
  const ino_t inode = StatOf(name).st_ino;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    _exit(Replace(name, "written by nobody") == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(name), "written by nobody");
  EXPECT_EQ(StatOf(name).st_uid, 1u);
  EXPECT_EQ(StatOf(name).st_ino, inode);
}

TEST(FileReplacement, RefusedWhereCreatingWouldBe) {
  TempDir dir;
  WriteFileBytes(dir.File("readonly.txt"), "ro");
  ::chmod(dir.File("readonly.txt").c_str(), 0444);
  ::mkdir(dir.File("folder").c_str(), 0700);
  WriteFileBytes(dir.File("held.txt"), "held");
  core::HANDLE held = core::FileOpen(dir.File("held.txt"), core::fmOpenRead | core::fmShareExclusive);
  ASSERT_NE(held, core::INVALID_HANDLE_VALUE);
  const struct {
    const char* name;
    core::DWORD error;
  } cases[] = {
      {"readonly.txt", core::ERROR_ACCESS_DENIED},
      {"folder", core::ERROR_ACCESS_DENIED},
      {"held.txt", core::ERROR_SHARING_VIOLATION},
      {"no/such/folder.txt", core::ERROR_FILE_NOT_FOUND},
  };
  const auto before = Entries(dir.Path());
  for (const auto& c : cases) {
    core::FileReplacement r(dir.File(c.name));
    EXPECT_EQ(r.Open(), core::INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(core::GetLastError(), c.error) << c.name;
  }
  core::CloseHandle(held);
  EXPECT_EQ(ReadFileBytes(dir.File("readonly.txt")), "ro");
  EXPECT_EQ(ReadFileBytes(dir.File("held.txt")), "held");
  EXPECT_EQ(Entries(dir.Path()), before);
}

TEST(FileReplacement, FullDiskGivesMinus51AndKeepsTheOldFile) {
  corvane::test::SmallDisk disk(128 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
  const std::string name = disk.File("big.dat");
  WriteFileBytes(name, std::string(20000, 'a'));
  const auto before = Entries(disk.Path());
  {
    int32_t error = 0;
    corvane::common::TZtReplaceStream out(name, error);
    ASSERT_EQ(error, 0);
    const std::string chunk(200000, 'b');
    EXPECT_LT(out.Write(chunk.data(), int32_t(chunk.size())), int32_t(chunk.size()));
    EXPECT_EQ(corvane::common::gfWriteError(), -51);
  }
  EXPECT_EQ(ReadFileBytes(name), std::string(20000, 'a'));
  EXPECT_EQ(Entries(disk.Path()), before);

  // A file with two names is rewritten in place: the room for the new
  // content is reserved before the old content changes.
  ASSERT_EQ(::link(name.c_str(), disk.File("again.dat").c_str()), 0);
  int32_t error = 0;
  corvane::common::TZtReplaceStream out(name, error);
  ASSERT_EQ(error, 0);
  const std::string content(80000, 'c');
  ASSERT_EQ(out.Write(content.data(), int32_t(content.size())), int32_t(content.size()));
  EXPECT_EQ(out.Commit(), -51);
  EXPECT_EQ(ReadFileBytes(name), std::string(20000, 'a'));
  EXPECT_EQ(Entries(disk.Path()), (std::set<std::string>{"big.dat", "again.dat"}));
}
