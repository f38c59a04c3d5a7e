// Small TIFF files made for the tests with libtiff itself.
#pragma once

#include <corvane/platform/vcl/Streams.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

struct TFixturePage {
  uint32_t Width = 1728;
  uint32_t Height = 8;
  uint16_t Compression = 3;  // CCITT Group 3
  uint16_t Bits = 1;
  float XResolution = 200;
  float YResolution = 100;
  uint16_t Unit = 2;  // inch; 0: no ResolutionUnit tag
};

// A TIFF file of white pages, written with libtiff to a file.
void WriteFixtureTiff(const std::string& Path, const std::vector<TFixturePage>& Pages);
// The same into a memory stream.
void WriteFixtureTiff(platform::vcl::TMemoryStream& Stream, const std::vector<TFixturePage>& Pages);

}  // namespace corvane::test
