// The undo history of whole-page snapshots, the clipboard (copy, paste,
// inserting a BMP file as a floating area) and the clipboard-viewer chain.
#include "UnitZtFaxEditor.h"

#include "FileNames.h"

#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/core/MessageBox.h>
#include <corvane/platform/gdi/Clipboard.h>
#include <corvane/platform/gdi/Gdi.h>
#include <corvane/platform/vcl/Clipbrd.h>

#include <algorithm>

namespace corvane::editor {

namespace core = platform::core;
namespace gdi = platform::gdi;
namespace vcl = platform::vcl;

namespace {

// A page coordinate for the floating area; one beyond any page stays beyond
// it instead of wrapping round to a negative position.
int32_t InsertCoordinate(uint32_t Value) { return static_cast<int32_t>(std::min<uint32_t>(Value, INT32_MAX)); }

}  // namespace

void ZtFaxEditor::cfRaiseEditChange(TChangeType ChangeType) {
  if (OnEditChange && !cfDestroying()) OnEditChange(this, ChangeType);
}

// Position -1 means that no state is recorded; the next entry then gets index 0.
void ZtFaxEditor::cfClearUndo() {
  FUndoList.clear();
  FUndoPosition = -1;
}

// FUndoPosition is the index of the state now on the page. The result tells whether the list was
// changed, while Error tells separately whether the snapshot could be copied.
bool ZtFaxEditor::cfAddUndoEntry(int32_t ChangeKind, int32_t& Error) {
  Error = 0;
  if (FEditNumberOfUndos == 0) return false;
  // The list holds the current state plus the undo steps. With 3 undos it is full at 4 entries and
  // position 3: the oldest goes, the position stays, and the new entry again lands at index 3.
  if (FUndoPosition == static_cast<int32_t>(FEditNumberOfUndos))
    FUndoList.erase(FUndoList.begin());
  else
    ++FUndoPosition;
  // Whatever lay after the current state can no longer be redone.
  if (FUndoPosition < static_cast<int32_t>(FUndoList.size())) FUndoList.resize(static_cast<size_t>(FUndoPosition));
  TUndoEntry entry{std::to_string(ChangeKind), std::make_unique<TZtGraphic>()};
  entry.Snapshot->Assign(FGraphic.get());
  Error = entry.Snapshot->LastError;
  FUndoList.insert(FUndoList.begin() + FUndoPosition, std::move(entry));
  return true;
}

// Records a state but leaves FPictureChanged alone, unlike cfRecordState.
int32_t ZtFaxEditor::cfSaveUndoChanges(int32_t ChangeKind) {
  int32_t error = 0;
  if (cfAddUndoEntry(ChangeKind, error)) cfRaiseEditChange(ctUndoRedo);
  return error;
}

// With undo switched off nothing is recorded and the error stays 0, so the changed mark is still
// set.
int32_t ZtFaxEditor::cfRecordState(int32_t ChangeKind, bool Changed) {
  int32_t error = 0;
  const bool recorded = cfAddUndoEntry(ChangeKind, error);
  // A host that asks PictureChanged on hearing of the new entry (to mark
  // its title) gets the new value.
  if (error == 0) FPictureChanged = Changed;
  if (recorded) cfRaiseEditChange(ctUndoRedo);
  return error;
}

int32_t ZtFaxEditor::cfEditDone(int32_t ChangeKind) {
  Redraw(-1, -1);
  return cfRecordState(ChangeKind, true);
}

// Index 0 is the oldest state kept, with nothing before it to go back to.
bool ZtFaxEditor::CanUndo() const { return !IsEmpty() && FUndoPosition > 0; }

bool ZtFaxEditor::CanRedo() const {
  // The size is made signed before 1 is taken off: for an empty list this compares -1 with -1 and
  // gives false, where an unsigned size would wrap round.
  return !IsEmpty() && FUndoPosition < static_cast<int32_t>(FUndoList.size()) - 1;
}

// Moves Delta entries through the history and loads that snapshot. The index is not checked here,
// so CanUndo or CanRedo must have been asked first.
int32_t ZtFaxEditor::cfStepUndo(int32_t Delta) {
  FUndoPosition += Delta;
  const TUndoEntry& entry = FUndoList[static_cast<size_t>(FUndoPosition)];
  FGraphic->Assign(entry.Snapshot.get());
  Redraw(-1, -1);
  // Back at the state of a new or opened file, the page is as it was loaded.
  if (FGraphic->LastError == 0) {
    // Entries hold the state after their change, so arriving at kind "0" by undo clears the mark,
    // and redoing another kind sets it again.
    if (Delta < 0 && entry.Kind == "0") FPictureChanged = false;
    if (Delta > 0 && entry.Kind != "0") FPictureChanged = true;
  }
  cfRaiseEditChange(ctUndoRedo);
  return FGraphic->LastError;
}

int32_t ZtFaxEditor::EditUndo() { return CanUndo() ? cfStepUndo(-1) : errEditorNoUndo; }

int32_t ZtFaxEditor::EditRedo() { return CanRedo() ? cfStepUndo(+1) : errEditorNoUndo; }

std::string ZtFaxEditor::EditUndoText() const {
  if (!CanUndo()) return "None";
  // Undo takes back the change that led to the current entry, so its own kind is named; redo names
  // the entry after it.
  return FChangeNames[static_cast<size_t>(std::stoi(FUndoList[static_cast<size_t>(FUndoPosition)].Kind))];
}

std::string ZtFaxEditor::EditRedoText() const {
  if (!CanRedo()) return "None";
  return FChangeNames[static_cast<size_t>(std::stoi(FUndoList[static_cast<size_t>(FUndoPosition + 1)].Kind))];
}

int32_t ZtFaxEditor::EditChangeUndoRedoText(uint32_t Index, const std::string& Text) {
  if (Index >= FChangeNames.size()) return errInvalidArgument;
  FChangeNames[Index] = Text;
  return 0;
}

void ZtFaxEditor::SetNumberOfUndos(uint32_t Value) {
  if (Value == FEditNumberOfUndos) return;
  if (Value > CMaxUndos) {
    core::ShowMessage("Value must be between 0 and 20.");
    return;
  }
  if (Value < FEditNumberOfUndos && FUndoList.size() > Value + 1) {
    // Drops the oldest entries and shifts the position with them. Going from 5 undos to 2 with 6
    // entries at position 5 removes 3 and leaves 3 entries at position 2.
    const auto removed = static_cast<int32_t>(FUndoList.size() - (Value + 1));
    FUndoList.erase(FUndoList.begin(), FUndoList.begin() + removed);
    FUndoPosition = std::max(0, FUndoPosition - removed);
    cfRaiseEditChange(ctUndoRedo);
  }
  FEditNumberOfUndos = Value;
}

// ---- clipboard ----

bool ZtFaxEditor::CanCopy() const {
  // Tests for inequality and not for order, because the edges may be swapped while a drag is going
  // on.
  return FSelection->IsActive() && FSelection->Right() != FSelection->Left() &&
         FSelection->Bottom() != FSelection->Top();
}

bool ZtFaxEditor::CanPaste() const { return vcl::Clipboard()->HasFormat(gdi::CF_BITMAP) && !IsEmpty(); }

int32_t ZtFaxEditor::EditCopy() {
  if (IsEmpty()) return errEditorNoImage;
  auto* handler = dynamic_cast<TRubberbandMouseHandler*>(FMouseHandler);
  if (FMouseAction != maSelect || !handler || !handler->BandVisible) return errEditorNoSelection;
  return handler->CopySelectionToClipBoard();
}

int32_t ZtFaxEditor::EditCut() {
  const int32_t error = EditCopy();
  if (error != 0) return error;
  // The unchecked cast holds because EditCopy returned 0, which it does only after finding a
  // rubber band handler.
  auto* handler = static_cast<TRubberbandMouseHandler*>(FMouseHandler);
  const vcl::TRect r = handler->PageBand();
  if (r.Right <= r.Left || r.Bottom <= r.Top) return 0;  // nothing was copied
  if (handler->Floating) {
    // A pasted picture that still floats goes, and the page is as it was.
    gdi::BitBlt(FGraphic->DC, r.Left, r.Top, r.Width(), r.Height(), FAreaBackground->DC, r.Left, r.Top, gdi::SRCCOPY);
  } else {
    vcl::TCanvas& canvas = *FGraphic->Canvas;
    canvas.Brush().SetColor(0xFFFFFF);
    canvas.Brush().SetStyle(vcl::bsSolid);
    canvas.FillRect(r);
  }
  // Ends the floating state too, so that a later drop cannot draw the cut picture back into the
  // page.
  handler->SelectionAreaRemove();
  return cfEditDone(CCutKind);
}

void ZtFaxEditor::cfFloatingAreaPlaced(int32_t ChangeKind) {
  cfRecordState(ChangeKind, true);
}

int32_t ZtFaxEditor::EditPasteAt(uint32_t X, uint32_t Y) {
  if (!vcl::Clipboard()->HasFormat(gdi::CF_BITMAP)) return errEditorClipboardFormat;
  if (IsEmpty()) return errEditorNoImage;
  // The insert position serves both as page position and as band position on the display, and
  // these agree only at 100 percent.
  if (FZoom != 100.0f) return errEditorZoom;
  int32_t error = 0;
  {
    TZtGraphic picture;
    picture.Assign(vcl::Clipboard());
    if (picture.LastError != 0) return picture.LastError;
    error = cfInsertMovebleArea(InsertCoordinate(X), InsertCoordinate(Y), &picture);
    if (error != 0) return error;
  }
  // The inserted area has already been redrawn, so the state is just recorded. The block above has
  // released the picture before this whole-page snapshot is made.
  return cfRecordState(4, true);
}

int32_t ZtFaxEditor::InsertPictureAt(uint32_t X, uint32_t Y, const std::string& FileName) {
  if (UpperExtension(FileName) != ".BMP") return errImageNeedsBmp;
  if (IsEmpty()) return errEditorNoImage;
  if (FZoom != 100.0f) return errEditorZoom;
  int32_t error = 0;
  {
    common::TZtFileStream stream(FileName, 0x40, error);
    // The stream's constructor reports a failed opening through error, which is tested before
    // anything is read.
    if (error != 0) return error;
    graphics::TBitmapGraphic picture;
    error = picture.LoadPageFromStream(&stream, 1);
    if (error != 0) return error;
    error = cfInsertMovebleArea(InsertCoordinate(X), InsertCoordinate(Y), &picture);
    if (error != 0) return error;
  }
  return cfRecordState(3, true);
}

// ---- the hidden window: clipboard-viewer chain ----

void ZtFaxEditor::cfWndProc(common::TMessage& Message) {
  switch (Message.Msg) {
    case core::WM_DRAWCLIPBOARD:
      cfRaiseEditChange(ctClipboard);
      // Each viewer has to pass the message on itself, or the windows after it in the chain would
      // not hear of the change.
      if (FNextClipboardViewer) core::SendMessage(FNextClipboardViewer, core::WM_DRAWCLIPBOARD, 0, 0);
      Message.Result = 0;
      break;
    case core::WM_CHANGECBCHAIN:
      // WParam is the window leaving the chain and LParam the one after it. If our neighbour
      // leaves, we link to its successor; otherwise the message travels on to whoever it concerns.
      if (static_cast<common::HWND>(Message.WParam) == FNextClipboardViewer)
        FNextClipboardViewer = static_cast<common::HWND>(Message.LParam);
      else if (FNextClipboardViewer)
        core::SendMessage(FNextClipboardViewer, core::WM_CHANGECBCHAIN, Message.WParam, Message.LParam);
      Message.Result = 0;
      break;
    default: cfDefaultHandler(Message);
  }
}

}  // namespace corvane::editor
