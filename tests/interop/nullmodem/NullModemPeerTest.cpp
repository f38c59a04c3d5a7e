// The virtual null-modem cable carries a ZModem transfer between lrzsz's sz
// and rz, the established programs of the protocol, unharmed and at rate.
#include "TestSupport.h"

#include <corvane/platform/comm/NullModem.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using namespace corvane::test;
using corvane::platform::comm::NullModemCable;
using corvane::platform::comm::NullModemOptions;

namespace {
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// sz on end A sends the file to rz on end B; returns the received file.
std::string Transfer(const NullModemOptions& options, const std::string& content, double* seconds) {
  if (!HaveProgram("sz") || !HaveProgram("rz")) {
    ADD_FAILURE() << "sz and rz (package lrzsz) are needed for this test";
    return "";
  }
  TempDir dir;
  RunCommand("mkdir -p " + dir.File("recv"));
  WriteFileBytes(dir.File("file.bin"), content);
  NullModemCable cable;
  if (!cable.Start(options)) {
    ADD_FAILURE() << "cannot create the cable";
    return "";
  }
  const std::string a = cable.PathA(), b = cable.PathB();
  const auto start = std::chrono::steady_clock::now();
  const std::string script = "cd " + dir.File("recv") + " && (timeout 60 rz -q -y < " + b + " > " + b + " &) && sleep 0.1 && cd " +
                             dir.Path() + " && timeout 60 sz -q file.bin < " + a + " > " + a + "; sleep 0.3";
  RunCommand("sh -c '" + script + "' 2>/dev/null");
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ReadFileBytes(dir.File("recv/file.bin"));
}
}  // namespace

TEST(NullModemPeers, SzToRzUnlimited) {
  const std::string content = RandomBytes(512 * 1024, 11);
  double seconds = 0;
  EXPECT_TRUE(Transfer({}, content, &seconds) == content) << "the received file differs";
}

TEST(NullModemPeers, SzToRzAt115200) {
  NullModemOptions options;
  options.bitRate = 115200;
  const std::string content = RandomBytes(20 * 1024, 12);
  double seconds = 0;
  EXPECT_TRUE(Transfer(options, content, &seconds) == content) << "the received file differs";
  // 20 KiB of data plus ZModem framing take at least 1.7 s of line time.
  EXPECT_GT(seconds, 1.7);
}
