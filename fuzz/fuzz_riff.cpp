// RIFF/WAVE reading with the mmio functions, as the voice component reads a
// file: RIFF WAVE, its "fmt " chunk and its "data" chunk.
#include <corvane/platform/wave/MMSystem.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace corvane::platform::wave;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/corvane-fuzz-riff-" + std::to_string(getpid()) + ".wav";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  MMIOINFO info{};
  HMMIO h = mmioOpen(path.c_str(), &info, MMIO_READ);
  if (!h) return 0;
  MMCKINFO riff{}, chunk{};
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR) {
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
      char fmt[64];
      mmioRead(h, fmt, chunk.cksize < sizeof fmt ? static_cast<LONG>(chunk.cksize) : static_cast<LONG>(sizeof fmt));
      mmioAscend(h, &chunk, 0);
      chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
      if (mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
        char buf[4096];
        while (mmioRead(h, buf, sizeof buf) > 0) {
        }
      }
    }
  }
  mmioClose(h, 0);
  return 0;
}
