// libFuzzer target: the reader of password-protected containers, through
// ZtFile's FileCompGetInfo and FileCompExpand with the password "pw".
// Byte 0 picks the mode:
//   even  the rest is a protected container as it stands: what anyone
//         without the password can make the reader see (salt, stream
//         header, pieces that fail to authenticate, files cut short)
//   odd   the rest is the plain container from its offset 1 on (check
//         value, tag, stored name, size, -lh5- stream), sealed here with
//         "pw": what someone who knows the password can make it see
// Either way the result is a number of the component, the folder holds the
// container and at most the one expanded file, and a failed expansion
// leaves no file and no temporary behind.
//
// The fuzz build derives keys with libsodium's smallest limits (see
// ZtFileSeal.cpp), so its containers are its own: with
// CORVANE_FUZZ_SEEDS=DIR the target writes protected and plain containers
// of a few files to DIR and exits.
#include <corvane/transfer/UnitZtFile.h>
#include <corvane/transfer/ZtFileSeal.h>

#include <QGuiApplication>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

using corvane::platform::vcl::TMemoryStream;
using corvane::transfer::TSealWriter;
using corvane::transfer::ZtFile;

namespace {

std::string gFolder;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::set<std::string> Entries() {
  std::set<std::string> names;
  DIR* d = ::opendir(gFolder.c_str());
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
  ::closedir(d);
  return names;
}

void Clean() {
  for (const std::string& n : Entries()) ::unlink((gFolder + "/" + n).c_str());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 0x0E, then Plain (a container from its offset 1 on) sealed with "pw".
std::string Sealed(const uint8_t* plain, size_t size) {
  TMemoryStream out;
  const uint8_t tag = 0x0E;
  out.Write(&tag, 1);
  {
    TSealWriter seal(out);
    Check(seal.Start("pw", 0) == 0);
    if (size) seal.Write(plain, int32_t(size));
    Check(seal.Finish() == 0);
  }
  return std::string(static_cast<const char*>(out.Memory()), size_t(out.Size()));
}

void WriteSeeds(const std::string& dir) {
  const std::string texts[] = {"", "a few words", std::string(70000, 'z'),
                               "The quick brown fox jumps over the lazy dog. " + std::string(3000, '.')};
  int n = 0;
  for (const std::string& text : texts) {
    const std::string src = gFolder + "/report.txt";
    std::ofstream(src, std::ios::binary) << text;
    ZtFile file;
    for (const char* password : {"pw", ""}) {
      file.Compress().SetPassword(password);
      Check(file.FileCompCompress(src, 7, gFolder) == 0);
      const std::string container = ReadAll(gFolder + "/report.BKP");
      // Protected ones as they are (even mode), plain ones to be sealed.
      const std::string seed = *password ? std::string(1, '\0') + container : "\x01" + container.substr(1);
      std::ofstream(dir + "/seed" + std::to_string(n++), std::ios::binary) << seed;
    }
  }
  Clean();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static QGuiApplication app(*argc, *argv);
  char tmpl[] = "/tmp/fuzz_sealed_XXXXXX";
  gFolder = ::mkdtemp(tmpl) ? tmpl : "/tmp";
  if (const char* dir = std::getenv("CORVANE_FUZZ_SEEDS")) {
    WriteSeeds(dir);
    ::rmdir(gFolder.c_str());
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string container =
      data[0] & 1 ? Sealed(data + 1, size - 1) : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = gFolder + "/in.BKP";
  std::ofstream(path, std::ios::binary) << container;
  ZtFile file;
  file.Compress().SetPassword("pw");
  std::string name;
  int32_t tag = 0, usize = 0;
  const int32_t info = file.FileCompGetInfo(path, name, tag, usize);
  static const bool trace = std::getenv("CORVANE_FUZZ_TRACE") != nullptr;
  if (trace) std::fprintf(stderr, "info %d, name \"%s\", size %d\n", info, name.c_str(), usize);
  Check(info == 0 || info == 650 || info == 652 || info == -50);
  if (info != 0 || usize <= (1 << 20)) {
    // To the stored name and to a name of our own.
    for (const char* dest : {"", "out.bin"}) {
      const int32_t e = file.FileCompExpand(path, gFolder, dest);
      const std::set<std::string> left = Entries();
      if (trace) {
        std::fprintf(stderr, "expand to \"%s\": %d, left:", dest, e);
        for (const std::string& n : left) std::fprintf(stderr, " [%s]", n.c_str());
        std::fprintf(stderr, "\n");
      }
      // A stored name may also be too long for the file system (-94) or
      // name the container itself, which is open (-96).
      Check(e == 0 || (e >= 650 && e <= 652) || e == -50 || e == -94 || e == -96);

      Check(left.count("in.BKP") == 1 && left.size() <= 2 && (e == 0 || left.size() == 1));
      for (const std::string& n : left)
        if (n != "in.BKP") ::unlink((gFolder + "/" + n).c_str());
    }
  }
  Clean();
  return 0;
}
