// libFuzzer target: arbitrary bytes into the ZModem header and subpacket
// parsers, and into a receiving session engine whose receive folder lies
// inside a folder of its own: nothing may appear beside the receive folder.
#include <corvane/transfer/zmodem/ZModemEnginePrivate.h>

#include "QuietTransferLink.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace corvane::transfer;
using namespace corvane::transfer::zmodem;

namespace {

void RemoveRoot();

std::string Root() {
  // Never destroyed: the exit handler that removes the folder still needs it.
  static const std::string& root = *new std::string([] {
    char tmpl[] = "/tmp/zfuzz-XXXXXX";
    std::string r = ::mkdtemp(tmpl);
    ::mkdir((r + "/in").c_str(), 0755);
    std::atexit(RemoveRoot);
    return r;
  }());
  return root;
}

// Empties the receive folder; aborts when anything exists beside it.
void CheckAndClean() {
  const std::string root = Root();
  DIR* d = ::opendir(root.c_str());
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && std::strcmp(e->d_name, "in")) std::abort();
  ::closedir(d);
  d = ::opendir((root + "/in").c_str());
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ::unlink((root + "/in/" + e->d_name).c_str());
  ::closedir(d);
}

void RemoveRoot() {
  CheckAndClean();
  ::rmdir((Root() + "/in").c_str());
  ::rmdir(Root().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parsers on their own.
  TRxDecoder dec;
  THeaderParser hp;
  TSubpacketParser sp;
  sp.Clear();
  for (size_t i = 0; i < size; ++i) {
    TRxByte b = dec.Decode(data[i]);
    if (hp.Feed(b) == THeaderParser::hpGood) hp.Clear();
    if (sp.Feed(b) != TSubpacketParser::spNone) sp.Clear();
    if (sp.Length() > TSubpacketParser::Capacity) std::abort();
  }
  // A receiving session: the start, then the input in chunks of varying size.
  corvane::fuzz::QuietTransferLink link;
  TTransfer settings(nullptr);
  settings.SetReceiveFolder(Root() + "/in");
  if (size > 0) settings.SetReceiveExistingFiles(TReceiveExistingFiles(data[0] % 4));
  TZModemEngine engine(settings, link);
  engine.TransferListenMode(true);
  const std::string start = "rz\r" + EncodeHexHeader(THeader{0, ZRQINIT, {}});
  uint32_t dh = 0;
  engine.Process(reinterpret_cast<const uint8_t*>(start.data()), uint32_t(start.size()), dh);
  size_t at = 0;
  while (at < size) {
    size_t n = std::min(size - at, size_t(1 + data[at] % 97));
    engine.Process(data + at, uint32_t(n), dh);
    if (data[at] == 0xA5) engine.TimeOut();
    at += n;
  }
  engine.TransferStop();
  CheckAndClean();
  return 0;
}
