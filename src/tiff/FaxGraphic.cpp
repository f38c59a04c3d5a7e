#include "FaxPageStream.h"
#include "UnitZtTiff.h"

namespace corvane::tiff {

const TZtGraphicClassInfo TFaxGraphic::Class{"TFaxGraphic", &graphics::CreateGraphicInstance<TFaxGraphic>,
                                             &TTIFFGraphic::Class};
const vcl::TGraphicClassInfo TFaxGraphic::VclClass{
    "TFaxGraphic", [] { return static_cast<vcl::TGraphic*>(new TFaxGraphic); }, &TTIFFGraphic::VclClass};

int32_t TFaxGraphic::SaveToFAXStream(vcl::TMemoryStream* Dest, bool DoubleDLE) {
  // Only a bitonal page codes to T.4; any other would be written in some
  // other compression and give no valid stream.
  if (ColorCount != graphics::ccBW || IsEmpty()) return -1;
  // What saving the page does to it: a bitonal page is Group 3 1-D in one strip.
  SetCompression(tcGroup3_1d);
  SetRowsPerStrip(GetHeight());
  LastError = 0;
  return gfEncodeModemStream(
      static_cast<uint32_t>(GetWidth()), static_cast<uint32_t>(GetHeight()),
      [this](uint32_t Row) { return GetScanLine(static_cast<int32_t>(Row)); }, false, DoubleDLE, *Dest);
}

int32_t TFaxGraphic::LoadPageFromFAXStream(vcl::TStream* Stream, int32_t Offset, bool Fine) {
  vcl::TMemoryStream wrapper;
  const int32_t sent = gfBuildReceivedPageWrapper(Stream, Offset, Fine, wrapper);
  int32_t error = 0;
  TolerateBadLines = true;
  try {
    error = LoadPageFromStream(&wrapper, 1);
  } catch (...) {
    TolerateBadLines = false;
    throw;
  }
  TolerateBadLines = false;
  if (error != 0) return error;
  const int32_t lines = gfReceivedPageLines(LinesRead, sent);
  if (LinesRead < 2 || lines < 1) return 314;
  return PictureResize(static_cast<int32_t>(CFaxPageWidth), lines, false);
}

}  // namespace corvane::tiff
