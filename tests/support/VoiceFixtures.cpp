#include "VoiceFixtures.h"

#include "TestSupport.h"

#include <corvane/platform/wave/MMSystem.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace corvane::test {

using namespace corvane::platform::wave;

namespace {

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string Le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

void WriteWav(const std::string& path, const std::string& samples, const WavFormat& format) {
  uint16_t align = static_cast<uint16_t>(format.channels * format.bits / 8);
  std::string fmt = Le16(format.formatTag) + Le16(format.channels) + Le32(format.rate) + Le32(format.rate * align) +
                    Le16(align) + Le16(format.bits) + Le16(0);
  fmt.resize(format.fmtSize, '\0');
  std::string body = "WAVEfmt " + Le32(format.fmtSize) + fmt + "data" + Le32(static_cast<uint32_t>(samples.size())) +
                     samples;
  if (samples.size() & 1) body += '\0';
  WriteFileBytes(path, "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body);
}

std::string Pattern(uint32_t bytes) {
  std::string s(bytes, '\0');
  for (uint32_t i = 0; i < bytes; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

std::string Samples(const std::vector<int16_t>& values) {
  std::string s;
  for (int16_t v : values) s += Le16(static_cast<uint16_t>(v));
  return s;
}

WavInfo ReadWav(const std::string& path) {
  WavInfo info;
  std::string f = ReadFileBytes(path);
  if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0) return info;
  info.riffSize = Get32(f, 4);
  bool haveFmt = false;
  for (size_t pos = 12; pos + 8 <= f.size();) {
    std::string id = f.substr(pos, 4);
    uint32_t size = Get32(f, pos + 4);
    if (pos + 8 + size > f.size()) return info;
    if (id == "fmt ") {
      info.fmtSize = size;
      info.format = f.substr(pos + 8, size);
      haveFmt = true;
    } else if (id == "data") {
      info.data = f.substr(pos + 8, size);
      info.valid = haveFmt;
    }
    pos += 8 + size + (size & 1);
  }
  return info;
}

int OutDeviceId(const std::string& name) {
  for (UINT id = 0; id < waveOutGetNumDevs(); ++id) {
    WAVEOUTCAPS caps;
    if (waveOutGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return static_cast<int>(id);
  }
  return -1;
}

int InDeviceId(const std::string& name) {
  for (UINT id = 0; id < waveInGetNumDevs(); ++id) {
    WAVEINCAPS caps;
    if (waveInGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
      return static_cast<int>(id);
  }
  return -1;
}

int UseOutFile(const std::string& path) {
  setenv("CORVANE_WAVE_OUT_FILE", path.c_str(), 1);
  return OutDeviceId("File " + BaseName(path));
}

int UseInFile(const std::string& path) {
  setenv("CORVANE_WAVE_IN_FILE", path.c_str(), 1);
  return InDeviceId("File " + BaseName(path));
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected; the first difference is at byte " << i;
}

std::string MustRun(const std::string& command) {
  std::string out;
  int rc = RunCommand(command + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

namespace wave = platform::wave;

const wave::WAVEFORMATEX kPcm16{wave::WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

int WaveDevice(platform::tapi::HLINE line, platform::tapi::HCALL call, const char* cls) {
  using namespace platform::tapi;
  std::vector<uint8_t> buf(256);
  auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = DWORD(buf.size());
  if (lineGetID(line, 0, call, call ? LINECALLSELECT_CALL : LINECALLSELECT_LINE, vs, cls) != 0) return -1;
  DWORD id;
  std::memcpy(&id, buf.data() + vs->dwStringOffset, sizeof id);
  return int(id);
}

std::vector<int16_t> PlayAndRecord(int out, int in, const std::vector<int16_t>& sound, double seconds) {
  std::vector<int16_t> recorded(size_t(seconds * 8000));
  wave::HWAVEIN hin{};
  wave::HWAVEOUT hout{};
  EXPECT_EQ(wave::waveInOpen(&hin, in, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOERROR);
  if (!hin) return {};
  wave::WAVEHDR rh{}, ph{};
  rh.lpData = reinterpret_cast<char*>(recorded.data());
  rh.dwBufferLength = DWORD(recorded.size() * 2);
  wave::waveInPrepareHeader(hin, &rh, sizeof rh);
  wave::waveInAddBuffer(hin, &rh, sizeof rh);
  wave::waveInStart(hin);
  Spin(std::chrono::milliseconds(300));
  EXPECT_EQ(wave::waveOutOpen(&hout, out, &kPcm16, 0, 0, wave::CALLBACK_NULL), wave::MMSYSERR_NOERROR);
  if (hout) {
    ph.lpData = reinterpret_cast<char*>(const_cast<int16_t*>(sound.data()));
    ph.dwBufferLength = DWORD(sound.size() * 2);
    wave::waveOutPrepareHeader(hout, &ph, sizeof ph);
    wave::waveOutWrite(hout, &ph, sizeof ph);
  }
  EXPECT_TRUE(WaitUntil([&] { return (rh.dwFlags & wave::WHDR_DONE) != 0; },
                        std::chrono::milliseconds(int(seconds * 1000) + 3000)));
  if (hout) {
    wave::waveOutReset(hout);
    wave::waveOutUnprepareHeader(hout, &ph, sizeof ph);
    wave::waveOutClose(hout);
  }
  wave::waveInReset(hin);
  wave::waveInUnprepareHeader(hin, &rh, sizeof rh);
  wave::waveInClose(hin);
  return recorded;
}


}  // namespace corvane::test
