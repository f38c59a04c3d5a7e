// The fax editor's icons: the desktop theme's, or drawn ones where the
// theme has none (a bare X server, a desktop without an icon theme).
#pragma once

#include <QIcon>
#include <QString>

namespace faxeditor {

// The theme icon of a freedesktop.org name ("document-open", "edit-cut" ...)
// or the built-in picture of that name.
QIcon ThemeIcon(const QString& Name);
// Only the built-in picture (an empty icon for a name without one).
QIcon BuiltInIcon(const QString& Name);

}  // namespace faxeditor
