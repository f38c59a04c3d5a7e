// ZtFaxEditorWidget: the editor control as a plain Qt widget that owns its
// ZtFaxEditor, with the control's published settings as Qt properties.
// This is what a form designer places (the Corvane widget-box group of
// Qt Designer) and what code generated from such a form creates; the host
// reaches the whole control through Editor().
#pragma once

#include "UnitZtFaxEditor.h"

#include <QWidget>

#include <memory>

namespace corvane::editor {

class ZtFaxEditorWidget : public QWidget {
  Q_OBJECT
  // The control's property names; the accessors follow Qt's naming, as
  // code generated from a form (uic) calls them.
  Q_PROPERTY(double Zoom READ zoom WRITE setZoom)
  Q_PROPERTY(MouseActionValue MouseAction READ mouseAction WRITE setMouseAction)
  Q_PROPERTY(uint EditNumberOfUndos READ editNumberOfUndos WRITE setEditNumberOfUndos)
  Q_PROPERTY(int CustomCursor READ customCursor WRITE setCustomCursor)
  Q_PROPERTY(bool CustomCursorEnabled READ customCursorEnabled WRITE setCustomCursorEnabled)
  Q_PROPERTY(QString Version READ version)

 public:
  // TMouseAction under the names a property editor shows.
  enum MouseActionValue { maDrag = editor::maDrag, maSelect = editor::maSelect, maNothing = editor::maNothing };
  Q_ENUM(MouseActionValue)

  explicit ZtFaxEditorWidget(QWidget* parent = nullptr);
  ~ZtFaxEditorWidget() override;

  ZtFaxEditor& Editor() { return *FEditor; }

  double zoom() const { return FEditor->Zoom(); }
  void setZoom(double Value) { FEditor->SetZoom(static_cast<float>(Value)); }
  MouseActionValue mouseAction() const { return static_cast<MouseActionValue>(FEditor->MouseAction()); }
  void setMouseAction(MouseActionValue Value) { FEditor->SetMouseAction(static_cast<TMouseAction>(Value)); }
  uint editNumberOfUndos() const { return FEditor->EditNumberOfUndos(); }
  void setEditNumberOfUndos(uint Value) { FEditor->SetNumberOfUndos(Value); }
  int customCursor() const { return FEditor->CustomCursor(); }
  void setCustomCursor(int Value) { FEditor->SetCustomCursor(static_cast<TCursor>(Value)); }
  bool customCursorEnabled() const { return FEditor->CustomCursorEnabled(); }
  void setCustomCursorEnabled(bool Value) { FEditor->SetCustomCursorEnabled(Value); }
  QString version() const { return QString::fromStdString(FEditor->Version()); }

 private:
  std::unique_ptr<ZtFaxEditor> FEditor;
};

}  // namespace corvane::editor
