// TBitmapGraphic: the TZtGraphic of Windows BMP files.
//
// Reading accepts "BM" files and the first bitmap of an OS/2 bitmap array
// ("BA"), with a 12-byte OS/2 1.x header or a 16- to 64-byte Windows/OS/2 2.x
// header, one plane, 1, 4, 8 or 24 bits, uncompressed or RLE4/RLE8, colour
// tables of 3- or 4-byte entries. Everything else gives 420. The reader is our
// own and checks every size the file states against the bytes it really has,
// so a lying header can neither make it read or write outside its buffers nor
// make it allocate more than the file can fill. 1-bit images keep their
// colour table and bits as stored; 4- and 8-bit images become ccColor16 and
// ccColor256 with their own colour table.
//
// Writing produces a plain BMP of the image as held: 14-byte file header,
// the image's 40-byte info header, its colour table and its rows.
#pragma once

#include "unitZtGraphic.h"

namespace corvane::graphics {

class TBitmapGraphic : public TZtGraphic {
 public:
  static const TZtGraphicClassInfo Class;
  static const vcl::TGraphicClassInfo VclClass;
  TZtGraphicClass ZtClassType() const override { return &Class; }
  vcl::TGraphicClass ClassType() const override { return &VclClass; }

  // Writes the BMP; LastError 0 on success, -1 while writing.
  void SaveToStream(vcl::TStream* Stream) override;
  // Reads the BMP that starts at the stream's position; PageNumber is not
  // used. Returns 0 or an error number (420 for any unreadable file).
  int32_t LoadPageFromStream(vcl::TStream* Stream, int32_t PageNumber) override;
};

}  // namespace corvane::graphics
