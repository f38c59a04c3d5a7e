// ZtVoice recording and silence detection on the virtual devices.
#include "TestSupport.h"
#include "VoiceFixtures.h"

#include <corvane/voice/UnitZtVoice.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace corvane::voice;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

struct Events {
  explicit Events(ZtVoice& v) {
    v.OnSoundState = [this](TObject*, TSoundState s, uint32_t pos, int32_t err) {
      list.push_back({s, pos, err});
      if (s == ssRecDone) ++done;
    };
  }
  struct Entry {
    TSoundState state;
    uint32_t pos;
    int32_t error;
  };
  std::vector<Entry> list;
  int done = 0;
};

// The file a recording leaves: a valid WAV in the fixed format whose sizes
// agree with the file's length.
void ExpectFinishedWav(const std::string& path, uint32_t dataBytes) {
  WavInfo w = ReadWav(path);
  ASSERT_TRUE(w.valid) << path;
  EXPECT_EQ(w.fmtSize, 18u);
  EXPECT_EQ(w.format, std::string("\x01\0\x01\0\x40\x1F\0\0\x80\x3E\0\0\x02\0\x10\0\0\0", 18));
  EXPECT_EQ(w.data.size(), dataBytes);
  EXPECT_EQ(w.riffSize + 8, ReadFileBytes(path).size());
}

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    nullIn = InDeviceId("Null");
    ASSERT_GE(nullIn, 0);
  }
  void TearDown() override { unsetenv("CORVANE_WAVE_IN_FILE"); }
  TempDir dir;
  int nullIn = -1;
};

TEST_F(Recording, StopWritesThePartBufferToo) {
  std::string path = dir.File("rec.wav");
  ZtVoice voice;
  Events ev(voice);
  ASSERT_EQ(voice.Rec(nullIn, path), 0);
  EXPECT_EQ(voice.RecordingState(), rsRecording);
  EXPECT_EQ(voice.Rec(nullIn, dir.File("other.wav")), 0) << "a second Rec leaves the recording alone";
  Spin(2500ms);
  voice.RecStop();
  EXPECT_EQ(voice.RecordingState(), rsIdle);
  ASSERT_EQ(ev.list.size(), 2u);
  EXPECT_EQ(ev.list[0].state, ssRecBegin);
  EXPECT_EQ(ev.list[1].state, ssRecDone);
  EXPECT_NEAR(ev.list[1].pos, 40000.0, 1600.0);
  ExpectFinishedWav(path, ev.list[1].pos);
  EXPECT_TRUE(SameBytes(ReadWav(path).data, std::string(ev.list[1].pos, '\0'))) << "the Null device records silence";
  EXPECT_FALSE(std::ifstream(dir.File("other.wav")).good());
}

TEST_F(Recording, RecordsExactlyWhatTheFileDeviceHolds) {
  std::string src = dir.File("src.wav");
  WriteWav(src, Pattern(20000));
  int id = UseInFile(src);
  ASSERT_GE(id, 0);
  std::string path = dir.File("rec.wav");
  ZtVoice voice;
  Events ev(voice);
  ASSERT_EQ(voice.Rec(id, path), 0);
  Spin(1600ms);
  voice.RecStop();
  uint32_t n = ev.list.back().pos;
  ASSERT_GT(n, 20000u);
  ExpectFinishedWav(path, n);
  EXPECT_TRUE(SameBytes(ReadWav(path).data, Pattern(20000) + std::string(n - 20000, '\0')));
}

TEST_F(Recording, PauseAndContinueRecordIntoTheSameFile) {
  std::string path = dir.File("rec.wav");
  ZtVoice voice;
  Events ev(voice);
  std::vector<uint32_t> ticks;
  voice.TimerRec().SetMilliseconds(300);
  voice.TimerRec().SetEnabled(true);
  voice.OnTimerRec = [&](TObject*, uint32_t pos) { ticks.push_back(pos); };
  EXPECT_EQ(voice.RecPause(), 0);
  EXPECT_EQ(voice.RecContinue(), 0);
  ASSERT_EQ(voice.Rec(nullIn, path), 0);
  Spin(1000ms);
  ASSERT_EQ(voice.RecPause(), 0);
  EXPECT_EQ(voice.RecordingState(), rsPaused);
  size_t ticksAtPause = ticks.size();
  Spin(500ms);
  EXPECT_EQ(ticks.size(), ticksAtPause) << "no ticks while paused";
  ASSERT_EQ(voice.RecContinue(), 0);
  Spin(1000ms);
  voice.RecStop();
  ASSERT_EQ(ev.list.size(), 4u);
  EXPECT_EQ(ev.list[1].state, ssRecPaused);
  EXPECT_EQ(ev.list[2].state, ssRecResumed);
  EXPECT_EQ(ev.list[2].pos, ev.list[1].pos);
  EXPECT_NEAR(ev.list[3].pos, 32000.0, 2400.0);
  ExpectFinishedWav(path, ev.list[3].pos);
  ASSERT_GE(ticks.size(), 8u);
  EXPECT_EQ(ticks.front(), 0u);
  EXPECT_EQ(ticks.back(), ev.list[3].pos);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i], ticks[i - 1]) << "tick " << i;
}

TEST_F(Recording, EveryEndLeavesAFinishedFile) {
  std::string paused = dir.File("paused.wav"), next = dir.File("next.wav"), destroyed = dir.File("destroyed.wav");
  auto voice = std::make_unique<ZtVoice>();
  Events ev(*voice);
  ASSERT_EQ(voice->Rec(nullIn, paused), 0);
  Spin(300ms);
  ASSERT_EQ(voice->RecPause(), 0);
  ASSERT_EQ(voice->Rec(nullIn, next), 0) << "Rec while paused finishes the paused file first";
  ASSERT_GE(ev.list.size(), 4u);
  EXPECT_EQ(ev.list[2].state, ssRecDone);
  ExpectFinishedWav(paused, ev.list[2].pos);
  Spin(300ms);
  voice->RecStop();
  ExpectFinishedWav(next, ev.list.back().pos);

  ASSERT_EQ(voice->Rec(nullIn, destroyed), 0);
  Spin(300ms);
  size_t before = ev.list.size();
  voice.reset();
  EXPECT_EQ(ev.list.size(), before) << "no events during destruction";
  WavInfo w = ReadWav(destroyed);
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.riffSize + 8, ReadFileBytes(destroyed).size());
  EXPECT_GT(w.data.size(), 3200u);
}

TEST_F(Recording, BadNamesAndUnwritableFiles) {
  ZtVoice voice;
  Events ev(voice);
  EXPECT_EQ(voice.Rec(nullIn, ""), -10);
  EXPECT_EQ(voice.Rec(-2, dir.File("a.wav")), 11);
  EXPECT_EQ(voice.Rec(nullIn, dir.File("no/such/dir/a.wav")), -97);
  EXPECT_EQ(voice.RecordingState(), rsIdle);
}

// Limits the size of the files this process writes, as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(Recording, WriteFailuresEndTheRecordingWithAFinishedFile) {
  ZtVoice voice;
  Events ev(voice);
  {
    FileSizeLimit limit(30);
    // The kernel's file size limit counts as a full disk (-51).
    EXPECT_EQ(voice.Rec(nullIn, dir.File("header.wav")), -51) << "the header cannot be written";
  }
  EXPECT_EQ(voice.RecordingState(), rsIdle);
  ev.list.clear();

  std::string path = dir.File("rec.wav");
  {
    FileSizeLimit limit(30000);  // room for the first second only
    ASSERT_EQ(voice.Rec(nullIn, path), 0);
    ASSERT_TRUE(WaitUntil([&] { return ev.list.size() >= 3; }, 4s));
  }
  ASSERT_EQ(ev.list.size(), 3u);
  EXPECT_EQ(ev.list[1].state, ssRecDone);
  EXPECT_EQ(ev.list[1].pos, 16000u);
  EXPECT_EQ(ev.list[2].state, ssError);
  EXPECT_EQ(ev.list[2].error, -51);
  EXPECT_EQ(voice.RecordingState(), rsIdle);
  WavInfo w = ReadWav(path);
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.riffSize + 8, ReadFileBytes(path).size());
  EXPECT_GE(w.data.size(), 16000u) << "the second left what it could write";
  EXPECT_EQ(MustRun("soxi -s " + path), std::to_string(w.data.size() / 2) + "\n");
}

// Seconds of 16000 bytes; in each a quiet floor of +-200 and the loud
// samples (20000) at the given byte offsets.
std::string Seconds(const std::vector<std::vector<uint32_t>>& loudOffsets) {
  std::string s;
  for (const auto& loud : loudOffsets) {
    std::vector<int16_t> v(8000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(i % 2 ? 200 : -200);
    for (uint32_t off : loud) v[off / 2] = -20000;
    s += Samples(v);
  }
  return s;
}

TEST_F(Recording, SilentSecondsAreCountedAtTheExaminedSamples) {
  std::string src = dir.File("src.wav");
  // A loud last examined sample still counts as silent; a loud sample
  // between the examined ones is not seen; one at 1000 resets the count.
  WriteWav(src, Seconds({{15500}, {250, 998}, {1000}, {}}));
  int id = UseInFile(src);
  std::string path = dir.File("rec.wav");
  ZtVoice voice;
  std::vector<size_t> detected;  // full buffers in the file at each event
  auto buffersWritten = [&] { return (ReadFileBytes(path).size() - 46) / 16000; };
  voice.SilenceDetection().SetSeconds(1);
  voice.SilenceDetection().SetEnabled(true);
  voice.OnSilenceDetected = [&](TObject*) { detected.push_back(buffersWritten()); };
  ASSERT_EQ(voice.Rec(id, path), 0);
  ASSERT_TRUE(WaitUntil([&] { return buffersWritten() >= 4; }, 6s));
  voice.RecStop();
  EXPECT_EQ(detected, (std::vector<size_t>{1, 2, 4}));
}

// Speech made by espeak-ng, then silence: digital zeros, or a noise floor.
class SpeechThenSilence : public Recording, public ::testing::WithParamInterface<bool> {};

TEST_P(SpeechThenSilence, SilenceIsDetectedAfterTheSpeechOnly) {
  for (const char* program : {"espeak-ng", "sox", "soxi"})
    ASSERT_TRUE(HaveProgram(program)) << program << " is needed to make the speech fixture (scripts/install-deps)";
  const std::string d = dir.Path() + "/";
  MustRun("espeak-ng -w " + d + "speech.wav 'Please leave a message.'");
  MustRun("sox " + d + "speech.wav -r 8000 -c 1 -b 16 -e signed-integer " + d + "s8k.wav");
  if (GetParam()) {
    MustRun("sox -n -r 8000 -c 1 -b 16 " + d + "n.wav synth 3 whitenoise vol 0.003");
    MustRun("sox " + d + "s8k.wav " + d + "n.wav " + d + "cat.wav");
    MustRun("sox " + d + "cat.wav " + d + "out.wav pad 0.5 0");
  } else {
    MustRun("sox " + d + "s8k.wav " + d + "out.wav pad 0.5 3.0");
  }
  const double speechEnd = 0.5 + std::stod(MustRun("soxi -D " + d + "s8k.wav"));
  int id = UseInFile(d + "out.wav");
  ASSERT_GE(id, 0);

  std::string path = d + "rec.wav";
  ZtVoice voice;
  Events ev(voice);
  std::vector<size_t> detected;  // full seconds in the file at each event
  voice.SilenceDetection().SetSeconds(2);
  voice.SilenceDetection().SetEnabled(true);
  voice.OnSilenceDetected = [&](TObject*) {
    detected.push_back((ReadFileBytes(path).size() - 46) / 16000);
    voice.RecStop();
  };
  ASSERT_EQ(voice.Rec(id, path), 0);
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 1; }, 8s));
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_GT(detected[0], speechEnd + 1) << "two silent seconds, the first of them after the speech";
  EXPECT_LE(detected[0], std::ceil(speechEnd) + 2);

  ExpectFinishedWav(path, ev.list.back().pos);
  EXPECT_EQ(MustRun("soxi -r " + path), "8000\n");
  EXPECT_EQ(MustRun("soxi -c " + path), "1\n");
  EXPECT_EQ(MustRun("soxi -s " + path), std::to_string(ev.list.back().pos / 2) + "\n");
  WavInfo source = ReadWav(d + "out.wav");
  EXPECT_TRUE(SameBytes(ReadWav(path).data, source.data.substr(0, ev.list.back().pos))) << "the device's samples, unchanged";
}

INSTANTIATE_TEST_SUITE_P(Voice, SpeechThenSilence, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NoiseFloor" : "DigitalSilence"; });

}  // namespace
