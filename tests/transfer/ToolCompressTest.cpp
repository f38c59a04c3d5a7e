// corvane compress / expand / info, run as a user runs them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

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
  EXPECT_EQ(out, "corvane expand: " + dir.File("report.txt") + ": error 650: Unknown compression file format.\n");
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
  // No password: one is needed; a wrong one: it is wrong.
  EXPECT_EQ(RunTool("info " + dir.File("a.BKP"), &out), 1);
  EXPECT_EQ(out, "corvane info: " + dir.File("a.BKP") +
                     ": error 652: a password is needed: the container is protected (give --password-file F or "
                     "--password-prompt)\n");
  EXPECT_EQ(RunTool("info " + dir.File("a.BKP") + " --password-file " + dir.File("other"), &out), 1);
  EXPECT_EQ(out, "corvane info: " + dir.File("a.BKP") + ": error 652: The password to decompress the file is invalid.\n");
  ASSERT_EQ(RunTool("info " + dir.File("a.BKP") + " --password-file " + dir.File("pw"), &out), 0);
  EXPECT_EQ(out, "name: a.txt\ntag: 0\nsize: 18\n");
  WriteFileBytes(dir.File("a.txt"), "");
  EXPECT_EQ(RunTool("expand " + dir.File("a.BKP") + " --password-file " + dir.File("pw"), &out), 1);
  EXPECT_EQ(out, "corvane expand: " + dir.File("a.txt") + ": already there (-f replaces it)\n");
  EXPECT_EQ(ReadFileBytes(dir.File("a.txt")), "");
  ASSERT_EQ(RunTool("expand " + dir.File("a.BKP") + " --password-file " + dir.File("pw") + " -f"), 0);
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

// The tool started in the background, its messages into a file.
pid_t StartTool(const std::string& args, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string command = "exec " + Tool() + " " + args + " >" + log + " 2>&1 </dev/null";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// True once the process has a file open in Folder that has no name: the
// new content of a file being replaced.
bool WritesUnnamedFileIn(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[4096];
    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string t(target, size_t(n));
    found |= t.rfind(folder + "/", 0) == 0 && t.find("(deleted)") != std::string::npos;
  }
  closedir(d);
  return found;
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(ToolCompress, InterruptedCompressAndExpandLeaveTheOldFiles) {
  TempDir dir;
  const std::string folder = std::filesystem::canonical(dir.Path()).string();
  WriteFileBytes(dir.File("big.dat"), corvane::test::RandomBytes(24 << 20, 9));
  WriteFileBytes(dir.File("pw"), "pw\n");
  ASSERT_EQ(RunTool("compress " + dir.File("big.dat") + " --password-file " + dir.File("pw")), 0);
  mkdir(dir.File("plain").c_str(), 0700);
  // Files that are there are replaced only with -f.
  std::string out;
  EXPECT_EQ(RunTool("compress " + dir.File("big.dat") + " --password-file " + dir.File("pw"), &out), 1);
  EXPECT_EQ(out, "corvane compress: " + dir.File("big.BKP") + ": already there (-f replaces it)\n");
  ASSERT_EQ(RunTool("compress " + dir.File("big.dat") + " --dest " + dir.File("plain")), 0);
  WriteFileBytes(dir.File("big.dat.orig"), "the old file");
  const std::string container = ReadFileBytes(dir.File("big.BKP"));
  const struct {
    const char* what;
    std::string args;
    int signal;
  } runs[] = {
      {"compress", "compress -f " + dir.File("big.dat") + " --password-file " + dir.File("pw"), SIGINT},
      {"protected expand", "expand " + dir.File("big.BKP") + " --name big.dat.orig --password-file " + dir.File("pw") + " -f",
       SIGTERM},
      {"expand", "expand " + dir.File("plain/big.BKP") + " --dest " + dir.File("") + " --name big.dat.orig --force", SIGINT},
  };
  const auto before = Entries(folder);
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    const pid_t pid = StartTool(run.args, dir.File("log"));
    bool writing = false;
    for (int i = 0; i < 20000 && !(writing = WritesUnnamedFileIn(pid, folder)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(writing) << "the tool never began to write";
    kill(pid, run.signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + run.signal);
    const std::string log = ReadFileBytes(dir.File("log"));
    std::filesystem::remove(dir.File("log"));
    EXPECT_NE(log.find(std::string("interrupted by SIG") + (run.signal == SIGINT ? "INT" : "TERM") +
                       ": stopped, existing files are as they were"),
              std::string::npos)
        << log;
    EXPECT_TRUE(ReadFileBytes(dir.File("big.BKP")) == container);
    EXPECT_EQ(ReadFileBytes(dir.File("big.dat.orig")), "the old file");
    EXPECT_EQ(Entries(folder), before);
  }
}

TEST(ToolCompress, FullDiskSaysSo) {
  corvane::test::SmallDisk disk(128 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Reason();
  TempDir dir;
  WriteFileBytes(dir.File("big.dat"), corvane::test::RandomBytes(300000, 4));
  WriteFileBytes(disk.File("big.BKP"), "old container");
  std::string out;
  EXPECT_EQ(RunTool("compress " + dir.File("big.dat") + " --dest " + disk.Path() + " -f", &out), 1);
  EXPECT_EQ(out, "corvane compress: " + dir.File("big.dat") + ": error -51: The disk is full.\n");
  EXPECT_EQ(ReadFileBytes(disk.File("big.BKP")), "old container");
}

TEST(ToolCompress, ExpandNameCannotLeaveTheFolder) {
  TempDir dir;
  mkdir(dir.File("box").c_str(), 0700);
  WriteFileBytes(dir.File("box/a.txt"), "words");
  ASSERT_EQ(RunTool("compress " + dir.File("box/a.txt")), 0);
  for (const char* name : {"../x", "sub/x", "/tmp/x", "..", "."}) {
    SCOPED_TRACE(name);
    std::string out;
    EXPECT_EQ(RunTool("expand " + dir.File("box/a.BKP") + " --dest " + dir.File("box") + " --name '" + name + "'", &out),
              1);
    EXPECT_NE(out.find("--name takes a file name without a folder"), std::string::npos) << out;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
  EXPECT_EQ(Entries(dir.File("box")), (std::set<std::string>{"a.txt", "a.BKP"}));
}

}  // namespace

namespace {
// -c: the container, and the file it holds, on the standard output; no file is written.
TEST(ToolCompress, StdoutTakesTheContainerAndTheExpandedFile) {
  TempDir dir;
  const std::string text = corvane::test::LicenseText();
  WriteFileBytes(dir.File("report.txt"), text);
  ASSERT_EQ(RunCommand(Tool() + " compress -c " + dir.File("report.txt") + " --tag 9 > " + dir.File("piped.bkp")), 0);
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"report.txt", "piped.bkp"}));
  std::string out;
  ASSERT_EQ(RunTool("info " + dir.File("piped.bkp"), &out), 0);
  EXPECT_EQ(out, "name: report.txt\ntag: 9\nsize: " + std::to_string(text.size()) + "\n");
  ASSERT_EQ(RunCommand(Tool() + " expand " + dir.File("piped.bkp") + " --stdout", &out), 0);
  EXPECT_TRUE(out == text);
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"report.txt", "piped.bkp"}));
}
}  // namespace
