// A standard-resolution fax page of 200 rows with a black bar, drawn by
// ImageMagick, for the reference fax terminal tests.
#pragma once

#include "TestSupport.h"

#include <string>

namespace corvane::test {

inline bool WriteBarPage(const std::string& path) {
  return RunCommand("/usr/bin/convert -size 1728x200 xc:white -fill black -draw 'rectangle 100,50 900,120' "
                    "-units PixelsPerInch -density 204x98 -monochrome -compress Fax '" +
                    path + "' 2>&1") == 0;
}

}  // namespace corvane::test
