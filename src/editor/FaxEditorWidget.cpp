#include "FaxEditorWidget.h"

#include <QAbstractScrollArea>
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

// The editor goes first; its widget is then no child of ours any more.
ZtFaxEditorWidget::~ZtFaxEditorWidget() { FEditor.reset(); }

}  // namespace corvane::editor
