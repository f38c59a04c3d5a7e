// A data modem on call audio: ITU-T V.22bis at 2400 bit/s (V.22 at 1200
// when the far end has no more), asynchronous characters of eight bits,
// no parity, one stop bit. The calling side and the answering side each
// make one; once both have trained, the bytes given to Send come out of
// the other side's Received.
#pragma once

#include <cstdint>
#include <string>

struct v22bis_state_s;
struct async_rx_state_s;

namespace corvane::platform::tapi::media {

class DataPump {
 public:
  explicit DataPump(bool calling);
  ~DataPump();
  DataPump(const DataPump&) = delete;
  DataPump& operator=(const DataPump&) = delete;

  void Transmit(int16_t* out, int samples);
  void Receive(const int16_t* in, int samples);

  bool Trained() const { return trained_; }
  // The carrier went away after training (the far end hung up or the line failed).
  bool CarrierLost() const { return lost_; }
  int BitRate() const;
  // Seconds of audio since the modem started.
  double Seconds() const { return samples_ / 8000.0; }

  void Send(const char* data, size_t n) { out_.append(data, n); }
  size_t Waiting() const { return out_.size() - sent_; }
  // What arrived since the last call.
  std::string TakeReceived();

 private:
  static int GetBit(void* user);
  static void PutByte(void* user, int byte);
  static void PutBit(void* user, int bit);
  static void Status(void* user, int status);

  ::v22bis_state_s* modem_ = nullptr;
  int bits_ = 0;        // bits of the character under way, start bit first
  int bitsLeft_ = 0;
  ::async_rx_state_s* rx_ = nullptr;
  bool trained_ = false;
  bool lost_ = false;
  uint64_t samples_ = 0;
  std::string out_;
  size_t sent_ = 0;
  std::string in_;
};

}  // namespace corvane::platform::tapi::media
