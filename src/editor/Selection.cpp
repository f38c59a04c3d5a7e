// The Selection property and the floating area of a pasted picture.
#include "UnitZtFaxEditor.h"
#include "UnitZtSelection.h"

namespace corvane::editor {

namespace vcl = platform::vcl;

TRubberbandMouseHandler* TSelection::Handler() const {
  return dynamic_cast<TRubberbandMouseHandler*>(FEditor.MouseHandler());
}

bool TSelection::IsActive() const {
  TRubberbandMouseHandler* h = Handler();
  return h && h->BandVisible;
}

uint32_t TSelection::Left() const { return IsActive() ? static_cast<uint32_t>(Handler()->Band.Left) : 0; }
uint32_t TSelection::Top() const { return IsActive() ? static_cast<uint32_t>(Handler()->Band.Top) : 0; }
uint32_t TSelection::Right() const { return IsActive() ? static_cast<uint32_t>(Handler()->Band.Right) : 0; }
uint32_t TSelection::Bottom() const { return IsActive() ? static_cast<uint32_t>(Handler()->Band.Bottom) : 0; }

void TSelection::Remove() {
  if (IsActive()) Handler()->ClearSelection();
}

int32_t TSelection::RubberbandResize(uint32_t NewWidth, uint32_t NewHeight) {
  TRubberbandMouseHandler* h = Handler();
  if (!IsActive() || !h->Floating) return errFailed;
  if (uint64_t{Left()} + NewWidth > FEditor.PictureWidth() || uint64_t{Top()} + NewHeight > FEditor.PictureHeight())
    return errInvalidArgument;
  const auto x = static_cast<int32_t>(Left() + NewWidth), y = static_cast<int32_t>(Top() + NewHeight);
  // Driven as a user would: grab the bottom-right handle and drag it.
  h->MouseDown(vcl::mbLeft, vcl::TShiftState{vcl::ssLeft}, static_cast<int32_t>(Right()),
               static_cast<int32_t>(Bottom()));
  h->MouseMove(vcl::TShiftState{vcl::ssLeft}, x, y);
  h->MouseUp(vcl::mbLeft, vcl::TShiftState{}, x, y);
  return 0;
}

int32_t TSelection::RubberbandMove(uint32_t X, uint32_t Y) {
  TRubberbandMouseHandler* h = Handler();
  if (!IsActive() || !h->Floating) return errFailed;
  // The area must fit at its new place.
  if (uint64_t{X} + (Right() - Left()) > FEditor.PictureWidth() ||
      uint64_t{Y} + (Bottom() - Top()) > FEditor.PictureHeight())
    return errInvalidArgument;
  // Grab the area just inside its top-left corner and drag it there.
  h->MouseDown(vcl::mbLeft, vcl::TShiftState{vcl::ssLeft}, static_cast<int32_t>(Left() + 5),
               static_cast<int32_t>(Top() + 5));
  h->MouseMove(vcl::TShiftState{vcl::ssLeft}, static_cast<int32_t>(X + 5), static_cast<int32_t>(Y + 5));
  h->MouseUp(vcl::mbLeft, vcl::TShiftState{}, static_cast<int32_t>(X + 5), static_cast<int32_t>(Y + 5));
  return 0;
}

int32_t ZtFaxEditor::cfInsertMovebleArea(int32_t X, int32_t Y, TZtGraphic* Picture) {
  if (!Picture || Picture->IsEmpty()) return errEditorPictureEmpty;
  FAreaBackground->Assign(FGraphic.get());
  if (FAreaBackground->LastError != 0) return FAreaBackground->LastError;
  FAreaPicture->Assign(Picture);
  if (FAreaPicture->LastError != 0) return FAreaPicture->LastError;
  // The picture must lie wholly on the page (a corner left of or above it,
  // or so far out that the sum overflows, does not fit either).
  if (X < 0 || Y < 0 || int64_t{X} + Picture->Width() > FGraphic->Width() ||
      int64_t{Y} + Picture->Height() > FGraphic->Height())
    return errEditorPictureTooBig;
  const vcl::TRect r = vcl::Rect(X, Y, X + Picture->Width(), Y + Picture->Height());
  Picture->Draw(FGraphic->Canvas, r);
  Redraw(X, Y);
  SetMouseAction(maSelect);
  if (auto* h = dynamic_cast<TRubberbandMouseHandler*>(FMouseHandler))
    h->SelectionAreaDraw(r.Left, r.Top, r.Right, r.Bottom, true);
  return 0;
}

}  // namespace corvane::editor
