// Drives two session engines against each other (or one against bytes the
// test writes) without a serial line: what one side sends is handed to the
// other in chunks, pacer steps run in turn, and a silent line makes the
// armed timers expire.
#pragma once

#include <corvane/transfer/zmodem/ZModemEnginePrivate.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace corvane::test {

using namespace corvane::transfer;

struct Side : TTransferLink {
  Side() : settings(nullptr), engine(settings, *this) {}

  TTransfer settings;
  TZModemEngine engine;
  std::string out;    // sent, not yet delivered
  std::string wire;   // everything sent
  std::vector<uint32_t> writes;  // the size of each write
  std::vector<std::string> events;
  std::vector<std::string> progress;
  std::string passed;
  bool timer = false, hooked = false, pacer = false;
  uint32_t pacerGen = 0;
  int timerStarts = 0;
  // The room the pacer's steps are given, as a port's free output queue.
  uint32_t room = 5120;
  bool fits = true;
  bool linked = true;
  std::function<void(std::string&, TDateTime&, uint32_t, bool&)> validate;
  std::function<void(TTransferState, const std::string&, int32_t)> onEvent;

  int32_t LinkCheckLinked() override { return linked ? 0 : 603; }
  int32_t LinkCheckForSend() override { return fits ? 0 : 604; }
  bool LinkFitsListen() override { return fits; }
  int32_t LinkSendString(const std::string& t) override { return LinkSendData(t.data(), uint32_t(t.size())); }
  int32_t LinkSendData(const void* d, uint32_t n) override {
    out.append(static_cast<const char*>(d), n);
    wire.append(static_cast<const char*>(d), n);
    writes.push_back(n);
    return 0;
  }
  int32_t LinkFlushBuffers(bool, bool) override { return 0; }
  void LinkRestartTimer(uint32_t) override {
    timer = true;
    ++timerStarts;
  }
  void LinkDisableTimer() override { timer = false; }
  void LinkHook() override { hooked = true; }
  void LinkRelease() override { hooked = false; }
  void LinkStartPacer(uint32_t g) override {
    pacer = true;
    pacerGen = g;
  }
  void LinkStopPacer() override { pacer = false; }
  bool LinkDestroying() const override { return false; }
  void LinkPassOn(const uint8_t* d, uint32_t n, bool, uint32_t&) override {
    passed.append(reinterpret_cast<const char*>(d), n);
  }
  void LinkStateEvent(TTransferState s, const std::string& f, int32_t p) override {
    events.push_back(std::string(TransferStateName(s)) + (f.empty() ? "" : " " + f) + (p ? " " + std::to_string(p) : ""));
    if (onEvent) onEvent(s, f, p);
  }
  void LinkProgress(TTransferOperation, const std::string& f, uint32_t idx, uint32_t fb, uint32_t fp, uint32_t tb,
                    uint32_t tp) override {
    progress.push_back(f + " " + std::to_string(idx) + " " + std::to_string(fb) + " " + std::to_string(fp) + " " +
                       std::to_string(tb) + " " + std::to_string(tp));
  }
  void LinkValidate(std::string& n, TDateTime& d, uint32_t s, bool& skip) override {
    if (validate) validate(n, d, s, skip);
  }

  void Feed(const std::string& bytes) {
    uint32_t dh = 0;
    engine.Process(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), dh);
  }
  bool Busy() const { return engine.TransferState() == zsSending || engine.TransferState() == zsReceiving; }
};

// Alters what travels from one side to the other.
using Mangler = std::function<std::string(const std::string&)>;

// Runs both sides until neither has anything to do and no session is left,
// or `rounds` is used up. A line that is silent while a timer is armed makes
// that timer expire, as 3.5 s without data would.
inline void Pump(Side& a, Side& b, int rounds = 200000, const Mangler& mangle = nullptr) {
  for (int i = 0; i < rounds; ++i) {
    bool moved = false;
    for (Side* s : {&a, &b}) {
      Side* peer = s == &a ? &b : &a;
      if (!s->out.empty()) {
        std::string chunk = s->out.substr(0, 5120);
        s->out.erase(0, chunk.size());
        if (mangle) chunk = mangle(chunk);
        if (!chunk.empty()) peer->Feed(chunk);
        moved = true;
      }
      if (s->pacer && s->engine.PacerWanted()) {
        if (!s->engine.PacerStep(s->pacerGen, s->room)) s->pacer = false;
        moved = true;
      }
    }
    if (moved) continue;
    if (!a.Busy() && !b.Busy()) return;
    if (a.timer)
      a.engine.TimeOut();
    else if (b.timer)
      b.engine.TimeOut();
    else
      return;
  }
}

}  // namespace corvane::test
