// Shared by the fax tests: fax pages and files, a modem or a fax machine on
// each end of a call on the media engine, and an event recorder.
#pragma once

#include <corvane/fax/UnitZtFax.h>
#include <corvane/platform/tapi/media/FaxTerminal.h>
#include <corvane/platform/tapi/media/MediaEngine.h>
#include <corvane/platform/tapi/media/SoftModem.h>
#include <corvane/telephony/UnitZtPhone.h>
#include <corvane/tiff/UnitZtTiff.h>

#include "FaxPages.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::test::fax {

using corvane::fax::TFaxState;
using corvane::fax::ZtFax;
namespace media = corvane::platform::tapi::media;

struct PageSpec {
  int rows;
  bool fine;
  bool dense = false;  // marks on every row, as on a page of small print
};

// A page with text-like marks and a frame, different for every seed.
std::unique_ptr<tiff::TFaxGraphic> MakePage(const PageSpec& Spec, int Seed);
// Writes the pages as a TIFF fax file; the pages drawn are returned.
std::vector<std::unique_ptr<tiff::TFaxGraphic>> WriteFaxFile(const std::string& Path,
                                                             const std::vector<PageSpec>& Pages);
// Every page of a TIFF fax file (none for a missing file).
using corvane::shared::ReadPages;
// The path of ITU test chart N (1..8) among the shared fixtures. Without
// them: "" after a failure when CI is set, else after a skip.
std::string ChartFile(int N);
// Writes the chart's first page as a one-page fax file (Group 3, fine).
int32_t WriteChartAsFaxFile(const std::string& Chart, const std::string& Path);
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
inline void PrintTo(const Event& E, std::ostream* Os) { *Os << ToString({E}); }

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

// A ZtPhone on a line of the exchange (device Line: 0 is number 100, 1 is
// 200, ...) with a ZtFax linked to it and its events recorded.
struct Station {
  explicit Station(uint32_t Line);
  ~Station();
  telephony::ZtPhone phone{nullptr};
  ZtFax fax{nullptr};
  Recorder rec{fax};
  std::vector<telephony::TLineState> lineStates;
  bool Saw(telephony::TLineState State) const;
};

// Calls Number from Caller; Callee answers at the first ring. False when
// the call did not connect within a few seconds.
bool Connect(Station& Caller, Station& Callee, const std::string& Number);

// Puts a device in place of the modem of a line (nullptr: the modem again).
void PutOnLine(uint32_t Line, std::shared_ptr<media::Endpoint> Device);

}  // namespace corvane::test::fax
