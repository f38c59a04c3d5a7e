// Shared by the fax tests: fax pages and files, a modem or a fax machine on
// each end of a call on the media engine, and an event recorder.
#pragma once

#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/tapi/media/FaxTerminal.h>
#include <corvane/platform/tapi/media/MediaEngine.h>
#include <corvane/platform/tapi/media/SoftModem.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <memory>
#include <string>
#include <vector>

namespace corvane::test::fax {

using corvane::fax::TFaxState;
using corvane::fax::ZtFax;
namespace media = corvane::platform::tapi::media;

struct PageSpec {
  int rows;
  bool fine;
};

// A page with text-like marks and a frame, different for every seed.
std::unique_ptr<tiff::TFaxGraphic> MakePage(const PageSpec& Spec, int Seed);
// Writes the pages as a TIFF fax file; the pages drawn are returned.
std::vector<std::unique_ptr<tiff::TFaxGraphic>> WriteFaxFile(const std::string& Path,
                                                             const std::vector<PageSpec>& Pages);
std::vector<std::unique_ptr<tiff::TFaxGraphic>> ReadPages(const std::string& Path);
// The first row where the pages differ (the shorter height when one ends
// early), -1 when they are the same size and pixel for pixel equal. Rows
// are compared from row Skip of B with row 0 of A.
int FirstDifferentRow(tiff::TZtGraphic& A, tiff::TZtGraphic& B, int Skip = 0);

struct Event {
  TFaxState state;
  int32_t param;
  std::string text;
  bool operator==(const Event&) const = default;
};
std::string ToString(const std::vector<Event>& Events);

// Records a fax's events and page progress.
struct Recorder {
  explicit Recorder(ZtFax& Fax);
  bool Done() const;
  int32_t DoneParam() const;
  std::vector<Event> Of(TFaxState State) const;
  std::vector<int32_t> Errors() const;
  std::vector<Event> events;
  std::vector<uint32_t> percents;  // sending progress
};

// A soft modem for ZtFax on a media engine, reached as COM Number, and
// whatever stands on the far end of its call: a reference fax terminal or
// another soft modem. Dialling connects the call; answering too.
class Line {
 public:
  explicit Line(media::MediaEngine& Engine, int ComNumber);
  ~Line();
  // The modem's own port number for ZtSerialPort.
  int Com() const { return com_; }
  std::shared_ptr<media::SoftModem> Modem() const { return modem_; }
  // Joins this line's modem with Peer (an endpoint already on the engine);
  // the call is connected when the modem dials or answers.
  void CallTo(media::MediaEngine::Id Peer);
  media::MediaEngine::Id Id() const { return id_; }
  // Puts the fax's port on this line.
  void Attach(ZtFax& Fax) const;

 private:
  media::MediaEngine& engine_;
  std::shared_ptr<media::SoftModem> modem_;
  media::MediaEngine::Id id_;
  media::MediaEngine::Id peer_ = -1;
  int com_;
};

}  // namespace corvane::test::fax
