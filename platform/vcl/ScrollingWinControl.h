// The framework's scrolling windowed control, over a Qt scroll area.
//
// This is the base of the visual components; it owns its widget, which
// needs a widget application (QApplication). The control's client area is
// the scroll area's viewport; child controls (see ExtCtrls.h) live there
// and are moved by the scroll bars, as the framework moves its children
// when it scrolls: a child placed at (0, 0) sits at minus the scroll
// positions afterwards.
//
// Each scroll bar has a content range, a position clamped to
// 0 ... range - client extent, a Visible flag and live tracking. A bar is
// shown only when it is Visible and its range exceeds the room the client
// area gives it (the room shrinks when the other bar is shown).
//
// Derived controls hear about their own window through virtual hooks that
// stand for the window messages: WMSize (client size changed), WMHScroll
// and WMVScroll (the user moved a bar).
#pragma once

#include "Classes.h"
#include "Controls.h"

#include <cstdint>
#include <QPointer>

#include <memory>

class QAbstractScrollArea;
class QScrollBar;
class QWidget;

namespace corvane::platform::vcl {

class TScrollingWinControl;

enum TScrollBarKind : uint8_t { sbHorizontal, sbVertical };

class TControlScrollBar {
 public:
  TScrollBarKind Kind() const { return FKind; }
  int32_t Range() const { return FRange; }
  void SetRange(int32_t Value);
  // 0 ... Range - client extent while the bar is shown, else 0.
  int32_t Position() const;
  void SetPosition(int32_t Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // Live scrolling while the thumb is dragged.
  bool Tracking() const;
  void SetTracking(bool Value);
  // True when the bar is on screen.
  bool IsScrollBarVisible() const;

 private:
  friend class TScrollingWinControl;
  TControlScrollBar(TScrollingWinControl& Control, TScrollBarKind Kind) : FControl(Control), FKind(Kind) {}
  QScrollBar* Bar() const;

  TScrollingWinControl& FControl;
  TScrollBarKind FKind;
  int32_t FRange = 0;
  bool FVisible = true;
};

class TScrollingWinControl : public TControl {
 public:
  explicit TScrollingWinControl(TComponent* AOwner);
  ~TScrollingWinControl() override;

  // The control's own visible window.
  QAbstractScrollArea* Widget() const { return widget_.get(); }
  QWidget* ControlWidget() const override;
  // The client area, parent of the child controls.
  QWidget* ClientWidget() const;
  // Puts the control into a parent widget (nullptr: a top-level window).
  // The control keeps owning its widget; a parent that is destroyed first
  // takes the widget with it, after which only the destructor may run.
  void SetParentWidget(QWidget* Parent);

  int32_t ClientWidth() const;
  int32_t ClientHeight() const;

  // Where the control sits in its parent widget: alClient fills it; alTop,
  // alBottom, alLeft and alRight span one side, keeping the control's
  // height or width; alNone and alCustom leave it where SetBounds put it.
  // (A host that puts the widget into a Qt layout keeps alNone.)
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  bool AutoScroll() const { return FAutoScroll; }
  void SetAutoScroll(bool Value) { FAutoScroll = Value; }
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value);

  TControlScrollBar& HorzScrollBar() { return FHorzScrollBar; }
  TControlScrollBar& VertScrollBar() { return FVertScrollBar; }
  const TControlScrollBar& HorzScrollBar() const { return FHorzScrollBar; }
  const TControlScrollBar& VertScrollBar() const { return FVertScrollBar; }

  // Schedules a repaint of the client area; Update paints what is pending
  // at once (UpdateWindow).
  void Invalidate();
  void Update();

 protected:
  // The client area changed size (the bars have been updated already).
  virtual void WMSize() {}
  // The user moved a bar (also every step while tracking the thumb).
  virtual void WMHScroll() {}
  virtual void WMVScroll() {}

 private:
  friend class TControlScrollBar;
  friend class ScrollAreaWidget;
  // Shows and hides the bars and sets their ranges from FRange and the room.
  void UpdateScrollBars();
  // Moves every child of the client area by the change of a position.
  void ScrollChildren(int32_t dx, int32_t dy);
  void ConnectBars();
  void ApplyAlign();

  std::unique_ptr<QAbstractScrollArea> widget_;
  // A parent widget deletes its children: then the control must not.
  QPointer<QAbstractScrollArea> widgetAlive_;
  TControlScrollBar FHorzScrollBar{*this, sbHorizontal};
  TControlScrollBar FVertScrollBar{*this, sbVertical};
  int32_t FHorzShown = 0;  // positions the children were moved to
  int32_t FVertShown = 0;
  bool FUpdatingBars = false;
  TAlign FAlign = alNone;
  bool FAutoScroll = true;
  std::string FHint;
};

}  // namespace corvane::platform::vcl
