// corvane fax send and corvane fax receive, as a user runs them, in two
// processes whose SIP lines meet through Kamailio: ZtFax's own T.30 over
// G.711 on both sides.
#include "EfaxPeer.h"
#include "FaxFixture.h"
#include "SipPeers.h"
#include "TestSupport.h"

#include <corvane/platform/core/Registry.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

namespace corvane::test::sip {
namespace {

using namespace std::chrono_literals;
namespace core = corvane::platform::core;

constexpr const char* kPassword = "fax-Pa55word";
// With no exchange lines of their own in the registry, each process has
// the exchange's two default lines first: its SIP line is line 2.
constexpr const char* kSipLineId = "2";

// A registry file holding one SIP line, for a process of its own.
std::string RegistryWithLine(const TempDir& dir, const std::string& user, const std::string& registrar,
                             const std::string& secret, const std::string& codecs) {
  const std::string file = dir.File("registry-" + user + ".ini");
  const std::string key = "SOFTWARE\\Corvane\\SIP\\line";
  core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\SIP");
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "User", user);
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Registrar", registrar);
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "PasswordFile", secret);
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Listen", "127.0.0.1:0");
  core::RegWriteString(core::HKEY_LOCAL_MACHINE, key, "Codecs", codecs);
  std::filesystem::copy_file(core::RegistryFilePath(), file, std::filesystem::copy_options::overwrite_existing);
  core::RegDeleteKey(core::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\SIP");
  return file;
}

struct FaxRun {
  int sendStatus = -1, receiveStatus = -1;
  std::string sendLog, receiveLog;
};

// The fax goes from line `from` to line `to`, each in a process of its own.
FaxRun SendAndReceive(const TempDir& dir, const Kamailio& k, const std::string& tif, const std::string& out,
                      const std::string& codecs, const std::string& from, const std::string& to) {
  const std::string secret = dir.File("secret");
  WriteFileBytes(secret, std::string(kPassword) + "\n");
  ::chmod(secret.c_str(), 0600);
  const std::string regA = RegistryWithLine(dir, from, k.Address(), secret, codecs);
  const std::string regB = RegistryWithLine(dir, to, k.Address(), secret, codecs);
  FaxRun r;
  const pid_t receiver = efax::Spawn({"env", "CORVANE_REGISTRY=" + regB, CORVANE_TOOL, "fax", "receive", out,
                                      "--line", kSipLineId, "--rings", "1", "--timeout", "60", "--id", "ZTFAX " + to},
                                     dir.File("receive.log"));
  // The receiver's line has registered once its process lists it.
  std::this_thread::sleep_for(1500ms);
  const pid_t sender = efax::Spawn({"env", "CORVANE_REGISTRY=" + regA, CORVANE_TOOL, "fax", "send", tif, "--to", to,
                                    "--line", kSipLineId, "--id", "ZTFAX " + from},
                                   dir.File("send.log"));
  r.sendStatus = efax::Wait(sender, 120s);
  r.receiveStatus = efax::Wait(receiver, 30s);
  r.sendLog = ReadFileBytes(dir.File("send.log"));
  r.receiveLog = ReadFileBytes(dir.File("receive.log"));
  return r;
}

// Both ways: 100 sends to 200, and 200 to 100 (the called process
// answers, the calling one sends).
class SipFaxTool : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(SipFaxTool, ChartCrossesKamailioOverG711) {
  if (!NeedProgram("kamailio")) return;
  const std::string from = GetParam().first, to = GetParam().second;
  const std::string chart = fax::ChartFile(1);
  if (chart.empty()) return;
  TempDir dir;
  ASSERT_EQ(fax::WriteChartAsFaxFile(chart, dir.File("chart.tif")), 0);
  Kamailio k(dir.Path(), kPassword);
  ASSERT_TRUE(k.Running()) << k.Log();
  const FaxRun r = SendAndReceive(dir, k, dir.File("chart.tif"), dir.File("in.tif"), "PCMA,PCMU", from, to);
  EXPECT_EQ(r.sendStatus, 0) << r.sendLog << r.receiveLog;
  EXPECT_EQ(r.receiveStatus, 0) << r.receiveLog;
  auto sent = fax::ReadPages(dir.File("chart.tif"));
  auto got = fax::ReadPages(dir.File("in.tif"));
  ASSERT_EQ(got.size(), 1u) << r.sendLog << r.receiveLog;
  EXPECT_EQ(fax::FirstDifferentRow(*sent[0], *got[0]), -1);
  EXPECT_NE(r.sendLog.find("line 2: SIP line " + from + "@127.0.0.1:"), std::string::npos) << r.sendLog;
  EXPECT_NE(r.sendLog.find("fax complete: 1 page at 14400 bit/s"), std::string::npos) << r.sendLog;
  EXPECT_NE(r.receiveLog.find("fsRemoteFaxID 0 ZTFAX " + from), std::string::npos) << r.receiveLog;
}

INSTANTIATE_TEST_SUITE_P(BothWays, SipFaxTool,
                         ::testing::Values(std::make_pair("100", "200"), std::make_pair("200", "100")),
                         [](const auto& info) { return std::string("From") + info.param.first; });

}  // namespace
}  // namespace corvane::test::sip
