// libFuzzer target: the fax procedure (T.30 frames and the modem's Class 1
// answers) fed with arbitrary modem data, as receiver and as transmitter.
//
// The fax runs on a link of the target's own (FaxLink.h): what the fax
// writes goes nowhere, what the modem "answers" is the input, handed over
// in chunks as the serial port hands polled data over (into the input
// buffer, then OnData), and the link's clock moves only when the input lets
// the next timer run out. No event loop runs inside one input, so a run is
// reproducible.
//
// Input: byte 0 picks the side (bit 0: 1 transmits, 0 receives). Then
// records: a length byte n and n bytes of modem data; n = 0 lets the next
// timer run out (the stage time-out, or a pace step of page data).
//
// With CORVANE_FAXENGINE_SEEDS=DIR set, the target writes its seed corpus
// (whole conversations made from the library's own frames and a page) to
// DIR and exits. CORVANE_FAXENGINE_TRACE=1 prints each input's stages,
// events and timings.
#include <corvane/fax/FaxProtocol.h>

#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/platform/vcl/Streams.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::fax;
namespace p = corvane::fax::protocol;
namespace vcl = corvane::platform::vcl;

namespace {

struct FuzzLink;
struct World {
  std::string dir;
  std::string sendFile, receiveFile;
  FuzzLink* link = nullptr;
  ZtFax* fax = nullptr;
  int done = 0;  // fsFaxDone events of the current input
  std::string events;  // for CORVANE_FAXENGINE_TRACE
};
World* W = nullptr;

bool WaitUntil(const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() >= ms) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ::usleep(500);
  }
  return true;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_faxengine: %s\n", what);
  std::abort();
}

std::unique_ptr<tiff::TFaxGraphic> Page() {
  auto g = std::make_unique<tiff::TFaxGraphic>();
  g->NewImage(1728, 24, graphics::ccBW, nullptr, 200, 100);
  for (int32_t y = 0; y < g->GetHeight(); ++y) {
    std::memset(g->GetScanLine(y), 0xFF, size_t(g->BytesPerLine));
    for (int32_t x = (y * 37) % 50; x < 1728; x += 53) g->SetRGB(x, y, graphics::CBlackRgb);
  }
  return g;
}

// --- seeds -----------------------------------------------------------------

const std::string R = "\r\nOK\r\n", C = "\r\nCONNECT\r\n", NC = "\r\nNO CARRIER\r\n";

// A received frame as the modem hands it over: the frame with two FCS bytes
// before its DLE ETX.
std::string Rx(const std::string& Frame) { return Frame.substr(0, Frame.size() - 2) + "\x5A\xA5" + Frame.substr(Frame.size() - 2); }

struct TimeOutMark {};
constexpr TimeOutMark TimeOut;

struct Conversation {
  std::string bytes;
  explicit Conversation(bool Send) { bytes += char(Send ? 1 : 0); }
  Conversation& operator<<(const std::string& Chunk) {
    for (size_t at = 0; at < Chunk.size(); at += 255) {
      const std::string part = Chunk.substr(at, 255);
      bytes += char(part.size());
      bytes += part;
    }
    return *this;
  }
  Conversation& operator<<(const struct TimeOutMark&) {
    bytes += char(0);  // a time-out
    return *this;
  }
};

void WriteSeeds(const std::string& Dir) {
  auto page = Page();
  vcl::TMemoryStream ms;
  if (page->SaveToFAXStream(&ms, true) != 0) Fail("no page data");
  const std::string data(static_cast<const char*>(ms.Memory()), size_t(ms.Size()));
  const std::string tsi = Rx(p::StationIdFrame(p::FCF_TSI, "SEED TX"));
  const std::string csi = Rx(p::StationIdFrame(p::FCF_CSI, "SEED RX"));
  const std::string dle_etx{char(p::DLE), char(p::ETX)};
  std::vector<std::pair<std::string, std::string>> seeds;

  // A whole reception of one page: set-up, answer, CSI and DIS out, TSI and
  // DCS in, the training, CFR, the page, EOP, MCF and DCN.
  Conversation rx(false);
  rx << R << R << R << R << C << C << R << (C + tsi + R) << (C + Rx(p::DcsFrame(br9600, false)) + R)
     << (C + std::string(300, '\0') + NC) << C << R << (C + std::string(8, '\xFF') + data) << (dle_etx + NC)
     << (C + Rx(p::Frame(true, p::FCF_EOP)) + R) << C << R << (C + Rx(p::Frame(true, p::FCF_DCN)) + R);
  seeds.push_back({"rx-one-page", rx.bytes});
  // A failed training (FTT) and a second one, then MPS and a time-out.
  Conversation rx2(false);
  rx2 << R << R << R << R << C << C << R << (C + Rx(p::DcsFrame(brV17_14400, true)) + R)
      << (C + std::string(40, '\0') + "\x01\x02" + std::string(40, '\0') + NC) << C << R
      << (C + Rx(p::DcsFrame(br7200, true)) + R) << (C + std::string(300, '\0') + NC) << C << R
      << (C + "\xFE" + data.substr(0, 200)) << data.substr(200) << (dle_etx + NC)
      << (C + Rx(p::Frame(true, p::FCF_MPS)) + R) << C << R << "\r\n+FCERROR\r\n" << TimeOut;
  seeds.push_back({"rx-ftt-mps", rx2.bytes});

  // A whole transmission: set-up, dial, CSI and DIS in, TSI and DCS out,
  // the training, CFR, the page, EOP, MCF and DCN.
  Conversation tx(true);
  tx << R << R << R << R << (C + csi + R) << (C + Rx(p::DisFrame()) + R) << C << C << R << R << C << R
     << (C + Rx(p::Frame(true, p::FCF_CFR)) + R) << C << R << R << C << R << (C + Rx(p::Frame(true, p::FCF_MCF)) + R)
     << C << R;
  seeds.push_back({"tx-one-page", tx.bytes});
  // FTT down to the last rate, then DCN and 306.
  Conversation tx2(true);
  tx2 << R << R << R << R << (C + Rx(p::DisFrame()) + R);
  for (int i = 0; i < 7; ++i) tx2 << C << C << R << R << C << R << (C + Rx(p::Frame(true, p::FCF_FTT)) + R);
  tx2 << C << R;
  seeds.push_back({"tx-ftt-dcn", tx2.bytes});
  // EOM answered by a new DIS; then the receiver disconnects.
  Conversation tx3(true);
  tx3 << R << R << R << R << (C + Rx(p::DisFrame()) + R) << C << C << R << R << C << R
      << (C + Rx(p::Frame(true, p::FCF_CFR)) + R) << C << R << R << C << R << (C + Rx(p::DisFrame()) + R)
      << (C + Rx(p::Frame(true, p::FCF_DCN)) + R) << TimeOut;
  seeds.push_back({"tx-dis-dcn", tx3.bytes});

  for (const auto& [name, bytes] : seeds) {
    std::ofstream f(Dir + "/" + name, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
}

// --- the world ---------------------------------------------------------------

// The modem: takes everything, answers with the input, keeps time.
struct FuzzLink : TFaxLink {
  serial::TBufferIn input{nullptr};
  bool opened = false, receiving = false;
  uint64_t now = 1;
  uint64_t due[2] = {0, 0};
  FuzzLink() {
    input.SetSize(3072);
    input.SetEnabled(true);
  }
  int32_t LinkAttach(telephony::ZtPhone*) override { return 0; }
  int32_t LinkOpen() override {
    opened = true;
    return 0;
  }
  void LinkClose() override { opened = false; }
  bool LinkOpened() const override { return opened; }
  void LinkReceive(bool On) override { receiving = On; }
  serial::TBufferIn& LinkInput() override { return input; }
  int32_t LinkWrite(const void*, uint32_t) override { return 0; }
  uint32_t LinkFreeSpace() override { return 1024; }
  int32_t LinkFlush(bool Input, bool) override {
    if (Input) input.Flush();
    return 0;
  }
  uint64_t LinkNow() override { return now; }
  void LinkStartTimer(TFaxTimer Timer, uint32_t Ms) override { due[Timer] = now + (Ms ? Ms : 1); }
  void LinkStopTimer(TFaxTimer Timer) override { due[Timer] = 0; }

  void Deliver(const uint8_t* Data, size_t Size) {
    if (!opened || !receiving) return;
    input.cfReceive(Data, uint32_t(Size));
    if (OnData) OnData();
  }
  void NextTimer() {
    const int t = due[ftStage] && (!due[ftPace] || due[ftStage] <= due[ftPace]) ? ftStage : ftPace;
    if (!due[t]) return;
    now = due[t];
    due[t] = 0;
    if (OnTimer) OnTimer(TFaxTimer(t));
  }
};

void BuildWorld() {
  W = new World;
  char tmpl[] = "/tmp/faxfuzz-XXXXXX";
  W->dir = ::mkdtemp(tmpl);
  W->sendFile = W->dir + "/send.tif";
  W->receiveFile = W->dir + "/got.tif";
  {
    vcl::TFileStream file(W->sendFile, platform::core::fmCreate);
    if (Page()->AppendToStream(&file) != 0) Fail("no fax file");
  }
  W->link = new FuzzLink;
  W->fax = new ZtFax(nullptr);
  W->fax->SetLink(W->link);
  W->fax->SetFaxID("FUZZ");
  W->fax->OnFaxState = [](vcl::TObject*, TFaxState s, int32_t p1, const std::string&) {
    if (s == fsFaxDone) ++W->done;
    W->events += std::to_string(int(s)) + "(" + std::to_string(p1) + ") ";
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication app(*argc, *argv);
  if (const char* dir = std::getenv("CORVANE_FAXENGINE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  BuildWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ZtFax& fax = *W->fax;
  FuzzLink& link = *W->link;
  W->done = 0;
  W->events.clear();
  static const bool trace = std::getenv("CORVANE_FAXENGINE_TRACE") != nullptr;
  const bool send = data[0] & 1;
  const int32_t started = send ? fax.FaxSend(W->sendFile, 1, -1) : fax.FaxReceive(W->receiveFile);
  if (started != 0) Fail("fax does not start");
  size_t at = 1;
  while (at < size && fax.Stage() != fstIdle) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    ++at;
    if (data[at - 1] == 0) link.NextTimer();
    else if (n > 0) link.Deliver(data + at, n);
    at += n;
  }
  if (trace) std::fprintf(stderr, "stage at end %d, done %d, events %s\n", int(fax.Stage()), W->done, W->events.c_str());
  W->events.clear();
  fax.FaxStop();
  if (!WaitUntil([&] { return !fax.Active(); }, 2000)) Fail("fax stays active");
  if (trace) std::fprintf(stderr, "after stop: active %d, done %d, events %s\n", int(fax.Active()), W->done, W->events.c_str());
  if (W->done != 1) Fail("not exactly one fsFaxDone");
  if (link.opened) Fail("the link stays open");
  if (link.due[ftStage] || link.due[ftPace]) Fail("a timer stays armed");
  ::unlink(W->receiveFile.c_str());
  return 0;
}
