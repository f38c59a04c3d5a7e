// corvane compress / expand / info, run as a user runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Lh5Corpus.h"
#include "TestSupport.h"

namespace {

using corvane::test::ReadFileBytes;
using corvane::test::RunCommand;
using corvane::test::TempDir;
using corvane::test::WriteFileBytes;

std::string Tool() { return std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane"; }

int RunTool(const std::string& args, std::string* out = nullptr) {
  return RunCommand("QT_QPA_PLATFORM=offscreen " + Tool() + " " + args + " 2>&1 </dev/null", out);
}

TEST(ToolCompress, CompressInfoExpand) {
  TempDir dir;
  const std::string text = corvane::test::LicenseText();
  WriteFileBytes(dir.File("report.txt"), text);
  mkdir(dir.File("box").c_str(), 0700);
  ASSERT_EQ(RunTool("compress " + dir.File("report.txt") + " --tag 5 --dest " + dir.File("box")), 0);
  std::string out;
  ASSERT_EQ(RunTool("info " + dir.File("box/report.BKP"), &out), 0);
  EXPECT_EQ(out, "name: report.txt\ntag: 5\nsize: " + std::to_string(text.size()) + "\n");
  ASSERT_EQ(RunTool("expand " + dir.File("box/report.BKP") + " --dest " + dir.File("") + " --name copy.txt"), 0);
  EXPECT_TRUE(ReadFileBytes(dir.File("copy.txt")) == text);
  EXPECT_NE(RunTool("expand " + dir.File("report.txt"), &out), 0);
  EXPECT_NE(out.find("Unknown compression file format. (error 650)"), std::string::npos) << out;
}

TEST(ToolCompress, PasswordComesFromAFileNeverFromTheCommandLine) {
  TempDir dir;
  WriteFileBytes(dir.File("a.txt"), "some private words");
  WriteFileBytes(dir.File("pw"), "open sesame\n");
  WriteFileBytes(dir.File("other"), "open sesamf\n");
  std::string out;
  EXPECT_NE(RunTool("compress " + dir.File("a.txt") + " --password open", &out), 0);
  EXPECT_NE(out.find("not taken on the command line"), std::string::npos) << out;
  EXPECT_FALSE(ReadFileBytes(dir.File("a.BKP")).size());

  ASSERT_EQ(RunTool("compress " + dir.File("a.txt") + " --password-file " + dir.File("pw")), 0);
  for (const std::string& pw : {std::string(), " --password-file " + dir.File("other")}) {
    EXPECT_NE(RunTool("info " + dir.File("a.BKP") + pw, &out), 0);
    EXPECT_NE(out.find("(error 652)"), std::string::npos) << out;
  }
  ASSERT_EQ(RunTool("info " + dir.File("a.BKP") + " --password-file " + dir.File("pw"), &out), 0);
  EXPECT_EQ(out, "name: a.txt\ntag: 0\nsize: 18\n");
  WriteFileBytes(dir.File("a.txt"), "");
  ASSERT_EQ(RunTool("expand " + dir.File("a.BKP") + " --password-file " + dir.File("pw")), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("a.txt")), "some private words");
  // Without a terminal the prompt cannot ask.
  EXPECT_NE(RunTool("info --password-prompt " + dir.File("a.BKP") + " </dev/null", &out), 0);
}

TEST(ToolCompress, PromptAsksOnTheTerminalWithoutEcho) {
  ASSERT_TRUE(corvane::test::HaveProgram("script")) << "script (util-linux) is needed to give the tool a terminal";
  TempDir dir;
  WriteFileBytes(dir.File("a.txt"), "words");
  WriteFileBytes(dir.File("pw"), "hidden words\n");
  ASSERT_EQ(RunTool("compress " + dir.File("a.txt") + " --password-file " + dir.File("pw")), 0);
  std::string out;
  const std::string command = "QT_QPA_PLATFORM=offscreen " + Tool() + " info " + dir.File("a.BKP") + " --password-prompt";
  ASSERT_EQ(RunCommand("(sleep 3; printf 'hidden words\\n') | timeout 20 script -qec '" + command + "' /dev/null 2>&1", &out),
            0)
      << out;
  EXPECT_NE(out.find("Password:"), std::string::npos) << out;
  EXPECT_NE(out.find("name: a.txt"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
}

}  // namespace
