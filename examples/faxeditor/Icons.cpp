#include "Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>
#include <map>

namespace faxeditor {

namespace {

// Every picture is drawn on a 24-unit square, whatever the pixel size.
using Drawing = std::function<void(QPainter&)>;

const QColor kInk(0x30, 0x30, 0x30);
const QColor kBlue(0x1E, 0x5A, 0xC8);
const QColor kGreen(0x2E, 0x9A, 0x3C);
const QColor kPaper(Qt::white);

QPen Pen(const QColor& c, double width = 1.6) { return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A sheet with its top-right corner folded, at (x, y), w x h.
void Sheet(QPainter& p, double x, double y, double w, double h) {
  const double f = std::min(w, h) * 0.3;
  QPainterPath s;
  s.moveTo(x, y);
  s.lineTo(x + w - f, y);
  s.lineTo(x + w, y + f);
  s.lineTo(x + w, y + h);
  s.lineTo(x, y + h);
  s.closeSubpath();
  p.setPen(Pen(kInk, 1.2));
  p.setBrush(kPaper);
  p.drawPath(s);
  p.drawPolyline(QPolygonF({QPointF(x + w - f, y), QPointF(x + w - f, y + f), QPointF(x + w, y + f)}));
}

void TextLines(QPainter& p, double x, double y, double w, int lines) {
  p.setPen(Pen(kInk, 1.2));
  for (int i = 0; i < lines; ++i) p.drawLine(QPointF(x, y + i * 3), QPointF(x + (i == lines - 1 ? w * 0.6 : w), y + i * 3));
}

// A diskette of side s at (x, y): label at the top, shutter below.
void Floppy(QPainter& p, double x, double y, double s) {
  p.setPen(Pen(QColor(0x14, 0x3C, 0x8C), 1.2));
  p.setBrush(kBlue);
  p.drawRoundedRect(QRectF(x, y, s, s), 2, 2);
  p.setBrush(kPaper);
  p.drawRect(QRectF(x + s / 6, y, s * 2 / 3, s * 0.38));
  p.setBrush(QColor(0xC8, 0xC8, 0xC8));
  p.drawRect(QRectF(x + s / 4, y + s * 0.6, s / 2, s * 0.4));
}

// A curved arrow from the right round to the left (mirrored for redo).
void TurnArrow(QPainter& p, bool mirrored) {
  p.save();
  if (mirrored) {
    p.translate(24, 0);
    p.scale(-1, 1);
  }
  QPainterPath arc;
  arc.moveTo(19, 18);
  arc.cubicTo(20, 9, 12, 6, 6, 11);
  p.setPen(Pen(kBlue, 2.6));
  p.setBrush(Qt::NoBrush);
  p.drawPath(arc);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawPolygon(QPolygonF({QPointF(2, 13.5), QPointF(9, 6), QPointF(10, 15)}));
  p.restore();
}

// A round arrow turning clockwise (mirrored: anticlockwise).
void RotateArrow(QPainter& p, bool mirrored) {
  p.save();
  if (mirrored) {
    p.translate(24, 0);
    p.scale(-1, 1);
  }
  p.setPen(Pen(kBlue, 2.6));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(4, 4, 16, 16), 120 * 16, 270 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  p.drawPolygon(QPolygonF({QPointF(5, 1), QPointF(13, 5), QPointF(6, 10)}));
  p.restore();
}

// A sheet with a double arrow across it (Upright: from top to bottom).
void FitArrow(QPainter& p, bool Upright) {
  Sheet(p, 5, 3, 14, 18);
  p.save();
  if (Upright) {
    p.translate(12, 12);
    p.rotate(90);
    p.translate(-12, -12);
  }
  p.setPen(Pen(kBlue, 2));
  p.drawLine(QPointF(2, 12), QPointF(22, 12));
  p.drawPolyline(QPolygonF({QPointF(5, 9), QPointF(2, 12), QPointF(5, 15)}));
  p.drawPolyline(QPolygonF({QPointF(19, 9), QPointF(22, 12), QPointF(19, 15)}));
  p.restore();
}

// A magnifier; Inside draws into its glass (centre 10, 10).
void Magnifier(QPainter& p, const Drawing& Inside) {
  p.setPen(Pen(kInk, 3.2));
  p.drawLine(QPointF(15, 15), QPointF(21, 21));
  p.setPen(Pen(kInk, 1.8));
  p.setBrush(QColor(0xE8, 0xF0, 0xFF));
  p.drawEllipse(QPointF(10, 10), 7, 7);
  p.setPen(Pen(kBlue, 2));
  Inside(p);
}

const std::map<QString, Drawing>& Drawings() {
  static const std::map<QString, Drawing> drawings = {
      {"document-new",
       [](QPainter& p) {
         Sheet(p, 4, 2, 15, 20);
         p.setPen(Pen(kGreen, 2.6));
         p.drawLine(QPointF(17, 14), QPointF(17, 22));
         p.drawLine(QPointF(13, 18), QPointF(21, 18));
       }},
      {"document-open",
       [](QPainter& p) {
         p.setPen(Pen(QColor(0x8A, 0x5A, 0x14), 1.2));
         p.setBrush(QColor(0xE8, 0xB4, 0x4A));
         p.drawPolygon(QPolygonF({QPointF(2, 5), QPointF(9, 5), QPointF(11, 7), QPointF(21, 7), QPointF(21, 20),
                                  QPointF(2, 20)}));
         p.setBrush(QColor(0xF6, 0xD3, 0x7C));
         p.drawPolygon(QPolygonF({QPointF(5, 11), QPointF(23, 11), QPointF(20, 20), QPointF(2, 20)}));
       }},
      {"document-save", [](QPainter& p) { Floppy(p, 3, 3, 18); }},
      {"document-save-as",
       [](QPainter& p) {
         Floppy(p, 2, 3, 16);
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(0xE0, 0x8A, 0x1E));
         p.drawPolygon(QPolygonF({QPointF(20, 9), QPointF(23, 12), QPointF(14, 21), QPointF(11, 18)}));
         p.setBrush(kInk);
         p.drawPolygon(QPolygonF({QPointF(11, 18), QPointF(14, 21), QPointF(10, 22)}));
       }},
      {"document-print",
       [](QPainter& p) {
         Sheet(p, 7, 2, 10, 9);
         p.setPen(Pen(kInk, 1.2));
         p.setBrush(QColor(0x9A, 0x9A, 0x9A));
         p.drawRoundedRect(QRectF(2, 10, 20, 9), 2, 2);
         p.setBrush(kPaper);
         p.drawRect(QRectF(6, 16, 12, 6));
         p.setPen(Qt::NoPen);
         p.setBrush(kGreen);
         p.drawEllipse(QPointF(18.5, 13), 1.2, 1.2);
       }},
      {"edit-undo", [](QPainter& p) { TurnArrow(p, false); }},
      {"edit-redo", [](QPainter& p) { TurnArrow(p, true); }},
      {"edit-cut",
       [](QPainter& p) {
         p.setPen(Pen(QColor(0x70, 0x70, 0x70), 1.8));
         p.drawLine(QPointF(6, 2), QPointF(15, 15));
         p.drawLine(QPointF(18, 2), QPointF(9, 15));
         p.setPen(Pen(QColor(0xC0, 0x20, 0x20), 2));
         p.setBrush(Qt::NoBrush);
         p.drawEllipse(QPointF(7, 18), 3.5, 3.5);
         p.drawEllipse(QPointF(17, 18), 3.5, 3.5);
       }},
      {"edit-copy",
       [](QPainter& p) {
         Sheet(p, 3, 2, 12, 15);
         TextLines(p, 5, 7, 7, 3);
         Sheet(p, 9, 7, 12, 15);
         TextLines(p, 11, 12, 7, 3);
       }},
      {"edit-paste",
       [](QPainter& p) {
         p.setPen(Pen(QColor(0x6A, 0x44, 0x10), 1.2));
         p.setBrush(QColor(0xC8, 0x8A, 0x3A));
         p.drawRoundedRect(QRectF(3, 3, 16, 19), 2, 2);
         p.setBrush(QColor(0xB0, 0xB0, 0xB0));
         p.drawRect(QRectF(7, 1.5, 8, 4));
         Sheet(p, 9, 8, 12, 14);
         TextLines(p, 11, 13, 7, 3);
       }},
      {"zoom-in",
       [](QPainter& p) {
         Magnifier(p, [](QPainter& q) {
           q.drawLine(QPointF(6.5, 10), QPointF(13.5, 10));
           q.drawLine(QPointF(10, 6.5), QPointF(10, 13.5));
         });
       }},
      {"zoom-out", [](QPainter& p) { Magnifier(p, [](QPainter& q) { q.drawLine(QPointF(6.5, 10), QPointF(13.5, 10)); }); }},
      {"zoom-original",
       [](QPainter& p) {
         Magnifier(p, [](QPainter& q) {
           q.drawLine(QPointF(10.5, 6), QPointF(10.5, 14));
           q.drawLine(QPointF(8.5, 7.5), QPointF(10.5, 6));
         });
       }},
      {"zoom-fit-best",
       [](QPainter& p) {
         Sheet(p, 6, 4, 12, 16);
         p.setPen(Pen(kBlue, 2));
         for (const auto& [x, y, dx, dy] : {std::tuple{2, 2, 1, 1}, {22, 2, -1, 1}, {2, 22, 1, -1}, {22, 22, -1, -1}}) {
           p.drawLine(QPointF(x, y), QPointF(x + 4 * dx, y));
           p.drawLine(QPointF(x, y), QPointF(x, y + 4 * dy));
         }
       }},
      {"zoom-fit-width", [](QPainter& p) { FitArrow(p, false); }},
      {"zoom-fit-height", [](QPainter& p) { FitArrow(p, true); }},
      {"object-rotate-right", [](QPainter& p) { RotateArrow(p, true); }},
      {"object-rotate-left", [](QPainter& p) { RotateArrow(p, false); }},
      {"transform-move",
       [](QPainter& p) {
         p.setPen(Pen(kInk, 2));
         p.drawLine(QPointF(12, 2), QPointF(12, 22));
         p.drawLine(QPointF(2, 12), QPointF(22, 12));
         p.setPen(Qt::NoPen);
         p.setBrush(kInk);
         p.drawPolygon(QPolygonF({QPointF(12, 0.5), QPointF(15.5, 5), QPointF(8.5, 5)}));
         p.drawPolygon(QPolygonF({QPointF(12, 23.5), QPointF(15.5, 19), QPointF(8.5, 19)}));
         p.drawPolygon(QPolygonF({QPointF(0.5, 12), QPointF(5, 8.5), QPointF(5, 15.5)}));
         p.drawPolygon(QPolygonF({QPointF(23.5, 12), QPointF(19, 8.5), QPointF(19, 15.5)}));
       }},
      {"edit-select",
       [](QPainter& p) {
         QPen dots(kBlue, 1.6, Qt::DotLine);
         p.setPen(dots);
         p.setBrush(Qt::NoBrush);
         p.drawRect(QRectF(3, 3, 18, 15));
         p.setPen(Pen(kInk, 1));
         p.setBrush(kPaper);
         p.drawPolygon(QPolygonF({QPointF(13, 11), QPointF(21, 18), QPointF(17.5, 18.5), QPointF(19.5, 23),
                                  QPointF(17.5, 23.5), QPointF(15.5, 19.5), QPointF(13, 22)}));
       }},
      {"draw-line",
       [](QPainter& p) {
         p.setPen(Pen(kInk, 2.2));
         p.drawLine(QPointF(3, 21), QPointF(21, 3));
       }},
      {"draw-rectangle",
       [](QPainter& p) {
         p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
         p.setBrush(Qt::NoBrush);
         p.drawRect(QRectF(3, 5, 18, 14));
       }},
      {"draw-text",
       [](QPainter& p) {
         QFont font("Liberation Serif");
         font.setPixelSize(22);
         font.setBold(true);
         p.setFont(font);
         p.setPen(kInk);
         p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, "A");
       }},
      {"help-about",
       [](QPainter& p) {
         p.setPen(Qt::NoPen);
         p.setBrush(kBlue);
         p.drawEllipse(QPointF(12, 12), 10, 10);
         p.setBrush(Qt::white);
         p.drawEllipse(QPointF(12, 7), 1.7, 1.7);
         p.drawRoundedRect(QRectF(10.5, 10, 3, 9), 1, 1);
       }},
  };
  return drawings;
}

QPixmap Draw(const Drawing& drawing, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  drawing(p);
  return pixmap;
}

}  // namespace

QIcon BuiltInIcon(const QString& Name) {
  const auto found = Drawings().find(Name);
  if (found == Drawings().end()) return {};
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48}) icon.addPixmap(Draw(found->second, size));
  return icon;
}

QIcon ThemeIcon(const QString& Name) {
  if (QIcon::hasThemeIcon(Name)) return QIcon::fromTheme(Name);
  return BuiltInIcon(Name);
}

}  // namespace faxeditor
