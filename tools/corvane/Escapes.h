// The escapes of `corvane term`'s --send and --expect texts, on their own so
// that the fuzz target can take them.
#pragma once

#include <string>

namespace corvane::tool {

// "\r", "\n", "\t", "\\" and "\xHH" in text; false on a bad escape.
bool Unescape(const std::string& text, std::string& out);

}  // namespace corvane::tool
