// corvane voice devices, corvane play, corvane record: the wave devices and
// ZtVoice from the command line, with a progress line per half second.
// Other WAV formats are converted as sox users expect: play through the
// component's own conversion, record by converting the finished recording.
#include "Command.h"

#include <corvane/common/ErrorNumbers.h>
#include <corvane/voice/UnitZtVoice.h>
#include <corvane/voice/WaveConversion.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A WAV file of a format other than the line's (what the components convert).
bool OtherFormat(const TWaveFileFormat& f) {
  return f.Channels != CLineWaveFormat.Channels || f.SamplesPerSec != CLineWaveFormat.SamplesPerSec ||
         f.BitsPerSample != CLineWaveFormat.BitsPerSample;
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
bool CopyFile(const std::string& path, FILE* out, long from = 0) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  if (std::fseek(in, from, SEEK_SET) != 0) {
    std::fclose(in);
    return false;
  }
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
  std::string file = args.Positional()[0];
  QTemporaryDir scratch;
  if (file == "-") {  // the standard input, as sox takes it
    file = scratch.path().toStdString() + "/stdin.wav";
    if (!scratch.isValid() || !CopyStream(stdin, file)) {
      return ReportError("play", "-", errFileCannotWrite, "cannot keep the standard input in a temporary file");
    }
  }
  TWaveFileFormat format;
  std::string why;
  const bool convert = gfReadWaveFormat(file, format, &why) == 0 && OtherFormat(format);
  ZtVoice voice;
  int32_t asyncError = 0;
  voice.SetConvertFormats(true);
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
  if (e) return ReportError("play", args.Positional()[0], e, e == 14 ? why : "");
  if (convert && Verbosity() > 0)
    std::fprintf(stderr, "converted %s to %s\n", gfWaveFormatText(format).c_str(),
                 gfWaveFormatText(CLineWaveFormat).c_str());
  std::signal(SIGINT, OnSignal);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (gInterrupted) voice.PlayStop();
  });
  poll.start(50);
  if (voice.PlayingState() != psIdle) QCoreApplication::exec();
  return asyncError ? ReportError("play", args.Positional()[0], asyncError) : 0;
}

// The recording as the user asked for it: converted to --rate and
// --channels, and for a name ending in .raw the bare samples (16-bit
// signed little-endian, as sox writes .raw) without the WAV header.
int Deliver(const std::string& name, const std::string& recorded, const TWaveFileFormat& wanted,
            const QTemporaryDir& scratch) {
  const bool toStdout = name == "-", raw = name.size() > 4 && name.ends_with(".raw");
  std::string result = recorded;
  if (OtherFormat(wanted)) {
    result = scratch.path().toStdString() + "/converted.wav";
    std::string why;
    if (int32_t e = gfConvertWaveFile(recorded, result, wanted, &why)) {
      if (!toStdout && !raw) why += "; the recording is kept in " + name + " as " + gfWaveFormatText(CLineWaveFormat);
      return ReportError("record", name, e, why);
    }
  }
  if (result == name) return 0;
  FILE* sink = toStdout ? stdout : std::fopen(name.c_str(), "wb");
  // Both WAV writers put the samples after a 46-byte header (an 18-byte format chunk).
  const bool ok = sink && CopyFile(result, sink, raw ? 46 : 0) && (toStdout || std::fclose(sink) == 0);
  if (!ok) return ReportError("record", name, common::gfWriteError(), std::strerror(errno));
  return 0;
}

int RunRecord(int argc, char** argv) {
  auto app = MakeApplication(argc, argv);
  Args args(argc, argv);
  long device, seconds, silence, level, rate, channels;
  if (args.Positional().size() != 1 || !IntOption(args, "device", -1, device) ||
      !IntOption(args, "seconds", 0, seconds) || !IntOption(args, "silence", 0, silence) ||
      !IntOption(args, "level", 6500, level) || !IntOption(args, "rate", 8000, rate) ||
      !IntOption(args, "channels", 1, channels) || seconds < 0 || silence < 0 || rate < 1000 || rate > 768000 ||
      channels < 1 || channels > 32) {
    std::fprintf(stderr,
                 "usage: corvane record OUT.wav|OUT.raw|- [--device ID] [--seconds N] [--silence SECONDS --level N] "
                 "[--rate HZ] [--channels N]\n");
    return 2;
  }
  TWaveFileFormat wanted = CLineWaveFormat;
  wanted.SamplesPerSec = uint32_t(rate);
  wanted.Channels = uint16_t(channels);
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
  // The line's format is recorded into OUT itself; "-" and .raw go through a
  // temporary file (a WAV header is written last), other formats are
  // converted from OUT once the recording is finished.
  QTemporaryDir scratch;
  const std::string name = args.Positional()[0];
  const bool direct = name != "-" && !(name.size() > 4 && name.ends_with(".raw"));
  const std::string target = direct ? name : scratch.path().toStdString() + "/rec.wav";
  int32_t e = voice.Rec(static_cast<int32_t>(device), target);
  if (e) return ReportError("record", name, e);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (gInterrupted) voice.RecStop();
  });
  poll.start(50);
  if (seconds > 0) QTimer::singleShot(static_cast<int>(seconds * 1000), [&] { voice.RecStop(); });
  if (voice.RecordingState() != rsIdle) QCoreApplication::exec();
  if (asyncError) return ReportError("record", name, asyncError);
  return Deliver(name, target, wanted, scratch);
}

CommandRegistration regVoice{{"voice", "voice devices", "list the wave devices: id, direction, name", RunVoice}};
CommandRegistration regPlay{{"play", "play FILE|- [--device ID] [--start BYTES] [--end BYTES]",
                             "play a WAV file on a wave device (other formats than 8 kHz 16-bit mono converted)", RunPlay}};
CommandRegistration regRecord{{"record",
                               "record OUT.wav|OUT.raw|- [--device ID] [--seconds N] [--silence SECONDS --level N] "
                               "[--rate HZ] [--channels N]",
                               "record a WAV file; stops after N seconds, on silence or on Ctrl-C", RunRecord}};

}  // namespace
}  // namespace corvane::tool
