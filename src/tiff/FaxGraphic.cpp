#include "FaxPageStream.h"
#include "UnitZtTiff.h"

#include <corvane/common/ErrorNumbers.h>

namespace corvane::tiff {

const TZtGraphicClassInfo TFaxGraphic::Class{"TFaxGraphic", &graphics::CreateGraphicInstance<TFaxGraphic>,
                                             &TTIFFGraphic::Class};
const vcl::TGraphicClassInfo TFaxGraphic::VclClass{
    "TFaxGraphic", [] { return static_cast<vcl::TGraphic*>(new TFaxGraphic); }, &TTIFFGraphic::VclClass};

int32_t TFaxGraphic::SaveToFAXStream(vcl::TMemoryStream* Dest, bool DoubleDLE) {
  // Only a bitonal page codes to T.4; any other would be written in some
  // other compression and give no valid stream.
  if (ColorCount != graphics::ccBW || IsEmpty()) return errFailed;
  vcl::TMemoryStream file;
  // Room for a page that codes to a quarter of its pixels' bytes, so that
  // the directory after the strip is not what makes the buffer move.
  file.SetCapacity(int64_t(GetHeight()) * BytesPerLine / 4 + 4096);
  SaveToStream(&file);
  if (LastError != 0) return LastError;
  return gfTiffToModemStream(file, *Dest, DoubleDLE);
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
  if (LinesRead < 2 || lines < 1) return errFaxPageError;
  return PictureResize(static_cast<int32_t>(CFaxPageWidth), lines, false);
}

}  // namespace corvane::tiff
