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
}

// The editor goes first; its widget is then no child of ours any more.
ZtFaxEditorWidget::~ZtFaxEditorWidget() { FEditor.reset(); }

}  // namespace corvane::editor
