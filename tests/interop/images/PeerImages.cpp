#include "PeerImages.h"

#include "TestSupport.h"

#include <cctype>

namespace corvane::test {

PeerImage ParsePnm(const std::string& b) {
  PeerImage img;
  size_t p = 0;
  auto token = [&]() -> long {
    while (p < b.size()) {
      if (std::isspace(static_cast<unsigned char>(b[p]))) {
        ++p;
      } else if (b[p] == '#') {
        while (p < b.size() && b[p] != '\n') ++p;
      } else {
        break;
      }
    }
    long v = 0;
    bool any = false;
    while (p < b.size() && std::isdigit(static_cast<unsigned char>(b[p]))) v = v * 10 + (b[p++] - '0'), any = true;
    return any ? v : -1;
  };
  if (b.size() < 2 || b[0] != 'P' || (b[1] != '4' && b[1] != '5' && b[1] != '6')) {
    img.error = "not a binary PNM";
    return img;
  }
  char kind = b[1];
  p = 2;
  img.width = static_cast<int>(token());
  img.height = static_cast<int>(token());
  long maxval = kind == '4' ? 1 : token();
  if (img.width <= 0 || img.height <= 0 || maxval <= 0 || maxval > 255) {
    img.error = "bad PNM header";
    return img;
  }
  ++p;  // the single white-space after the header
  size_t rowBytes = kind == '4' ? (img.width + 7) / 8 : kind == '5' ? img.width : 3 * size_t(img.width);
  if (b.size() < p + rowBytes * img.height) {
    img.error = "PNM data truncated";
    return img;
  }
  auto scale = [&](int v) { return static_cast<uint32_t>((v * 255 + maxval / 2) / maxval); };
  for (int y = 0; y < img.height; ++y) {
    const unsigned char* row = reinterpret_cast<const unsigned char*>(b.data() + p + rowBytes * y);
    for (int x = 0; x < img.width; ++x) {
      uint32_t c;
      if (kind == '4') {
        c = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 0xFFFFFF;  // PBM: 1 is black
      } else if (kind == '5') {
        uint32_t g = scale(row[x]);
        c = g << 16 | g << 8 | g;
      } else {
        c = scale(row[3 * x]) << 16 | scale(row[3 * x + 1]) << 8 | scale(row[3 * x + 2]);
      }
      img.rgb.push_back(c);
    }
  }
  return img;
}

PeerImage PnmFromCommand(const std::string& command) {
  std::string out;
  int rc = RunCommand("(" + command + ") 2>/dev/null", &out);
  if (rc != 0) {
    PeerImage img;
    img.error = "command failed (" + std::to_string(rc) + "): " + command;
    return img;
  }
  return ParsePnm(out);
}

std::string Quote(const std::string& path) {
  std::string q = "'";
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace corvane::test
