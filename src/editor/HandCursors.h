// The editor's cursor resources: "HANDOPENEDCURSOR" (shown over a page that
// can be dragged) and "HANDCLOSEDCURSOR" (while dragging).
#pragma once

#include <QCursor>

namespace corvane::editor {

// The cursor resource of that name; the default arrow for an unknown name.
QCursor gfLoadHandCursor(const char* Name);

}  // namespace corvane::editor
