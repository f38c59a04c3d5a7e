// Fonts and text: LOGFONT to a Liberation QFont, extents, and glyphs
// rasterised by Qt and then written pixel by pixel into the surface.
#include "GdiPrivate.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace corvane::platform::gdi {

using namespace detail;

const char* SubstituteFaceName(const char* faceName) {
  static constexpr const char* serif[] = {"Times New Roman", "Times", "Serif", "Roman", "Georgia", "MS Serif"};
  static constexpr const char* mono[] = {"Courier New", "Courier", "Lucida Console", "Consolas", "Fixedsys",
                                          "Terminal", "Monospace"};
  if (!faceName) return "Liberation Sans";
  if (strncasecmp(faceName, "Liberation", 10) == 0) return faceName;
  for (const char* n : serif)
    if (strcasecmp(faceName, n) == 0) return "Liberation Serif";
  for (const char* n : mono)
    if (strcasecmp(faceName, n) == 0) return "Liberation Mono";
  return "Liberation Sans";
}

HFONT CreateFontIndirect(const LOGFONT* font) {
  if (!font) {
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto f = std::make_unique<FontObject>();
  f->font = *font;
  f->font.lfFaceName[LF_FACESIZE - 1] = 0;
  return Register(std::move(f));
}

namespace detail {

const QFont& QFontOf(FontObject* f) {
  if (f->built) return f->qfont;
  const LOGFONT& font = f->font;
  QFont q(QString::fromUtf8(SubstituteFaceName(font.lfFaceName)));
  q.setKerning(false);  // GDI text output does not kern
  q.setHintingPreference(QFont::PreferFullHinting);
  q.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferQuality));
  LONG h = font.lfHeight;
  if (h == 0) h = -12;
  if (h < 0) {
    q.setPixelSize(static_cast<int>(-h));  // character (em) height
  } else {
    // A positive height is the cell height: ascent plus descent.
    q.setPixelSize(static_cast<int>(h));
    QFontMetricsF m(q);
    double cell = m.ascent() + m.descent();
    if (cell > 0) q.setPixelSize(std::max(1, static_cast<int>(std::lround(h * h / cell))));
  }
  if (font.lfWeight > 0) q.setWeight(static_cast<QFont::Weight>(std::clamp<int>(font.lfWeight, 100, 900)));
  q.setItalic(font.lfItalic != 0);
  q.setUnderline(font.lfUnderline != 0);
  q.setStrikeOut(font.lfStrikeOut != 0);
  f->qfont = q;
  f->built = true;
  return f->qfont;
}

}  // namespace detail

namespace {

QFont FontFor(DCObject* d, bool bitonal) {
  auto* f = LookupAs<FontObject>(d->state.font, OBJ_FONT);
  QFont q = f ? QFontOf(f) : QFont("Liberation Sans");
  bool noAa = bitonal || (f && f->font.lfQuality == NONANTIALIASED_QUALITY);
  q.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | (noAa ? QFont::NoAntialias : QFont::PreferAntialias)));
  return q;
}

QString TextOf(const char* text, int length) {
  if (!text || length <= 0) return QString();
  return QString::fromUtf8(text, length);
}

// Top-left corner of the text cell for the DC's alignment.
QPoint CellOrigin(DCObject* d, int x, int y, int width, const QFontMetrics& m) {
  UINT a = d->state.textAlign;
  if ((a & TA_CENTER) == TA_CENTER)
    x -= width / 2;
  else if (a & TA_RIGHT)
    x -= width;
  if ((a & TA_BASELINE) == TA_BASELINE)
    y -= m.ascent();
  else if (a & TA_BOTTOM)
    y -= m.ascent() + m.descent();
  return QPoint(x, y);
}

RECT Intersect(RECT a, RECT b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

void DrawTextOnSurface(DCObject* d, const Surface& s, int x, int y, UINT options, const RECT* rect,
                       const QString& text) {
  bool bitonal = s.bpp == 1;
  QFont font = FontFor(d, bitonal);
  QFontMetrics m(font);
  int width = m.horizontalAdvance(text), height = m.ascent() + m.descent();
  QPoint origin = CellOrigin(d, x, y, width, m);
  RECT bounds = DrawBounds(d, s);
  if (rect && (options & ETO_OPAQUE))
    FillRectValue(s, Intersect(*rect, bounds), s.ValueOf(d->state.bkColor), R2_COPYPEN);
  RECT clip = rect && (options & ETO_CLIPPED) ? Intersect(*rect, bounds) : bounds;
  RECT cell{origin.x(), origin.y(), origin.x() + width, origin.y() + height};
  if (d->state.bkMode == OPAQUE) FillRectValue(s, Intersect(cell, clip), s.ValueOf(d->state.bkColor), R2_COPYPEN);
  if (text.isEmpty()) return;
  // Glyphs may reach out of the cell (italics, overhangs): render with a margin.
  QRect ink = m.boundingRect(text);
  int left = std::min(0, ink.left()) - 2;
  int right = std::max(width, ink.right() + 1) + 2;
  int top = std::min(0, ink.top() + m.ascent()) - 2;
  int bottom = std::max(height, ink.bottom() + m.ascent() + 1) + 2;
  QImage coverage(right - left, bottom - top, QImage::Format_ARGB32_Premultiplied);
  coverage.fill(Qt::transparent);
  {
    QPainter p(&coverage);
    p.setFont(font);
    p.setPen(Qt::white);
    p.setRenderHint(QPainter::TextAntialiasing, !bitonal);
    p.drawText(-left, -top + m.ascent(), text);
  }
  COLORREF tc = d->state.textColor;
  uint32_t textValue = s.ValueOf(tc);
  for (int iy = 0; iy < coverage.height(); ++iy) {
    int py = origin.y() + top + iy;
    if (py < clip.top || py >= clip.bottom) continue;
    auto* line = reinterpret_cast<const QRgb*>(coverage.constScanLine(iy));
    for (int ix = 0; ix < coverage.width(); ++ix) {
      int a = qAlpha(line[ix]);
      int px = origin.x() + left + ix;
      if (a == 0 || px < clip.left || px >= clip.right) continue;
      if (bitonal || a == 255) {
        if (a >= 128) s.Put(px, py, textValue);
        continue;
      }
      COLORREF under = s.ColorOf(s.Get(px, py));
      auto mix = [a](int fg, int bg) { return static_cast<BYTE>((fg * a + bg * (255 - a) + 127) / 255); };
      s.Put(px, py, s.ValueOf(RGB(mix(GetRValue(tc), GetRValue(under)), mix(GetGValue(tc), GetGValue(under)),
                                   mix(GetBValue(tc), GetBValue(under)))));
    }
  }
}

void DrawTextOnPainter(DCObject* d, int x, int y, UINT options, const RECT* rect, const QString& text) {
  QPainter* p = d->painter;
  QFont font = FontFor(d, false);
  QFontMetrics m(font, p->device());
  int width = m.horizontalAdvance(text), height = m.ascent() + m.descent();
  QPoint origin = CellOrigin(d, x, y, width, m);
  QColor bk(GetRValue(d->state.bkColor), GetGValue(d->state.bkColor), GetBValue(d->state.bkColor));
  p->save();
  if (rect && (options & ETO_OPAQUE)) p->fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top), bk);
  if (rect && (options & ETO_CLIPPED)) p->setClipRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
  if (d->state.bkMode == OPAQUE) p->fillRect(QRect(origin.x(), origin.y(), width, height), bk);
  p->setFont(font);
  p->setPen(QColor(GetRValue(d->state.textColor), GetGValue(d->state.textColor), GetBValue(d->state.textColor)));
  p->drawText(origin.x(), origin.y() + m.ascent(), text);
  p->restore();
}

}  // namespace

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length, const int*) {
  DCObject* d = LookupDC(dc);
  if (!d) return FALSE;
  QString s = TextOf(text, static_cast<int>(length));
  if (d->painter) {
    DrawTextOnPainter(d, x, y, options, rect, s);
    return TRUE;
  }
  if (const Surface* surface = TargetOf(d)) DrawTextOnSurface(d, *surface, x, y, options, rect, s);
  return TRUE;
}

BOOL TextOut(HDC dc, int x, int y, const char* text, int length) {
  return ExtTextOut(dc, x, y, 0, nullptr, text, static_cast<UINT>(std::max(length, 0)), nullptr);
}

BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size) {
  DCObject* d = LookupDC(dc);
  if (!d || !size) return FALSE;
  const Surface* s = TargetOf(d);
  QFont font = FontFor(d, s && s->bpp == 1);
  QFontMetrics m = d->painter ? QFontMetrics(font, d->painter->device()) : QFontMetrics(font);
  size->cx = m.horizontalAdvance(TextOf(text, length));
  size->cy = m.ascent() + m.descent();
  return TRUE;
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
  DCObject* d = LookupDC(dc);
  if (!d || !metrics) return FALSE;
  auto* f = LookupAs<FontObject>(d->state.font, OBJ_FONT);
  QFont font = FontFor(d, false);
  QFontMetrics m = d->painter ? QFontMetrics(font, d->painter->device()) : QFontMetrics(font);
  metrics->tmAscent = m.ascent();
  metrics->tmDescent = m.descent();
  metrics->tmHeight = m.ascent() + m.descent();
  metrics->tmInternalLeading = std::max(0, metrics->tmHeight - font.pixelSize());
  metrics->tmExternalLeading = m.leading();
  metrics->tmAveCharWidth = m.averageCharWidth();
  metrics->tmMaxCharWidth = m.maxWidth();
  metrics->tmWeight = f && f->font.lfWeight ? f->font.lfWeight : FW_NORMAL;
  return TRUE;
}

}  // namespace corvane::platform::gdi
