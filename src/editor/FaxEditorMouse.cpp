// Mouse actions of the editor: the handlers, the image control's events in
// picture coordinates, and the cursors.
#include "UnitZtFaxEditor.h"

#include <corvane/platform/vcl/Screen.h>

#include <cmath>

namespace corvane::editor {

namespace vcl = platform::vcl;

void TMouseHandler::MouseDown(TMouseButton, TShiftState, int32_t, int32_t) { MouseIsDown = true; }

void TMouseHandler::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) { MouseIsDown = false; }

void TMouseHandler::MouseMove(TShiftState, int32_t, int32_t) {}

TDragMouseHandler::TDragMouseHandler(ZtFaxEditor& AEditor) : TMouseHandler(AEditor) {
  Editor.Image().SetCursor(Editor.CustomCursorEnabled() ? Editor.CustomCursor() : crHandOpened);
}

void TDragMouseHandler::MouseDown(TMouseButton, TShiftState, int32_t X, int32_t Y) {
  MouseIsDown = true;
  FPressX = X;
  FPressY = Y;
  FSavedCursor = vcl::Screen.Cursor();
  FCursorChanged = true;
  if (Editor.HorzScrollBar().IsScrollBarVisible() || Editor.VertScrollBar().IsScrollBarVisible())
    vcl::Screen.SetCursor(Editor.CustomCursorEnabled() ? Editor.CustomCursor() : crHandClosed);
}

void TDragMouseHandler::MouseMove(TShiftState, int32_t X, int32_t Y) {
  if (!MouseIsDown) return;
  auto& h = Editor.HorzScrollBar();
  auto& v = Editor.VertScrollBar();
  h.SetPosition(h.Position() + FPressX - X);
  v.SetPosition(v.Position() + FPressY - Y);
  Editor.Update();
}

void TDragMouseHandler::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) {
  if (!MouseIsDown) return;
  if (FCursorChanged) vcl::Screen.SetCursor(FSavedCursor);
  FCursorChanged = false;
  MouseIsDown = false;
}

void ZtFaxEditor::SetMouseHandler(TMouseHandler* Handler) {
  TMouseHandler* old = FMouseHandler;
  FMouseHandler = Handler;
  delete old;
}

void ZtFaxEditor::SetMouseAction(TMouseAction Value) {
  if (Value == FMouseAction) return;
  FMouseAction = Value;
  if (cfGetDM()) return;
  switch (Value) {
    case maDrag: SetMouseHandler(new TDragMouseHandler(*this)); break;
    case maSelect: SetMouseHandler(new TRubberbandMouseHandler(*this)); break;
    case maNothing:
      SetMouseHandler(nullptr);
      FImage->SetCursor(FCustomCursorEnabled ? FCustomCursor : vcl::crDefault);
      break;
  }
}

void ZtFaxEditor::cfSetCustomCursorEnabled(bool Value) {
  if (Value == FCustomCursorEnabled) return;
  FCustomCursorEnabled = Value;
  if (cfGetDM()) return;
  if (Value)
    FImage->SetCursor(FCustomCursor);
  else
    FImage->SetCursor(FMouseAction == maDrag ? crHandOpened : vcl::crDefault);
}

int32_t ZtFaxEditor::cfToPicture(int32_t Display, int32_t PictureSize, int32_t ImageSize) const {
  if (ImageSize < 2) return 0;
  return static_cast<int32_t>(std::trunc((PictureSize - 1) * (static_cast<double>(Display) / (ImageSize - 1))));
}

namespace {

int32_t ClampTo(int32_t Value, int32_t Size) {
  if (Value < 0) return 0;
  if (Value >= Size) return Size - 1;
  return Value;
}

}  // namespace

void ZtFaxEditor::cfPicturePoint(int32_t X, int32_t Y, int32_t& PX, int32_t& PY) const {
  PX = X;
  PY = Y;
  if (FZoom != 100.0f) {
    PX = cfToPicture(X, FGraphic->Width(), FImage->Width());
    PY = cfToPicture(Y, FGraphic->Height(), FImage->Height());
  }
  // Never outside the page, also while the mouse is captured beyond it.
  PX = ClampTo(PX, FGraphic->Width());
  PY = ClampTo(PY, FGraphic->Height());
}

void ZtFaxEditor::ImageMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (cfDestroying()) return;
  if (FMouseHandler) FMouseHandler->MouseDown(Button, Shift, X, Y);
  if (!OnImageMouseDown || cfDestroying()) return;
  int32_t px, py;
  cfPicturePoint(X, Y, px, py);
  OnImageMouseDown(Sender, Button, Shift, px, py);
}

void ZtFaxEditor::ImageMouseMove(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y) {
  if (cfDestroying()) return;
  if (FMouseHandler) FMouseHandler->MouseMove(Shift, X, Y);
  if (!OnImageMouseMove || cfDestroying()) return;
  int32_t px, py;
  cfPicturePoint(X, Y, px, py);
  OnImageMouseMove(Sender, Shift, px, py);
}

void ZtFaxEditor::ImageMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (cfDestroying()) return;
  if (FMouseHandler) FMouseHandler->MouseUp(Button, Shift, X, Y);
  if (!OnImageMouseUp || cfDestroying()) return;
  int32_t px, py;
  cfPicturePoint(X, Y, px, py);
  OnImageMouseUp(Sender, Button, Shift, px, py);
}

}  // namespace corvane::editor
