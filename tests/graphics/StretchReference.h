// A plain, pixel-at-a-time stretching engine with the rules of the GDI
// stand-in's StretchDIBits into a DIB section: the reference that the fast
// engine's pixels are compared with.
#pragma once

#include <corvane/platform/gdi/Gdi.h>

#include <cstdint>
#include <vector>

namespace stretch_reference {

namespace gdi = corvane::platform::gdi;

struct Image {
  int width = 0;
  int height = 0;
  int bpp = 0;
  bool topDown = false;
  int stride = 0;
  std::vector<uint8_t> bits;
  std::vector<gdi::RGBQUAD> colors;
};

struct Call {
  gdi::RECT clip;  // the DC's clip, already within the destination
  int xDest = 0, yDest = 0, wDest = 0, hDest = 0;
  int xSrc = 0, ySrc = 0, wSrc = 0, hSrc = 0;  // as StretchDIBits takes them
  gdi::DWORD rop = gdi::SRCCOPY;
  int mode = gdi::COLORONCOLOR;
  gdi::POINT brushOrg;
  gdi::COLORREF brush = 0;
};

// StretchDIBits of Source into Dest as the stand-in does it.
void StretchDIBits(Image& Dest, const Image& Source, const Call& C);

}  // namespace stretch_reference
