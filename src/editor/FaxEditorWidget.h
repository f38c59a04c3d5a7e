// ZtFaxEditorWidget: the editor control as a plain Qt widget that owns its
// ZtFaxEditor, with the control's published settings as Qt properties.
// This is what a form designer places (the Corvane widget-box group of
// Qt Designer) and what code generated from such a form creates; the host
// reaches the whole control through Editor().
//
// The control's events are also Qt signals, for the signal and slot editor
// of a form: a host that sets one of the editor's On* events itself takes
// that event over, and its signal then stays silent.
#pragma once

#include "UnitZtFaxEditor.h"

#include <QColor>
#include <QFont>
#include <QIcon>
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
  Q_PROPERTY(bool SmoothView READ smoothView WRITE setSmoothView)
  Q_PROPERTY(int CustomCursor READ customCursor WRITE setCustomCursor)
  Q_PROPERTY(bool CustomCursorEnabled READ customCursorEnabled WRITE setCustomCursorEnabled)
  Q_PROPERTY(QString Version READ version)
  // The Text property's settings, stored with the form like the others.
  Q_PROPERTY(QFont TextFont READ textFont WRITE setTextFont)
  Q_PROPERTY(QColor TextColor READ textColor WRITE setTextColor)
  Q_PROPERTY(AlignmentHorzValue TextAlignmentHorz READ textAlignmentHorz WRITE setTextAlignmentHorz)
  Q_PROPERTY(AlignmentVertValue TextAlignmentVert READ textAlignmentVert WRITE setTextAlignmentVert)
  // Read-only, shown but not stored.
  Q_PROPERTY(bool PictureChanged READ pictureChanged STORED false)
  Q_PROPERTY(uint PictureWidth READ pictureWidth STORED false)
  Q_PROPERTY(uint PictureHeight READ pictureHeight STORED false)

 public:
  // TMouseAction under the names a property editor shows.
  enum MouseActionValue { maDrag = editor::maDrag, maSelect = editor::maSelect, maNothing = editor::maNothing };
  Q_ENUM(MouseActionValue)
  enum AlignmentHorzValue {
    ahLeftJustify = editor::ahLeftJustify,
    ahCenter = editor::ahCenter,
    ahRightJustify = editor::ahRightJustify
  };
  Q_ENUM(AlignmentHorzValue)
  enum ChangeTypeValue {
    ctClipboard = editor::ctClipboard,
    ctSelection = editor::ctSelection,
    ctUndoRedo = editor::ctUndoRedo
  };
  Q_ENUM(ChangeTypeValue)
  enum AlignmentVertValue { avTop = editor::avTop, avCenter = editor::avCenter, avBottom = editor::avBottom };
  Q_ENUM(AlignmentVertValue)

  explicit ZtFaxEditorWidget(QWidget* parent = nullptr);
  ~ZtFaxEditorWidget() override;

  ZtFaxEditor& Editor() { return *FEditor; }
  // The control's picture for palettes and windows: a fax page with a pen.
  static QIcon Icon();

  double zoom() const { return FEditor->Zoom(); }
  void setZoom(double Value) { FEditor->SetZoom(static_cast<float>(Value)); }
  MouseActionValue mouseAction() const { return static_cast<MouseActionValue>(FEditor->MouseAction()); }
  void setMouseAction(MouseActionValue Value) { FEditor->SetMouseAction(static_cast<TMouseAction>(Value)); }
  bool smoothView() const { return FEditor->SmoothView(); }
  void setSmoothView(bool Value) { FEditor->SetSmoothView(Value); }
  uint editNumberOfUndos() const { return FEditor->EditNumberOfUndos(); }
  void setEditNumberOfUndos(uint Value) { FEditor->SetNumberOfUndos(Value); }
  int customCursor() const { return FEditor->CustomCursor(); }
  void setCustomCursor(int Value) { FEditor->SetCustomCursor(static_cast<TCursor>(Value)); }
  bool customCursorEnabled() const { return FEditor->CustomCursorEnabled(); }
  void setCustomCursorEnabled(bool Value) { FEditor->SetCustomCursorEnabled(Value); }
  QString version() const { return QString::fromStdString(FEditor->Version()); }
  // Family, point size and style of the text font.
  QFont textFont() const;
  void setTextFont(const QFont& Value);
  QColor textColor() const;
  void setTextColor(const QColor& Value);
  AlignmentHorzValue textAlignmentHorz() const {
    return static_cast<AlignmentHorzValue>(FEditor->Text().AlignmentHorz());
  }
  void setTextAlignmentHorz(AlignmentHorzValue Value) {
    FEditor->Text().SetAlignmentHorz(static_cast<TAlignmentHorz>(Value));
  }
  AlignmentVertValue textAlignmentVert() const {
    return static_cast<AlignmentVertValue>(FEditor->Text().AlignmentVert());
  }
  void setTextAlignmentVert(AlignmentVertValue Value) {
    FEditor->Text().SetAlignmentVert(static_cast<TAlignmentVert>(Value));
  }
  bool pictureChanged() const { return FEditor->PictureChanged(); }
  uint pictureWidth() const { return FEditor->PictureWidth(); }
  uint pictureHeight() const { return FEditor->PictureHeight(); }

 signals:
  // OnZoomChange, OnEditChange, OnSelectionChange (page pixels), and the
  // OnImageMouse* events (picture coordinates; button 0 left, 1 right,
  // 2 middle).
  void zoomChanged(double Zoom);
  void editChanged(corvane::editor::ZtFaxEditorWidget::ChangeTypeValue ChangeType);
  void selectionChanged(uint X1, uint Y1, uint X2, uint Y2);
  void imageMouseMoved(int X, int Y);
  void imageMousePressed(int Button, int X, int Y);
  void imageMouseReleased(int Button, int X, int Y);

 private:
  std::unique_ptr<ZtFaxEditor> FEditor;
};

}  // namespace corvane::editor
