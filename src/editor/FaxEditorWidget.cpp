#include "FaxEditorWidget.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

namespace corvane::editor {

ZtFaxEditorWidget::ZtFaxEditorWidget(QWidget* parent) : QWidget(parent), FEditor(std::make_unique<ZtFaxEditor>(nullptr)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FEditor->SetParentWidget(this);
  layout->addWidget(FEditor->Widget());
  resize(400, 100);
  FEditor->OnZoomChange = [this](TObject*, float Zoom) { emit zoomChanged(Zoom); };
  FEditor->OnEditChange = [this](TObject*, TChangeType ChangeType) {
    emit editChanged(static_cast<ChangeTypeValue>(ChangeType));
  };
  FEditor->OnSelectionChange = [this](TObject*, uint32_t X1, uint32_t Y1, uint32_t X2, uint32_t Y2) {
    emit selectionChanged(X1, Y1, X2, Y2);
  };
  FEditor->OnImageMouseMove = [this](TObject*, TShiftState, int32_t X, int32_t Y) { emit imageMouseMoved(X, Y); };
  FEditor->OnImageMouseDown = [this](TObject*, TMouseButton Button, TShiftState, int32_t X, int32_t Y) {
    emit imageMousePressed(Button, X, Y);
  };
  FEditor->OnImageMouseUp = [this](TObject*, TMouseButton Button, TShiftState, int32_t X, int32_t Y) {
    emit imageMouseReleased(Button, X, Y);
  };
}

QFont ZtFaxEditorWidget::textFont() const {
  platform::vcl::TFont& f = FEditor->Text().Font();
  QFont font(QString::fromStdString(f.Name()));
  if (f.Size() > 0) font.setPointSize(f.Size());
  const auto style = f.Style();
  font.setBold(style.Contains(platform::vcl::fsBold));
  font.setItalic(style.Contains(platform::vcl::fsItalic));
  font.setUnderline(style.Contains(platform::vcl::fsUnderline));
  font.setStrikeOut(style.Contains(platform::vcl::fsStrikeOut));
  return font;
}

void ZtFaxEditorWidget::setTextFont(const QFont& Value) {
  platform::vcl::TFont& f = FEditor->Text().Font();
  if (!Value.family().isEmpty()) f.SetName(Value.family().toStdString());
  if (Value.pointSize() > 0) f.SetSize(Value.pointSize());
  platform::vcl::TFontStyles style;
  if (Value.bold()) style.Include(platform::vcl::fsBold);
  if (Value.italic()) style.Include(platform::vcl::fsItalic);
  if (Value.underline()) style.Include(platform::vcl::fsUnderline);
  if (Value.strikeOut()) style.Include(platform::vcl::fsStrikeOut);
  f.SetStyle(style);
}

// TColor is 0x00BBGGRR.
QColor ZtFaxEditorWidget::textColor() const {
  const TColor c = FEditor->Text().Font().Color();
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

void ZtFaxEditorWidget::setTextColor(const QColor& Value) {
  FEditor->Text().Font().SetColor(static_cast<TColor>(Value.red() | (Value.green() << 8) | (Value.blue() << 16)));
}

namespace {

// The icon drawn on a 64-unit grid at any size.
QPixmap IconPixmap(int Size) {
  QPixmap pixmap(Size, Size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(Size / 64.0, Size / 64.0);
  // The page with its top-right corner folded.
  QPainterPath page;
  page.moveTo(10, 4);
  page.lineTo(40, 4);
  page.lineTo(54, 18);
  page.lineTo(54, 60);
  page.lineTo(10, 60);
  page.closeSubpath();
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2.5));
  p.setBrush(Qt::white);
  p.drawPath(page);
  p.setBrush(QColor(0xD0, 0xD0, 0xD0));
  p.drawPolygon(QPolygonF({QPointF(40, 4), QPointF(40, 18), QPointF(54, 18)}));
  // Lines of text, the way a fax shows them.
  p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap));
  for (int i = 0; i < 5; ++i) p.drawLine(QLineF(17, 24 + i * 7, i == 4 ? 32 : 46, 24 + i * 7));
  // A blue pen across the page's lower right.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1E, 0x5A, 0xC8));
  p.drawPolygon(QPolygonF({QPointF(58, 34), QPointF(63, 39), QPointF(38, 64), QPointF(33, 59)}));
  p.setBrush(QColor(0x20, 0x20, 0x20));
  p.drawPolygon(QPolygonF({QPointF(33, 59), QPointF(38, 64), QPointF(30, 66)}));
  return pixmap;
}

}  // namespace

QIcon ZtFaxEditorWidget::Icon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(IconPixmap(size));
  return icon;
}

// The editor goes first; its widget is then no child of ours any more.
ZtFaxEditorWidget::~ZtFaxEditorWidget() { FEditor.reset(); }

}  // namespace corvane::editor
