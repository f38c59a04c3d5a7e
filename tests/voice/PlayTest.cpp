// ZtVoice playback on the virtual devices.
#include "TestSupport.h"
#include "VoiceFixtures.h"

#include <corvane/platform/core/Registry.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/voice/UnitZtVoice.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace corvane::voice;
using namespace corvane::test;
using namespace std::chrono_literals;
namespace core = corvane::platform::core;

namespace {

const char* StateName(TSoundState s) {
  static const char* names[] = {"PlayBegin", "PlayPaused", "PlayResumed", "PlayDone", "RecBegin",
                                "RecPaused", "RecResumed", "RecDone",     "Error"};
  return names[s];
}

// Records OnSoundState as "State pos err" lines.
struct Events {
  explicit Events(ZtVoice& v) {
    v.OnSoundState = [this](TObject*, TSoundState s, uint32_t pos, int32_t err) {
      list.push_back(std::string(StateName(s)) + " " + std::to_string(pos) + " " + std::to_string(err));
      if (s == ssPlayDone || s == ssRecDone) ++done;
    };
  }
  std::vector<std::string> list;
  int done = 0;
};

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    out = dir.File("out.wav");
    device = UseOutFile(out);
    ASSERT_GE(device, 0);
  }
  void TearDown() override { unsetenv("CORVANE_WAVE_OUT_FILE"); }
  std::string Make(const std::string& name, const std::string& samples, const WavFormat& format = {}) {
    std::string path = dir.File(name);
    WriteWav(path, samples, format);
    return path;
  }
  TempDir dir;
  std::string out;
  int device = -1;
};

TEST_F(Playback, FileChecksGiveTheirNumbers) {
  ZtVoice voice;
  struct Case {
    const char* what;
    std::string path;
    int32_t result;
  };
  std::string text = dir.File("notes.txt");
  WriteFileBytes(text, "this is not a wave file at all, just some text\n");
  std::string shortFmt = dir.File("short-fmt.wav");
  WriteFileBytes(shortFmt, std::string("RIFF\x1A\0\0\0WAVEfmt \x12\0\0\0\x01\0\x01\0\x40\x1F", 26));
  const Case cases[] = {
      {"a text file", text, 37},
      {"stereo", Make("stereo.wav", Pattern(800), {.channels = 2}), 14},
      {"11025 Hz", Make("11k.wav", Pattern(800), {.rate = 11025}), 14},
      {"8-bit", Make("8bit.wav", Pattern(800), {.bits = 8}), 14},
      {"a 14-byte format chunk", Make("fmt14.wav", Pattern(800), {.fmtSize = 14}), 14},
      {"an empty data chunk", Make("empty.wav", ""), -88},
      {"a format chunk cut short", shortFmt, -93},
      {"a missing file", dir.File("missing.wav"), -97},
      {"no name", "", -10},
  };
  for (const auto& c : cases) {
    uint32_t size = 77;
    EXPECT_EQ(voice.ValidateFile(c.path, size), c.result) << c.what;
    EXPECT_EQ(size, 77u) << c.what;
    EXPECT_EQ(voice.Play(device, c.path, 0, -1), c.result) << c.what;
    EXPECT_EQ(voice.PlayingState(), psIdle) << c.what;
  }
  EXPECT_EQ(voice.Play(-2, Make("ok.wav", Pattern(800)), 0, -1), 11);
  EXPECT_EQ(voice.Play(device, dir.File("ok.wav"), 0, -2), -10) << "an end below -1 is refused";
  uint32_t size = 0;
  EXPECT_EQ(voice.ValidateFile(Make("plain-pcm.wav", Pattern(1234), {.fmtSize = 16}), size), 0)
      << "the 16-byte PCM record that most programs write";
  EXPECT_EQ(size, 1234u);
  EXPECT_EQ(voice.ValidateFile(Make("fmt20.wav", Pattern(600), {.fmtSize = 20}), size), 0);
  EXPECT_EQ(size, 600u);
}

TEST_F(Playback, WritesExactlyTheSamplesOfTheRange) {
  std::string src = Make("src.wav", Pattern(6000));
  struct Case {
    int32_t start, end;
    uint32_t from, to;
  };
  const Case cases[] = {
      {0, -1, 0, 6000},     // the whole file
      {1000, 3000, 1000, 3000},
      {1, 2001, 2, 2001},   // an odd start moves to the next sample
      {5000, 4000, 0, 4000},  // a start beyond the end starts at 0
      {0, 99999, 0, 6000},  // an end beyond the data plays to the end
  };
  for (const auto& c : cases) {
    std::remove(out.c_str());
    ZtVoice voice;
    Events ev(voice);
    ASSERT_EQ(voice.Play(device, src, c.start, c.end), 0);
    ASSERT_TRUE(WaitUntil([&] { return ev.done == 1; }, 3s));
    WavInfo w = ReadWav(out);
    ASSERT_TRUE(w.valid);
    EXPECT_TRUE(SameBytes(w.data, Pattern(6000).substr(c.from, c.to - c.from))) << c.start << ".." << c.end;
    EXPECT_EQ(ev.list, (std::vector<std::string>{"PlayBegin 0 0", "PlayDone " + std::to_string(c.to) + " 0"}));
  }
}

TEST_F(Playback, AppendsToTheDeviceFileAndEmptyRangeIsAbnormal) {
  std::string src = Make("src.wav", Pattern(1000));
  ZtVoice voice;
  Events ev(voice);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(voice.Play(device, src, 0, -1), 0);
    ASSERT_TRUE(WaitUntil([&] { return ev.done == i + 1; }, 2s));
  }
  WavInfo w = ReadWav(out);
  ASSERT_TRUE(w.valid);
  EXPECT_TRUE(SameBytes(w.data, Pattern(1000) + Pattern(1000)));
  EXPECT_EQ(w.riffSize, ReadFileBytes(out).size() - 8);

  MessageBoxCapture box;
  EXPECT_EQ(voice.Play(device, src, 0, 0), -93);
  EXPECT_EQ(box.Texts(), std::vector<std::string>{"Abnormal error number 145"});
  EXPECT_EQ(voice.PlayingState(), psIdle);
}

TEST_F(Playback, ProgressTimerTicksWithGrowingPositions) {
  std::string src = Make("src.wav", Pattern(24000));  // 1.5 s
  ZtVoice voice;
  Events ev(voice);
  std::vector<uint32_t> ticks;
  voice.TimerPlay().SetMilliseconds(500);
  voice.TimerPlay().SetEnabled(true);
  voice.OnTimerPlay = [&](TObject*, uint32_t pos) { ticks.push_back(pos); };
  ASSERT_EQ(voice.Play(device, src, 1000, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 1; }, 4s));
  // The start position, three ticks about 490 ms apart, and the end.
  ASSERT_GE(ticks.size(), 4u);
  ASSERT_LE(ticks.size(), 5u);
  EXPECT_EQ(ticks.front(), 1000u);
  EXPECT_EQ(ticks.back(), 24000u);
  for (size_t i = 1; i + 1 < ticks.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(ticks[i]), 1000 + i * 7840.0, 1600.0) << "tick " << i;
    EXPECT_GT(ticks[i], ticks[i - 1]);
  }
}

TEST_F(Playback, ShortTimerPeriodsDoNotWrapAround) {
  std::string src = Make("src.wav", Pattern(8000));
  ZtVoice voice;
  Events ev(voice);
  int ticks = 0;
  voice.TimerPlay().SetMilliseconds(5);
  voice.TimerPlay().SetEnabled(true);
  voice.OnTimerPlay = [&](TObject*, uint32_t) { ++ticks; };
  ASSERT_EQ(voice.Play(device, src, 0, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 1; }, 3s));
  EXPECT_GT(ticks, 10) << "half a second of ticks every 10 ms";
}

TEST_F(Playback, PauseAndContinueKeepThePosition) {
  std::string src = Make("src.wav", Pattern(16000));
  ZtVoice voice;
  Events ev(voice);
  EXPECT_EQ(voice.PlayPause(), 0);
  EXPECT_EQ(voice.PlayContinue(), 0);
  ASSERT_EQ(voice.Play(device, src, 0, -1), 0);
  EXPECT_EQ(voice.PlayContinue(), 0);
  Spin(300ms);
  ASSERT_EQ(voice.PlayPause(), 0);
  EXPECT_EQ(voice.PlayingState(), psPaused);
  Spin(400ms);
  ASSERT_EQ(voice.PlayContinue(), 0);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 1; }, 3s));
  ASSERT_EQ(ev.list.size(), 4u);
  EXPECT_EQ(ev.list[0], "PlayBegin 0 0");
  uint32_t paused = std::stoul(ev.list[1].substr(ev.list[1].find(' ') + 1));
  EXPECT_NEAR(paused, 4800.0, 1600.0);
  EXPECT_EQ(ev.list[1], "PlayPaused " + std::to_string(paused) + " 0");
  EXPECT_EQ(ev.list[2], "PlayResumed " + std::to_string(paused) + " 0");
  EXPECT_EQ(ev.list[3], "PlayDone 16000 0");
  double rest = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NEAR(rest, (16000.0 - paused) / 16000.0, 0.25) << "playing went on from where it stopped";
  EXPECT_TRUE(SameBytes(ReadWav(out).data, Pattern(16000)));
}

TEST_F(Playback, PlayWhilePausedReleasesThePausedFile) {
  std::string first = Make("first.wav", Pattern(32000));
  std::string second = Make("second.wav", Pattern(1000));
  ZtVoice voice;
  Events ev(voice);
  ASSERT_EQ(voice.Play(device, first, 0, -1), 0);
  Spin(100ms);
  ASSERT_EQ(voice.PlayPause(), 0);
  uint32_t size = 0;
  EXPECT_EQ(voice.ValidateFile(first, size), -96) << "held while playing";
  ASSERT_EQ(voice.Play(device, second, 0, -1), 0);
  EXPECT_EQ(voice.ValidateFile(first, size), 0) << "the paused file is closed";
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 2; }, 3s));
  ASSERT_EQ(ev.list.size(), 5u);
  EXPECT_EQ(ev.list[2].rfind("PlayDone ", 0), 0u) << ev.list[2];
  EXPECT_EQ(ev.list[4], "PlayDone 1000 0");
}

TEST_F(Playback, ThreeSecondsPlayInThreeSeconds) {
  std::string src = Make("src.wav", Pattern(48000));
  ZtVoice voice;
  Events ev(voice);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(voice.Play(OutDeviceId("Null"), src, 0, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 1; }, 6s));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(took, 2.95);
  EXPECT_LT(took, 3.5);
  EXPECT_EQ(ev.list.back(), "PlayDone 48000 0");
}

TEST_F(Playback, PreferredDeviceComesFromTheSoundMapper) {
  const std::string key = "Software\\Microsoft\\Multimedia\\Sound Mapper";
  core::RegWriteString(core::HKEY_CURRENT_USER, key, "Playback", "File out.wav");
  ZtVoice voice;
  Events ev(voice);
  std::string name;
  EXPECT_EQ(voice.PlayGetDevName(-1, name), 0);
  EXPECT_EQ(name, "File out.wav");
  ASSERT_EQ(voice.Play(-1, Make("src.wav", Pattern(800)), 0, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 1; }, 2s));
  EXPECT_TRUE(SameBytes(ReadWav(out).data, Pattern(800)));

  core::RegWriteString(core::HKEY_CURRENT_USER, key, "Playback", "No such device");
  EXPECT_EQ(voice.PlayGetDevName(-1, name), 0);
  std::string first;
  voice.PlayGetDevName(0, first);
  EXPECT_EQ(name, first) << "an unknown name falls back to device 0";
  EXPECT_EQ(voice.PlayGetDevName(99, name), 11);
  EXPECT_EQ(name, "ERROR:Invalid device identifier.");
  EXPECT_EQ(voice.RecGetDevName(-2, name), 11);
  core::RegDeleteKey(core::HKEY_CURRENT_USER, key);
}

TEST_F(Playback, ARefillThatFailsStopsAndReportsTheError) {
  std::string src = Make("src.wav", Pattern(96000));
  ZtVoice voice;
  Events ev(voice);
  ASSERT_EQ(voice.Play(device, src, 0, -1), 0);
  ASSERT_EQ(truncate(src.c_str(), 46 + 70000), 0);  // the third buffer can no longer be read whole
  ASSERT_TRUE(WaitUntil([&] { return ev.list.size() >= 3; }, 4s));
  ASSERT_EQ(ev.list.size(), 3u);
  EXPECT_EQ(ev.list[1].rfind("PlayDone ", 0), 0u) << ev.list[1];
  EXPECT_EQ(ev.list[2], "Error 0 -93");
  EXPECT_EQ(voice.PlayingState(), psIdle);
  std::string played = ReadWav(out).data;
  EXPECT_TRUE(SameBytes(played, Pattern(96000).substr(0, played.size())));
  EXPECT_GE(played.size(), 32000u) << "the first buffer played";
  EXPECT_LT(played.size(), 33600u) << "the second was cut short by the stop";
}

TEST_F(Playback, DestructionStopsWithoutEventsAndFinishesTheDevice) {
  std::string src = Make("src.wav", Pattern(16000));
  auto voice = std::make_unique<ZtVoice>();
  Events ev(*voice);
  ASSERT_EQ(voice->Play(device, src, 0, -1), 0);
  Spin(200ms);
  voice.reset();
  EXPECT_EQ(ev.list, std::vector<std::string>{"PlayBegin 0 0"});
  WavInfo w = ReadWav(out);
  ASSERT_TRUE(w.valid);
  EXPECT_EQ(w.riffSize + 8, ReadFileBytes(out).size());
  EXPECT_TRUE(SameBytes(w.data, Pattern(16000).substr(0, w.data.size())));
  EXPECT_GT(w.data.size(), 1600u);
  EXPECT_LT(w.data.size(), 9600u);
}

TEST_F(Playback, AHandlerExceptionGoesToTheApplicationAndPlayingGoesOn) {
  std::string src = Make("src.wav", Pattern(1600));
  ZtVoice voice;
  Events ev(voice);
  std::vector<std::string> caught;
  corvane::platform::vcl::Application.OnException = [&](TObject*, const std::exception& e) {
    caught.push_back(e.what());
  };
  auto record = voice.OnSoundState;
  voice.OnSoundState = [&](TObject* s, TSoundState st, uint32_t pos, int32_t err) {
    record(s, st, pos, err);
    if (st == ssPlayDone) throw std::runtime_error("host failed");
  };
  ASSERT_EQ(voice.Play(device, src, 0, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 1; }, 2s));
  Spin(50ms);
  EXPECT_EQ(caught, std::vector<std::string>{"host failed"});
  voice.OnSoundState = record;
  ASSERT_EQ(voice.Play(device, src, 0, -1), 0);
  ASSERT_TRUE(WaitUntil([&] { return ev.done == 2; }, 2s));
  EXPECT_TRUE(SameBytes(ReadWav(out).data, Pattern(1600) + Pattern(1600)));
  corvane::platform::vcl::Application.OnException = nullptr;
}

TEST(ZtVoice, FmtByteToTime) {
  ZtVoice voice;
  struct Case {
    uint32_t bytes, precision;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, "00:00"},      {16000, 0, "00:01"},       {2416000, 0, "02:31"}, {24000, 1, "00:01:5"},
      {24160, 2, "00:01:51"}, {9600000, 0, "10:00"}, {96000000, 0, "100:00"}, {8000, 7, "00:00:50"},
  };
  for (const auto& c : cases) EXPECT_EQ(voice.FmtByteToTime(c.bytes, c.precision), c.text) << c.bytes;
}

TEST(ZtVoice, OutOfRangeSettingsShowTheirTextAndKeepTheValue) {
  ZtVoice voice;
  MessageBoxCapture box;
  voice.SilenceDetection().SetLevel(40000);
  voice.SilenceDetection().SetLevel(-1);
  voice.SilenceDetection().SetSeconds(61);
  voice.TimerPlay().cfSetSecondsInterval(61);
  EXPECT_EQ(box.Texts(), (std::vector<std::string>{"Level must be between 0 and 32000", "Level must be between 0 and 32000",
                                                   "Interval must be between 0 and 60 seconds",
                                                   "Interval must be between 0 and 60 seconds"}));
  EXPECT_EQ(voice.SilenceDetection().Level(), 6500);
  EXPECT_EQ(voice.SilenceDetection().Seconds(), 3u);
  EXPECT_EQ(voice.TimerPlay().Milliseconds(), 1000u);
  voice.SilenceDetection().SetSeconds(60);
  voice.SilenceDetection().SetLevel(32000);
  EXPECT_EQ(voice.SilenceDetection().Seconds(), 60u);
  EXPECT_EQ(voice.SilenceDetection().Level(), 32000);
  voice.TimerRec().SetMilliseconds(2500);
  EXPECT_EQ(voice.TimerRec().cfGetSecondsInterval(), 2u) << "to the nearest, ties to even";
}

}  // namespace
