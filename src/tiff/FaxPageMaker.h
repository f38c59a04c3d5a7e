// Fax pages from any picture: PNG, JPEG, GIF, BMP (Qt's image readers and
// our own BMP reader), PDF pages (drawn by poppler) and any TIFF page (colour, grey, Group 4, other
// resolutions, read by libtiff) become bitonal fax pages a fax machine
// takes: 1728 dots across at 200 dpi, 200 (fine) or 100 (standard) lines
// an inch, CCITT Group 3. The picture is fitted to the width, kept in its
// proportions (its own resolution decides them when it states one), made
// smaller still when it would be longer than an A4 page, and turned into
// black and white by our raster classes: averaged and thresholded, or
// halftoned (averaged and ordered-dithered, for photographs).
#pragma once

#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <string>
#include <vector>

namespace corvane::tiff {

struct TFaxPageOptions {
  bool Fine = true;       // 200 x 200 dpi; false: 200 x 100
  bool Halftone = false;  // dither grey levels instead of a threshold at mid-grey
};

// Makes Page (cleared first) from Picture: 0, 416 for an empty picture, or
// NewImage's error.
int32_t gfMakeFaxPage(graphics::TZtGraphic& Picture, TTIFFGraphic& Page, const TFaxPageOptions& Options);

// Reads every picture of the files (every page of a TIFF file) and writes
// them as the pages of one fax TIFF file, replaced whole (nothing is
// written when an input fails). 0, or the error of the first failure:
// -97 a missing input, 400 a picture we cannot read (Why says what it is:
// not a picture, a PDF that is protected or broken ...),
// 420 a broken BMP, 429/431 a broken TIFF, 430 or a file error for the
// output. Failed names the input (or the output) that failed; Pages counts
// the pages written.
int32_t gfMakeFaxFile(const std::vector<std::string>& Inputs, const std::string& Output,
                      const TFaxPageOptions& Options, std::string& Failed, std::string& Why, int32_t& Pages);

}  // namespace corvane::tiff
