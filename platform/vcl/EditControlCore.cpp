#include "EditControl.h"
#include "EditControlPrivate.h"

namespace corvane::platform::vcl {

bool (*detail::ReplaceSel)(core::HWND window, const char* text) = nullptr;

bool EditReplaceSel(core::HWND window, const char* text) {
  return detail::ReplaceSel && detail::ReplaceSel(window, text);
}

}  // namespace corvane::platform::vcl
