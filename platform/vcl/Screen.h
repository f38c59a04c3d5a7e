// The screen object: the application's table of numbered cursors and the
// screen cursor that overrides every control's own.
//
// Negative numbers are the framework's standard cursors (crArrow, crSizeNS
// ...), mapped onto the platform's shapes; an application adds its own
// under positive numbers with SetCursors. A number without an entry shows
// the default arrow. Setting the screen cursor to anything but crDefault
// overrides all widgets of the application until it is set back.
#pragma once

#include "Controls.h"

#include <QCursor>

#include <map>

namespace corvane::platform::vcl {

class TScreen {
 public:
  // The cursor shape registered under a number.
  QCursor Cursors(TCursor Index) const;
  void SetCursors(TCursor Index, const QCursor& Cursor);
  bool HasCursor(TCursor Index) const;

  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value);

 private:
  std::map<TCursor, QCursor> FCursors;
  TCursor FCursor = crDefault;
};

// The one screen object, as the framework's global variable.
extern TScreen Screen;

}  // namespace corvane::platform::vcl
