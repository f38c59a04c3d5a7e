// ZtFile's compressor: container layout, round trips, password protection,
// progress, stop, re-entry, FileExt and the temporary-name rule.
#include <corvane/transfer/lh5/Lh5Coder.h>
#include <corvane/transfer/UnitZtFile.h>

#include <gtest/gtest.h>

#include <QTimer>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "Lh5Corpus.h"
#include "TestSupport.h"

namespace {

using corvane::platform::vcl::TObject;
using corvane::test::ReadFileBytes;
using corvane::test::TempDir;
using corvane::test::WriteFileBytes;
using namespace corvane::transfer;

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

bool Exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string LE32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Progress events as (operation, percent).
struct TProgressLog {
  std::vector<std::pair<TFileCompOperation, uint32_t>> events;
  std::function<void()> inside;
  void Attach(ZtFile& f) {
    f.OnFileCompProgress = [this](TObject*, TFileCompOperation op, uint32_t p) {
      events.push_back({op, p});
      if (inside) inside();
    };
  }
  std::vector<uint32_t> Percents() const {
    std::vector<uint32_t> p;
    for (auto& e : events) p.push_back(e.second);
    return p;
  }
};

class ZtFileComp : public ::testing::Test {
 protected:
  std::string Source(const std::string& name, const std::string& data) {
    const std::string path = dir.File(name);
    WriteFileBytes(path, data);
    return path;
  }
  TempDir dir;
  ZtFile file;
  std::string text = corvane::test::LicenseText();
};

TEST_F(ZtFileComp, ContainerLayoutIsHeaderThenSizeAndStream) {
  const std::string src = Source("report.txt", text);
  ASSERT_EQ(file.FileCompCompress(src, 7, ""), 0);
  const std::string c = ReadFileBytes(dir.File("report.BKP"));
  ASSERT_GT(c.size(), 19u);
  EXPECT_EQ(c[0], '\x0E');
  const std::string check = c.substr(1, 4);
  EXPECT_EQ(c.substr(5, 4), std::string("\x07\x00\x00\x00", 4));
  EXPECT_EQ(c.substr(9, 12), "report.txt\x0E\x10");
  EXPECT_EQ(c.substr(21, 4), LE32(uint32_t(text.size())));
  // The rest is the coder's stream of the file.
  corvane::platform::vcl::TMemoryStream packed, back;
  packed.Write(c.data() + 21, int32_t(c.size() - 21));
  packed.SetPosition(0);
  ASSERT_EQ(TLh5Coder::Expand(packed, back), 0);
  EXPECT_TRUE(std::string(static_cast<const char*>(back.Memory()), size_t(back.Size())) == text);

  // The check value is the same in every container; a negative tag is kept.
  const std::string other = Source("b", "x");
  ASSERT_EQ(file.FileCompCompress(other, -2, ""), 0);
  const std::string c2 = ReadFileBytes(dir.File("b.BKP"));
  EXPECT_EQ(c2.substr(1, 4), check);
  EXPECT_EQ(c2.substr(5, 4), std::string("\xFE\xFF\xFF\xFF", 4));
}

TEST_F(ZtFileComp, RoundTripsReplaceTheDestination) {
  for (const auto& f : corvane::test::Lh5Corpus(false)) {
    SCOPED_TRACE(f.name);
    const std::string src = Source(f.name + ".dat", f.data);
    ASSERT_EQ(file.FileCompCompress(src, 1, ""), 0);
    WriteFileBytes(src, "old contents that must be replaced entirely, and they are longer");
    TProgressLog log;
    log.Attach(file);
    ASSERT_EQ(file.FileCompExpand(dir.File(f.name + ".BKP"), "", ""), 0);
    file.OnFileCompProgress = nullptr;
    EXPECT_TRUE(ReadFileBytes(src) == f.data);
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events.front(), std::make_pair(coExpanding, 0u));
    EXPECT_EQ(log.events.back(), std::make_pair(coExpanding, 100u));
  }
}

TEST_F(ZtFileComp, FoldersAndNames) {
  mkdir(dir.File("in").c_str(), 0700);
  mkdir(dir.File("out").c_str(), 0700);
  const std::string src = Source("in/notes.v1.txt", text);
  // A folder without its "/" and an extension of the caller's case.
  file.Compress().SetFileExt(".zq");
  ASSERT_EQ(file.FileCompCompress(src, 0, dir.File("out")), 0);
  EXPECT_TRUE(Exists(dir.File("out/notes.v1.zq")));
  ASSERT_EQ(file.FileCompExpand(dir.File("out/notes.v1.zq"), dir.File("in"), "copy.txt"), 0);
  EXPECT_TRUE(ReadFileBytes(dir.File("in/copy.txt")) == text);
  ASSERT_EQ(file.FileCompExpand(dir.File("out/notes.v1.zq"), "", ""), 0);
  EXPECT_TRUE(ReadFileBytes(dir.File("out/notes.v1.txt")) == text);
}

TEST_F(ZtFileComp, ArgumentAndFileErrors) {
  EXPECT_EQ(file.FileCompCompress("", 0, ""), -10);
  EXPECT_EQ(file.FileCompCompress(dir.File("missing.txt"), 0, ""), -97);
  EXPECT_EQ(file.FileCompExpand(dir.File("missing.BKP"), "", ""), -97);
  // Compressing a container with the container extension would overwrite
  // its own source: refused, the source stays.
  const std::string src = Source("self.BKP", text);
  EXPECT_NE(file.FileCompCompress(src, 0, ""), 0);
  EXPECT_TRUE(ReadFileBytes(src) == text);
}

TEST_F(ZtFileComp, DamagedContainers) {
  ASSERT_EQ(file.FileCompCompress(Source("a.txt", text), 0, ""), 0);
  const std::string good = ReadFileBytes(dir.File("a.BKP"));
  const std::string check = good.substr(1, 4);
  const std::string size = LE32(5);
  // Results of an expansion to a given name, of one to the stored name, and
  // of FileCompGetInfo.
  struct Case {
    const char* what;
    std::string bytes;
    int32_t named, stored, info;
  };
  const Case cases[] = {
      {"empty file", "", 650, 650, 650},
      {"other format tag", "\x0F" + good.substr(1), 650, 650, 650},
      {"short check value", "\x0E\x01\x02", 650, 650, 650},
      {"other check value", "\x0E" + LE32(12345) + good.substr(5), 652, 652, 652},
      {"short tag", "\x0E" + check + "\x01", 651, 650, 650},
      {"stored name over 256 bytes", "\x0E" + check + LE32(0) + std::string(257, 'n') + "\x0E\x10" + size, 651, 650,
       650},
      {"no header end", "\x0E" + check + LE32(0) + "n\x0E" + std::string(400, 'z'), 651, 651, 650},
      {"stored name leads out of the folder", "\x0E" + check + LE32(0) + "..\x0E\x10" + size, 651, 650, 0},
      {"stored name ends early in a zero byte", "\x0E" + check + LE32(0) + std::string("..\0x", 4) + "\x0E\x10" + size,
       651, 650, 0},
      {"negative size", "\x0E" + check + LE32(0) + "n\x0E\x10" + LE32(0x80000000u) + "abc", 650, 650, 652},
      {"damaged stream", good.substr(0, 30) + std::string(200, '\xFF'), 651, 651, 0},
  };
  // A failed expansion leaves the file it would replace as it was, and
  // nothing else.
  WriteFileBytes(dir.File("out.txt"), "kept");
  WriteFileBytes(dir.File("n"), "kept too");
  WriteFileBytes(dir.File("c.BKP"), "");
  const auto before = Entries(dir.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir.File("c.BKP"), c.bytes);
    EXPECT_EQ(file.FileCompExpand(dir.File("c.BKP"), "", "out.txt"), c.named);
    EXPECT_EQ(file.FileCompExpand(dir.File("c.BKP"), "", ""), c.stored);
    EXPECT_EQ(ReadFileBytes(dir.File("out.txt")), "kept");
    EXPECT_EQ(ReadFileBytes(dir.File("n")), "kept too");
    EXPECT_TRUE(ReadFileBytes(dir.File("a.txt")) == text);
    EXPECT_EQ(Entries(dir.Path()), before);
    std::string name;
    int32_t tag = 0, usize = 0;
    EXPECT_EQ(file.FileCompGetInfo(dir.File("c.BKP"), name, tag, usize), c.info);
  }
}

TEST_F(ZtFileComp, GetInfoReportsNameTagAndSize) {
  ASSERT_EQ(file.FileCompCompress(Source("data.bin", text), 123456, ""), 0);
  std::string name = "stale";
  int32_t tag = 0, size = 0;
  ASSERT_EQ(file.FileCompGetInfo(dir.File("data.BKP"), name, tag, size), 0);
  EXPECT_EQ(name, "data.bin");
  EXPECT_EQ(tag, 123456);
  EXPECT_EQ(size, int32_t(text.size()));
}

TEST_F(ZtFileComp, PasswordProtectsEveryByteAfterTheFirst) {
  const std::string secret = "the secret text that is in the file " + text;
  const std::string src = Source("report.txt", secret);
  file.Compress().SetPassword("correct horse");
  TProgressLog log;
  log.Attach(file);
  ASSERT_EQ(file.FileCompCompress(src, 9, ""), 0);
  const std::string sealed = ReadFileBytes(dir.File("report.BKP"));
  EXPECT_EQ(sealed[0], '\x0E');
  EXPECT_EQ(sealed.find("report.txt"), std::string::npos);
  EXPECT_EQ(sealed.find("\x09\x00\x00\x00", 0, 4), std::string::npos);
  // Coding takes 0-79 %, the end is 100.
  auto p = log.Percents();
  EXPECT_EQ(p.front(), 0u);
  EXPECT_EQ(p.back(), 100u);
  for (size_t i = 1; i + 1 < p.size(); ++i) EXPECT_LT(p[i], 80u);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));

  std::string name;
  int32_t tag = 0, size = 0;
  ASSERT_EQ(file.FileCompGetInfo(dir.File("report.BKP"), name, tag, size), 0);
  EXPECT_EQ(name, "report.txt");
  EXPECT_EQ(tag, 9);
  EXPECT_EQ(size, int32_t(secret.size()));

  // Wrong and missing passwords: 652, and the existing file stays as it was.
  WriteFileBytes(src, "kept");
  for (const char* pw : {"correct horsf", "", "x"}) {
    SCOPED_TRACE(pw);
    file.Compress().SetPassword(pw);
    EXPECT_EQ(file.FileCompExpand(dir.File("report.BKP"), "", ""), 652);
    EXPECT_EQ(file.FileCompGetInfo(dir.File("report.BKP"), name, tag, size), 652);
    EXPECT_EQ(ReadFileBytes(src), "kept");
  }

  file.Compress().SetPassword("correct horse");
  log.events.clear();
  ASSERT_EQ(file.FileCompExpand(dir.File("report.BKP"), "", ""), 0);
  EXPECT_TRUE(ReadFileBytes(src) == secret);
  // Unsealing gives 0-49 %, decoding 50-99 %, then 100.
  p = log.Percents();
  EXPECT_EQ(p.front(), 0u);
  EXPECT_EQ(p.back(), 100u);
  EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
  EXPECT_TRUE(std::find_if(p.begin(), p.end(), [](uint32_t v) { return v >= 50 && v < 100; }) != p.end());
  EXPECT_FALSE(Exists(dir.File("reportTMP0")));
}

TEST_F(ZtFileComp, PasswordForAPlainContainerGives652) {
  ASSERT_EQ(file.FileCompCompress(Source("plain.txt", text), 0, ""), 0);
  file.Compress().SetPassword("pw");
  std::string name;
  int32_t tag = 0, size = 0;
  EXPECT_EQ(file.FileCompExpand(dir.File("plain.BKP"), "", "out.txt"), 652);
  EXPECT_EQ(file.FileCompGetInfo(dir.File("plain.BKP"), name, tag, size), 652);
  EXPECT_FALSE(Exists(dir.File("out.txt")));
}

TEST_F(ZtFileComp, AnyAlteredByteOfASealedContainerGives652) {
  // Two pieces and a bit: the change may fall in any of them.
  const std::string data = corvane::test::RandomBytes(150000, 3) + text.substr(0, 50000);
  file.Compress().SetPassword("pw");
  ASSERT_EQ(file.FileCompCompress(Source("d.bin", data), 0, ""), 0);
  const std::string sealed = ReadFileBytes(dir.File("d.BKP"));
  ASSERT_GT(sealed.size(), 2 * 61440u);
  std::vector<std::pair<std::string, std::string>> cases;
  for (size_t at : {size_t(1), size_t(20), size_t(41), size_t(61500), sealed.size() - 1}) {
    std::string b = sealed;
    b[at] = char(b[at] ^ 0x01);
    cases.push_back({"byte " + std::to_string(at), b});
  }
  cases.push_back({"last piece missing", sealed.substr(0, 41 + 2 * (61440 + 17))});
  cases.push_back({"cut short", sealed.substr(0, sealed.size() - 5)});
  cases.push_back({"byte appended", sealed + "x"});
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    WriteFileBytes(dir.File("e.BKP"), bytes);
    EXPECT_EQ(file.FileCompExpand(dir.File("e.BKP"), "", "out.bin"), 652);
    EXPECT_FALSE(Exists(dir.File("out.bin")));
    EXPECT_FALSE(Exists(dir.File("outTMP0")));
  }
}

TEST_F(ZtFileComp, TemporaryFileTakesAFreeDigitAndHasNoNameWhileInUse) {
  file.Compress().SetPassword("pw");
  ASSERT_EQ(file.FileCompCompress(Source("report.txt", text), 0, ""), 0);
  WriteFileBytes(dir.File("reportTMP0"), "taken");
  // The unsealed plain data is never under a name that another user (or
  // an interruption) could find.
  std::set<std::string> seen;
  TProgressLog log;
  log.inside = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) seen.insert(e.path().filename().string());
  };
  log.Attach(file);
  ASSERT_EQ(file.FileCompExpand(dir.File("report.BKP"), "", ""), 0);
  EXPECT_EQ(seen, (std::set<std::string>{"report.txt", "report.BKP", "reportTMP0"}));
  EXPECT_EQ(ReadFileBytes(dir.File("reportTMP0")), "taken");
  EXPECT_TRUE(ReadFileBytes(dir.File("report.txt")) == text);

  for (char d = '1'; d <= '7'; ++d) WriteFileBytes(dir.File(std::string("reportTMP") + d), "taken");
  EXPECT_EQ(file.FileCompExpand(dir.File("report.BKP"), "", ""), -1);
}

// Names as long as a file name may be (255 bytes) expand; a protected
// container whose temporary name ("...TMP0") would be longer says so.
TEST_F(ZtFileComp, LongNames) {
  const std::string longest = std::string(251, 'n') + ".txt", shorter = std::string(252, 's') + ".c";
  ASSERT_EQ(file.FileCompCompress(Source(longest, text), 0, ""), 0);
  WriteFileBytes(dir.File(longest), "old");
  ASSERT_EQ(file.FileCompExpand(dir.File(longest.substr(0, 251) + ".BKP"), "", ""), 0);
  EXPECT_TRUE(ReadFileBytes(dir.File(longest)) == text);
  // The temporary file of a protected expansion is named as the name
  // without its extension and "TMP0": here 256 bytes.
  file.Compress().SetPassword("pw");
  file.Compress().SetFileExt(".B");
  ASSERT_EQ(file.FileCompCompress(Source(shorter, text), 0, ""), 0);
  WriteFileBytes(dir.File(shorter), "old");
  EXPECT_EQ(file.FileCompExpand(dir.File(shorter.substr(0, 252) + ".B"), "", ""), -94);
  EXPECT_EQ(ReadFileBytes(dir.File(shorter)), "old");
  EXPECT_EQ(Entries(dir.Path()).size(), 4u);
}

TEST_F(ZtFileComp, ProgressReentryAndStop) {
  const std::string big = corvane::test::GeneratedText(600000, 4);
  const std::string src = Source("big.txt", big);
  TProgressLog log;
  log.Attach(file);
  std::vector<int32_t> nested;
  log.inside = [&] {
    if (nested.empty()) {
      std::string n;
      int32_t t, s;
      nested.push_back(file.FileCompCompress(src, 0, ""));
      nested.push_back(file.FileCompExpand(dir.File("big.BKP"), "", ""));
      nested.push_back(file.FileCompGetInfo(dir.File("big.BKP"), n, t, s));
    }
  };
  ASSERT_EQ(file.FileCompCompress(src, 0, ""), 0);
  EXPECT_EQ(nested, (std::vector<int32_t>{653, 653, 653}));
  // Percentages: 0 first, then rising values each reported once, then 100.
  auto p = log.Percents();
  EXPECT_EQ(p.front(), 0u);
  EXPECT_EQ(p.back(), 100u);
  EXPECT_GT(p.size(), 5u);
  EXPECT_TRUE(std::adjacent_find(p.begin(), p.end(), std::greater_equal<uint32_t>()) == p.end());

  // A stop asked for in the event ends the operation at its next point.
  for (auto op : {coCompressing, coExpanding}) {
    SCOPED_TRACE(op);
    log.inside = nullptr;
    ASSERT_EQ(file.FileCompCompress(src, 0, ""), 0);
    const std::string container = ReadFileBytes(dir.File("big.BKP"));
    WriteFileBytes(dir.File("stopped.txt"), "old");
    log.events.clear();
    log.inside = [&] {
      if (log.events.size() == 2) file.FileCompStop();
    };
    const int32_t e = op == coCompressing ? file.FileCompCompress(src, 0, "")
                                          : file.FileCompExpand(dir.File("big.BKP"), "", "stopped.txt");
    EXPECT_EQ(e, 654);
    EXPECT_EQ(log.events.size(), 2u);
    // Stopped half way: the files it would have replaced stay whole.
    EXPECT_TRUE(ReadFileBytes(dir.File("big.BKP")) == container);
    EXPECT_EQ(ReadFileBytes(dir.File("stopped.txt")), "old");
  }
  // Messages are processed at the points: a timer fires during the work.
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  log.inside = nullptr;
  ASSERT_EQ(file.FileCompCompress(src, 0, ""), 0);  // the stop flag was cleared
  EXPECT_TRUE(fired);
}

TEST_F(ZtFileComp, FullDiskGivesMinus51AndKeepsTheOldFiles) {
  corvane::test::SmallDisk disk(256 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
  const std::string big = corvane::test::RandomBytes(400000, 5);  // does not compress
  const std::string src = Source("big.bin", big);
  ASSERT_EQ(file.FileCompCompress(Source("small.bin", "small"), 0, disk.Path()), 0);
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE(password);
    file.Compress().SetPassword(password);
    WriteFileBytes(disk.File("big.BKP"), "old container");
    EXPECT_EQ(file.FileCompCompress(src, 0, disk.Path()), -51);
    EXPECT_EQ(ReadFileBytes(disk.File("big.BKP")), "old container");
    EXPECT_EQ(Entries(disk.Path()), (std::set<std::string>{"big.BKP", "small.BKP"}));

    // Expanding a container whose content does not fit.
    ASSERT_EQ(file.FileCompCompress(src, 0, ""), 0);
    WriteFileBytes(disk.File("big.bin"), "old content");
    EXPECT_EQ(file.FileCompExpand(dir.File("big.BKP"), disk.Path(), ""), -51);
    EXPECT_EQ(ReadFileBytes(disk.File("big.bin")), "old content");
    EXPECT_EQ(Entries(disk.Path()), (std::set<std::string>{"big.BKP", "big.bin", "small.BKP"}));
    std::filesystem::remove(disk.File("big.bin"));
  }
}

TEST(TFileComp, FileExtRules) {
  ZtFile file;
  corvane::test::MessageBoxCapture box;
  struct Case {
    const char* value;
    const char* result;
    bool message;
  };
  const Case cases[] = {
      {"txt", ".txt", false},     {".abcd", ".txt", true}, {".b-1", ".b-1", false}, {"", ".b-1", true},
      {".a b", ".b-1", true},     {".", ".b-1", true},     {"@~!", ".@~!", false},  {".é", ".@~!", true},
      {".@~!", ".@~!", false},    {"Zz9", ".Zz9", false},  {"a/b", ".Zz9", true},
  };
  EXPECT_EQ(file.Compress().FileExt(), ".BKP");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    box.Clear();
    file.Compress().SetFileExt(c.value);
    EXPECT_EQ(file.Compress().FileExt(), c.result);
    EXPECT_EQ(box.Texts(), c.message ? std::vector<std::string>{"Invalid file extension name."}
                                     : std::vector<std::string>{});
  }
}

}  // namespace
