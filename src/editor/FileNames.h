// File names as the editor's documents read them.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>

namespace corvane::editor {

// The extension with its dot, upper-cased (".TIF"), or "" when there is none.
inline std::string UpperExtension(const std::string& FileName) {
  std::string ext = std::filesystem::path(FileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace corvane::editor
