// ZtFaxEditor: a scrolling, zooming control that shows one fax page or
// picture (a TZtGraphic) and turns mouse actions on it into scrolling by
// dragging, a rubber-band selection, or nothing.
//
// How it works: the page (Graphic) is never painted directly. For each zoom
// or page change the control makes a displayed copy of the zoomed size
// (scaled with COLORONCOLOR, or HALFTONE for larger true-colour pictures; a
// bitonal page stays 1-bit), puts it into an inner image control and sets
// the scroll ranges to its size, so painting and scrolling only copy pixels.
// Zoomed out with SmoothView on, the screen shows a grey-level copy made by
// HALFTONE averaging instead, so thin lines and small text do not break
// into dots; neither the page nor the displayed copy changes for it. The
// image lies centred on a grey desk, with a thin border and a shadow, when
// it is smaller than the window.
// Mouse events of the image control go to the current mouse handler (drag
// or selection) and, converted to picture coordinates, to the host's
// OnImageMouse* events. The selection band is an overlay painted after the
// page (UnitZtSelection.h).
#pragma once

#include "MouseHandler.h"
#include "UnitZtSelection.h"

#include <corvane/graphics/unitZtPrint.h>

#include <corvane/common/UnitZtCommon.h>
#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/platform/vcl/ExtCtrls.h>
#include <corvane/platform/vcl/Graphics.h>

#include <cstdint>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QPainter;
class QRect;

namespace corvane::editor {

using graphics::TZtGraphic;
using platform::vcl::TObject;

enum TMouseAction : uint8_t { maDrag, maSelect, maNothing };
enum TFitMode : uint8_t { fmFitWidth, fmFitHeight, fmFitToPage };
// What OnEditChange reports: the clipboard content, the selection
// rectangle, or the undo history changed.
enum TChangeType : uint8_t { ctClipboard, ctSelection, ctUndoRedo };

// Drawing colours and line styles of TDraw; text alignment of TText.
enum TFaxColor : uint8_t { fcBlack, fcWhite, fcTransparent };
enum TFaxLineStyle : uint8_t { lsSolid, lsDash };
enum TAlignmentHorz : uint8_t { ahLeftJustify, ahCenter, ahRightJustify };
enum TAlignmentVert : uint8_t { avTop, avCenter, avBottom };
using graphics::TPrintMode;
using graphics::pmFullPage;
using graphics::pmOriginalSize;
using graphics::pmStretchToPage;

class ZtFaxEditor;

// The editor's Draw property: pixels, lines and rectangles in page pixels.
// Arguments outside the page make a call do nothing.
class TDraw : public TObject {
 public:
  explicit TDraw(ZtFaxEditor& AEditor) : FEditor(AEditor) {}
  // Sets one pixel; no redraw and no undo entry.
  void Pixel(uint32_t X, uint32_t Y, TFaxColor Color);
  // From (X1, Y1) to (X2, Y2), the end point not set; lines run to the
  // right and downwards only.
  void Line(uint32_t X1, uint32_t Y1, uint32_t X2, uint32_t Y2, TFaxLineStyle LineStyle, TFaxColor Color);
  // Filled: X1 .. X2 - 1 by Y1 .. Y2 - 1, outlined with the pen. With a
  // transparent fill only the outline (X1, Y1) - (X2, Y2) is drawn; with a
  // transparent outline only the fill.
  void Rectangle(uint32_t X1, uint32_t Y1, uint32_t X2, uint32_t Y2, TFaxLineStyle LineStyle, TFaxColor LineColor,
                 TFaxColor FillColor);
  // 0, 0, 0 outside the page.
  void GetPixelColor(uint32_t X, uint32_t Y, uint32_t& R, uint32_t& G, uint32_t& B);

 private:
  ZtFaxEditor& FEditor;
};

// The editor's Text property: one clipped line, or word-wrapped text, in
// Font on the page's canvas.
class TText : public platform::vcl::TPersistent {
 public:
  explicit TText(ZtFaxEditor& AEditor);
  ~TText() override;

  platform::vcl::TFont& Font() { return *FFont; }
  void SetFont(platform::vcl::TFont* Value) { FFont->Assign(Value); }
  TAlignmentHorz AlignmentHorz() const { return FAlignmentHorz; }
  void SetAlignmentHorz(TAlignmentHorz Value) { FAlignmentHorz = Value; }
  TAlignmentVert AlignmentVert() const { return FAlignmentVert; }
  void SetAlignmentVert(TAlignmentVert Value) { FAlignmentVert = Value; }

  // Text in the box (X1, Y1) - (X2, Y2), aligned in it and clipped to it;
  // X2 or Y2 -1 make the box as wide or as high as the text. 0, -1 for a
  // bad X2, Y2 or alignment, or the undo entry's error.
  int32_t WriteLine(uint32_t X1, uint32_t Y1, int32_t X2, int32_t Y2, const std::string& Text);
  // Left-aligned text wrapped at spaces between X1 and X2, from Y1 down to
  // Y2 (-1: no limit); CR LF starts a new line. 0, -10 for bad bounds, -1
  // when a single character is wider than the column.
  int32_t WriteMemo(uint32_t X1, uint32_t Y1, uint32_t X2, int32_t Y2, const std::string& Text);
  int32_t CalcWidth(const std::string& Text);
  int32_t CalcHeight(const std::string& Text);
  // The line step: the height of "Typgjq".
  int32_t CalcFontHeight();

 private:
  // The page's canvas with Font selected.
  platform::vcl::TCanvas* cfCanvas();
  ZtFaxEditor& FEditor;
  std::unique_ptr<platform::vcl::TFont> FFont;
  TAlignmentHorz FAlignmentHorz = ahLeftJustify;
  TAlignmentVert FAlignmentVert = avTop;
};

using TZoomChangeEvent = std::function<void(TObject* Sender, float Zoom)>;
using TEditChangeEvent = std::function<void(TObject* Sender, TChangeType ChangeType)>;
using TSelectionChangeEvent = std::function<void(TObject* Sender, uint32_t X1, uint32_t Y1, uint32_t X2, uint32_t Y2)>;
using platform::vcl::TMouseEvent;
using platform::vcl::TMouseMoveEvent;

class ZtFaxEditor : public common::TComponentVCL2 {
 public:
  static constexpr float CMinZoom = 0.1f;
  static constexpr float CMaxZoom = 1000.0f;
  static constexpr uint32_t CMaxUndos = 20;
  // Change kinds of the undo list; each has a name for menus. 0 ... 10 are
  // the page operations; cutting, and moving or stretching a pasted area
  // after its paste, follow.
  static constexpr int32_t CChangeKinds = 14;
  static constexpr int32_t CCutKind = 11;
  static constexpr int32_t CMovePictureKind = 12;
  static constexpr int32_t CStretchPictureKind = 13;
  // The view around the page: the desk, the page's border and its shadow
  // (TColor, 0x00BBGGRR), and how far the shadow reaches.
  static constexpr TColor CDeskColor = 0x808080;
  static constexpr TColor CBorderColor = 0x404040;
  static constexpr TColor CShadowColor = 0x5C5C5C;
  static constexpr int32_t CShadowSize = 4;

  explicit ZtFaxEditor(platform::vcl::TComponent* AOwner);
  ~ZtFaxEditor() override;

  TSelection& Selection() { return *FSelection; }
  TDraw& Draw() { return *FDraw; }
  TText& Text() { return *FText; }

  // The cursor over the picture when CustomCursorEnabled.
  TCursor Cursor() const { return FCustomCursor; }
  TCursor CustomCursor() const { return FCustomCursor; }
  void SetCustomCursor(TCursor Value) { FCustomCursor = Value; }
  bool CustomCursorEnabled() const { return FCustomCursorEnabled; }
  void SetCustomCursorEnabled(bool Value) { cfSetCustomCursorEnabled(Value); }

  TMouseAction MouseAction() const { return FMouseAction; }
  void SetMouseAction(TMouseAction Value);
  uint32_t EditNumberOfUndos() const { return FEditNumberOfUndos; }
  void SetNumberOfUndos(uint32_t Value);
  void SetEditNumberOfUndos(uint32_t Value) { SetNumberOfUndos(Value); }

  // Display scale in percent, 0.1 ... 1000.
  float Zoom() const { return FZoom; }
  void SetZoom(float Value);
  void ZoomToFit(TFitMode Mode);
  // Below 100 % the screen shows the page averaged to grey levels (on by
  // default); off, it shows the displayed copy's dropped rows and columns.
  // At 100 % and above the view is exact either way.
  bool SmoothView() const { return FSmoothView; }
  void SetSmoothView(bool Value);

  bool PictureChanged() const { return FPictureChanged; }
  uint32_t PictureWidth() const { return GetGraphicWidth(); }
  uint32_t PictureHeight() const { return GetGraphicHeight(); }
  uint32_t GetGraphicWidth() const;
  uint32_t GetGraphicHeight() const;

  // The page, and the zoomed copy on screen.
  TZtGraphic* GetGraphic() const { return FGraphic.get(); }
  TZtGraphic* GetDisplayedGraphic() const { return FDisplayed.get(); }
  // Copies Value into the page and redraws keeping the scroll positions;
  // PictureChanged stays as it is.
  void SetGraphic(TZtGraphic* Value);
  bool IsEmpty() const;
  // Empties the page (PictureChanged becomes true) and hides the view.
  void Clear();

  // ---- documents ----
  // A white bitonal page, 200 x 100 dpi when LowResolution, else 200 x 200.
  int32_t FileNew(uint32_t Width, uint32_t Height, bool LowResolution);
  // Page PageNumber (from 1) of a .TIF, .TIFF, .BMP or .FAX file; a failure
  // leaves the page, view and undo list as they were.
  int32_t FileOpen(const std::string& FileName, uint32_t PageNumber);
  // Writes the page as a one-page file of the extension's class.
  int32_t FileSave(const std::string& FileName);
  int32_t ImageCountFromFile(const std::string& FileName, uint32_t& Count);
  int32_t ImageCountFromStream(platform::vcl::TStream* Stream, const std::string& FileName, uint32_t& Count);
  // Page operations on a multi-page TIFF file; PageNumber -1 is the end.
  // The new file is complete before it replaces the old one.
  int32_t TIFFIncludePage(const std::string& FileName, int32_t PageNumber);
  int32_t TIFFExcludePage(const std::string& FileName, int32_t PageNumber);
  int32_t TIFFReplacePage(const std::string& FileName, int32_t PageNumber);
  int32_t Print(TPrintMode Mode, const std::string& Title);

  // ---- undo, redo and clipboard ----
  int32_t EditUndo();
  int32_t EditRedo();
  bool CanUndo() const;
  bool CanRedo() const;
  // The name of the change that EditUndo / EditRedo would take, or "None".
  std::string EditUndoText() const;
  std::string EditRedoText() const;
  int32_t EditChangeUndoRedoText(uint32_t Index, const std::string& Text);
  // Entries of the undo list and the one that equals the page (-1: none).
  int32_t UndoCount() const { return static_cast<int32_t>(FUndoList.size()); }
  int32_t UndoPosition() const { return FUndoPosition; }
  bool CanCopy() const;
  bool CanCut() const { return CanCopy(); }
  bool CanPaste() const;
  int32_t EditCopy();
  // Copies the selection to the clipboard and takes it off the page: a
  // plain selection turns white, a floating pasted area leaves the page as
  // it was under it. One undo step ("Cut"); errors as EditCopy.
  int32_t EditCut();
  // The clipboard bitmap, or the first picture of a BMP file, as a floating
  // area with its top-left corner at (X, Y).
  int32_t EditPasteAt(uint32_t X, uint32_t Y);
  int32_t InsertPictureAt(uint32_t X, uint32_t Y, const std::string& FileName);
  // The window after the editor's hidden window in the clipboard-viewer chain.
  common::HWND NextClipboardViewer() const { return FNextClipboardViewer; }

  // ---- transforms ----
  // Makes the page bitonal by halftoning.
  int32_t ConvertToBW();
  int32_t PictureResize(uint32_t Width, uint32_t Height, bool Stretch);
  // Turns the page by Angle degrees, clockwise on screen, onto its bounding
  // box; uncovered pixels are white.
  int32_t Rotate(double Angle);

  // The inner image control that shows the displayed copy.
  platform::vcl::TImage& Image() const { return *FImage; }

  TZoomChangeEvent OnZoomChange;
  TMouseMoveEvent OnImageMouseMove;
  TMouseEvent OnImageMouseDown;
  TMouseEvent OnImageMouseUp;
  TEditChangeEvent OnEditChange;
  TSelectionChangeEvent OnSelectionChange;

 protected:
  // Remakes the displayed copy and the scroll ranges; -1 keeps a bar's
  // current position.
  virtual void Redraw(int32_t HorzPosition, int32_t VertPosition);
  void cfWndProc(common::TMessage& Message) override;
  void WMSize() override;
  void WMHScroll() override;
  void WMVScroll() override;

  void cfSetCustomCursorEnabled(bool Value);
  // Frees the current handler and installs Handler (nullptr: none).
  void SetMouseHandler(TMouseHandler* Handler);
  TMouseHandler* MouseHandler() const { return FMouseHandler; }

  void ImageMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);
  void ImageMouseMove(TObject* Sender, TShiftState Shift, int32_t X, int32_t Y);
  void ImageMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y);

  // Draws Picture into the page at (X, Y) as the floating area of a paste.
  int32_t cfInsertMovebleArea(int32_t X, int32_t Y, TZtGraphic* Picture);

  // Records the page as a new undo entry after the current one.
  int32_t cfSaveUndoChanges(int32_t ChangeKind);
  // A floating area was dropped at a new place or size: one undo step.
  void cfFloatingAreaPlaced(int32_t ChangeKind);

  bool cfDestroying() const { return ComponentState().Contains(platform::vcl::csDestroying); }

 private:
  friend class TDragMouseHandler;
  friend class TRubberbandMouseHandler;
  friend class TSelection;
  friend class TDraw;
  friend class TText;

  struct TUndoEntry {
    std::string Kind;
    std::unique_ptr<TZtGraphic> Snapshot;
  };
  void cfClearUndo();
  void cfRaiseEditChange(TChangeType ChangeType);
  // Adds the undo entry of cfSaveUndoChanges without telling the host;
  // false when the depth is 0 and nothing was added.
  bool cfAddUndoEntry(int32_t ChangeKind, int32_t& Error);
  // Records the page and, on success, sets PictureChanged to Changed before
  // OnEditChange reports the new entry.
  int32_t cfRecordState(int32_t ChangeKind, bool Changed);
  // The end of an edit: redraw, undo entry, PictureChanged.
  int32_t cfEditDone(int32_t ChangeKind);
  int32_t cfStepUndo(int32_t Delta);
  // Puts the page back from the work image after a transform failed to
  // make its new page; returns Error.
  int32_t cfRestoreFromWorkImage(int32_t Error);
  // Rebuilds a TIFF file: Page(I) gives for page I of the new file the old
  // page to copy, or 0 for the editor's page.
  int32_t cfRebuildTiff(const std::string& FileName, uint32_t NewCount, const std::function<uint32_t(uint32_t)>& Page);
  int32_t cfTiffPageCheck(const std::string& FileName, int32_t& PageNumber, uint32_t& Count, bool NeedPage,
                          bool Include);

  void TransformSize(TZtGraphic* Source, TZtGraphic* Dest, int32_t NewWidth, int32_t NewHeight);
  // The grey-level copy that the screen shows zoomed out, or an empty one
  // where the displayed copy is shown as it is.
  void cfMakeSmoothCopy();
  // Shows a bar exactly when the displayed copy exceeds the client area,
  // and places the image: centred along an axis without a bar.
  void cfUpdateScrollBarVisibility();
  void cfPlaceImage();
  // Display position to picture position along one axis.
  int32_t cfToPicture(int32_t Display, int32_t PictureSize, int32_t ImageSize) const;
  // An image position as a picture position, clamped to the page.
  void cfPicturePoint(int32_t X, int32_t Y, int32_t& PX, int32_t& PY) const;
  void cfPaintImage(QPainter& Painter, const QRect& Rect);
  // The paint DC of the image control while it paints, else 0.
  platform::gdi::HDC PaintDC() const { return FPaintDC; }

  std::unique_ptr<TZtGraphic> FGraphic;
  std::unique_ptr<TZtGraphic> FDisplayed;
  std::unique_ptr<TZtGraphic> FSmoothed;
  // Paints the desk on the client area around the image.
  std::unique_ptr<QObject> FDesk;
  std::unique_ptr<TZtGraphic> FWorkImage;
  std::unique_ptr<TZtGraphic> FAreaBackground;
  std::unique_ptr<TZtGraphic> FAreaPicture;
  std::unique_ptr<platform::vcl::TImage> FImage;
  std::unique_ptr<TSelection> FSelection;
  std::unique_ptr<TDraw> FDraw;
  std::unique_ptr<TText> FText;
  std::vector<TUndoEntry> FUndoList;
  int32_t FUndoPosition = -1;
  std::array<std::string, CChangeKinds> FChangeNames;
  common::HWND FNextClipboardViewer = 0;
  TMouseHandler* FMouseHandler = nullptr;
  platform::gdi::HDC FPaintDC = 0;
  bool FRedrawing = false;
  bool FPictureChanged = false;
  float FZoom = 100.0f;
  bool FSmoothView = true;
  TMouseAction FMouseAction = maNothing;
  uint32_t FEditNumberOfUndos = 5;
  TCursor FCustomCursor = 0;
  bool FCustomCursorEnabled = false;
};

}  // namespace corvane::editor
