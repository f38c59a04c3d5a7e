// The voice subcommands of the corvane tool, run as a user runs them.
#include "TestSupport.h"
#include "VoiceFixtures.h"

#include <corvane/platform/core/Registry.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace corvane::test;

namespace {

// Runs the built corvane program through shell command lines and checks its exit status, its
// messages and the WAV files it leaves. Environment variables add file-backed devices, so playing
// lands in one file and recording is fed from another, without sound hardware. A test that needs a
// device lists the devices first, picks the id from that text with IdOf and hands it to play or
// record as --device; the id means something only to a run that sees the same set of devices.
// Expected sizes and times rest on the line format, 8000 Hz 16-bit mono, which is 16000 bytes a
// second.
const std::string kTool = std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane";

// The id on the "id<TAB>direction<TAB>name" line of a device, or -1.
int IdOf(const std::string& listing, const std::string& direction, const std::string& name) {
  // The leading tab and trailing newline make the match cover both columns whole, so "Null" cannot
  // match a longer device name.
  const std::string tail = "\t" + direction + "\t" + name + "\n";
  size_t at = listing.find(tail);
  if (at == std::string::npos) return -1;
  size_t begin = listing.rfind('\n', at);
  // The match starts at the tab after the id, so the id begins just past the previous newline, or
  // at 0 on the first line. The count given to substr may reach beyond the id; stoi stops at the
  // tab. In "0\tout\tNull\n1\tout\tFile out.wav\n" the match for the file is at 12, the newline at
  // 10, and the text from 11 gives 1.
  return std::stoi(listing.substr(begin == std::string::npos ? 0 : begin + 1, at));
}

TEST(VoiceTool, ListsDevicesPlaysAndRecords) {
  TempDir dir;
  std::string src = dir.File("src.wav"), out = dir.File("out.wav"), rec = dir.File("rec.wav");
  WriteWav(src, Pattern(12000));
  std::string env = "CORVANE_WAVE_OUT_FILE=" + out + " CORVANE_WAVE_IN_FILE=" + src + " ";
  std::string devices = MustRun(env + kTool + " voice devices");
  EXPECT_NE(devices.find("\tout\tNull\n"), std::string::npos) << devices;
  EXPECT_NE(devices.find("\tin\tNull\n"), std::string::npos) << devices;
  const int outId = IdOf(devices, "out", "File out.wav"), inId = IdOf(devices, "in", "File src.wav");
  EXPECT_EQ(outId, IdOf(devices, "out", "Null") + 1) << devices;
  EXPECT_EQ(inId, IdOf(devices, "in", "Null") + 1) << devices;

  // The last field of the progress time counts tenths of a second, cut off rather than rounded:
  // 2000 / 16000 is 0.125 s and shows as 1, 10000 / 16000 is 0.625 s and shows as 6.
  std::string played =
      MustRun(env + kTool + " play " + src + " --device " + std::to_string(outId) + " --start 2000 --end 10000 2>&1");
  EXPECT_NE(played.find("played 00:00:1\n"), std::string::npos) << played;  // the start, 2000 bytes
  EXPECT_NE(played.find("played 00:00:6\n"), std::string::npos) << played;  // the end, 10000 bytes
  EXPECT_TRUE(SameBytes(ReadWav(out).data, Pattern(12000).substr(2000, 8000)));

  std::string recorded =
      MustRun(env + kTool + " record " + rec + " --device " + std::to_string(inId) + " --seconds 1 2>&1");
  EXPECT_NE(recorded.find("recorded 00:00:0\n"), std::string::npos) << recorded;
  WavInfo w = ReadWav(rec);
  ASSERT_TRUE(w.valid) << recorded;
  // One second is 16000 bytes; a tenth either way is allowed because the recording is stopped by
  // time.
  EXPECT_NEAR(w.data.size(), 16000.0, 1600.0);
  // The source holds only 12000 bytes, less than the second recorded, so just that much is
  // compared. The min shortens the expected side along with a short recording.
  EXPECT_TRUE(SameBytes(w.data.substr(0, 12000), Pattern(12000).substr(0, std::min<size_t>(12000, w.data.size()))));
}

TEST(VoiceTool, FailuresPrintTheErrorText) {
  TempDir dir;
  std::string text = dir.File("notes.txt");
  WriteFileBytes(text, "not a wave file\n");
  std::string out;
  EXPECT_NE(RunCommand(kTool + " play " + text + " 2>&1", &out), 0);
  EXPECT_EQ(out, "corvane play: " + text + ": error 37: Not a wave file.\n");
  EXPECT_NE(RunCommand(kTool + " record '' --seconds 1 2>&1", &out), 0);
  EXPECT_NE(out.find("error -10: One or more of the arguments is invalid."), std::string::npos) << out;
  EXPECT_NE(RunCommand(kTool + " record 2>&1", &out), 0);
  EXPECT_NE(out.find("usage: corvane record"), std::string::npos) << out;
  // The file is no WAV file either, so finding this message shows that the option's complaint is
  // not hidden by the file's.
  EXPECT_NE(RunCommand(kTool + " play " + text + " --device x 2>&1", &out), 0);
  EXPECT_NE(out.find("--device needs a whole number"), std::string::npos) << out;
}

// The ALSA backend on ALSA's own "null" PCM (not paced, so it only shows
// that the path works end to end), and ALSA kept quiet when a PCM is missing.
TEST(VoiceTool, AlsaPcmFromTheRegistryPlaysAndMissingOnesFailQuietly) {
  namespace core = corvane::platform::core;
  const std::string key = "Software\\Corvane\\Wave";
  TempDir dir;
  std::string src = dir.File("src.wav");
  WriteWav(src, Pattern(16000));
  // The tool runs as a process of its own, so the PCM names reach it through the registry and no
  // environment prefix is needed here.
  core::RegWriteString(core::HKEY_CURRENT_USER, key, "AlsaOut", "null");
  core::RegWriteString(core::HKEY_CURRENT_USER, key, "AlsaIn", "null");
  std::string devices = MustRun(kTool + " voice devices");
  const int outId = IdOf(devices, "out", "ALSA null");
  ASSERT_GE(outId, 0) << devices;
  EXPECT_EQ(outId + 1, IdOf(devices, "out", "Null")) << "ALSA devices come before the virtual ones";
  EXPECT_EQ(IdOf(devices, "in", "ALSA null") + 1, IdOf(devices, "in", "Null")) << devices;

  // stderr holds the progress lines and nothing of ALSA's own.
  auto withoutProgress = [](const std::string& text) {
    std::string rest;
    // A last line without a newline ends at text.size(), which puts the next start past the end
    // and stops the loop.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      // rfind with position 0 can match only at the start of the line, so an error that merely
      // mentions "played" is kept.
      if (line.rfind("played ", 0) != 0 && line.rfind("recorded ", 0) != 0) rest += line + "\n";
    }
    return rest;
  };
  std::string out, err = dir.File("stderr.txt");
  // stderr goes to a file of its own, apart from the captured stdout, so that it can be compared
  // whole.
  EXPECT_EQ(RunCommand(kTool + " play " + src + " --device " + std::to_string(outId) + " 2>" + err, &out), 0);
  EXPECT_NE(ReadFileBytes(err).find("played 00:01:0\n"), std::string::npos) << ReadFileBytes(err);
  EXPECT_EQ(withoutProgress(ReadFileBytes(err)), "");
  std::string rec = dir.File("rec.wav");
  EXPECT_EQ(RunCommand(kTool + " record " + rec + " --device " + std::to_string(IdOf(devices, "in", "ALSA null")) +
                           " --seconds 1 2>" + err, &out), 0);
  EXPECT_EQ(withoutProgress(ReadFileBytes(err)), "");
  WavInfo w = ReadWav(rec);
  ASSERT_TRUE(w.valid) << out;
  // The RIFF size field leaves out the first 8 bytes of the file, so this holds only if the header
  // was given the final length.
  EXPECT_EQ(w.riffSize + 8, ReadFileBytes(rec).size());
  // There is no upper bound, since an unpaced device can deliver more than a second's worth of
  // samples in a second.
  EXPECT_GE(w.data.size(), 16000u) << out;

  core::RegWriteString(core::HKEY_CURRENT_USER, key, "AlsaOut", "no_such_pcm");
  // The id from the earlier listing still serves: only the PCM name behind AlsaOut has changed.
  EXPECT_NE(RunCommand(kTool + " play " + src + " --device " + std::to_string(outId) + " 2>" + err, &out), 0);
  EXPECT_EQ(withoutProgress(ReadFileBytes(err)), "corvane play: " + src + ": error 8: Sound device is not enabled.\n");
  // -q: nothing but the error.
  EXPECT_NE(RunCommand(kTool + " play -q " + src + " --device " + std::to_string(outId) + " 2>" + err, &out), 0);
  // Compared without the filter, so a progress line printed despite -q would fail here.
  EXPECT_EQ(ReadFileBytes(err), "corvane play: " + src + ": error 8: Sound device is not enabled.\n");
  // Takes both PCM names away again, so that later runs of the tool do not list them.
  core::RegDeleteKey(core::HKEY_CURRENT_USER, key);
}

}  // namespace

// WAV files as sox and other programs write them (44.1 kHz stereo, 48 kHz
// float, 16 kHz 8-bit) are converted to the line's 8000 Hz 16-bit mono and
// played: a second of 440 Hz arrives as a second of 440 Hz.
TEST(VoiceTool, OtherWaveFormatsAreConvertedForTheLine) {
  ASSERT_TRUE(HaveProgram("sox")) << "sox is needed";
  TempDir dir;
  const std::string out = dir.File("heard.wav"), env = "CORVANE_WAVE_OUT_FILE=" + out + " ";
  const int device = IdOf(MustRun(env + kTool + " voice devices"), "out", "File heard.wav");
  ASSERT_GE(device, 0);
  struct Case {
    const char* sox;  // output options of sox
    const char* said;
  } cases[] = {{"-r 44100 -c 2 -b 16", "converted 44100 Hz, 2 channels, 16-bit"},
               {"-r 48000 -c 1 -e floating-point -b 32", "converted 48000 Hz, 1 channel, 32-bit float"},
               {"-r 16000 -c 1 -b 8", "converted 16000 Hz, 1 channel, 8-bit"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sox);
    const std::string in = dir.File("in.wav");
    // -n means no input file; synth makes one second of a 440 Hz sine, written in the format of
    // this case.
    ASSERT_EQ(RunCommand(std::string("sox -n ") + c.sox + " " + in + " synth 1 sine 440 vol 0.5"), 0);
    // Without this, a play that wrote nothing would pass on the file left by the previous case.
    std::remove(out.c_str());
    const std::string said = MustRun(env + kTool + " play " + in + " --device " + std::to_string(device) + " 2>&1");
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    WavInfo w = ReadWav(out);
    ASSERT_TRUE(w.valid);
    const size_t count = w.data.size() / 2;
    // One second at 8000 Hz, with 1 % of slack for the resampling.
    EXPECT_NEAR(double(count), 8000.0, 80.0);
    std::vector<int16_t> samples(count);
    std::memcpy(samples.data(), w.data.data(), count * 2);
    ToneSpan tone = FindTone(samples.data(), count);
    EXPECT_NEAR(tone.seconds, 1.0, 0.05);
    // A sine crosses zero twice in each cycle, so 440 Hz gives 880 crossings; 10 crossings of
    // slack are 5 Hz.
    EXPECT_NEAR(tone.crossingsPerSecond, 880.0, 10.0);
  }
}

// "-": play from the standard input (sox's pipe), record to the standard output.
TEST(VoiceTool, DashIsTheStandardInputAndOutput) {
  ASSERT_TRUE(HaveProgram("sox")) << "sox is needed";
  TempDir dir;
  const std::string out = dir.File("heard.wav"), src = dir.File("src.wav"), rec = dir.File("rec.wav");
  WriteWav(src, Pattern(12000));
  const std::string env = "CORVANE_WAVE_OUT_FILE=" + out + " CORVANE_WAVE_IN_FILE=" + src + " ";
  const std::string devices = MustRun(env + kTool + " voice devices");
  const int outId = IdOf(devices, "out", "File heard.wav"), inId = IdOf(devices, "in", "File src.wav");
  // The output type is named with -t because "-" has no extension to tell it. The variables stand
  // after the pipe sign so that they apply to corvane, not to sox. Half a second arrives as 0.5 *
  // 16000 = 8000 bytes, whatever the rate and channels sent.
  MustRun("sox -n -r 22050 -c 2 -b 16 -t wav - synth 0.5 sine 440 2>/dev/null | " + env + kTool + " play - -q --device " +
          std::to_string(outId));
  EXPECT_NEAR(double(ReadWav(out).data.size()), 8000.0, 80.0);
  std::string said = MustRun(env + kTool + " record - -q --device " + std::to_string(inId) + " --seconds 1 > " + rec);
  EXPECT_EQ(said, "");
  WavInfo w = ReadWav(rec);
  ASSERT_TRUE(w.valid);
  EXPECT_TRUE(SameBytes(w.data.substr(0, 12000), Pattern(12000).substr(0, std::min<size_t>(12000, w.data.size()))));
}

// record writes what the user asks: --rate and --channels through the
// conversion (checked with sox), a .raw name the bare samples; play says
// why a WAV file cannot be converted.
TEST(VoiceTool, RecordWritesTheAskedFormatAndPlaySaysWhyNot) {
  ASSERT_TRUE(HaveProgram("sox")) << "sox is needed";
  TempDir dir;
  const std::string src = dir.File("src.wav"), env = "CORVANE_WAVE_IN_FILE=" + src + " ";
  const std::string tone = Samples(MakeTone(12000, 440, 8000));
  WriteWav(src, tone);
  const int inId = IdOf(MustRun(env + kTool + " voice devices"), "in", "File src.wav");
  ASSERT_GE(inId, 0);
  // Ends in a space: each use below appends the output name and any further options.
  const std::string record = env + kTool + " record -q --seconds 1 --device " + std::to_string(inId) + " ";

  const std::string cd = dir.File("cd.wav");
  MustRun(record + cd + " --rate 44100 --channels 2");
  EXPECT_EQ(MustRun("soxi -r " + cd), "44100\n");
  EXPECT_EQ(MustRun("soxi -c " + cd), "2\n");
  // remix 1 keeps the first channel only, and stat reports on stderr, hence the redirection.
  const std::string stat = MustRun("sox " + cd + " -n remix 1 stat 2>&1");
  const size_t at = stat.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << stat;
  // The label is 18 characters long, so this points just past it; atof skips the blanks before the
  // number.
  EXPECT_NEAR(std::atof(stat.c_str() + at + 18), 440, 5) << stat;  // the tone as recorded

  const std::string raw = dir.File("rec.raw");
  MustRun(record + raw);
  const std::string bytes = ReadFileBytes(raw);
  EXPECT_GE(bytes.size(), 12000u);
  // A header would shift the samples and make the very first bytes differ.
  EXPECT_TRUE(SameBytes(bytes.substr(0, 12000), tone.substr(0, 12000))) << "no header, the samples as they came";

  std::string out;
  // A rate that is refused counts as wrong usage and exits with 2, unlike the 1 that ReportError
  // returns for a failed operation.
  EXPECT_EQ(RunCommand(record + dir.File("x.wav") + " --rate 500 2>&1", &out), 2);
  EXPECT_NE(out.find("usage: corvane record"), std::string::npos) << out;
  WriteWav(dir.File("alaw.wav"), Pattern(800), {.formatTag = 6, .bits = 8});
  EXPECT_NE(RunCommand(kTool + " play " + dir.File("alaw.wav") + " 2>&1", &out), 0);
  // The text in parentheses is the reason that ReportError's message form puts after the error's
  // own text.
  EXPECT_EQ(out, "corvane play: " + dir.File("alaw.wav") +
                     ": error 14: The wave file is not in the correct format for this application which is PCM - 8Khz "
                     "- 16 Bit - Mono. (A-law samples (format 6); only PCM and float WAV files are converted)\n");
}
