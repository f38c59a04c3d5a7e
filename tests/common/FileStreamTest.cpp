#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/Files.h>
#include <corvane/platform/vcl/Streams.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdint>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using corvane::common::TZtFileStream;
using corvane::test::TempDir;
namespace core = corvane::platform::core;

namespace {
bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}
off_t SizeOf(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}
}  // namespace

TEST(ZtFileStream, MissingFileGivesMinus97) {
  TempDir dir;
  int32_t err = 0;
  TZtFileStream s(dir.File("missing.tif"), 0, err);
  EXPECT_EQ(err, -97);
  EXPECT_LT(s.Handle(), 0);
  EXPECT_EQ(s.FileName(), "");
  int32_t err2 = 0;
  TZtFileStream s2(dir.File("no/such/folder/x.tif"), 0x40, err2);
  EXPECT_EQ(err2, -97);
}

TEST(ZtFileStream, FileHeldExclusivelyByAnotherProcessGivesMinus96) {
  TempDir dir;
  const std::string name = dir.File("held.bin");
  corvane::test::WriteFileBytes(name, "data");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(release[1]);
    close(ready[0]);
    core::HANDLE h = core::FileOpen(name, core::fmOpenReadWrite | core::fmShareExclusive);
    char c = h == core::INVALID_HANDLE_VALUE ? 'n' : 'y';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);  // hold until the parent is done
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  for (uint16_t mode : {0x00, 0x40, 0x41, 0x22}) {
    int32_t err = 0;
    TZtFileStream s(name, mode, err);
    EXPECT_EQ(err, -96) << "mode " << mode;
  }
  int32_t err = 0;
  { TZtFileStream s(name, 0xFFFF, err); }
  EXPECT_EQ(err, -96);
  EXPECT_EQ(corvane::test::ReadFileBytes(name), "data") << "a refused create must not truncate";
  close(release[1]);
  close(ready[0]);
  waitpid(child, nullptr, 0);
  TZtFileStream s(name, 0, err);
  EXPECT_EQ(err, 0);
}

TEST(ZtFileStream, SharingRulesBetweenHandles) {
  TempDir dir;
  const std::string name = dir.File("shared.bin");
  corvane::test::WriteFileBytes(name, "abc");
  struct Row {
    uint16_t first, second;
    bool secondOpens;
  } rows[] = {
      {0x40, 0x40, true},  {0x40, 0x41, true},  {0x20, 0x40, true},  {0x20, 0x41, false},
      {0x10, 0x40, false}, {0x41, 0x20, false}, {0x30, 0x41, true},  {0x30, 0x40, false},
      {0x00, 0x40, false},
  };
  for (const Row& r : rows) {
    int32_t e1 = 0, e2 = 0;
    TZtFileStream a(name, r.first, e1);
    ASSERT_EQ(e1, 0);
    TZtFileStream b(name, r.second, e2);
    EXPECT_EQ(e2, r.secondOpens ? 0 : -96) << std::hex << r.first << " then " << r.second;
  }
}

TEST(ZtFileStream, ReadOnlyFileOpenedForWritingGivesMinus100) {
  TempDir dir;
  const std::string name = dir.File("ro.bin");
  corvane::test::WriteFileBytes(name, "x");
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  int32_t err = 0;
  { TZtFileStream s(name, 0x41, err); }
  EXPECT_EQ(err, -100);
  { TZtFileStream s(name, 0xFFFF, err); }
  EXPECT_EQ(err, -100);
  { TZtFileStream s(name, 0x40, err); }
  EXPECT_EQ(err, 0);
}

TEST(ZtFileStream, DeleteIfEmpty) {
  TempDir dir;
  const std::string empty = dir.File("empty.tif"), one = dir.File("one.tif"), kept = dir.File("kept.tif");
  int32_t err = -1;
  {
    TZtFileStream s(empty, 0xFFFF, err);
    ASSERT_EQ(err, 0);
    s.DeleteIfEmpty = true;
  }
  EXPECT_FALSE(Exists(empty));
  {
    TZtFileStream s(one, 0xFFFF, err);
    ASSERT_EQ(err, 0);
    s.DeleteIfEmpty = true;
    s.WriteBuffer("z", 1);
  }
  EXPECT_EQ(SizeOf(one), 1);
  {
    TZtFileStream s(kept, 0xFFFF, err);
    ASSERT_EQ(err, 0);
  }
  EXPECT_EQ(SizeOf(kept), 0) << "without DeleteIfEmpty an empty file stays";
}

TEST(ZtFileStream, FailedOpenClosesAndDeletesNothing) {
  TempDir dir;
  const std::string name = dir.File("busy.bin");
  int32_t e1 = 0, e2 = 0;
  TZtFileStream holder(name, 0xFFFF, e1);
  ASSERT_EQ(e1, 0);
  {
    TZtFileStream other(name, 0xFFFF, e2);
    other.DeleteIfEmpty = true;
    EXPECT_EQ(e2, -96);
  }
  EXPECT_TRUE(Exists(name));
  holder.WriteBuffer("ok", 2);
  holder.SetPosition(0);
  char buf[2];
  holder.ReadBuffer(buf, 2);
  EXPECT_EQ(std::string(buf, 2), "ok") << "the holder's handle still works";
}

// Writes inside the data, across its end and after a seek past it: what
// is written reads back, a gap reads as zeros, and reserved room changes
// neither the size nor the bytes.
TEST(TMemoryStream, WritesOverAcrossAndPastTheEnd) {
  using corvane::platform::vcl::soBeginning;
  using corvane::platform::vcl::soEnd;
  corvane::platform::vcl::TMemoryStream m;
  m.SetCapacity(4);
  EXPECT_EQ(m.Size(), 0);
  const uint8_t abc[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(m.Write(abc, 6), 6);
  m.SetCapacity(100);
  EXPECT_GE(m.Capacity(), 100);
  m.SetCapacity(1);  // never below the size
  EXPECT_EQ(m.Size(), 6);
  m.SetPosition(4);
  const uint8_t over[] = {9, 9, 9, 9};
  EXPECT_EQ(m.Write(over, 4), 4);  // two bytes over, two past the end
  EXPECT_EQ(m.Position(), 8);
  m.SetPosition(1);
  EXPECT_EQ(m.Write(over, 2), 2);  // inside only
  m.Seek(3, soEnd);
  EXPECT_EQ(m.Write(abc, 1), 1);  // after a gap of three bytes
  EXPECT_EQ(m.Bytes(), (std::vector<uint8_t>{1, 9, 9, 4, 9, 9, 9, 9, 0, 0, 0, 1}));
  EXPECT_EQ(m.Write(abc, 0), 0);
  EXPECT_EQ(m.Size(), 12);
  m.Seek(0, soBeginning);
  uint8_t back[12] = {};
  EXPECT_EQ(m.Read(back, 12), 12);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 12), m.Bytes());
}
