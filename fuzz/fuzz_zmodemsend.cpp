// libFuzzer target: the ZModem sender's handling of what the receiver says
// (ZRINIT, ZRPOS, ZACK, ZSKIP, ZNAK, ZFIN, ZCRC, cancels and noise). A
// sending session of two small files gets the input in chunks of varying
// size, as the port hands received data over; after each chunk the pacer
// runs while the engine wants it (the data it streams goes nowhere), and a
// chunk that begins with 0xA5 is followed by a time-out. The chunk sizes
// are read from the input's own bytes, so a recorded receiver session is
// an input as it stands: fuzz/corpus/zmodemsend holds what lrzsz's rz
// answered to sz. With CORVANE_FUZZ_SEEDS=DIR the target adds replies made
// with our own framing (positions, skips, a CRC request, cancels) and exits.
#include <corvane/transfer/zmodem/ZModemEnginePrivate.h>

#include "QuietTransferLink.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace corvane::transfer;
using namespace corvane::transfer::zmodem;

namespace {

// The pacer is run by the target itself, between the chunks.
struct PacedLink : corvane::fuzz::QuietTransferLink {
  bool pacer = false;
  uint32_t generation = 0;
  void LinkStartPacer(uint32_t Generation) override {
    pacer = true;
    generation = Generation;
  }
  void LinkStopPacer() override { pacer = false; }
};

std::string gFiles;  // the two files of every session, one a line

THeader Header(uint8_t type, uint32_t position = 0) {
  THeader h{};
  h.Type = type;
  for (int i = 0; i < 4; ++i) h.P[i] = uint8_t(position >> (8 * i));
  return h;
}

void WriteSeeds(const std::string& dir) {
  THeader init = Header(ZRINIT);
  init.P[3] = 0x23;  // CANFDX | CANOVIO | CANFC32, as rz offers
  const std::string rinit = EncodeHexHeader(init);
  auto seed = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  };
  seed("positions", rinit + EncodeHexHeader(Header(ZRPOS, 0)) + EncodeHexHeader(Header(ZRPOS, 1024)) +
                        EncodeHexHeader(Header(ZACK, 2048)) + rinit + EncodeHexHeader(Header(ZRPOS, 0)) + rinit +
                        EncodeHexHeader(Header(ZFIN)) + "OO");
  seed("skip-and-nak", rinit + EncodeHexHeader(Header(ZSKIP)) + EncodeHexHeader(Header(ZNAK)) + rinit +
                           EncodeBinHeader(Header(ZRPOS, 100), false, true) + rinit + EncodeHexHeader(Header(ZFIN)));
  seed("crc-request", rinit + EncodeHexHeader(Header(ZCRC, 3000)) + EncodeHexHeader(Header(ZRPOS, 0)));
  seed("cancel", rinit + EncodeHexHeader(Header(ZRPOS, 0)) + std::string(8, '\x18') + std::string(8, '\x08'));
  seed("errors", rinit + EncodeHexHeader(Header(ZFERR)) + EncodeHexHeader(Header(ZCHALLENGE, 0x12345678)) +
                     EncodeHexHeader(Header(ZABORT)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("CORVANE_FUZZ_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  char tmpl[] = "/tmp/zsend-XXXXXX";
  const std::string root = ::mkdtemp(tmpl) ? tmpl : "/tmp";
  std::string big(3000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 + 7);
  std::ofstream(root + "/f.bin", std::ios::binary) << big;
  std::ofstream(root + "/g.bin", std::ios::binary) << std::string(100, '\x18');
  gFiles = root + "/f.bin\n" + root + "/g.bin";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PacedLink link;
  TTransfer settings(nullptr);
  TZModemEngine engine(settings, link);
  if (engine.TransferSend(gFiles) != 0) std::abort();
  uint32_t dh = 0;
  size_t at = 0;
  while (at < size && engine.TransferState() == zsSending) {
    const size_t n = std::min(size - at, size_t(1 + data[at] % 97));
    engine.Process(data + at, uint32_t(n), dh);
    if (data[at] == 0xA5) engine.TimeOut();
    at += n;
    // The pacer streams a subpacket a step; a file is a few of them.
    for (int steps = 0; steps < 8 && link.pacer && engine.PacerWanted(); ++steps)
      if (!engine.PacerStep(link.generation)) link.pacer = false;
  }
  engine.TransferStop();
  return 0;
}
