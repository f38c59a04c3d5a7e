// WAV files of other formats: converted to and from the line's format
// (checked with sox), and played by ZtVoice when ConvertFormats is on.
#include "TestSupport.h"
#include "VoiceFixtures.h"

#include <corvane/voice/UnitZtVoice.h>
#include <corvane/voice/WaveConversion.h>

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace corvane::voice;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// A value of sox's "stat" report ("Length (seconds)", "RMS     amplitude", ...).
double SoxStat(const std::string& file, const std::string& what) {
  std::string report = MustRun("sox " + file + " -n stat 2>&1");
  size_t at = report.find(what + ":");
  EXPECT_NE(at, std::string::npos) << report;
  return at == std::string::npos ? -1 : std::atof(report.c_str() + at + what.size() + 1);
}

std::string Soxi(const std::string& file, const char* option) {
  std::string out = MustRun(std::string("soxi ") + option + " " + file);
  return out.substr(0, out.find('\n'));
}

}  // namespace

// A second of 440 Hz at half scale, written by sox in each format, arrives
// as a second of 440 Hz at the same level in the line's format, and goes
// back out at CD rate in stereo just as long and as loud.
TEST(WaveConversion, SoxFilesToTheLinesFormatAndBack) {
  ASSERT_TRUE(HaveProgram("sox")) << "sox is needed";
  TempDir dir;
  const char* formats[] = {"-r 44100 -c 2 -b 16", "-r 48000 -c 1 -e floating-point -b 32", "-r 16000 -c 1 -b 8",
                           "-r 96000 -c 6 -b 24", "-r 22050 -c 1 -b 32", "-r 8000 -c 1 -b 16"};
  for (const char* f : formats) {
    SCOPED_TRACE(f);
    const std::string in = dir.File("in.wav"), line = dir.File("line.wav"), cd = dir.File("cd.wav");
    MustRun(std::string("sox -n ") + f + " " + in + " synth 1 sine 440 vol 0.5");
    std::string why;
    ASSERT_EQ(gfConvertWaveFile(in, line, CLineWaveFormat, &why), 0) << why;
    EXPECT_EQ(Soxi(line, "-r"), "8000");
    EXPECT_EQ(Soxi(line, "-c"), "1");
    EXPECT_EQ(Soxi(line, "-b"), "16");
    EXPECT_NEAR(SoxStat(line, "Length (seconds)"), 1.0, 0.005);
    EXPECT_NEAR(SoxStat(line, "RMS     amplitude"), 0.3536, 0.01);
    EXPECT_NEAR(SoxStat(line, "Rough   frequency"), 440, 5);
    uint32_t size = 0;
    ZtVoice voice;
    EXPECT_EQ(voice.ValidateFile(line, size), 0);  // the component takes it as its own
    ASSERT_EQ(gfConvertWaveFile(line, cd, {1, 2, 44100, 16}, &why), 0) << why;
    EXPECT_EQ(Soxi(cd, "-r"), "44100");
    EXPECT_EQ(Soxi(cd, "-c"), "2");
    EXPECT_NEAR(SoxStat(cd, "Length (seconds)"), 1.0, 0.005);
    EXPECT_NEAR(SoxStat(cd, "RMS     amplitude"), 0.3536, 0.01);
  }
}

TEST(WaveConversion, LineFilesKeepTheirSamplesAndTheRestSayWhyNot) {
  TempDir dir;
  const std::string line = dir.File("line.wav"), out = dir.File("out.wav");
  WriteWav(line, Pattern(4000));
  ASSERT_EQ(gfConvertWaveFile(line, out, CLineWaveFormat), 0);
  EXPECT_TRUE(SameBytes(ReadWav(out).data, Pattern(4000)));
  // A data chunk that claims more than the file holds: what is there.
  std::string cut = ReadFileBytes(line).substr(0, 46 + 1000);
  WriteFileBytes(dir.File("cut.wav"), cut);
  ASSERT_EQ(gfConvertWaveFile(dir.File("cut.wav"), out, CLineWaveFormat), 0);
  EXPECT_TRUE(SameBytes(ReadWav(out).data, Pattern(1000)));

  WriteWav(dir.File("alaw.wav"), Pattern(800), {.formatTag = 6, .bits = 8});
  WriteWav(dir.File("adpcm.wav"), Pattern(800), {.formatTag = 0x11, .bits = 4});
  WriteWav(dir.File("12bit.wav"), Pattern(800), {.bits = 12});
  WriteWav(dir.File("empty.wav"), "");
  WriteFileBytes(dir.File("text.wav"), "not a wave file\n");
  struct Case {
    std::string in, out;
    TWaveFileFormat wanted;
    int32_t error;
    std::string why;
  } cases[] = {
      {"alaw.wav", "out.wav", CLineWaveFormat, 14, "A-law samples (format 6); only PCM and float WAV files are converted"},
      {"adpcm.wav", "out.wav", CLineWaveFormat, 14, "IMA ADPCM samples (format 17)"},
      {"12bit.wav", "out.wav", CLineWaveFormat, 14, "PCM of 12 bits; PCM of 8, 16, 24 or 32 bits is converted"},
      {"empty.wav", "out.wav", CLineWaveFormat, -88, "no samples"},
      {"text.wav", "out.wav", CLineWaveFormat, 37, "no RIFF WAVE header"},
      {"missing.wav", "out.wav", CLineWaveFormat, -97, "No such file"},
      {"line.wav", "no/such/dir.wav", CLineWaveFormat, -97, "No such file"},
      {"line.wav", "out.wav", {1, 1, 8000, 12}, 14, "cannot write PCM of 12 bits"},
      {"line.wav", "out.wav", {1, 0, 8000, 16}, 14, "cannot write 0 channels"},
      {"line.wav", "out.wav", {1, 1, 999, 16}, 14, "cannot write 999 Hz"},
      {"line.wav", "line.wav", {1, 2, 8000, 16}, -10, "written over the file it is read from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    std::remove(out.c_str());
    std::string why;
    EXPECT_EQ(gfConvertWaveFile(dir.File(c.in), dir.File(c.out), c.wanted, &why), c.error);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_FALSE(QDir().exists(QString::fromStdString(out))) << "a failed conversion leaves no file";
  }
  EXPECT_TRUE(SameBytes(ReadWav(line).data, Pattern(4000))) << "the file read stays as it was";
  TWaveFileFormat f;
  EXPECT_EQ(gfReadWaveFormat(dir.File("alaw.wav"), f), 14);
  EXPECT_EQ(gfWaveFormatText(f), "8000 Hz, 1 channel, 8-bit");
}

// With ConvertFormats the component plays other formats converted (and
// leaves no temporary file); the line's own files go to the device byte
// for byte as without it, and what cannot be converted is still 14.
TEST(ZtVoice, ConvertFormatsPlaysOtherWaveFilesConverted) {
  ASSERT_TRUE(HaveProgram("sox")) << "sox is needed";
  TempDir dir, temp;
  const std::string out = dir.File("out.wav"), line = dir.File("line.wav"), cd = dir.File("cd.wav");
  const int device = UseOutFile(out);
  ASSERT_GE(device, 0);
  setenv("TMPDIR", temp.Path().c_str(), 1);
  WriteWav(line, Pattern(12000));
  MustRun("sox -n -r 44100 -c 2 -b 16 " + cd + " synth 0.5 sine 440 vol 0.5");
  WriteWav(dir.File("alaw.wav"), Pattern(800), {.formatTag = 6, .bits = 8});
  for (bool convert : {false, true}) {
    SCOPED_TRACE(convert);
    std::remove(out.c_str());
    ZtVoice voice;
    voice.SetConvertFormats(convert);
    uint32_t donePosition = 0;
    int done = 0;
    voice.OnSoundState = [&](TObject*, TSoundState s, uint32_t pos, int32_t) {
      if (s == ssPlayDone) ++done, donePosition = pos;
    };
    ASSERT_EQ(voice.Play(device, line), 0);
    ASSERT_TRUE(WaitUntil([&] { return done == 1; }, 5s));
    EXPECT_TRUE(SameBytes(ReadWav(out).data, Pattern(12000)));
    std::remove(out.c_str());
    EXPECT_EQ(voice.Play(device, dir.File("alaw.wav")), 14);
    EXPECT_EQ(voice.Play(device, cd), convert ? 0 : 14);
    if (!convert) continue;
    ASSERT_TRUE(WaitUntil([&] { return done == 2; }, 5s));
    EXPECT_EQ(donePosition, 8000u);  // half a second of the line's format
    EXPECT_EQ(ReadWav(out).data.size(), 8000u);
    EXPECT_NEAR(SoxStat(out, "Rough   frequency"), 440, 5);
    EXPECT_TRUE(QDir(QString::fromStdString(temp.Path())).isEmpty()) << "the converted file is removed";
  }
  unsetenv("TMPDIR");
  unsetenv("CORVANE_WAVE_OUT_FILE");
}
