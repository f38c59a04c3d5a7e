// The five standard palettes and the nearest-colour converter.
#include "unitZtGraphic.h"

#include <cstring>

namespace corvane::graphics {

namespace {

TMaxLogPalette gBlackWhite, gGray16, gGray256, gColor16, gColor256;

void Begin(TMaxLogPalette* p, int entries) {
  *p = TMaxLogPalette{};
  p->palVersion = 0x300;
  p->palNumEntries = static_cast<uint16_t>(entries);
}

void Put(TMaxLogPalette* p, int i, uint8_t r, uint8_t g, uint8_t b) { p->palPalEntry[i] = gdi::PALETTEENTRY{r, g, b, 0}; }

// One ring of 24 colours of the 256-colour palette around the hue circle.
void Ring(TMaxLogPalette* p, int first, uint8_t L, uint8_t M1, uint8_t M2, uint8_t M3, uint8_t H) {
  const uint8_t ring[24][3] = {{L, L, H},  {M1, L, H}, {M2, L, H}, {M3, L, H}, {H, L, H},  {H, L, M3},
                               {H, L, M2}, {H, L, M1}, {H, L, L},  {H, M1, L}, {H, M2, L}, {H, M3, L},
                               {H, H, L},  {M3, H, L}, {M2, H, L}, {M1, H, L}, {L, H, L},  {L, H, M1},
                               {L, H, M2}, {L, H, M3}, {L, H, H},  {L, M3, H}, {L, M2, H}, {L, M1, H}};
  for (int i = 0; i < 24; ++i) Put(p, first + i, ring[i][0], ring[i][1], ring[i][2]);
}

}  // namespace

TMaxLogPalette* pBlackWhitePalette = &gBlackWhite;
TMaxLogPalette* pGray16Palette = &gGray16;
TMaxLogPalette* pGray256Palette = &gGray256;
TMaxLogPalette* pColor16Palette = &gColor16;
TMaxLogPalette* pColor256Palette = &gColor256;

void SetBWPalette(TMaxLogPalette* Palette) {
  Begin(Palette, 2);
  Put(Palette, 0, 0, 0, 0);
  Put(Palette, 1, 255, 255, 255);
}

void SetGray16Palette(TMaxLogPalette* Palette) {
  Begin(Palette, 16);
  for (int i = 0; i < 16; ++i) Put(Palette, i, uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17));
}

void SetGray256Palette(TMaxLogPalette* Palette) {
  Begin(Palette, 256);
  for (int i = 0; i < 256; ++i) Put(Palette, i, uint8_t(i), uint8_t(i), uint8_t(i));
}

void SetColor16Palette(TMaxLogPalette* Palette) {
  static constexpr uint8_t c[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                       {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                       {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                       {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
  Begin(Palette, 16);
  for (int i = 0; i < 16; ++i) Put(Palette, i, c[i][0], c[i][1], c[i][2]);
}

void SetColor256Palette(TMaxLogPalette* Palette) {
  SetColor16Palette(Palette);
  Palette->palNumEntries = 256;
  static constexpr uint8_t greys[14] = {0, 20, 32, 44, 56, 69, 81, 97, 113, 130, 146, 162, 182, 203};
  for (int i = 0; i < 14; ++i) Put(Palette, 16 + i, greys[i], greys[i], greys[i]);
  Put(Palette, 30, 227, 179, 179);
  Put(Palette, 31, 255, 255, 255);
  Ring(Palette, 32, 0, 65, 125, 190, 255);
  Ring(Palette, 56, 125, 158, 190, 223, 255);
  Ring(Palette, 80, 182, 199, 219, 235, 255);
  Put(Palette, 85, 223, 182, 235);
  Put(Palette, 96, 182, 223, 182);
  Ring(Palette, 104, 0, 28, 56, 85, 113);
  Ring(Palette, 128, 56, 69, 85, 97, 113);
  Ring(Palette, 152, 81, 89, 97, 105, 113);
  Ring(Palette, 176, 0, 16, 32, 48, 65);
  Ring(Palette, 200, 32, 40, 48, 56, 65);
  Ring(Palette, 224, 44, 48, 52, 60, 65);
  for (int i = 248; i < 256; ++i) Put(Palette, i, 0, 0, 0);
}

TRgbToPaletteConverter::TRgbToPaletteConverter(const TMaxLogPalette& Palette)
    : FPalette(Palette), FCache(CCacheSize) {}

int32_t TRgbToPaletteConverter::GetIndex(TRgb Rgb) {
  uint32_t value = Rgb.Value();
  TCacheEntry& slot = FCache[value % CCacheSize];
  if (slot.Index != -1 && slot.Color == value) return slot.Index;
  int32_t best = 0x7FFFFFFF, result = 0;
  int count = FPalette.palNumEntries > 256 ? 256 : FPalette.palNumEntries;
  for (int i = 0; i < count; ++i) {
    const gdi::PALETTEENTRY& e = FPalette.palPalEntry[i];
    int dr = Rgb.Red - e.peRed, dg = Rgb.Green - e.peGreen, db = Rgb.Blue - e.peBlue;
    int32_t d = dr * dr + dg * dg + db * db;
    if (d < best) {
      best = d;
      result = i;
      if (d == 0) break;
    }
  }
  slot.Color = value;
  slot.Index = static_cast<int16_t>(result);
  return result;
}

}  // namespace corvane::graphics
