#include "DataPump.h"

#include <spandsp.h>

#include <cstring>
#include <stdexcept>

namespace corvane::platform::tapi::media {

DataPump::DataPump(bool calling) {
  rx_ = async_rx_init(nullptr, 8, ASYNC_PARITY_NONE, 1, 0, &DataPump::PutByte, this);
  modem_ = v22bis_init(nullptr, 2400, V22BIS_GUARD_TONE_NONE, calling ? 1 : 0, &DataPump::GetBit, this,
                       &DataPump::PutBit, this);
  if (!rx_ || !modem_) throw std::runtime_error("cannot start the data modem");
  v22bis_set_modem_status_handler(modem_, &DataPump::Status, this);
}

DataPump::~DataPump() {
  if (modem_) v22bis_free(modem_);
  if (rx_) async_rx_free(rx_);
}

int DataPump::BitRate() const { return v22bis_get_current_bit_rate(modem_); }

void DataPump::Transmit(int16_t* out, int samples) {
  const int n = v22bis_tx(modem_, out, samples);
  if (n < samples) std::memset(out + n, 0, sizeof(int16_t) * static_cast<size_t>(samples - n));
  samples_ += static_cast<uint64_t>(samples);
}

void DataPump::Receive(const int16_t* in, int samples) { v22bis_rx(modem_, in, samples); }

std::string DataPump::TakeReceived() {
  std::string r;
  r.swap(in_);
  return r;
}

// Characters as a start bit, eight data bits (low first) and a stop bit;
// marks in between and until the modems have trained.
int DataPump::GetBit(void* user) {
  auto* p = static_cast<DataPump*>(user);
  if (p->bitsLeft_ == 0) {
    if (!p->trained_ || p->sent_ >= p->out_.size()) return 1;
    const int b = static_cast<uint8_t>(p->out_[p->sent_++]);
    if (p->sent_ > 4096) {
      p->out_.erase(0, p->sent_);
      p->sent_ = 0;
    }
    p->bits_ = (b << 1) | 0x200;  // start bit 0 ... stop bit 1
    p->bitsLeft_ = 10;
  }
  const int bit = p->bits_ & 1;
  p->bits_ >>= 1;
  --p->bitsLeft_;
  return bit;
}

void DataPump::PutByte(void* user, int byte) {
  auto* p = static_cast<DataPump*>(user);
  if (byte < 0 || !p->trained_) return;
  p->in_ += static_cast<char>(byte);
}

void DataPump::PutBit(void* user, int bit) {
  auto* p = static_cast<DataPump*>(user);
  if (bit < 0) Status(user, bit);
  async_rx_put_bit(p->rx_, bit);
}

void DataPump::Status(void* user, int status) {
  auto* p = static_cast<DataPump*>(user);
  if (status == SIG_STATUS_TRAINING_SUCCEEDED) p->trained_ = true;
  if (status == SIG_STATUS_CARRIER_DOWN && p->trained_) p->lost_ = true;
}

}  // namespace corvane::platform::tapi::media
