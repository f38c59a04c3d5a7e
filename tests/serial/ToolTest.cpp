// The serial subcommands of the corvane tool, run as a user runs them.
#include "SerialFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

using namespace corvane::serial;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {
// The tool run in a thread while the test plays the device on the pty.
struct ToolRun {
  explicit ToolRun(const std::string& args)
      : thread([this, args] {
          // A command line of its own (a pipe into the tool) or the tool's arguments.
          const bool shell = args.rfind("printf", 0) == 0 || args.rfind("(", 0) == 0;
          const std::string command = shell ? args : ToolPath() + " " + args;
          status = RunCommand(command + " 2>&1", &out);
        }) {}
  int Wait() {
    thread.join();
    return status;
  }
  int status = -1;
  std::string out;
  std::thread thread;
};
}  // namespace

TEST(CorvaneTerm, SendExpectSucceedsWhenTheAnswerComes) {
  Pty modem;
  ToolRun run("term --port " + modem.Path() + " --baud 9600 --send 'AT\\x5A\\r' --expect 'OK' --timeout 5000");
  EXPECT_EQ(modem.Read(4, 5s), "ATZ\r");
  modem.Write("\r\nOK\r\n");
  EXPECT_EQ(run.Wait(), 0) << run.out;
  EXPECT_NE(run.out.find("OK"), std::string::npos);
}

TEST(CorvaneTerm, SendExpectFailsWithoutTheAnswer) {
  Pty modem;
  ToolRun run("term --port " + modem.Path() + " --send 'AT\\r' --expect OK --timeout 300");
  EXPECT_EQ(modem.Read(3, 5s), "AT\r");
  modem.Write("ERROR\r\n");
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_NE(run.out.find("ERROR"), std::string::npos);
}

TEST(CorvaneTerm, ReportsErrorsAndBadArguments) {
  struct Case {
    std::string args;
    int status;
    std::string text;
  } cases[] = {
      {"term --port COM17", 2, "--port takes"},
      {"term --port COM1 --baud 1234", 2, "--baud takes"},
      {"term --port COM1 --parity bad", 2, "--parity takes"},
      {"term --port COM1 --send 'bad\\q'", 2, "bad escape"},
      {"term --port COM1 --send '\\x4'", 2, "bad escape"},
      {"nullmodem --rate fast", 2, "--rate takes"},
      {"nullmodem --drop 1.5", 2, "--drop and --alter take"},
  };
  for (const Case& c : cases) {
    std::string out;
    const int status = RunCommand(ToolPath() + " " + c.args + " 2>&1", &out);
    EXPECT_EQ(status, c.status) << c.args;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.args << ": " << out;
  }
}

// A port that cannot be opened says why, in the system's words: missing
// and busy devices give the same number.
TEST(CorvaneTerm, PortThatCannotBeOpenedGivesTheSystemsReason) {
  Pty busy;
  ZtSerialPort holder(nullptr);
  holder.ManualSettings().SetDevicePath(busy.Path());
  ASSERT_EQ(holder.Open(), 0);
  const std::string k503 = "error 503: The serial port number is invalid. Check if the serial port is already opened.";
  struct Case {
    std::string args, line;
  } cases[] = {
      {"term --port /dev/no-such-tty --expect x",
       "corvane term: /dev/no-such-tty: " + k503 + " (No such file or directory)\n"},
      {"term --port " + busy.Path() + " --expect x",
       "corvane term: " + busy.Path() + ": " + k503 + " (Device or resource busy)\n"},
      {"zmodem receive --port /dev/no-such-tty",
       "corvane zmodem: /dev/no-such-tty: " + k503 + " (No such file or directory)\n"},
      {"zmodem send --port " + busy.Path() + " /dev/null",
       "corvane zmodem: " + busy.Path() + ": " + k503 + " (Device or resource busy)\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunCommand(ToolPath() + " " + c.args + " 2>&1", &out), 1) << c.args;
    EXPECT_EQ(out, c.line) << c.args;
  }
}

TEST(CorvaneTerm, PipedLinesGoOutAndAnswersComeBack) {
  Pty modem;
  ToolRun run("printf 'ATZ\\nATI\\n' | " + ToolPath() + " term --port " + modem.Path() + " --data 7 --parity even --flow xonxoff");
  EXPECT_EQ(modem.Read(8, 5s), "ATZ\rATI\r");
  modem.Write("Corvane test modem\r\n");
  EXPECT_EQ(run.Wait(), 0) << run.out;
  EXPECT_NE(run.out.find("Corvane test modem"), std::string::npos) << run.out;
}

TEST(CorvaneTerm, KeysOnATerminalGoOutRawAndCtrlBracketEnds) {
  ASSERT_TRUE(HaveProgram("script")) << "script (util-linux) gives the terminal a tty as stdin";
  Pty modem;
  ToolRun run("(sleep 0.5; printf 'AT\\r'; sleep 0.5; printf '\\035') | script -qfec '" + ToolPath() + " term --port " +
              modem.Path() + "' /dev/null");
  EXPECT_EQ(modem.Read(3, 5s), "AT\r");
  modem.Write("OK\r\n");
  EXPECT_EQ(run.Wait(), 0) << run.out;
  EXPECT_NE(run.out.find("OK"), std::string::npos) << run.out;
}

TEST(CorvaneNullModem, PrintsTwoEndsThatAreLinked) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string tool = ToolPath();
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("nullmodem"), const_cast<char*>("--rate"),
                  const_cast<char*>("115200"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string lines;
  char c;
  while (std::count(lines.begin(), lines.end(), '\n') < 2 && ::read(out[0], &c, 1) == 1) lines += c;
  ::close(out[0]);
  const auto nl = lines.find('\n');
  ASSERT_NE(nl, std::string::npos) << lines;
  const std::string a = lines.substr(0, nl), b = lines.substr(nl + 1, lines.size() - nl - 2);

  ComMapping mapA(1, a), mapB(2, b);
  ZtSerialPort portA(nullptr), portB(nullptr);
  portB.ManualSettings().SetPort(pnCOM2);
  EXPECT_EQ(portA.Open(), 0) << a;
  EXPECT_EQ(portB.Open(), 0) << b;
  EXPECT_EQ(portA.SendString("ping"), 0);
  std::string r;
  EXPECT_EQ(portB.WaitResponse(r, 4, 3000), 0);
  EXPECT_EQ(r, "ping");
  portA.Close();
  portB.Close();
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
