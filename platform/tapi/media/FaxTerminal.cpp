#include "FaxTerminal.h"

#include <spandsp.h>

#include <cstring>
#include <stdexcept>

namespace corvane::platform::tapi::media {

FaxTerminal::FaxTerminal(const Options& o) {
  fax_ = fax_init(nullptr, o.calling ? 1 : 0);
  if (!fax_) throw std::runtime_error("cannot start the fax terminal");
  fax_set_transmit_on_idle(fax_, 1);
  t30_state_t* t30 = fax_get_t30_state(fax_);
  t30_set_tx_ident(t30, o.ident.c_str());
  t30_set_supported_modems(t30, o.modems);
  t30_set_ecm_capability(t30, o.ecm ? 1 : 0);
  if (!o.sendFile.empty()) t30_set_tx_file(t30, o.sendFile.c_str(), -1, -1);
  if (!o.receiveFile.empty()) t30_set_rx_file(t30, o.receiveFile.c_str(), -1);
  t30_set_phase_e_handler(t30, &FaxTerminal::PhaseE, this);
  t30_set_real_time_frame_handler(t30, &FaxTerminal::Frame, this);
}

void FaxTerminal::Frame(t30_state_s*, void* user, int, const uint8_t*, int) {
  ++static_cast<FaxTerminal*>(user)->frames_;
}

FaxTerminal::~FaxTerminal() {
  if (fax_) fax_free(fax_);
}

void FaxTerminal::PhaseE(t30_state_s* s, void* user, int code) {
  auto* self = static_cast<FaxTerminal*>(user);
  t30_stats_t stats{};
  t30_get_transfer_statistics(s, &stats);
  std::function<void(const Result&)> h;
  Result r;
  {
    std::lock_guard lock(self->mutex_);
    self->result_.done = true;
    self->result_.code = code;
    self->result_.text = t30_completion_code_to_str(code);
    self->result_.pagesSent = stats.pages_tx;
    self->result_.pagesReceived = stats.pages_rx;
    self->result_.bitRate = stats.bit_rate;
    const char* id = t30_get_rx_ident(s);
    self->result_.remoteIdent = id ? id : "";
    r = self->result_;
    h = self->handler_;
  }
  self->done_ = true;
  if (h) h(r);
}

FaxTerminal::Result FaxTerminal::Outcome() {
  std::lock_guard lock(mutex_);
  return result_;
}

void FaxTerminal::SetDoneHandler(std::function<void(const Result&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FaxTerminal::Transmit(int16_t* out, int samples) {
  int n = done_ ? 0 : fax_tx(fax_, out, samples);
  if (n < samples) std::memset(out + n, 0, sizeof(int16_t) * static_cast<size_t>(samples - n));
}

void FaxTerminal::Receive(const int16_t* in, int samples) {
  if (!done_) fax_rx(fax_, const_cast<int16_t*>(in), samples);
}

}  // namespace corvane::platform::tapi::media
