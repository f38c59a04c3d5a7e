// libFuzzer target: the escapes of `corvane term`'s --send and --expect
// texts (\r \n \t \\ \xHH). Any text either fails or decodes to bytes that,
// escaped again, decode to the same bytes; and any bytes written as \xHH
// escapes decode to themselves.
#include "Escapes.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using corvane::tool::Unescape;

namespace {

std::string Escaped(const std::string& bytes, bool allHex) {
  std::string out;
  for (unsigned char c : bytes) {
    if (!allHex && c == '\\') out += "\\\\";
    else if (!allHex && c == '\r') out += "\\r";
    else if (!allHex && c == '\n') out += "\\n";
    else if (!allHex && c == '\t') out += "\\t";
    else if (allHex || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string out, again;
  if (Unescape(text, out)) {
    if (out.size() > text.size()) std::abort();
    if (!Unescape(Escaped(out, false), again) || again != out) std::abort();
  }
  if (!Unescape(Escaped(text, true), again) || again != text) std::abort();
  return 0;
}
