// A Class 1 modem that answers from a script, as a fax link: each step says
// what the fax is to send next and what the modem answers. Time is the
// script's own: it runs on only when the fax waits for a timer, so a whole
// fax session with its time-outs takes milliseconds.
#pragma once

#include <corvane/fax/FaxLink.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace corvane::test::fax {

struct Step {
  // What the fax sends: bytes exactly, or kTcf (zero bytes and DLE ETX) or
  // kPage (page data up to its closing DLE ETX).
  std::string send;
  // What the modem answers, delivered in pieces of at most 1024 bytes;
  // empty: nothing, so that the fax's timer runs out.
  std::string answer;
  // The time that passes before the answer (timers that run out meanwhile
  // run first), and between its pieces.
  uint32_t delayMs = 0;
  uint32_t pieceMs = 0;
};

extern const std::string kTcf, kPage;

// Modem answers.
extern const std::string R, C, NC, FCERROR, ERR;
// A frame as the modem delivers it after "AT+FRH=3": CONNECT, the frame
// with two FCS bytes before its DLE ETX, OK.
std::string Rx(const std::string& Frame);
// Page data as the modem delivers it after "AT+FRM=": CONNECT, idle fill,
// the data (DLEs doubled), DLE ETX, NO CARRIER.
std::string RxPage(const std::string& Data);
// The modem stream of a page (DLEs doubled).
std::string PageData(int Rows, bool Fine, int Seed);

class ScriptedModem : public corvane::fax::TFaxLink {
 public:
  explicit ScriptedModem(std::vector<Step> Script);

  // Runs until the fax stops waiting for anything, the script has gone
  // wrong, or MaxMs of script time have passed.
  void Run(uint64_t MaxMs = 600000);
  // "" while the fax sent what the script said; else what went wrong.
  const std::string& Mismatch() const { return mismatch_; }
  size_t StepsDone() const { return next_; }
  size_t StepsLeft() const { return script_.size() - next_; }
  uint64_t Now() const { return now_; }
  // Bytes that the fax sent after the script's last step.
  const std::string& Extra() const { return extra_; }
  // How many times the fax sent exactly these bytes.
  int Sent(const std::string& Bytes) const;
  // The page data of every kPage step, in order (up to its DLE ETX).
  const std::vector<std::string>& Pages() const { return pages_; }

  int32_t LinkAttach(telephony::ZtPhone*) override { return 0; }
  int32_t LinkOpen() override;
  void LinkClose() override { opened_ = false; }
  bool LinkOpened() const override { return opened_; }
  void LinkReceive(bool On) override { receiving_ = On; }
  serial::TBufferIn& LinkInput() override { return input_; }
  int32_t LinkWrite(const void* Data, uint32_t Size) override;
  uint32_t LinkFreeSpace() override { return 1024; }
  int32_t LinkFlush(bool Input, bool) override;
  uint64_t LinkNow() override { return now_; }
  void LinkStartTimer(corvane::fax::TFaxTimer Timer, uint32_t Ms) override;
  void LinkStopTimer(corvane::fax::TFaxTimer Timer) override { due_[Timer] = 0; }

 private:
  void Match();
  bool Matches(const Step& S, bool& Partial) const;
  bool FireTimerBefore(uint64_t Until);

  std::vector<Step> script_;
  size_t next_ = 0;
  std::string out_;      // sent since the last step matched
  std::string extra_;
  std::vector<std::string> writes_;
  std::vector<std::string> pages_;
  struct Piece {
    uint64_t at;
    std::string bytes;
  };
  std::deque<Piece> pending_;  // answer pieces not yet delivered
  std::string mismatch_;
  serial::TBufferIn input_{nullptr};
  bool opened_ = false, receiving_ = false;
  uint64_t now_ = 1000;
  uint64_t due_[2] = {0, 0};
};

}  // namespace corvane::test::fax
