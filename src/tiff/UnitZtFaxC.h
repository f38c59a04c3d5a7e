// TIFF access layer: opens a TIFF file that lives in any TStream through
// libtiff's client-open call, wraps the libtiff calls that the TIFF and fax
// graphics use, and counts the pages of a file and checks them against the
// fax page format (TiffImageCount).
//
// How the C libraries' messages surface:
// - libtiff is silent. Its process-wide error and warning handlers are
//   replaced by procedures that do nothing, and every handle gets a
//   per-handle handler of our own; a failure is seen only in the result of
//   the call (nil handle, 0 from a get/set, -1 from a read or write).
// - A fatal libjpeg error inside libtiff's JPEG codec raises
//   platform::vcl::Exception with libjpeg's formatted message. libtiff's
//   JPEG codec already catches libjpeg's error_exit (setjmp/longjmp inside
//   the codec), reports the formatted text to the handle's error handler
//   under the module name "JPEGLib" and makes the libtiff call fail. Our
//   handler keeps that text in the handle's context, and the wrapper that
//   made the call raises the exception once libtiff has returned, so no C++
//   exception ever unwinds through C frames and libtiff's state stays
//   consistent. libjpeg warnings go to the silent warning handler.
//
// A handle lives from TIFFOpen to TIFFClose inside one operation. The stream
// stays the caller's: closing a handle never closes or frees it. TIFF
// offsets are absolute stream positions, so the TIFF data must begin at
// position 0 of the stream.
#pragma once

#include <corvane/platform/vcl/Streams.h>

#include <cstdint>
#include <string>

namespace corvane::tiff {

using platform::vcl::TStream;

enum TTiffOpenMode : uint8_t { omRead, omWrite, omAppend };

// The largest single allocation libtiff may make for one handle (strip
// buffers, tag arrays); a file that asks for more fails to read instead of
// exhausting memory.
inline constexpr int64_t CTiffMaxSingleAlloc = 256 * 1024 * 1024;

// Nil when the stream holds no TIFF data (read, append) or cannot be
// written (write).
void* TIFFOpen(TStream* Stream, TTiffOpenMode Mode);
// Closes the handle (flushing a file being written); the stream stays open.
void TIFFClose(void* Handle);

// Value must point at the type libtiff gives for the tag.
int32_t TIFFGetField(void* Handle, uint32_t Tag, void* Value);
int32_t TIFFGetField3(void* Handle, uint32_t Tag, void* P1, void* P2, void* P3);
int32_t TIFFSetIntField(void* Handle, uint32_t Tag, int32_t Value);
int32_t TIFFSetFloatField(void* Handle, uint32_t Tag, float Value);
int32_t TIFFSetPCharField(void* Handle, uint32_t Tag, const char* Text);
int32_t TIFFSetColorMap(void* Handle, uint16_t* Red, uint16_t* Green, uint16_t* Blue);
int32_t TIFFScanlineSize(void* Handle);
int32_t TIFFStripSize(void* Handle);
int32_t TIFFComputeStrip(void* Handle, uint32_t Row, uint16_t Sample);
int32_t TIFFReadEncodedStrip(void* Handle, uint32_t Strip, void* Buffer, int32_t Size);
int32_t TIFFReadScanline(void* Handle, void* Buffer, uint32_t Row);
int32_t TIFFWriteScanline(void* Handle, void* Buffer, uint32_t Row);
// Writes what a handle being written still holds (data, directory): 1, or 0
// when a write failed (TIFFClose flushes too, but cannot tell).
int32_t TIFFFlush(void* Handle);
// The number for a failed write of a handle: -51 when a write to its
// stream failed for lack of space, else 430.
int32_t gfTiffWriteError(void* Handle);
int32_t TIFFIsTiled(void* Handle);
int32_t TIFFReadRGBAImage(void* Handle, uint32_t Width, uint32_t Height, uint32_t* Raster,
                          int32_t StopOnError);
int32_t TIFFSetDirectory(void* Handle, uint16_t Index);

// Counts the pages of an open handle into Count and, unless NoCheck, checks
// pages FirstPage..LastPage (from 1; LastPage -1 = to the end) against the
// fax page format: 1728 wide, CCITT Group 3 or 4, 1 bit, fine (200 x 200,
// or T.4's own 204 x 196 that fax2tiff and efax write) or standard (200 x
// 100, 204 x 98) resolution. The first failing check returns its number (429, 431, 432, 433,
// 434) with Count at that page; -1 when the first directory cannot be read.
int32_t TiffImageCount(void* Handle, uint32_t& Count, bool NoCheck, uint32_t FirstPage, int32_t LastPage);

// The fax page checks of TiffImageCount on the current directory alone: 0
// when it passes, else the number of the first failing check.
int32_t gfCheckFaxPage(void* Handle);
// Why the current directory fails the fax check, in words for a user
// ("compression is LZW; a fax page is CCITT Group 3 or 4"); "" when it passes.
std::string gfFaxPageProblem(void* Handle);

// Fax resolutions as a fax machine takes them: horizontal 200 to 204 dpi
// (T.4's 8 pels/mm is 203.2), vertical fine 195 to 200 (7.7 lines/mm is
// 195.6) and standard 97 to 100.
bool gfIsFaxXDpi(int32_t Dpi);
bool gfIsFineYDpi(int32_t Dpi);
bool gfIsStandardYDpi(int32_t Dpi);

// The data of the current directory: 0 when every strip (or tile) lies
// inside a file of FileSize bytes and decodes, 429 when one has no bytes or
// lies (partly) past the end, -1 when one does not decode. Checks what the
// fax check does not look at: a page that passes it may still be unsendable.
int32_t gfCheckPageData(void* Handle, int64_t FileSize);

// A resolution tag value in dots per inch, rounded to the nearest integer
// (ties to even); any unit other than inch (2) is taken as centimetre.
int32_t gfTiffDpi(float Resolution, uint16_t Unit);

}  // namespace corvane::tiff
