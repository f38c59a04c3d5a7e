// Pixels, lines, rectangles and fills on the pixels of a DC's surface, or on
// its painter for device DCs.
#include "GdiPrivate.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace corvane::platform::gdi {

using namespace detail;

namespace detail {

// Returns the raw stored value, not a colour: a palette index at 1, 4 and 8 bits, 0x00RRGGBB at 24
// and 32. ColorOf turns it into a COLORREF. There is no range check, so callers must first clip x
// and y to the surface, as DrawBounds does.
uint32_t Surface::Get(int x, int y) const {
  const uint8_t* row = Row(y);
  switch (bpp) {
    case 1:
      // The leftmost pixel is the highest bit of its byte. For x = 10 the byte is row[1] and the
      // shift is 7 - 2 = 5.
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      // Two pixels share a byte, the even x in the high half and the odd x in the low half.
      return x & 1 ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    case 8:
      return row[x];
    case 24: {
      const uint8_t* p = row + 3 * x;
      return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16);
    }
    default: {
      const uint8_t* p = row + 4 * x;
      return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16);
    }
  }
}

// Counterpart of Get, with the same value format and the same lack of range checks. Below 8 bits
// the neighbouring pixels in the byte are kept, so each write there is a read and a modify.
void Surface::Put(int x, int y, uint32_t v) const {
  uint8_t* row = Row(y);
  switch (bpp) {
    case 1: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (v & 1)
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= static_cast<uint8_t>(~bit);
      break;
    }
    case 4: {
      uint8_t& b = row[x >> 1];
      b = x & 1 ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
      break;
    }
    case 8:
      row[x] = static_cast<uint8_t>(v);
      break;
    case 24: {
      uint8_t* p = row + 3 * x;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    }
    default: {
      uint8_t* p = row + 4 * x;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      // The fourth byte carries no colour. Get leaves it out and SurfaceToImage sets it to opaque
      // in its own copy.
      p[3] = 0;
      break;
    }
  }
}

COLORREF Surface::ColorOf(uint32_t v) const {
  if (Paletted()) {
    // A pixel may hold an index past the end of the colour table; it reads as black instead of
    // running off the table.
    if (v >= colors.size()) return 0;
    const RGBQUAD& q = colors[v];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Converts a colour to what Put stores. On paletted surfaces this is the closest table entry, so
// ColorOf(ValueOf(c)) may differ from c.
uint32_t Surface::ValueOf(COLORREF c) const {
  if (Paletted())
    return colors.empty() ? 0
                          : NearestIndex(colors.data(), static_cast<int>(colors.size()), GetRValue(c), GetGValue(c),
                                         GetBValue(c));
  // A COLORREF keeps red in the low byte while a stored pixel keeps blue there, so the ends swap:
  // RGB(0x11, 0x22, 0x33) is 0x332211 as a COLORREF and becomes 0x112233.
  return (uint32_t(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// Linear search for the smallest squared RGB distance. The strict comparison lets the lowest index
// win a tie, and an exact match ends the search. A count of 0 gives index 0.
uint32_t NearestIndex(const RGBQUAD* table, int count, int r, int g, int b) {
  int best = 0;
  int bestDist = 0x7FFFFFFF;
  for (int i = 0; i < count; ++i) {
    int dr = r - table[i].rgbRed, dg = g - table[i].rgbGreen, db = b - table[i].rgbBlue;
    int dist = dr * dr + dg * dg + db * db;
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
      if (dist == 0) break;
    }
  }
  return static_cast<uint32_t>(best);
}

uint32_t ApplyRop3(uint32_t f, uint32_t p, uint32_t s, uint32_t d) {
  // Bit i of the operation index is the result for pattern, source and
  // destination bits (i >> 2, i >> 1, i) & 1.
  uint32_t r = 0;
  // Each set bit of f adds one combination of pattern, source and destination, worked out on all
  // 32 bits in parallel. With f = 0x55 bits 0, 2, 4 and 6 are set, exactly those with i & 1 clear,
  // so the result is ~d. Bits above the pixel depth can come out set, which is why PatBlt masks
  // the result.
  for (int i = 0; i < 8; ++i)
    if (f & (1u << i)) r |= (i & 4 ? p : ~p) & (i & 2 ? s : ~s) & (i & 1 ? d : ~d);
  return r;
}

// Intersects the surface with the DC's clip, right and bottom exclusive. A clip wholly outside the
// surface gives left >= right or top >= bottom, so users must treat such a rectangle as empty.
RECT DrawBounds(DCObject* dc, const Surface& s) {
  RECT r{0, 0, s.width, s.height};
  if (dc->state.hasClip) {
    r.left = std::max(r.left, dc->state.clip.left);
    r.top = std::max(r.top, dc->state.clip.top);
    r.right = std::min(r.right, dc->state.clip.right);
    r.bottom = std::min(r.bottom, dc->state.clip.bottom);
  }
  return r;
}

// Fills r with a stored value, as returned by ValueOf. It does not clip: r must already lie inside
// the surface, which FillWithBrush sees to.
void FillRectValue(const Surface& s, RECT r, uint32_t value, int rop2) {
  uint32_t mask = s.Mask();
  // Needed before the memset below, where a negative width cast to size_t would become a huge
  // length.
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (rop2 == R2_COPYPEN && s.bpp == 8) {
    for (int y = r.top; y < r.bottom; ++y) std::memset(s.Row(y) + r.left, static_cast<int>(value), size_t(r.right - r.left));
    return;
  }
  if (rop2 == R2_COPYPEN && s.bpp == 1) {
    // Whole bytes at once between the partial ends.
    uint8_t fill = value & 1 ? 0xFF : 0x00;
    for (int y = r.top; y < r.bottom; ++y) {
      uint8_t* row = s.Row(y);
      int x = r.left;
      // Single pixels up to the next byte boundary. For left = 5 and right = 30 this sets 5 to 7,
      // the memset covers two bytes for 8 to 23, and the last loop sets 24 to 29. A span that ends
      // inside its first byte is finished here and leaves bytes at 0 or less.
      for (; x < r.right && (x & 7); ++x) s.Put(x, y, value);
      int bytes = (r.right - x) / 8;
      if (bytes > 0) {
        std::memset(row + x / 8, fill, static_cast<size_t>(bytes));
        x += bytes * 8;
      }
      for (; x < r.right; ++x) s.Put(x, y, value);
    }
    return;
  }
  // General path for the other depths and mix modes. The mask drops the high bits that an
  // inverting mix sets beyond the pixel depth.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      s.Put(x, y, rop2 == R2_COPYPEN ? value : ApplyRop2(rop2, value, s.Get(x, y)) & mask);
}

// Copies a w by h block into a new QImage that shares no memory with the surface. The block must
// lie inside the surface, as nothing is clipped here. A 1-bit surface with fewer than two colours
// goes through the indexed branch, since a mono image needs both table entries.
QImage SurfaceToImage(const Surface& s, int x0, int y0, int w, int h) {
  QImage img;
  if (s.bpp == 1 && s.colors.size() >= 2) {
    img = QImage(w, h, QImage::Format_Mono);
    img.setColorTable({qRgb(s.colors[0].rgbRed, s.colors[0].rgbGreen, s.colors[0].rgbBlue),
                       qRgb(s.colors[1].rgbRed, s.colors[1].rgbGreen, s.colors[1].rgbBlue)});
    for (int y = 0; y < h; ++y) {
      uchar* out = img.scanLine(y);
      // Format_Mono also puts the leftmost pixel in the highest bit, so a block starting on a byte
      // boundary can be copied whole. Any other start has to be shifted pixel by pixel.
      if ((x0 & 7) == 0) {
        std::memcpy(out, s.Row(y0 + y) + x0 / 8, static_cast<size_t>((w + 7) / 8));
      } else {
        // A new QImage has undefined contents and the loop only sets bits, so the row has to be
        // cleared first.
        std::memset(out, 0, static_cast<size_t>((w + 7) / 8));
        for (int x = 0; x < w; ++x)
          if (s.Get(x0 + x, y0 + y)) out[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
      }
    }
  } else if (s.Paletted()) {
    img = QImage(w, h, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (auto& c : s.colors) table.push_back(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
    // Gives an empty palette one black entry, so that the fallback index 0 used below always
    // exists in the table.
    if (table.isEmpty()) table.push_back(qRgb(0, 0, 0));
    img.setColorTable(table);
    for (int y = 0; y < h; ++y) {
      uchar* out = img.scanLine(y);
      for (int x = 0; x < w; ++x) {
        uint32_t v = s.Get(x0 + x, y0 + y);
        out[x] = static_cast<uchar>(v < static_cast<uint32_t>(table.size()) ? v : 0);
      }
    }
  } else {
    img = QImage(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
      auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
      if (s.bpp == 32) {
        std::memcpy(out, s.Row(y0 + y) + 4 * x0, static_cast<size_t>(w) * 4);
        // Format_RGB32 expects the top byte to be 0xFF, while surface pixels hold 0 there when
        // written by Put.
        for (int x = 0; x < w; ++x) out[x] |= 0xFF000000u;
      } else {
        for (int x = 0; x < w; ++x) out[x] = 0xFF000000u | s.Get(x0 + x, y0 + y);
      }
    }
  }
  return img;
}

}  // namespace detail

namespace {

// Pattern of the cosmetic pen styles: alternating on and off runs.
struct DashPattern {
  int runs[6];
  int count;
};
constexpr DashPattern kDash{{18, 6}, 2};
constexpr DashPattern kDot{{3, 3}, 2};
constexpr DashPattern kDashDot{{9, 6, 3, 6}, 4};
constexpr DashPattern kDashDotDot{{9, 3, 3, 3, 3, 3}, 6};

// Null means an unbroken line, which DrawLine takes as lit at every step.
const DashPattern* PatternOf(UINT style) {
  switch (style) {
    case PS_DASH:
      return &kDash;
    case PS_DOT:
      return &kDot;
    case PS_DASHDOT:
      return &kDashDot;
    case PS_DASHDOTDOT:
      return &kDashDotDot;
    default:
      return nullptr;
  }
}

int PatternLength(const DashPattern& p) {
  int n = 0;
  for (int i = 0; i < p.count; ++i) n += p.runs[i];
  return n;
}

// Reduces step to one period, then walks the runs. For kDashDot with step 40: the length is 24,
// leaving 16; minus 9 is 7, minus 6 is 1, which falls in run 2, an even one, so the pixel is on.
bool OnAt(const DashPattern& p, int step) {
  step %= PatternLength(p);
  for (int i = 0; i < p.count; ++i) {
    if (step < p.runs[i]) return (i & 1) == 0;
    step -= p.runs[i];
  }
  return true;
}

// Clipped single-pixel writer with the DC's mix mode. Lines and ellipses can pass coordinates
// outside the surface because Plot drops them before Get or Put touches memory.
struct PixelPlot {
  const Surface* s;
  RECT bounds;
  int rop2;
  uint32_t mask;
  void Plot(int x, int y, uint32_t value) const {
    if (x < bounds.left || x >= bounds.right || y < bounds.top || y >= bounds.bottom) return;
    s->Put(x, y, rop2 == R2_COPYPEN ? value : ApplyRop2(rop2, value, s->Get(x, y)) & mask);
  }
};

QColor QColorOf(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

QPen QPenOf(const PenObject* p) {
  if (!p || p->pen.lopnStyle == PS_NULL) return QPen(Qt::NoPen);
  QPen pen(QColorOf(p->pen.lopnColor));
  pen.setWidth(p->pen.lopnWidth.x);
  // Indexed by the numeric pen style, so the order must follow the PS_ constants from PS_SOLID to
  // PS_INSIDEFRAME.
  static constexpr Qt::PenStyle styles[] = {Qt::SolidLine,  Qt::DashLine,       Qt::DotLine,  Qt::DashDotLine,
                                            Qt::DashDotDotLine, Qt::NoPen, Qt::SolidLine};
  pen.setStyle(styles[p->pen.lopnStyle]);
  return pen;
}

QBrush QBrushOf(const BrushObject* b) {
  if (!b || b->brush.lbStyle == BS_NULL) return QBrush(Qt::NoBrush);
  return QBrush(QColorOf(b->brush.lbColor));
}

// Draws the line from (x0, y0) towards (x1, y1), leaving out the end point.
void DrawLine(DCObject* d, int x0, int y0, int x1, int y1) {
  auto* pen = LookupAs<PenObject>(d->state.pen, OBJ_PEN);
  if (d->painter) {
    if (pen && pen->pen.lopnStyle != PS_NULL) {
      d->painter->setPen(QPenOf(pen));
      d->painter->drawLine(x0, y0, x1, y1);
    }
    return;
  }
  const Surface* s = TargetOf(d);
  if (!s || !pen || pen->pen.lopnStyle == PS_NULL) return;
  PixelPlot plot{s, DrawBounds(d, *s), d->state.rop2, s->Mask()};
  // Pen and gap colours are converted once, since on a paletted surface each conversion searches
  // the colour table.
  uint32_t on = s->ValueOf(pen->pen.lopnColor);
  uint32_t off = s->ValueOf(d->state.bkColor);
  const DashPattern* pattern = PatternOf(pen->pen.lopnStyle);
  bool opaqueGaps = d->state.bkMode == OPAQUE;
  int width = pen->pen.lopnWidth.x;
  int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int steps = std::max(dx, dy);
  // Bresenham error term that serves all directions. From (0, 0) to (4, 2), err starts at 2 and
  // the loop plots (0, 0), (1, 0), (2, 1) and (3, 1), then stops with x, y on the unplotted end
  // point. A zero-length line has no steps and draws nothing.
  int err = (dx > dy ? dx : -dy) / 2;
  int x = x0, y = y0;
  for (int i = 0; i < steps; ++i) {
    // The step counter lives in the DC so that a dash pattern carries on from one line to the
    // next. It advances through gaps and clipped pixels as well, and stands still for solid pens.
    bool lit = !pattern || OnAt(*pattern, d->state.styleStep++);
    if (lit || opaqueGaps) {
      uint32_t v = lit ? on : off;
      if (width <= 1) {
        plot.Plot(x, y, v);
      } else {
        // Wide pens stamp a square at each step. Width 3 covers y - 1 to y + 1; an even width such
        // as 4 reaches one pixel further up and left, y - 2 to y + 1.
        int h = width / 2;
        for (int yy = y - h; yy < y - h + width; ++yy)
          for (int xx = x - h; xx < x - h + width; ++xx) plot.Plot(xx, yy, v);
      }
    }
    // Both tests must use the error from before this step. Testing the updated err would spoil the
    // choice of the second axis.
    int e2 = err;
    if (e2 > -dx) {
      err -= dy;
      x += sx;
    }
    if (e2 < dy) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace

// Returns the colour actually stored, which on a paletted surface is the nearest entry and may
// differ from the one asked for. A point outside the clip or surface gives CLR_INVALID.
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  DCObject* d = LookupDC(dc);
  if (!d) return CLR_INVALID;
  if (d->painter) {
    d->painter->setPen(QColorOf(color));
    d->painter->drawPoint(x, y);
    // Clearing the high byte keeps the result distinct from CLR_INVALID, which SetPixelV takes as
    // failure.
    return color & 0xFFFFFF;
  }
  const Surface* s = TargetOf(d);
  if (!s) return CLR_INVALID;
  RECT b = DrawBounds(d, *s);
  if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) return CLR_INVALID;
  uint32_t v = s->ValueOf(color);
  s->Put(x, y, v);
  return s->ColorOf(v);
}

BOOL SetPixelV(HDC dc, int x, int y, COLORREF color) { return SetPixel(dc, x, y, color) != CLR_INVALID; }

COLORREF GetPixel(HDC dc, int x, int y) {
  DCObject* d = LookupDC(dc);
  const Surface* s = d ? TargetOf(d) : nullptr;
  if (!s) return CLR_INVALID;
  RECT b = DrawBounds(d, *s);
  if (x < b.left || x >= b.right || y < b.top || y >= b.bottom) return CLR_INVALID;
  return s->ColorOf(s->Get(x, y));
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
  DCObject* d = LookupDC(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->state.position;
  d->state.position = POINT{x, y};
  // A new starting point restarts the dash pattern; LineTo leaves the counter alone, so connected
  // lines share one running pattern.
  d->state.styleStep = 0;
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC dc, POINT* position) {
  DCObject* d = LookupDC(dc);
  if (!d || !position) return FALSE;
  *position = d->state.position;
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  DCObject* d = LookupDC(dc);
  if (!d) return FALSE;
  DrawLine(d, d->state.position.x, d->state.position.y, x, y);
  // The end point DrawLine left out becomes the first pixel of the next LineTo, so joined lines
  // plot the shared pixel once.
  d->state.position = POINT{x, y};
  return TRUE;
}

BOOL Polyline(HDC dc, const POINT* points, int count) {
  DCObject* d = LookupDC(dc);
  if (!d || !points || count < 2) return FALSE;
  POINT saved = d->state.position;
  // Reset once for the whole polyline, not per segment, so dashes run on around the corners. The
  // current position is neither used nor changed.
  d->state.styleStep = 0;
  for (int i = 1; i < count; ++i) DrawLine(d, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  d->state.position = saved;
  return TRUE;
}

namespace {

// Clips r, then fills it with a solid or hatched brush using the DC's mix mode. FillRect depends
// on the mode being read from the DC here. A null brush leaves the pixels as they are.
void FillWithBrush(DCObject* d, const Surface& s, RECT r, const BrushObject* brush) {
  if (!brush || brush->brush.lbStyle == BS_NULL) return;
  RECT b = DrawBounds(d, s);
  r.left = std::max(r.left, b.left);
  r.top = std::max(r.top, b.top);
  r.right = std::min(r.right, b.right);
  r.bottom = std::min(r.bottom, b.bottom);
  uint32_t fg = s.ValueOf(brush->brush.lbColor);
  if (brush->brush.lbStyle == BS_SOLID) {
    FillRectValue(s, r, fg, d->state.rop2);
    return;
  }
  // Hatches: one-pixel lines every 8 pixels from the brush origin; the rest
  // takes the background colour when the background mode is opaque.
  uint32_t bg = s.ValueOf(d->state.bkColor);
  PixelPlot plot{&s, b, d->state.rop2, s.Mask()};
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      // The remainder of a negative number is negative in C++, so 8 is added and the remainder
      // taken again. With x = 5 and an origin of 8, -3 becomes 5, and the hatch stays continuous
      // on both sides of the origin.
      int px = ((x - d->state.brushOrg.x) % 8 + 8) % 8, py = ((y - d->state.brushOrg.y) % 8 + 8) % 8;
      bool on = false;
      switch (brush->brush.lbHatch) {
        case HS_HORIZONTAL: on = py == 0; break;
        case HS_VERTICAL: on = px == 0; break;
        case HS_FDIAGONAL: on = px == py; break;
        case HS_BDIAGONAL: on = px == 7 - py; break;
        case HS_CROSS: on = px == 0 || py == 0; break;
        default: on = px == py || px == 7 - py; break;
      }
      if (on || d->state.bkMode == OPAQUE) plot.Plot(x, y, on ? fg : bg);
    }
}

void Normalize(int& a, int& b) {
  if (a > b) std::swap(a, b);
}

// What Rectangle and Ellipse share: the ordered bounds, the DC's pen and
// brush, and the whole figure on a painter. False when nothing is left to
// draw on pixels.
struct Figure {
  DCObject* d;
  PenObject* pen;
  BrushObject* brush;
};

// The bounds are passed by reference and come back ordered. On false the caller must return result
// at once: the handle was bad, the painter has drawn the figure, or there is no area or surface.
// On true TargetOf has given a surface, so callers use it without a further null check.
bool BeginFigure(HDC dc, int& left, int& top, int& right, int& bottom, bool ellipse, Figure& f, BOOL& result) {
  f.d = LookupDC(dc);
  result = f.d ? TRUE : FALSE;
  if (!f.d) return false;
  Normalize(left, right);
  Normalize(top, bottom);
  f.pen = LookupAs<PenObject>(f.d->state.pen, OBJ_PEN);
  f.brush = LookupAs<BrushObject>(f.d->state.brush, OBJ_BRUSH);
  if (f.d->painter) {
    // On a painter the outline of a one-pixel pen reaches one pixel beyond the given width and
    // height, hence the extra - 1 in both calls below.
    f.d->painter->setPen(QPenOf(f.pen));
    f.d->painter->setBrush(QBrushOf(f.brush));
    if (ellipse)
      f.d->painter->drawEllipse(left, top, right - left - 1, bottom - top - 1);
    else
      f.d->painter->drawRect(left, top, right - left - 1, bottom - top - 1);
    return false;
  }
  return TargetOf(f.d) && right - left >= 1 && bottom - top >= 1;
}

}  // namespace

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Figure f;
  BOOL result;
  if (!BeginFigure(dc, left, top, right, bottom, false, f, result)) return result;
  DCObject* d = f.d;
  PenObject* pen = f.pen;
  BrushObject* brush = f.brush;
  bool nullPen = !pen || pen->pen.lopnStyle == PS_NULL;
  const Surface* s = TargetOf(d);
  // The figure covers left .. right - 1 and top .. bottom - 1; without a pen
  // the filled area loses that last column and row too.
  if (nullPen) {
    FillWithBrush(d, *s, RECT{left, top, right - 1, bottom - 1}, brush);
    return TRUE;
  }
  // The interior is inset by one pixel on each side so that fill and outline do not overlap with a
  // one-pixel pen; under a mix mode such as XOR an overlap would show.
  FillWithBrush(d, *s, RECT{left + 1, top + 1, right - 1, bottom - 1}, brush);
  int r = right - 1, b = bottom - 1;
  d->state.styleStep = 0;
  if (r == left || b == top) {
    // A one-pixel-wide or -high figure is a single line of the pen.
    DrawLine(d, left, top, r + (r == left ? 0 : 1), b + (r == left ? 1 : 0));
    return TRUE;
  }
  // The four sides run round in one direction, each leaving out its end, which the next side
  // starts with. Every corner is thus plotted once and the dash pattern runs on around the figure.
  DrawLine(d, left, top, r, top);
  DrawLine(d, r, top, r, b);
  DrawLine(d, r, b, left, b);
  DrawLine(d, left, b, left, top);
  return TRUE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  Figure f;
  BOOL result;
  if (!BeginFigure(dc, left, top, right, bottom, true, f, result)) return result;
  DCObject* d = f.d;
  PenObject* pen = f.pen;
  BrushObject* brush = f.brush;
  const Surface* s = TargetOf(d);
  // Inside test of the ellipse inscribed in left .. right - 1, top .. bottom - 1.
  double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
  double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
  RECT b = DrawBounds(d, *s);
  PixelPlot plot{s, b, d->state.rop2, s->Mask()};
  bool hasPen = pen && pen->pen.lopnStyle != PS_NULL;
  uint32_t penV = hasPen ? s->ValueOf(pen->pen.lopnColor) : 0;
  bool hasBrush = brush && brush->brush.lbStyle != BS_NULL;
  uint32_t brushV = hasBrush ? s->ValueOf(brush->brush.lbColor) : 0;
  auto inside = [&](double x, double y, double ax, double ay) {
    double nx = (x - cx) / ax, ny = (y - cy) / ay;
    return nx * nx + ny * ny <= 1.0;
  };
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      if (!inside(x, y, rx, ry)) continue;
      // A pixel is on the edge when it is inside the ellipse but outside one with both radii
      // smaller by 1. The radius checks come first because a radius of 1 or less would make the
      // inner one zero or negative. Without a pen, edge pixels take the brush.
      bool edge = rx <= 1 || ry <= 1 || !inside(x, y, rx - 1, ry - 1);
      if (edge && hasPen)
        plot.Plot(x, y, penV);
      else if (hasBrush)
        plot.Plot(x, y, brushV);
    }
  return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  DCObject* d = LookupDC(dc);
  auto* b = LookupAs<BrushObject>(brush, OBJ_BRUSH);
  if (!d || !rect || !b) return 0;
  if (d->painter) {
    d->painter->fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top), QBrushOf(b));
    return 1;
  }
  const Surface* s = TargetOf(d);
  if (!s) return 1;
  int rop = d->state.rop2;
  d->state.rop2 = R2_COPYPEN;  // FillRect ignores the DC's mix mode
  FillWithBrush(d, *s, *rect, b);
  // FillWithBrush takes the mode from the DC, so the caller's mode has to be put back before
  // returning.
  d->state.rop2 = rop;
  return 1;
}

// Draws the frame as four one-pixel strips. They overlap at the corners, which does no harm
// because FillRect overwrites instead of mixing.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  RECT r = *rect;
  RECT edges[4] = {{r.left, r.top, r.right, r.top + 1},
                   {r.left, r.bottom - 1, r.right, r.bottom},
                   {r.left, r.top, r.left + 1, r.bottom},
                   {r.right - 1, r.top, r.right, r.bottom}};
  for (auto& e : edges)
    if (!FillRect(dc, &e, brush)) return 0;
  return 1;
}

BOOL InvertRect(HDC dc, const RECT* rect) {
  if (!rect) return FALSE;
  return PatBlt(dc, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, DSTINVERT);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  DCObject* d = LookupDC(dc);
  if (!d) return FALSE;
  // A negative extent means the block lies to the left of x or above y: x = 10 with width -4
  // becomes x = 6 with width 4.
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  auto* brush = LookupAs<BrushObject>(d->state.brush, OBJ_BRUSH);
  if (d->painter) {
    QRect r(x, y, width, height);
    if (rop == BLACKNESS)
      d->painter->fillRect(r, Qt::black);
    else if (rop == WHITENESS)
      d->painter->fillRect(r, Qt::white);
    else if (rop == PATCOPY)
      d->painter->fillRect(r, QBrushOf(brush));
    return TRUE;
  }
  const Surface* s = TargetOf(d);
  if (!s) return TRUE;
  RECT b = DrawBounds(d, *s);
  RECT r{std::max(x, static_cast<int>(b.left)), std::max(y, static_cast<int>(b.top)),
         std::min(x + width, static_cast<int>(b.right)), std::min(y + height, static_cast<int>(b.bottom))};
  uint32_t p = brush && brush->brush.lbStyle != BS_NULL ? s->ValueOf(brush->brush.lbColor) : 0;
  // The operation index is the third byte of the raster operation code; PATCOPY, 0x00F00021, gives
  // 0xF0. The source operand is passed as 0 below because there is no source bitmap.
  uint32_t f = (rop >> 16) & 0xFF, mask = s->Mask();
  for (int yy = r.top; yy < r.bottom; ++yy)
    for (int xx = r.left; xx < r.right; ++xx) s->Put(xx, yy, ApplyRop3(f, p, 0, s->Get(xx, yy)) & mask);
  return TRUE;
}

}  // namespace corvane::platform::gdi
