// TFaxLink: what a fax procedure needs of its Class 1 modem, and nothing
// more: writing bytes, the bytes the modem sent back, the room in the
// driver's send queue, a clock and two one-shot timers.
//
// ZtFax runs its T.30 procedure entirely through a link. Its own link is
// the private serial port (ModemPort) on the linked phone's call, with the
// timers on a hidden window of the GUI thread. ZtFax::SetLink puts another
// in its place: a test drives the procedure from a script of modem answers
// and a clock of its own, with no device and no waiting.
//
// The link calls back into the fax through OnData (new bytes are in
// LinkInput), OnTimer (a timer ran out) and OnError (the connection
// failed). It never calls back from inside one of its own methods that the
// fax called.
#pragma once

#include <corvane/serial/UnitZtSerialPort.h>

#include <cstdint>
#include <functional>

namespace corvane::telephony {
class ZtPhone;
}

namespace corvane::fax {

// The fax's two timers: the stage time-out (the T.30 timers) and the pace
// of page data.
enum TFaxTimer : uint8_t { ftStage, ftPace };

class TFaxLink {
 public:
  virtual ~TFaxLink() = default;

  // Before the procedure's file is opened: readies the line that carries
  // the fax (the phone's call into pass-through mode). 0 or an error.
  virtual int32_t LinkAttach(telephony::ZtPhone* Phone) = 0;
  // Opens the connection to the modem (nothing to do when it is open).
  virtual int32_t LinkOpen() = 0;
  virtual void LinkClose() = 0;
  virtual bool LinkOpened() const = 0;
  // While on, what the modem sends is appended to LinkInput and announced
  // through OnData.
  virtual void LinkReceive(bool On) = 0;
  virtual serial::TBufferIn& LinkInput() = 0;
  // Writes all Size bytes; 0 or an error.
  virtual int32_t LinkWrite(const void* Data, uint32_t Size) = 0;
  // Bytes that can be written now without waiting.
  virtual uint32_t LinkFreeSpace() = 0;
  // Empties LinkInput and the driver's queues (input, output side).
  virtual int32_t LinkFlush(bool Input, bool Output) = 0;
  // Milliseconds on a steady clock.
  virtual uint64_t LinkNow() = 0;
  // (Re)arms a one-shot timer; OnTimer(Timer) when it runs out.
  virtual void LinkStartTimer(TFaxTimer Timer, uint32_t Ms) = 0;
  virtual void LinkStopTimer(TFaxTimer Timer) = 0;

  // Set by the fax that uses the link.
  std::function<void()> OnData;
  std::function<void(TFaxTimer Timer)> OnTimer;
  std::function<void(int32_t Error)> OnError;
};

}  // namespace corvane::fax
