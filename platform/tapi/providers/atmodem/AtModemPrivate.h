// The AT modem provider's own records (private to the provider's files):
// one port per modem with its stage, its command queue and its reader, and
// one record per call.
#pragma once

#include <corvane/platform/tapi/AtModem.h>
#include "AtModemParse.h"
#include "AtModemVoice.h"
#include "UucpLock.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcAtModem)

class QSocketNotifier;

namespace corvane::platform::tapi {

// What the port does with its modem. Each change goes through
// AtModemProvider::SetStage, which logs it.
enum TPortStage : uint8_t {
  psReleased,   // no application has the line open: the device is not held
  psAbsent,     // wanted, but not there (or not answering): looked for again
  psProbing,    // opened: set-up and questions (ATI, AT+FCLASS=?, AT+VSM=?) under way
  psCommand,    // ours, in command state: idle, or a call in command state
  psOnline,     // a data call is connected: what goes to the modem goes to the far end
  psPlaying,    // AT+VTX: samples go to the modem; commands wait
  psRecording,  // AT+VRX: samples come from the modem
  psEndingRecording,  // <DLE>! sent, waiting for <DLE><ETX> and OK
  psHandedOut,  // a program holds the call's data stream ("comm/datamodem")
};
const char* PortStageName(TPortStage stage);

// A command and what its answer is for.
struct TAtCommand {
  std::string text;  // sent with CR unless raw
  DWORD timeoutMs = 3000;
  std::function<void(const std::string& result)> done;  // the final result, "" when none came
  bool raw = false;      // sent as it is (an order of the voice set, the escape)
  DWORD guardMs = 0;     // silence before it (the escape), and the same after
  bool drain = false;    // waits until the samples still to play have been written
  bool info = false;     // collects the information lines of its answer
  DWORD drainedMs = 0;   // how long the samples have been draining
  bool dial = false;     // a dial or answer: a hang-up ends it with any character
};

struct AtModemProvider::Call {
  DWORD id = 0;
  DWORD line = 0;
  DWORD state = 0;
  bool incoming = false;
  bool voice = true;       // the modem stays in command state (voice or fax)
  bool voiceMode = false;  // placed or answered in the voice command set
  bool online = false;     // a data call whose modem is on line
  DWORD mediaMode = LINEMEDIAMODE_UNKNOWN;
  DWORD bearerMode = LINEBEARERMODE_VOICE;
  DWORD rate = 0;
  std::string dialed;
  bool more = false;  // the number so far is not complete: lineDial brings the rest
  std::optional<std::string> pendingDial;  // placed while the modem was being set up
  DWORD rings = 0;
  atparse::TCallerId callerId;
  DWORD monitorDigits = 0, monitorMedia = 0;
  bool generating = false;
  bool dropping = false;  // hung up by the application: no more reports of its own
};

struct AtModemProvider::Port : atparse::TStreamReader::Sink {
  AtModemProvider* provider = nullptr;
  DWORD index = 0;
  AtModemLineConfig cfg;
  bool listed = false;   // from the Probe list: a line once a modem answers
  bool probed = false;   // answered its set-up at least once
  bool looked = false;   // the first look at it is over (whatever it found)
  bool wanted = false;   // an application has the line open
  TPortStage stage = psReleased;
  core::HANDLE handle = 0;
  int fd = -1;  // for the readiness notifier only; bytes go through the comm handle
  UucpLock lock;
  std::unique_ptr<QSocketNotifier> notifier;
  QTimer retry, commandTimer, ringTimer, lineWatch, drainTimer, releaseTimer;
  QObject context;  // deferred work on the port, whatever becomes of the device
  int silent = 0;   // commands in a row without a byte of answer
  atparse::TStreamReader reader;
  std::deque<TAtCommand> queue;
  bool busy = false;  // the front command is under way
  std::vector<std::string> info;  // information lines of the command under way
  bool carrier = false;           // DCD was seen on during the call
  bool softCall = false;          // a soft modem's port showed its call connected
  DWORD call = 0;
  std::vector<std::pair<std::string, std::string>> callerIdFields;  // reported before the ring
  std::vector<BYTE> devConfig;
  comm::DCB settings{};  // the provider's line settings, back after a hand-out
  VoiceDecoder decoder;
  std::vector<int16_t> samples;  // decoded during one read
  std::shared_ptr<AtVoiceChannel> voice = std::make_shared<AtVoiceChannel>();
  std::shared_ptr<AtVoiceDriver> waveOut, waveIn;
  int waveOutToken = -1, waveInToken = -1;

  bool Held() const { return stage >= psProbing; }
  bool Ready() const { return stage >= psCommand; }
  // The reader's items.
  void Line(const std::string& line) override;
  void Report(char code) override;
  void Sample(uint8_t byte) override;
  void RecordingEnded() override;
};

}  // namespace corvane::platform::tapi
