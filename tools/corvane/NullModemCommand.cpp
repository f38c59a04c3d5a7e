// corvane nullmodem: runs a virtual null-modem cable until interrupted.
#include "Command.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/comm/NullModem.h>
#include <corvane/platform/core/WinTypes.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::tool {
namespace {

bool ParseRate(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == 0 && value >= 0 && value <= 1;
}

int RunNullModem(int argc, char** argv) {
  Args args(argc, argv);
  platform::comm::NullModemOptions options;
  const std::string rate = args.Get("rate", "0");
  char* end = nullptr;
  const unsigned long bps = std::strtoul(rate.c_str(), &end, 10);
  if (rate.empty() || *end != 0 || bps > 4000000) {
    std::fprintf(stderr, "corvane nullmodem: --rate takes a bit rate in bit/s (0 for unlimited)\n");
    return 2;
  }
  options.bitRate = static_cast<uint32_t>(bps);
  if (!ParseRate(args.Get("drop", "0"), options.dropRate) || !ParseRate(args.Get("alter", "0"), options.alterRate)) {
    std::fprintf(stderr, "corvane nullmodem: --drop and --alter take a share between 0 and 1\n");
    return 2;
  }
  options.seed = static_cast<uint32_t>(std::strtoul(args.Get("seed", "1").c_str(), nullptr, 10));
  options.linkA = args.Get("link-a");
  options.linkB = args.Get("link-b");

  // Block the stop signals before the cable's thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  platform::comm::NullModemCable cable;
  if (!cable.Start(options)) {
    const std::string reason = platform::core::LastErrnoText();
    auto error = static_cast<int32_t>(platform::core::WinErrorFromErrno(platform::core::LastErrno()));
    common::gfWindowsErrorTreat(error);
    std::string thing = "cable";
    if (!options.linkA.empty()) thing = options.linkA + " and " + options.linkB;
    return ReportError("nullmodem", thing, error, reason);
  }
  std::printf("%s\n%s\n", cable.PathA().c_str(), cable.PathB().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "null-modem cable running (%s); interrupt to unplug it\n",
               options.bitRate ? (std::to_string(options.bitRate) + " bit/s").c_str() : "unlimited rate");
  int sig = 0;
  sigwait(&stop, &sig);
  cable.Stop();
  std::fprintf(stderr, "carried %llu bytes A to B, %llu bytes B to A\n",
               static_cast<unsigned long long>(cable.CarriedAtoB()),
               static_cast<unsigned long long>(cable.CarriedBtoA()));
  return 0;
}

CommandRegistration reg{{"nullmodem",
                         "nullmodem [--rate BPS] [--link-a PATH --link-b PATH] [--drop SHARE] [--alter SHARE] "
                         "[--seed N]\n  prints the device paths of ends A and B (one a line), runs until interrupted",
                         "run a virtual null-modem cable between two pseudo-terminals", RunNullModem}};

}  // namespace
}  // namespace corvane::tool
