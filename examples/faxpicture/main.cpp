// faxpicture [PICTURE...]: turns pictures (PNG, JPEG, BMP, PDF, TIFF; a
// drawn one when none is given) into fax pages, faxes them from line 100
// to line 200 of the built-in exchange and says what arrived.
#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/tapi/VirtualExchange.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/platform/vcl/Streams.h>
#include <corvane/telephony/UnitZtPhone.h>
#include <corvane/tiff/FaxPageMaker.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace corvane;
using corvane::platform::vcl::TObject;

// One end: a phone on an exchange line with its fax.
struct Station {
  explicit Station(uint32_t line) {
    phone.BeginLoading();
    phone.SetLineID(line);
    phone.OnLineState = [this](TObject*, telephony::TLineState s, int32_t) {
      ringing = ringing || s == telephony::lsOffering || s == telephony::lsRing;
    };
    phone.Loaded();
    fax.SetLinkedTo(&phone);
    fax.OnFaxState = [this](TObject*, fax::TFaxState s, int32_t p, const std::string& t) {
      if (s == fax::fsBPSRate) rate = t;
      if (s == fax::fsFaxDone) done = p;
    };
  }
  telephony::ZtPhone phone{nullptr};
  fax::ZtFax fax{nullptr};
  std::string rate;
  int32_t done = -1;
  bool ringing = false;
};

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  const std::string dir = QDir::tempPath().toStdString() + "/faxpicture-" + std::to_string(getpid());
  QDir().mkpath(QString::fromStdString(dir));
  std::vector<std::string> pictures(argv + 1, argv + argc);
  if (pictures.empty()) {  // a picture of our own: grey, colour and text
    QImage image(800, 500, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(50, 300, 700, 150, QColor(200, 60, 60));
    p.setFont(QFont("Liberation Sans", 48));
    p.drawText(60, 150, "Hello from Corvane");
    p.end();
    pictures.push_back(dir + "/picture.png");
    image.save(QString::fromStdString(pictures.back()));
  }

  // The pictures as fax pages: 1728 dots across, fine resolution.
  const std::string sent = dir + "/sent.tif", received = dir + "/received.tif";
  std::string failed, why;
  int32_t pages = 0;
  if (int32_t e = tiff::gfMakeFaxFile(pictures, sent, {true, false}, failed, why, pages)) {
    std::fprintf(stderr, "faxpicture: %s: error %d: %s %s\n", failed.c_str(), e, common::gfGetErrorMsg(e).c_str(),
                 why.c_str());
    return 1;
  }
  std::printf("%d page%s made\n", pages, pages == 1 ? "" : "s");

  platform::tapi::Exchange().SetRingInterval(500);
  Station tx(0), rx(1);  // numbers 100 and 200
  if (int32_t e = tx.phone.DialNumber("200")) {
    std::fprintf(stderr, "faxpicture: dialling 200: error %d: %s\n", e, common::gfGetErrorMsg(e).c_str());
    return 1;
  }
  // Answer and start both faxes from this loop, not from inside the phones'
  // events, as a host program's timer or idle handler would.
  bool answered = false, started = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((tx.done < 0 || rx.done < 0) && std::chrono::steady_clock::now() < deadline) {
    platform::vcl::Application.ProcessMessages();
    if (rx.ringing && !answered) answered = rx.phone.Answer() == 0;
    if (!started && tx.phone.IsConnected() && rx.phone.IsConnected()) {
      started = true;
      if (rx.fax.FaxReceive(received) != 0 || tx.fax.FaxSend(sent, 1, -1) != 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (tx.phone.CallHandle()) tx.phone.Hangup();

  // What arrived, read back with the TIFF class.
  int32_t count = 0;
  if (QFile::exists(QString::fromStdString(received))) {
    platform::vcl::TFileStream file(received, platform::core::fmOpenRead | platform::core::fmShareDenyNone);
    tiff::TTIFFGraphic page;
    page.GetImageCount(&file, count);
  }
  std::printf("fax %s: %d page%s received at %s bit/s\n", tx.done == 0 && rx.done == 0 ? "complete" : "failed", count,
              count == 1 ? "" : "s", rx.rate.empty() ? "?" : rx.rate.c_str());
  QDir(QString::fromStdString(dir)).removeRecursively();
  return tx.done == 0 && rx.done == 0 && count == pages ? 0 : 1;
}
