// The page-level pieces of the TIFF graphic that work on plain row
// buffers: the compressions a page can be written with, the page writer
// (tags in a fixed order, one strip per Rows rows, a CCITT page laid out as
// header, coded rows, directory) and the line reader for fax-coded pages
// that tolerates damaged lines of a received page.
#pragma once

#include "UnitZtFaxC.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace corvane::tiff {

enum TTIFFCompression : uint8_t {
  tcNone,
  tcPackbits,
  tcGroup3_1d,
  tcGroup3_2d,
  tcGroup4,
  tcZLib,
  tcJPEG
};

// Module-wide state of the fax-coded line reader: set while a received
// fax page is decoded, and the number of lines it got through.
extern bool TolerateBadLines;
extern int32_t LinesRead;

// A failed-line run of this length ends a received page.
inline constexpr int32_t CBadLineRunEnd = 5;

// Closes a handle on every path. Close() raises a fatal libjpeg error met
// while the file is flushed; the destructor (an early return, or another
// exception on its way) drops it.
class TTiffHandleGuard {
 public:
  explicit TTiffHandleGuard(void* Handle) : handle_(Handle) {}
  ~TTiffHandleGuard() {
    if (handle_ == nullptr) return;
    try {
      TIFFClose(handle_);
    } catch (...) {
    }
  }
  void Close() {
    void* h = handle_;
    handle_ = nullptr;
    TIFFClose(h);
  }
  TTiffHandleGuard(const TTiffHandleGuard&) = delete;
  TTiffHandleGuard& operator=(const TTiffHandleGuard&) = delete;

 private:
  void* handle_;
};

// What the page writer puts into the tags of one page.
struct TTiffPageFormat {
  uint32_t Width = 0;
  uint32_t Height = 0;
  TTIFFCompression Compression = tcNone;
  int32_t RowsPerStrip = 0;  // 0: no RowsPerStrip tag
  uint16_t BitsPerSample = 1;
  uint16_t SamplesPerPixel = 1;
  uint16_t Photometric = 0;
  float XResolution = 0;
  float YResolution = 0;
  // Photometric 3 only: 2^BitsPerSample entries per colour.
  std::vector<uint16_t> Red, Green, Blue;
};

// Gives the file bytes of row Row (top row 0); Scratch is a buffer of the
// scan line's size that the source may fill and return.
using TRowSource = std::function<uint8_t*(uint32_t Row, std::vector<uint8_t>& Scratch)>;

// Writes one page through TIFFOpen(Stream, Mode): 0, or 430 when the file
// cannot be opened or a tag or row cannot be written.
int32_t gfWriteTiffPage(TStream* Stream, TTiffOpenMode Mode, const TTiffPageFormat& Format,
                        const TRowSource& Rows);

// Gets row Row's decoded bytes (ScanlineSize of them) after each read.
using TRowSink = std::function<void(uint32_t Row, const uint8_t* Data)>;

// Reads Height rows of the current directory of a fax-coded page line by
// line, handing each row to Sink whether its read succeeded or not. With
// Tolerate, the fifth failed row in a row ends reading before it is handed
// on, and LinesReadOut is the row where reading stopped (Height when it ran
// to the end) less four. Without it every row is read.
void gfReadFaxCodedRows(void* Handle, uint32_t Height, bool Tolerate, const TRowSink& Sink,
                        int32_t& LinesReadOut);

// The page count of the TIFF file in Stream, unchecked: 404 when it holds
// no TIFF data (Count 0), otherwise TiffImageCount's result.
int32_t gfTiffStreamImageCount(TStream* Stream, uint32_t& Count);
// Counts the pages and checks pages FirstPage..LastPage (LastPage -1: to
// the end) against the fax page format: -10 for a bad range, 404 when the
// stream holds no TIFF data, otherwise TiffImageCount's result.
int32_t gfValidateTiffStream(TStream* Stream, uint32_t& PageCount, uint32_t FirstPage, int32_t LastPage);

}  // namespace corvane::tiff
