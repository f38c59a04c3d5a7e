// The wave platform: RIFF files, the device list and the device engine.
#include "TestSupport.h"
#include "VoiceFixtures.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/Files.h>
#include <corvane/platform/core/Registry.h>
#include <corvane/platform/wave/WaveDevices.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

using namespace corvane::platform;
using namespace corvane::platform::wave;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

constexpr WAVEFORMATEX kVoiceFormat{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

// A hidden window that records the device messages it gets.
struct MessageLog {
  struct Entry {
    UINT msg;
    WAVEHDR* header;
  };
  MessageLog() {
    window = core::AllocateHWnd([this](core::TMessage& m) { entries.push_back({m.Msg, WaveHdrFromParam(m.LParam)}); });
  }
  ~MessageLog() { core::DeallocateHWnd(window); }
  size_t Count(UINT msg) const {
    size_t n = 0;
    for (auto& e : entries) n += e.msg == msg;
    return n;
  }
  core::HWND window;
  std::vector<Entry> entries;
};

TEST(Mmio, WritesChunksAndFindsThemAgain) {
  TempDir dir;
  std::string path = dir.File("c.riff");
  MMIOINFO info;
  HMMIO h = mmioOpen(path.c_str(), &info, MMIO_CREATE | MMIO_WRITE | MMIO_EXCLUSIVE);
  ASSERT_NE(h, 0u);
  MMCKINFO riff{}, sub{}, data{};
  riff.fccType = mmioStringToFOURCC("test", MMIO_TOUPPER);
  ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), MMSYSERR_NOERROR);
  sub.ckid = mmioFOURCC('o', 'd', 'd', ' ');
  ASSERT_EQ(mmioCreateChunk(h, &sub, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioWrite(h, "abc", 3), 3);
  ASSERT_EQ(mmioAscend(h, &sub, 0), MMSYSERR_NOERROR);  // pads to an even size
  data.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioCreateChunk(h, &data, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioWrite(h, "wxyz", 4), 4);
  ASSERT_EQ(mmioAscend(h, &data, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioAscend(h, &riff, 0), MMSYSERR_NOERROR);
  ASSERT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(ReadFileBytes(path), std::string("RIFF\x1C\0\0\0TESTodd \x03\0\0\0abc\0data\x04\0\0\0wxyz", 36));

  h = mmioOpen(path.c_str(), &info, MMIO_READ);
  ASSERT_NE(h, 0u);
  MMCKINFO r{}, c{};
  r.fccType = mmioFOURCC('T', 'E', 'S', 'T');
  ASSERT_EQ(mmioDescend(h, &r, nullptr, MMIO_FINDRIFF), MMSYSERR_NOERROR);
  c.ckid = mmioFOURCC('d', 'a', 't', 'a');
  ASSERT_EQ(mmioDescend(h, &c, &r, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
  EXPECT_EQ(c.cksize, 4u);
  char buf[8] = {};
  EXPECT_EQ(mmioRead(h, buf, 8), 4);
  EXPECT_STREQ(buf, "wxyz");
  c.ckid = mmioFOURCC('n', 'o', 'n', 'e');
  EXPECT_EQ(mmioSeek(h, 12, SEEK_SET), 12);
  EXPECT_EQ(mmioDescend(h, &c, &r, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  mmioClose(h, 0);
}

TEST(Mmio, OpenErrorsNameTheCause) {
  TempDir dir;
  std::string path = dir.File("held.wav");
  WriteFileBytes(path, "x");
  MMIOINFO info;
  EXPECT_EQ(mmioOpen(dir.File("missing.wav").c_str(), &info, MMIO_READ), 0u);
  EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
  EXPECT_EQ(mmioOpen((dir.Path() + "/no/such/dir/a.wav").c_str(), &info, MMIO_READ), 0u);
  EXPECT_EQ(info.wErrorRet, MMIOERR_PATHNOTFOUND);
  HMMIO held = mmioOpen(path.c_str(), &info, MMIO_READ | MMIO_EXCLUSIVE);
  ASSERT_NE(held, 0u);
  EXPECT_EQ(mmioOpen(path.c_str(), &info, MMIO_READ), 0u);
  EXPECT_EQ(info.wErrorRet, MMIOERR_SHARINGVIOLATION);
  mmioClose(held, 0);
  HMMIO again = mmioOpen(path.c_str(), &info, MMIO_READ);
  EXPECT_NE(again, 0u) << "closing gives the file free";
  mmioClose(again, 0);
  chmod(path.c_str(), 0444);
  EXPECT_EQ(mmioOpen(path.c_str(), &info, MMIO_WRITE), 0u);
  EXPECT_EQ(info.wErrorRet, MMIOERR_ACCESSDENIED);
}

class FixedDriver : public WaveDriver {
 public:
  std::string Name() const override { return "Line 1 call audio"; }
  MMRESULT Open(const WAVEFORMATEX&, bool, std::unique_ptr<WaveStream>&) override { return MMSYSERR_ALLOCATED; }
};

TEST(WaveDevices, VirtualDevicesFollowInIdOrder) {
  TempDir dir;
  unsetenv("CORVANE_WAVE_OUT_FILE");
  core::RegDeleteKey(core::HKEY_CURRENT_USER, "Software\\Corvane\\Wave");
  const int nullOut = OutDeviceId("Null");
  ASSERT_GE(nullOut, 0);
  EXPECT_EQ(static_cast<UINT>(nullOut) + 1, waveOutGetNumDevs()) << "Null is the first virtual device";
  EXPECT_EQ(InDeviceId("Null") + 1, static_cast<int>(waveInGetNumDevs()));

  setenv("CORVANE_WAVE_OUT_FILE", dir.File("env.wav").c_str(), 1);
  core::RegWriteString(core::HKEY_CURRENT_USER, "Software\\Corvane\\Wave", "OutFile", dir.File("reg.wav"));
  auto line = std::make_shared<FixedDriver>();
  int token = RegisterWaveDriver(WaveDirection::Out, line);
  EXPECT_EQ(OutDeviceId("File env.wav"), nullOut + 1);
  EXPECT_EQ(OutDeviceId("File reg.wav"), nullOut + 2);
  EXPECT_EQ(OutDeviceId("Line 1 call audio"), nullOut + 3);
  EXPECT_EQ(WaveDeviceIdOf(WaveDirection::Out, line.get()), nullOut + 3);
  EXPECT_EQ(InDeviceId("Line 1 call audio"), -1) << "registered for output only";

  HWAVEOUT h = 0;
  EXPECT_EQ(waveOutOpen(&h, static_cast<UINT>(nullOut + 3), &kVoiceFormat, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
  UnregisterWaveDriver(token);
  EXPECT_EQ(OutDeviceId("Line 1 call audio"), -1);
  EXPECT_EQ(WaveDeviceIdOf(WaveDirection::Out, line.get()), -1);
  EXPECT_EQ(waveOutOpen(&h, waveOutGetNumDevs(), &kVoiceFormat, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  WAVEOUTCAPS caps;
  EXPECT_EQ(waveOutGetDevCaps(waveOutGetNumDevs(), &caps, sizeof caps), MMSYSERR_BADDEVICEID);
  core::RegDeleteKey(core::HKEY_CURRENT_USER, "Software\\Corvane\\Wave");
  unsetenv("CORVANE_WAVE_OUT_FILE");
}

TEST(WaveDevices, FormatsOutsidePlainPcmAreRefused) {
  int id = OutDeviceId("Null");
  WAVEFORMATEX mulaw{7, 1, 8000, 8000, 1, 8, 0};
  WAVEFORMATEX inconsistent{WAVE_FORMAT_PCM, 1, 8000, 16000, 4, 16, 0};
  EXPECT_EQ(waveOutOpen(nullptr, id, &mulaw, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(nullptr, id, &inconsistent, 0, 0, WAVE_FORMAT_QUERY), WAVERR_BADFORMAT);
  EXPECT_EQ(waveOutOpen(nullptr, id, &kVoiceFormat, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
}

TEST(WaveOut, BuffersComeBackInOrderAtTheirPlayingTime) {
  MessageLog log;
  HWAVEOUT h = 0;
  ASSERT_EQ(waveOutOpen(&h, OutDeviceId("Null"), &kVoiceFormat, log.window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<char> a(3200), b(1600);
  WAVEHDR ha{a.data(), 3200}, hb{b.data(), 1600};
  EXPECT_EQ(waveOutWrite(h, &ha, sizeof ha), WAVERR_UNPREPARED);
  ASSERT_EQ(waveOutPrepareHeader(h, &ha, sizeof ha), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutPrepareHeader(h, &hb, sizeof hb), MMSYSERR_NOERROR);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(waveOutWrite(h, &ha, sizeof ha), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutWrite(h, &hb, sizeof hb), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveOutUnprepareHeader(h, &ha, sizeof ha), WAVERR_STILLPLAYING);
  ASSERT_TRUE(WaitUntil([&] { return log.Count(MM_WOM_DONE) == 2; }, 2s));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 280ms) << "0.3 s of sound";
  EXPECT_LT(took, 800ms);
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[0].msg, static_cast<UINT>(MM_WOM_OPEN));
  EXPECT_EQ(log.entries[1].header, &ha);
  EXPECT_EQ(log.entries[2].header, &hb);
  EXPECT_EQ(ha.dwFlags, WHDR_PREPARED | WHDR_DONE);
  MMTIME t;
  ASSERT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
  EXPECT_EQ(t.u.cb, 4800u);
  waveOutUnprepareHeader(h, &ha, sizeof ha);
  waveOutUnprepareHeader(h, &hb, sizeof hb);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  EXPECT_TRUE(WaitUntil([&] { return log.Count(MM_WOM_CLOSE) == 1; }, 1s));
  EXPECT_EQ(waveOutClose(h), MMSYSERR_INVALHANDLE);
}

TEST(WaveOut, PauseHoldsThePositionAndResetReturnsEverything) {
  MessageLog log;
  HWAVEOUT h = 0;
  ASSERT_EQ(waveOutOpen(&h, OutDeviceId("Null"), &kVoiceFormat, log.window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<char> a(16000), b(16000);
  WAVEHDR ha{a.data(), 16000}, hb{b.data(), 16000};
  waveOutPrepareHeader(h, &ha, sizeof ha);
  waveOutPrepareHeader(h, &hb, sizeof hb);
  waveOutWrite(h, &ha, sizeof ha);
  waveOutWrite(h, &hb, sizeof hb);
  Spin(200ms);
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  MMTIME t1, t2;
  waveOutGetPosition(h, &t1, sizeof t1);
  Spin(200ms);
  waveOutGetPosition(h, &t2, sizeof t2);
  EXPECT_EQ(t1.u.cb, t2.u.cb);
  EXPECT_GT(t1.u.cb, 2400u);
  EXPECT_LT(t1.u.cb, 4800u);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(ha.dwFlags, WHDR_PREPARED | WHDR_DONE);
  EXPECT_EQ(hb.dwFlags, WHDR_PREPARED | WHDR_DONE);
  waveOutGetPosition(h, &t1, sizeof t1);
  EXPECT_EQ(t1.u.cb, 0u);
  ASSERT_TRUE(WaitUntil([&] { return log.Count(MM_WOM_DONE) == 2; }, 1s));
  waveOutUnprepareHeader(h, &ha, sizeof ha);
  waveOutUnprepareHeader(h, &hb, sizeof hb);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

TEST(WaveIn, RecordsTheFileThenSilenceAndStopReturnsThePartBuffer) {
  TempDir dir;
  std::string src = dir.File("in.wav");
  std::string pattern = Pattern(4000);
  WriteWav(src, pattern, WavFormat{.fmtSize = 16});
  int id = UseInFile(src);
  ASSERT_GE(id, 0);
  MessageLog log;
  HWAVEIN h = 0;
  ASSERT_EQ(waveInOpen(&h, id, &kVoiceFormat, log.window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  std::vector<char> a(3200), b(3200), c(3200);
  WAVEHDR ha{a.data(), 3200}, hb{b.data(), 3200}, hc{c.data(), 3200};
  for (WAVEHDR* x : {&ha, &hb, &hc}) {
    waveInPrepareHeader(h, x, sizeof *x);
    waveInAddBuffer(h, x, sizeof *x);
  }
  Spin(100ms);
  EXPECT_EQ(log.Count(MM_WIM_DATA), 0u) << "nothing is recorded before the start";
  ASSERT_EQ(waveInStart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return log.Count(MM_WIM_DATA) == 1; }, 1s));
  Spin(150ms);  // a part of the second buffer
  ASSERT_EQ(waveInStop(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitUntil([&] { return log.Count(MM_WIM_DATA) == 2; }, 1s));
  EXPECT_TRUE(SameBytes(std::string(a.data(), 3200), pattern.substr(0, 3200)));
  ASSERT_GT(hb.dwBytesRecorded, 0u);
  ASSERT_LT(hb.dwBytesRecorded, 3200u);
  uint32_t tail = std::min<uint32_t>(hb.dwBytesRecorded, 800);
  EXPECT_TRUE(SameBytes(std::string(b.data(), tail), pattern.substr(3200, tail)));
  EXPECT_EQ(std::string(b.data() + 800, hb.dwBytesRecorded - std::min<uint32_t>(hb.dwBytesRecorded, 800)),
            std::string(hb.dwBytesRecorded - tail, '\0'))
      << "silence after the file's samples";
  EXPECT_EQ(hc.dwFlags & WHDR_INQUEUE, static_cast<DWORD>(WHDR_INQUEUE)) << "empty buffers stay queued";
  waveInReset(h);
  ASSERT_TRUE(WaitUntil([&] { return log.Count(MM_WIM_DATA) == 3; }, 1s));
  EXPECT_EQ(hc.dwBytesRecorded, 0u);
  for (WAVEHDR* x : {&ha, &hb, &hc}) EXPECT_EQ(waveInUnprepareHeader(h, x, sizeof *x), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
  unsetenv("CORVANE_WAVE_IN_FILE");
}

TEST(WaveIn, FileDeviceRefusesAnotherFormat) {
  TempDir dir;
  std::string src = dir.File("stereo.wav");
  WriteWav(src, Pattern(400), WavFormat{.channels = 2});
  int id = UseInFile(src);
  HWAVEIN h = 0;
  EXPECT_EQ(waveInOpen(&h, id, &kVoiceFormat, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
  unsetenv("CORVANE_WAVE_IN_FILE");
}

}  // namespace
