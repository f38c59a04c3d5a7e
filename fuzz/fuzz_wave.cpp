// libFuzzer target: the WAV checks of ZtVoice (ValidateFile, the check that
// Play makes) and of the file-backed wave devices, which read a WAV file's
// chunks to record from it and to append what they play to it. The input
// is the file. Each device that opens on it records or plays a millisecond
// (they keep real time), and a file the playback device appended to must
// still be a WAV file the input device can open.
#include <corvane/platform/wave/MMSystem.h>
#include <corvane/voice/UnitZtVoice.h>

#include <QGuiApplication>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using namespace corvane::platform::wave;

namespace {

std::string gIn, gOut;
UINT gInId = ~0u, gOutId = ~0u;

const WAVEFORMATEX kPcm16 = [] {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 8000;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 16000;
  return f;
}();

bool WaitDone(const WAVEHDR& h) {
  for (int i = 0; i < 200 && !(h.dwFlags & WHDR_DONE); ++i) std::this_thread::sleep_for(std::chrono::microseconds(250));
  return h.dwFlags & WHDR_DONE;
}

// Records 1 ms from the input device: false when it does not open.
bool RecordFromFile() {
  HWAVEIN h{};
  if (waveInOpen(&h, gInId, &kPcm16, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
  char buf[16];
  WAVEHDR hdr{};
  hdr.lpData = buf;
  hdr.dwBufferLength = sizeof buf;
  waveInPrepareHeader(h, &hdr, sizeof hdr);
  waveInAddBuffer(h, &hdr, sizeof hdr);
  waveInStart(h);
  WaitDone(hdr);
  waveInReset(h);
  waveInUnprepareHeader(h, &hdr, sizeof hdr);
  waveInClose(h);
  return true;
}

// Plays 1 ms into the output device: false when it does not open.
bool PlayIntoFile() {
  HWAVEOUT h{};
  if (waveOutOpen(&h, gOutId, &kPcm16, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) return false;
  char buf[16] = {1, 2, 3};
  WAVEHDR hdr{};
  hdr.lpData = buf;
  hdr.dwBufferLength = sizeof buf;
  waveOutPrepareHeader(h, &hdr, sizeof hdr);
  waveOutWrite(h, &hdr, sizeof hdr);
  WaitDone(hdr);
  waveOutReset(h);
  waveOutUnprepareHeader(h, &hdr, sizeof hdr);
  waveOutClose(h);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char tmpl[] = "/tmp/fuzz_wave_XXXXXX";
  const std::string dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
  gIn = dir + "/heard.wav";
  gOut = dir + "/played.wav";
  setenv("CORVANE_WAVE_IN_FILE", gIn.c_str(), 1);
  setenv("CORVANE_WAVE_OUT_FILE", gOut.c_str(), 1);
  static QGuiApplication app(*argc, *argv);
  for (UINT id = 0; id < waveInGetNumDevs(); ++id) {
    WAVEINCAPS caps{};
    if (waveInGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR && std::strcmp(caps.szPname, "File heard.wav") == 0)
      gInId = id;
  }
  for (UINT id = 0; id < waveOutGetNumDevs(); ++id) {
    WAVEOUTCAPS caps{};
    if (waveOutGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR &&
        std::strcmp(caps.szPname, "File played.wav") == 0)
      gOutId = id;
  }
  if (gInId == ~0u || gOutId == ~0u) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(gIn, std::ios::binary | std::ios::trunc) << bytes;
  std::ofstream(gOut, std::ios::binary | std::ios::trunc) << bytes;
  corvane::voice::ZtVoice voice;
  uint32_t dataSize = 0;
  voice.ValidateFile(gIn, dataSize);
  RecordFromFile();
  if (PlayIntoFile()) {
    // What the device appended to stays a WAV file of the same layout.
    std::ifstream played(gOut, std::ios::binary);
    std::ofstream(gIn, std::ios::binary | std::ios::trunc) << played.rdbuf();
    if (!RecordFromFile()) std::abort();
  }
  return 0;
}
