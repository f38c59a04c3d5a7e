// The two hand cursors of the editor, drawn as 16 x 16 pixmaps: black
// outline, white fill, transparent around; the hot spot is the palm's middle.
#include "HandCursors.h"

#include <QPixmap>

#include <cstring>

namespace corvane::editor {

namespace {

// Keeps two pictures as XPM text and builds a Qt cursor from the one asked for by name. In each
// array the first string gives width, height, colours and characters per pixel, three more map
// characters to colours, and sixteen rows follow. Names must match exactly, and Qt's GUI
// application object must exist before a pixmap is made.
const char* const kOpenHand[] = {
    "16 16 3 1",
    "  c None",
    ". c #000000",
    "X c #FFFFFF",
    "       ..       ",
    "   .. .XX...    ",
    "  .XX..XX.XX.   ",
    "  .XX..XX.XX. . ",
    "   .XX.XX.XX..X.",
    "   .XX.XX.XX.XX.",
    " .. .XXXXXXX.XX.",
    ".XX..XXXXXXXXXX.",
    ".XXX.XXXXXXXXX. ",
    " .XXXXXXXXXXXX. ",
    "  .XXXXXXXXXXX. ",
    "  .XXXXXXXXXX.  ",
    "   .XXXXXXXXX.  ",
    "    .XXXXXXX.   ",
    "     .XXXXXX.   ",
    "     ........   ",
};

const char* const kClosedHand[] = {
    "16 16 3 1",
    "  c None",
    ". c #000000",
    "X c #FFFFFF",
    "                ",
    "                ",
    "                ",
    "                ",
    "    .. .. ..    ",
    "   .XX.XX.XX..  ",
    "   .XXXXXXXX.X. ",
    "    .XXXXXXXXX. ",
    "   ..XXXXXXXXX. ",
    "  .XXXXXXXXXXX. ",
    "  .XXXXXXXXXXX. ",
    "   .XXXXXXXXXX. ",
    "    .XXXXXXXXX. ",
    "     .XXXXXXX.  ",
    "     .XXXXXX.   ",
    "     ........   ",
};

}  // namespace

QCursor gfLoadHandCursor(const char* Name) {
  if (std::strcmp(Name, "HANDOPENEDCURSOR") == 0) return QCursor(QPixmap(kOpenHand), 8, 8);
  // The fist starts four rows down in its grid, so its hot spot sits one pixel lower.
  if (std::strcmp(Name, "HANDCLOSEDCURSOR") == 0) return QCursor(QPixmap(kClosedHand), 8, 9);
  return QCursor();
}

}  // namespace corvane::editor
