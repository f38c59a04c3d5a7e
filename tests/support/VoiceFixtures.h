// WAV files and wave devices for the voice tests.
#pragma once

#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/wave/MMSystem.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

struct WavFormat {
  uint16_t formatTag = 1;
  uint16_t channels = 1;
  uint32_t rate = 8000;
  uint16_t bits = 16;
  uint32_t fmtSize = 18;  // 16 for the plain PCM record most programs write
};

// A WAV file holding these sample bytes.
void WriteWav(const std::string& path, const std::string& samples, const WavFormat& format = {});
// Sample bytes of a known ramp pattern: byte i is (i * 7 + i / 256) & 0xFF.
std::string Pattern(uint32_t bytes);
// 16-bit samples, little-endian.
std::string Samples(const std::vector<int16_t>& values);

struct WavInfo {
  bool valid = false;
  uint32_t riffSize = 0;
  uint32_t fmtSize = 0;
  std::string format;  // the raw format record
  std::string data;    // the sample bytes
};
// Walks the chunks of a WAV file as written; valid when RIFF/WAVE with fmt and data.
WavInfo ReadWav(const std::string& path);

// The id of the device with this product name, or -1.
int OutDeviceId(const std::string& name);
int InDeviceId(const std::string& name);
// The ids of the file-backed devices for a path, after pointing the
// environment at it.
int UseOutFile(const std::string& path);
int UseInFile(const std::string& path);

// PCM mono, 8 kHz, 16 bits: the format of call audio.
extern const platform::wave::WAVEFORMATEX kPcm16;
// The wave device that a line (call 0) or a call reports for a class, or -1.
int WaveDevice(platform::tapi::HLINE line, platform::tapi::HCALL call, const char* cls);
// Records `seconds` from one wave device while `sound` plays on another
// (from a moment after the recording began).
std::vector<int16_t> PlayAndRecord(int out, int in, const std::vector<int16_t>& sound, double seconds);

// Byte strings compared with a short report: the sizes and the first difference.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);

// Runs a command and fails the current test with its output when it fails.
std::string MustRun(const std::string& command);

}  // namespace corvane::test
