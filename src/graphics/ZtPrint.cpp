// TZtGraphicPrinter: the three placements of a picture on the printed page.
#include "unitZtPrint.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/WinTypes.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Printers.h>

#include <algorithm>

namespace corvane::graphics {

namespace {

int32_t Translated(int32_t windowsError) {
  common::gfWindowsErrorTreat(windowsError);
  return windowsError;
}

// The error of a failed escape (a result of 0 or below).
int32_t EscapeError(int result) {
  switch (result) {
    case gdi::SP_OUTOFMEMORY:
      return Translated(core::ERROR_NOT_ENOUGH_MEMORY);
    case gdi::SP_OUTOFDISK:
      return Translated(core::ERROR_DISK_FULL);
    case gdi::SP_ERROR:
      return Translated(static_cast<int32_t>(core::GetLastError()));
    default:
      return errFailed;
  }
}

}  // namespace

int32_t TZtGraphicPrinter::cfReadMetrics(gdi::HDC DC) {
  HorzRes = gdi::GetDeviceCaps(DC, gdi::HORZRES);
  VertRes = gdi::GetDeviceCaps(DC, gdi::VERTRES);
  PixelsPerInchX = gdi::GetDeviceCaps(DC, gdi::LOGPIXELSX);
  PixelsPerInchY = gdi::GetDeviceCaps(DC, gdi::LOGPIXELSY);
  gdi::POINT physical;
  int r = gdi::Escape(DC, gdi::GETPRINTINGOFFSET, 0, nullptr, &PrintingOffset);
  if (r <= 0) return EscapeError(r);
  r = gdi::Escape(DC, gdi::GETPHYSPAGESIZE, 0, nullptr, &physical);
  if (r <= 0) return EscapeError(r);
  UnprintableRightBottom.x = physical.x - PrintingOffset.x - HorzRes;
  UnprintableRightBottom.y = physical.y - PrintingOffset.y - VertRes;
  return 0;
}

vcl::TRect TZtGraphicPrinter::cfTargetRect(TZtGraphic* Graphic) const {
  double gw = Graphic->GetWidth(), gh = Graphic->GetHeight();
  double hr = HorzRes, vr = VertRes;
  vcl::TRect r;
  switch (PrintMode) {
    case pmOriginalSize: {
      // An image without a resolution is taken at the screen's pixels per inch.
      double dpiX = Graphic->GetXDotsPerInch(), dpiY = Graphic->GetYDotsPerInch();
      if (dpiX <= 0 || dpiY <= 0) {
        gdi::HDC screen = gdi::GetDC(0);
        if (dpiX <= 0) dpiX = gdi::GetDeviceCaps(screen, gdi::LOGPIXELSX);
        if (dpiY <= 0) dpiY = gdi::GetDeviceCaps(screen, gdi::LOGPIXELSY);
        gdi::ReleaseDC(0, screen);
      }
      r.Right = static_cast<int32_t>(gw * (PixelsPerInchX / dpiX));
      r.Bottom = static_cast<int32_t>(gh * (PixelsPerInchY / dpiY));
      double f = std::min(hr / std::max(r.Right, 1), vr / std::max(r.Bottom, 1));
      if (f < 1) {
        r.Right = static_cast<int32_t>(r.Right * f);
        r.Bottom = static_cast<int32_t>(r.Bottom * f);
      }
      int32_t dx = std::max(0, static_cast<int32_t>(PixelsPerInchX * MarginLeft) - PrintingOffset.x);
      int32_t dy = std::max(0, static_cast<int32_t>(PixelsPerInchY * MarginTop) - PrintingOffset.y);
      r = vcl::Rect(dx, dy, dx + r.Right, dy + r.Bottom);
      break;
    }
    case pmFullPage:
      r.Right = HorzRes;
      r.Bottom = static_cast<int32_t>(gh * hr / gw);
      if (r.Bottom >= VertRes) {
        r.Bottom = VertRes;
        r.Right = static_cast<int32_t>(gw * vr / gh);
      }
      break;
    default:
      r.Right = HorzRes - 1;
      r.Bottom = VertRes - 1;
      break;
  }
  return r;
}

int32_t TZtGraphicPrinter::Print(TZtGraphic* Graphic) {
  vcl::TPrinter* printer = vcl::Printer();
  if (printer->Printing()) return errPrintBusy;
  // An empty picture has no size to place.
  if (!Graphic || Graphic->IsEmpty()) return errFailed;
  int32_t error = cfReadMetrics(printer->Handle());
  if (error != 0) return error;
  TargetRect = cfTargetRect(Graphic);
  printer->SetTitle(Title);
  try {
    printer->BeginDoc();
  } catch (const std::exception&) {
    return errFailed;
  }
  try {
    printer->Canvas().StretchDraw(TargetRect, Graphic);
    printer->EndDoc();
  } catch (const std::exception&) {
    if (printer->Printing()) printer->Abort();
    return errFailed;
  }
  return 0;
}

}  // namespace corvane::graphics
