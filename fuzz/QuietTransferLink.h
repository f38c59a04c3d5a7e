// A transfer link for the ZModem fuzz targets: the line, the timer, the
// port hook and the component's events all go nowhere. A target overrides
// what it needs to see (the pacer).
#pragma once

#include <corvane/transfer/zmodem/ZModemEnginePrivate.h>

#include <string>

namespace corvane::fuzz {

struct QuietTransferLink : transfer::TTransferLink {
  int32_t LinkCheckLinked() override { return 0; }
  int32_t LinkCheckForSend() override { return 0; }
  bool LinkFitsListen() override { return true; }
  int32_t LinkSendString(const std::string&) override { return 0; }
  int32_t LinkSendData(const void*, uint32_t) override { return 0; }
  int32_t LinkFlushBuffers(bool, bool) override { return 0; }
  void LinkRestartTimer(uint32_t) override {}
  void LinkDisableTimer() override {}
  void LinkHook() override {}
  void LinkRelease() override {}
  void LinkStartPacer(uint32_t) override {}
  void LinkStopPacer() override {}
  bool LinkDestroying() const override { return false; }
  void LinkPassOn(const uint8_t*, uint32_t, bool, uint32_t&) override {}
  void LinkStateEvent(transfer::TTransferState, const std::string&, int32_t) override {}
  void LinkProgress(transfer::TTransferOperation, const std::string&, uint32_t, uint32_t, uint32_t, uint32_t,
                    uint32_t) override {}
  void LinkValidate(std::string&, transfer::TDateTime&, uint32_t, bool&) override {}
};

}  // namespace corvane::fuzz
