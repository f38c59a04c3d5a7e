// TZtGraphicPrinter: prints one TZtGraphic as a one-page document on the
// application's current printer (vcl::Printer()), at its physical size, as
// large as the printable area allows with its proportions kept, or stretched
// over the whole printable area.
#pragma once

#include "unitZtGraphic.h"

#include <string>

namespace corvane::graphics {

enum TPrintMode : uint8_t { pmOriginalSize, pmFullPage, pmStretchToPage };

class TZtGraphicPrinter : public vcl::TObject {
 public:
  TPrintMode PrintMode = pmFullPage;
  std::string Title;
  // Inches from the paper's top-left edge to the picture (pmOriginalSize).
  double MarginLeft = 0;
  double MarginTop = 0;

  TZtGraphicPrinter() = default;
  void SetPrintMode(TPrintMode Value) { PrintMode = Value; }
  // 0, 440 while another document prints, a translated error when the
  // printer's metrics cannot be read, -1 when printing fails.
  int32_t Print(TZtGraphic* Graphic);

  // The printer metrics read by the last Print.
  int32_t HorzRes = 0;
  int32_t VertRes = 0;
  int32_t PixelsPerInchX = 0;
  int32_t PixelsPerInchY = 0;
  gdi::POINT PrintingOffset;
  gdi::POINT UnprintableRightBottom;
  // The rectangle the picture was drawn into, in printer pixels.
  vcl::TRect TargetRect;

 private:
  int32_t cfReadMetrics(gdi::HDC DC);
  vcl::TRect cfTargetRect(TZtGraphic* Graphic) const;
};

}  // namespace corvane::graphics
