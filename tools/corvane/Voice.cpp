// corvane voice devices, corvane play, corvane record: the wave devices and
// ZtVoice from the command line, with a progress line per half second.
#include "Command.h"
#include "WaveConvert.h"

#include <corvane/voice/UnitZtVoice.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::tool {
namespace {

using namespace corvane::voice;
using namespace corvane::platform::wave;

std::atomic<bool> gInterrupted{false};

void OnSignal(int) { gInterrupted = true; }

// An integer option; false (with a message) when it is not a number.
bool IntOption(const Args& args, const std::string& name, long fallback, long& value) {
  std::string text = args.Get(name);
  if (!args.Has(name)) {
    value = fallback;
    return true;
  }
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end) {
    std::fprintf(stderr, "--%s needs a whole number, not \"%s\"\n", name.c_str(), text.c_str());
    return false;
  }
  return true;
}

int Fail(ZtVoice& voice, const char* command, const std::string& file, int32_t error) {
  std::fprintf(stderr, "corvane %s: %s: error %d: %s\n", command, file.c_str(), error, voice.GetErrorMsg(error).c_str());
  return 1;
}

// A stream into a file, and a file into a stream: false on an error.
bool CopyStream(FILE* in, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  char chunk[65536];
  bool ok = true;
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) ok = ok && std::fwrite(chunk, 1, n, out) == n;
  return std::fclose(out) == 0 && ok && !std::ferror(in);
}
bool CopyFile(const std::string& path, FILE* out) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  char chunk[65536];
  bool ok = true;
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) ok = ok && std::fwrite(chunk, 1, n, out) == n;
  std::fclose(in);
  return std::fflush(out) == 0 && ok;
}

// Progress lines go to stderr, as other programs' do; -q drops them.
void Progress(const char* what, const std::string& time) {
  if (Verbosity() == 0) return;
  std::fprintf(stderr, "%s %s\n", what, time.c_str());
}

int RunVoice(int argc, char** argv) {
  auto app = MakeApplication(argc, argv);
  Args args(argc, argv);
  if (args.Positional().empty() || args.Positional()[0] != "devices") {
    std::fprintf(stderr, "usage: corvane voice devices\n");
    return 2;
  }
  for (UINT id = 0, n = waveOutGetNumDevs(); id < n; ++id) {
    WAVEOUTCAPS caps;
    if (waveOutGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR) std::printf("%u\tout\t%s\n", id, caps.szPname);
  }
  for (UINT id = 0, n = waveInGetNumDevs(); id < n; ++id) {
    WAVEINCAPS caps;
    if (waveInGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR) std::printf("%u\tin\t%s\n", id, caps.szPname);
  }
  return 0;
}

int RunPlay(int argc, char** argv) {
  auto app = MakeApplication(argc, argv);
  Args args(argc, argv);
  long device, start, end;
  if (args.Positional().size() != 1 || !IntOption(args, "device", -1, device) || !IntOption(args, "start", 0, start) ||
      !IntOption(args, "end", -1, end)) {
    std::fprintf(stderr, "usage: corvane play FILE [--device ID] [--start BYTES] [--end BYTES]\n");
    return 2;
  }
  // Other WAV formats are converted to the line's 8000 Hz 16-bit mono first
  // (as sox would); --start and --end then count bytes of the converted data.
  std::string file = args.Positional()[0], what;
  QTemporaryDir scratch;
  if (file == "-") {  // the standard input, as sox takes it
    file = scratch.path().toStdString() + "/stdin.wav";
    if (!scratch.isValid() || !CopyStream(stdin, file)) {
      std::fprintf(stderr, "corvane play: -: cannot keep the standard input in a temporary file\n");
      return 1;
    }
  }
  if (ExamineWave(file, what) == WaveKind::Other) {
    const std::string converted = scratch.path().toStdString() + "/line.wav";
    if (std::string why = scratch.isValid() ? ConvertWaveForLine(file, converted) : "no temporary folder"; !why.empty()) {
      std::fprintf(stderr, "corvane play: %s: %s (%s)\n", file.c_str(), why.c_str(), what.c_str());
      return 1;
    }
    if (Verbosity() > 0) std::fprintf(stderr, "converted %s to 8000 Hz, 1 channel, 16-bit\n", what.c_str());
    file = converted;
  }
  ZtVoice voice;
  int32_t asyncError = 0;
  voice.TimerPlay().SetMilliseconds(500);
  voice.TimerPlay().SetEnabled(true);
  voice.OnTimerPlay = [&](TObject*, uint32_t pos) {
    Progress("played", voice.FmtByteToTime(pos, 1));
  };
  voice.OnSoundState = [&](TObject*, TSoundState state, uint32_t, int32_t error) {
    if (state == ssError) asyncError = error;
    if (state == ssPlayDone || state == ssError) QCoreApplication::quit();
  };
  int32_t e = voice.Play(static_cast<int32_t>(device), file, static_cast<int32_t>(start),
                         static_cast<int32_t>(end));
  if (e) return Fail(voice, "play", args.Positional()[0], e);
  std::signal(SIGINT, OnSignal);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (gInterrupted) voice.PlayStop();
  });
  poll.start(50);
  if (voice.PlayingState() != psIdle) QCoreApplication::exec();
  return asyncError ? Fail(voice, "play", args.Positional()[0], asyncError) : 0;
}

int RunRecord(int argc, char** argv) {
  auto app = MakeApplication(argc, argv);
  Args args(argc, argv);
  long device, seconds, silence, level;
  if (args.Positional().size() != 1 || !IntOption(args, "device", -1, device) ||
      !IntOption(args, "seconds", 0, seconds) || !IntOption(args, "silence", 0, silence) ||
      !IntOption(args, "level", 6500, level) || seconds < 0 || silence < 0) {
    std::fprintf(stderr,
                 "usage: corvane record OUT.wav [--device ID] [--seconds N] [--silence SECONDS --level N]\n");
    return 2;
  }
  ZtVoice voice;
  int32_t asyncError = 0;
  voice.TimerRec().SetMilliseconds(500);
  voice.TimerRec().SetEnabled(true);
  voice.OnTimerRec = [&](TObject*, uint32_t pos) {
    Progress("recorded", voice.FmtByteToTime(pos, 1));
  };
  voice.OnSoundState = [&](TObject*, TSoundState state, uint32_t, int32_t error) {
    if (state == ssError) asyncError = error;
    if (state == ssRecDone || state == ssError) QCoreApplication::quit();
  };
  if (silence > 0) {
    voice.SilenceDetection().SetSeconds(static_cast<uint32_t>(silence));
    voice.SilenceDetection().SetLevel(static_cast<int32_t>(level));
    voice.SilenceDetection().SetEnabled(true);
    voice.OnSilenceDetected = [&](TObject*) {
      if (Verbosity() > 0) std::fprintf(stderr, "silence for %ld s\n", silence);
      voice.RecStop();
    };
  }
  // "-": recorded into a temporary file (a WAV header is written last),
  // then copied to the standard output.
  QTemporaryDir scratch;
  const bool toStdout = args.Positional()[0] == "-";
  const std::string target = toStdout ? scratch.path().toStdString() + "/rec.wav" : args.Positional()[0];
  int32_t e = voice.Rec(static_cast<int32_t>(device), target);
  if (e) return Fail(voice, "record", args.Positional()[0], e);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (gInterrupted) voice.RecStop();
  });
  poll.start(50);
  if (seconds > 0) QTimer::singleShot(static_cast<int>(seconds * 1000), [&] { voice.RecStop(); });
  if (voice.RecordingState() != rsIdle) QCoreApplication::exec();
  if (asyncError) return Fail(voice, "record", args.Positional()[0], asyncError);
  if (toStdout && !CopyFile(target, stdout)) {
    std::fprintf(stderr, "corvane record: -: cannot write the standard output\n");
    return 1;
  }
  return 0;
}

CommandRegistration regVoice{{"voice", "voice devices", "list the wave devices: id, direction, name", RunVoice}};
CommandRegistration regPlay{{"play", "play FILE|- [--device ID] [--start BYTES] [--end BYTES]",
                             "play a WAV file on a wave device (other formats than 8 kHz 16-bit mono converted)", RunPlay}};
CommandRegistration regRecord{{"record", "record OUT.wav|- [--device ID] [--seconds N] [--silence SECONDS --level N]",
                               "record a WAV file; stops after N seconds, on silence or on Ctrl-C", RunRecord}};

}  // namespace
}  // namespace corvane::tool
