// The framework's clipboard object over the GDI clipboard stand-in.
//
// Assign(graphic or picture) puts the graphic on the clipboard through its
// SaveToClipboardFormat; a TPicture or graphic assigned from the clipboard
// asks it for its formats. Open/Close nest.
#pragma once

#include "Classes.h"

#include <corvane/platform/gdi/GdiTypes.h>

#include <string>

namespace corvane::platform::vcl {

class TClipboard : public TPersistent {
 public:
  void Open();
  void Close();
  void Clear();
  bool HasFormat(uint16_t Format);
  core::HANDLE GetAsHandle(uint16_t Format);
  // The clipboard takes ownership of Value.
  void SetAsHandle(uint16_t Format, core::HANDLE Value);
  void Assign(TPersistent* Source) override;

 protected:
  void AssignTo(TPersistent* Dest) override;

 private:
  int FOpenRefCount = 0;
};

// The application's clipboard object.
TClipboard* Clipboard();

}  // namespace corvane::platform::vcl
