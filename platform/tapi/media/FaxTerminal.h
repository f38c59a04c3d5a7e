// A complete fax machine on a line: a T.30 terminal (spandsp's) that sends a
// TIFF file or receives into one. It is the independent fax machine that the
// library's own fax engine is tested against.
#pragma once

#include "MediaEngine.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

struct fax_state_s;
struct t30_state_s;

namespace corvane::platform::tapi::media {

class FaxTerminal : public Endpoint {
 public:
  enum Modems { modemV27ter = 0x01, modemV29 = 0x02, modemV17 = 0x04 };
  struct Options {
    bool calling = true;        // the calling terminal sends CNG, the answering one CED
    std::string sendFile;       // TIFF to send (empty: receive)
    std::string receiveFile;    // TIFF to write what arrives
    std::string ident = "CORVANE REF";
    int modems = modemV27ter | modemV29 | modemV17;
    bool ecm = false;
  };
  struct Result {
    bool done = false;
    int code = -1;              // T.30 completion code, 0 = success
    std::string text;           // its description
    int pagesSent = 0, pagesReceived = 0;
    int bitRate = 0;
    std::string remoteIdent;
  };

  explicit FaxTerminal(const Options& options);
  ~FaxTerminal() override;

  // The outcome so far (any thread).
  Result Outcome();
  bool Done() const { return done_; }
  // T.30 frames sent and received so far (any thread): a procedure whose
  // count stands still for minutes has stalled.
  int Frames() const { return frames_; }
  // Called on the media thread when the procedure has ended.
  void SetDoneHandler(std::function<void(const Result&)> handler);

  void Transmit(int16_t* out, int samples) override;
  void Receive(const int16_t* in, int samples) override;

 private:
  static void PhaseE(t30_state_s* s, void* user, int code);
  static void Frame(t30_state_s* s, void* user, int direction, const uint8_t* msg, int len);

  fax_state_s* fax_ = nullptr;
  std::atomic<bool> done_{false};
  std::atomic<int> frames_{0};
  std::mutex mutex_;
  Result result_;
  std::function<void(const Result&)> handler_;
};

}  // namespace corvane::platform::tapi::media
