// What a mouse action on the editor's picture does: the base of the mouse
// handlers and the drag handler that scrolls the page with the mouse.
//
// The editor passes every press, move and release on its image control to
// its current handler with positions on that control (display pixels).
#pragma once

#include <corvane/platform/vcl/Classes.h>
#include <corvane/platform/vcl/Controls.h>

#include <cstdint>

namespace corvane::editor {

class ZtFaxEditor;

using platform::vcl::TCursor;
using platform::vcl::TMouseButton;
using platform::vcl::TShiftState;

// Numbers of the two hand cursors in the application's cursor table.
inline constexpr TCursor crHandOpened = 100;
inline constexpr TCursor crHandClosed = 101;

class TMouseHandler : public platform::vcl::TObject {
 public:
  explicit TMouseHandler(ZtFaxEditor& AEditor) : Editor(AEditor) {}
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  virtual void MouseMove(TShiftState Shift, int32_t X, int32_t Y);

  ZtFaxEditor& Editor;
  bool MouseIsDown = false;
};

// Dragging scrolls: the point grabbed at the press stays under the pointer.
class TDragMouseHandler : public TMouseHandler {
 public:
  explicit TDragMouseHandler(ZtFaxEditor& AEditor);
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;

 private:
  int32_t FPressX = 0;
  int32_t FPressY = 0;
  TCursor FSavedCursor = 0;
  bool FCursorChanged = false;
};

}  // namespace corvane::editor
