// Fuzzes the -lh5- decoder and the container reader: every input must end
// with 0, 650, 651 or 652, never with a crash, a hang or an unbounded
// allocation. The first byte chooses what the rest of the input feeds:
//   0  TLh5Coder::Expand (size field and stream)
//   1  FileCompGetInfo and FileCompExpand on a container file
//   2  a round trip: Compress then Expand must give the input back
#include <corvane/transfer/lh5/Lh5Coder.h>
#include <corvane/transfer/UnitZtFile.h>

#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using corvane::platform::vcl::TMemoryStream;
using corvane::transfer::TLh5Coder;

std::string gFolder;

void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzExpand(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  if (s.size() >= 4) s[3] = static_cast<char>(s[3] & 0x00), s[2] = static_cast<char>(s[2] & 0x0F);  // < 1 MiB out
  TMemoryStream in, out;
  in.Write(s.data(), static_cast<int32_t>(s.size()));
  in.SetPosition(0);
  const int32_t e = TLh5Coder::Expand(in, out);
  Check(e == 0 || e == 650 || e == 651);
  if (e == 0) Check(out.Size() == (uint8_t(s[0]) | uint8_t(s[1]) << 8 | uint8_t(s[2]) << 16));
}

void FuzzContainer(const uint8_t* data, size_t size) {
  const std::string path = gFolder + "/in.BKP";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  corvane::transfer::ZtFile file;
  std::string name;
  int32_t tag = 0, usize = 0;
  const int32_t info = file.FileCompGetInfo(path, name, tag, usize);
  Check(info == 0 || info == 650 || info == 652);
  if (info == 0 && usize > (1 << 20)) return;  // keep the output small
  const int32_t e = file.FileCompExpand(path, gFolder, "out.bin");
  Check(e == 0 || e == 650 || e == 651 || e == 652);
}

void FuzzRoundTrip(const uint8_t* data, size_t size) {
  TMemoryStream in, packed, back;
  in.Write(data, static_cast<int32_t>(size));
  in.SetPosition(0);
  Check(TLh5Coder::Compress(in, packed) == 0);
  packed.SetPosition(0);
  Check(TLh5Coder::Expand(packed, back) == 0);
  Check(back.Size() == static_cast<int64_t>(size) && (size == 0 || std::memcmp(back.Memory(), data, size) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(*argc, *argv);
  char tmpl[] = "/tmp/fuzz_lh5_XXXXXX";
  gFolder = mkdtemp(tmpl) ? tmpl : "/tmp";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: FuzzExpand(data + 1, size - 1); break;
    case 1: FuzzContainer(data + 1, size - 1); break;
    default: FuzzRoundTrip(data + 1, size - 1); break;
  }
  return 0;
}
