// voicebox GREETING.wav MESSAGE.wav [--line ID] [--caller SOUND.wav [--dial NUMBER]]
// An answering machine: waits for a call on a line (default 1, number 200
// of the built-in exchange), answers, plays the greeting (any WAV file),
// records the caller's message until the caller hangs up, three seconds
// of silence or a minute, and hangs up. With --caller, a caller on line 0
// of this program dials (default 200), waits for the greeting to end, says
// SOUND.wav and hangs up.
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/telephony/UnitZtPhone.h>
#include <corvane/voice/UnitZtVoice.h>
#include <corvane/voice/WaveConversion.h>

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace corvane;
using corvane::platform::vcl::TObject;
using Clock = std::chrono::steady_clock;

// One end of a call: a phone on a line and a voice component for its sound.
struct Party {
  explicit Party(uint32_t line) {
    phone.BeginLoading();
    phone.SetLineID(line);
    phone.OnLineState = [this](TObject*, telephony::TLineState s, int32_t) {
      ringing = ringing || s == telephony::lsOffering || s == telephony::lsRing;
      gone = gone || s == telephony::lsRemotePartyDisconnected || s == telephony::lsDisconnected;
    };
    phone.Loaded();
    voice.SetConvertFormats(true);  // greetings and sounds in any WAV format
    voice.OnSoundState = [this](TObject*, voice::TSoundState s, uint32_t position, int32_t e) {
      if (s == voice::ssPlayDone) played = true;
      if (s == voice::ssRecDone) recorded = position;
      if (s == voice::ssError) error = e;
    };
  }
  telephony::ZtPhone phone{nullptr};
  voice::ZtVoice voice{nullptr};
  bool ringing = false, gone = false, played = false;
  int64_t recorded = -1;  // bytes of the message once it is finished
  int32_t error = 0;
};

int Failed(const char* what, int32_t e) {
  std::fprintf(stderr, "voicebox: %s: error %d: %s\n", what, e, common::gfGetErrorMsg(e).c_str());
  return 1;
}

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  std::string files[2], sound, dial = "200";
  uint32_t line = 1;
  for (int i = 1, n = 0; i < argc; ++i) {
    const std::string a = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--line" || a == "--caller" || a == "--dial") ++i;
    if (a == "--line") line = uint32_t(std::atoi(value.c_str()));
    else if (a == "--caller") sound = value;
    else if (a == "--dial") dial = value;
    else if (n < 2) files[n++] = a;
  }
  if (files[1].empty()) {
    std::fprintf(stderr, "usage: voicebox GREETING.wav MESSAGE.wav [--line ID] [--caller SOUND.wav [--dial NUMBER]]\n");
    return 2;
  }
  voice::TWaveFileFormat format;
  if (int32_t e = voice::gfReadWaveFormat(files[0], format)) return Failed(files[0].c_str(), e);

  platform::tapi::Exchange().SetRingInterval(300);
  Party box(line);
  box.voice.SilenceDetection().SetSeconds(3);
  box.voice.SilenceDetection().SetEnabled(true);
  box.voice.OnSilenceDetected = [&](TObject*) { box.voice.RecStop(); };
  std::unique_ptr<Party> caller;
  if (!sound.empty()) {
    caller = std::make_unique<Party>(0);
    if (int32_t e = caller->phone.DialNumber(dial)) return Failed("dialling", e);
  }
  std::printf("waiting for a call on line %u\n", line);

  // Everything is started from this loop, as a host's timer would, not
  // from inside the components' events.
  bool answered = false, greeting = false, recording = false, speaking = false;
  Clock::time_point recordingSince{};
  for (const auto deadline = Clock::now() + std::chrono::minutes(5); Clock::now() < deadline;) {
    platform::vcl::Application.ProcessMessages();
    if (box.error) return Failed("voice", box.error);
    if (box.ringing && !answered) {
      if (int32_t e = box.phone.Answer()) return Failed("answering", e);
      answered = true;
    }
    if (answered && !greeting && box.phone.IsConnected()) {
      if (int32_t e = box.voice.Play(box.phone.WavePlayID(), files[0])) return Failed(files[0].c_str(), e);
      std::printf("answered; playing the greeting (%s)\n", voice::gfWaveFormatText(format).c_str());
      greeting = true;
    }
    if (greeting && box.voice.PlayingState() == voice::psIdle && !recording) {
      if (int32_t e = box.voice.Rec(box.phone.WaveRecID(), files[1])) return Failed(files[1].c_str(), e);
      std::printf("recording the message\n");
      recording = true;
      recordingSince = Clock::now();
    }
    if (recording && box.voice.RecordingState() == voice::rsRecording &&
        (box.gone || Clock::now() - recordingSince > std::chrono::minutes(1)))
      box.voice.RecStop();
    if (box.recorded >= 0) break;

    // The caller waits for the greeting to end (half a second after the
    // box began to record, as a person waits for the tone), speaks and hangs up.
    if (!caller) continue;
    if (!speaking && recording && Clock::now() - recordingSince > std::chrono::milliseconds(500)) {
      if (int32_t e = caller->voice.Play(caller->phone.WavePlayID(), sound)) return Failed(sound.c_str(), e);
      speaking = true;
    }
    if (caller->played && caller->phone.CallHandle()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the line's delay
      caller->phone.Hangup();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (box.phone.CallHandle()) box.phone.Hangup();
  if (box.recorded < 0) return Failed("waiting", -1);
  std::printf("message of %.1f s in %s; hung up\n", double(box.recorded) / 16000, files[1].c_str());
  return 0;
}
