// Reading pictures through the peer programs (ImageMagick, netpbm, poppler)
// for the image interop tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

struct PeerImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, rows from the top
  std::string error;          // why it could not be read
};

// Parses a binary PBM, PGM or PPM (P4, P5, P6; maxval 255 or below).
PeerImage ParsePnm(const std::string& bytes);
// Runs a shell command and parses its standard output as a PNM.
PeerImage PnmFromCommand(const std::string& command);
// Shell quoting of a path.
std::string Quote(const std::string& path);

}  // namespace corvane::test
