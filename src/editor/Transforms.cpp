// Page transforms: conversion to black and white, resizing and rotation.
#include "UnitZtFaxEditor.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/WinTypes.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Screen.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::editor {

namespace core = platform::core;
namespace gdi = platform::gdi;
namespace vcl = platform::vcl;

namespace {

// Shows the hourglass until the end of a scope.
class HourGlass {
 public:
  HourGlass() : saved_(vcl::Screen.Cursor()) { vcl::Screen.SetCursor(vcl::crHourGlass); }
  ~HourGlass() { vcl::Screen.SetCursor(saved_); }
  HourGlass(const HourGlass&) = delete;
  HourGlass& operator=(const HourGlass&) = delete;

 private:
  TCursor saved_;
};

int32_t LastWindowsError() {
  auto error = static_cast<int32_t>(core::GetLastError());
  common::gfWindowsErrorTreat(error);
  return error;
}

// Rounds to the nearest integer, ties to even.
int32_t Round(double Value) { return static_cast<int32_t>(std::nearbyint(Value)); }

}  // namespace

int32_t ZtFaxEditor::cfRestoreFromWorkImage(int32_t Error) {
  // A new page that could not be made (no memory for it) leaves the page
  // empty; the work image still holds it, so the page stays as it was.
  FGraphic->Assign(FWorkImage.get());
  Redraw(-1, -1);
  return Error;
}

int32_t ZtFaxEditor::ConvertToBW() {
  if (IsEmpty()) return errEditorNoImage;
  HourGlass hourglass;
  FWorkImage->Assign(FGraphic.get());
  if (FWorkImage->LastError != 0) return FWorkImage->LastError;
  const int32_t w = FWorkImage->Width(), h = FWorkImage->Height();
  FGraphic->NewImage(w, h, graphics::ccBW, graphics::pBlackWhitePalette, FWorkImage->GetXDotsPerInch(),
                     FWorkImage->GetYDotsPerInch());
  if (FGraphic->LastError != 0) return cfRestoreFromWorkImage(FGraphic->LastError);
  // Halftoning into the 1-bit page dithers the grey levels.
  if (gdi::SetStretchBltMode(FGraphic->DC, gdi::HALFTONE) == 0) return LastWindowsError();
  if (!gdi::SetBrushOrgEx(FGraphic->DC, 0, 0, nullptr)) return LastWindowsError();
  gdi::StretchDIBits(FGraphic->DC, 0, 0, w, h, 0, 0, w, h, FWorkImage->Bits, FWorkImage->BitmapInfo.Info(),
                     gdi::DIB_RGB_COLORS, gdi::SRCCOPY);
  return cfEditDone(2);
}

int32_t ZtFaxEditor::PictureResize(uint32_t Width, uint32_t Height, bool Stretch) {
  if (IsEmpty()) return errEditorNoImage;
  HourGlass hourglass;
  // A size that cannot be made (0, or more than memory holds) empties the
  // page on its way: the work image brings it back.
  FWorkImage->Assign(FGraphic.get());
  if (FWorkImage->LastError != 0) return FWorkImage->LastError;
  const int32_t error = FGraphic->PictureResize(static_cast<int32_t>(Width), static_cast<int32_t>(Height), Stretch);
  if (error != 0) return cfRestoreFromWorkImage(error);
  return cfEditDone(5);
}

int32_t ZtFaxEditor::Rotate(double Angle) {
  if (IsEmpty()) return errEditorNoImage;
  // An angle that is not a number would turn the page into a single pixel.
  if (!std::isfinite(Angle)) return errInvalidArgument;
  HourGlass hourglass;
  FWorkImage->Assign(FGraphic.get());
  TZtGraphic& src = *FWorkImage;
  if (src.LastError != 0) return src.LastError;
  const double theta = std::numbers::pi * Angle / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  const int32_t w = src.Width(), h = src.Height();
  const int32_t cx = w / 2, cy = h / 2;
  // The bounding box of the turned corners.
  const int32_t corners[4][2] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}};
  int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
  for (const auto& p : corners) {
    const int32_t x = Round((p[0] - cx) * c - (p[1] - cy) * s + cx);
    const int32_t y = Round((p[0] - cx) * s + (p[1] - cy) * c + cy);
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  const int32_t nw = maxX - minX + 1, nh = maxY - minY + 1;
  const int32_t ncx = nw / 2, ncy = nh / 2;
  const bool paletted = src.ColorCount != graphics::ccTrueColor;
  FGraphic->NewImage(nw, nh, src.ColorCount, paletted ? &src.LogPalette : nullptr, src.GetXDotsPerInch(),
                     src.GetYDotsPerInch());
  if (FGraphic->LastError != 0) return cfRestoreFromWorkImage(FGraphic->LastError);
  TZtGraphic& dst = *FGraphic;
  const uint8_t white = paletted && dst.Converter ? static_cast<uint8_t>(dst.Converter->GetIndex(graphics::CWhiteRgb))
                                                  : 0;
  // Each new pixel takes the source pixel that turning back by -theta finds.
  const double rc = std::cos(-theta), rs = std::sin(-theta);
  for (int32_t y = 0; y < nh; ++y) {
    for (int32_t x = 0; x < nw; ++x) {
      int32_t sx = Round((x - ncx) * rc - (y - ncy) * rs + cx);
      int32_t sy = Round((x - ncx) * rs + (y - ncy) * rc + cy);
      if (sx == w) sx = w - 1;
      if (sy == h) sy = h - 1;
      const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
      const uint32_t outside = paletted ? white : graphics::CWhiteRgb;
      dst.PixelSetter(dst.GetScanLine(y), x, inside ? src.PixelGetter(src.GetScanLine(sy), sx) : outside);
    }
  }
  return cfEditDone(6);
}

}  // namespace corvane::editor
