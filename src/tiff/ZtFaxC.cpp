#include "UnitZtFaxC.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/vcl/Exception.h>

#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace corvane::tiff {

namespace {

using platform::vcl::soBeginning;
using platform::vcl::soCurrent;
using platform::vcl::soEnd;
using platform::vcl::TSeekOrigin;

// What a handle keeps beside libtiff's own state: the caller's stream and
// the text of a fatal libjpeg error not yet raised, and whether a write
// failed for lack of space.
struct THandleContext {
  TStream* Stream = nullptr;
  std::string JpegError;
  bool DiskFull = false;
};

THandleContext* Context(thandle_t Client) { return static_cast<THandleContext*>(Client); }

tmsize_t cfRead(thandle_t Client, void* Buffer, tmsize_t Size) {
  tmsize_t done = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  // TStream moves at most 2 GiB per call.
  while (done < Size) {
    const auto chunk = static_cast<int32_t>(std::min<tmsize_t>(Size - done, 1 << 30));
    const int32_t n = Context(Client)->Stream->Read(p + done, chunk);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

tmsize_t cfWrite(thandle_t Client, void* Buffer, tmsize_t Size) {
  tmsize_t done = 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (done < Size) {
    const auto chunk = static_cast<int32_t>(std::min<tmsize_t>(Size - done, 1 << 30));
    // A stream of the caller's that fails without saying why is no full disk.
    platform::core::SetLastError(platform::core::ERROR_SUCCESS);
    const int32_t n = Context(Client)->Stream->Write(p + done, chunk);
    if (n > 0) done += n;
    if (n < chunk) {
      Context(Client)->DiskFull |= common::gfWriteError() == errDiskFull;
      break;
    }
  }
  return done;
}

toff_t cfSeek(thandle_t Client, toff_t Offset, int Whence) {
  // libtiff's whence is lseek's: 0 set, 1 current, 2 end, the same values
  // as the stream's origins.
  const auto origin = static_cast<TSeekOrigin>(Whence);
  const int64_t pos = Context(Client)->Stream->Seek(static_cast<int64_t>(Offset), origin);
  return static_cast<toff_t>(pos);
}

int cfClose(thandle_t) { return 0; }

toff_t cfSize(thandle_t Client) {
  const int64_t size = Context(Client)->Stream->Size();
  return size < 0 ? 0 : static_cast<toff_t>(size);
}

// Mapping is never offered, so libtiff always reads through cfRead.
int cfMap(thandle_t, void**, toff_t*) { return 0; }
void cfUnmap(thandle_t, void*, toff_t) {}

void cfSilent(const char*, const char*, va_list) {}

int cfHandleError(TIFF*, void* UserData, const char* Module, const char* Fmt, va_list Args) {
  if (Module != nullptr && std::string(Module) == "JPEGLib") {
    char text[512];
    std::vsnprintf(text, sizeof text, Fmt, Args);
    Context(UserData)->JpegError = text;
  }
  return 1;  // handled: the process-wide handler is not called
}

int cfHandleWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Made once for the process: libtiff's own handlers would print to stderr.
void cfSilenceLibtiff() {
  static const bool done = [] {
    TIFFSetErrorHandler(cfSilent);
    TIFFSetWarningHandler(cfSilent);
    return true;
  }();
  (void)done;
}

TIFF* Tif(void* Handle) { return static_cast<TIFF*>(Handle); }

// Raises the fatal libjpeg error that the last call left, if any.
template <typename T>
T cfChecked(void* Handle, T Result) {
  auto* ctx = Context(TIFFClientdata(Tif(Handle)));
  if (!ctx->JpegError.empty()) {
    std::string text;
    text.swap(ctx->JpegError);
    throw platform::vcl::Exception(text);
  }
  return Result;
}

}  // namespace

void* TIFFOpen(TStream* Stream, TTiffOpenMode Mode) {
  if (Stream == nullptr) return nullptr;
  cfSilenceLibtiff();
  static constexpr const char* kModes[] = {"r", "w", "a"};
  const char* mode = Mode <= omAppend ? kModes[Mode] : "r";
  // libtiff reads and writes the header where the stream stands; TIFF
  // offsets count from position 0.
  Stream->SetPosition(0);
  auto* ctx = new THandleContext{Stream, {}};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, CTiffMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, cfHandleError, ctx);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, cfHandleWarning, ctx);
  TIFF* tif = TIFFClientOpenExt("", mode, ctx, cfRead, cfWrite, cfSeek, cfClose, cfSize, cfMap,
                                cfUnmap, opts);
  TIFFOpenOptionsFree(opts);
  if (tif == nullptr) delete ctx;
  return tif;
}

void TIFFClose(void* Handle) {
  if (Handle == nullptr) return;
  auto* ctx = Context(TIFFClientdata(Tif(Handle)));
  ::TIFFClose(Tif(Handle));
  std::string text;
  text.swap(ctx->JpegError);
  delete ctx;
  if (!text.empty()) throw platform::vcl::Exception(text);
}

int32_t TIFFGetField(void* Handle, uint32_t Tag, void* Value) {
  return cfChecked(Handle, ::TIFFGetField(Tif(Handle), Tag, Value));
}

int32_t TIFFGetField3(void* Handle, uint32_t Tag, void* P1, void* P2, void* P3) {
  return cfChecked(Handle, ::TIFFGetField(Tif(Handle), Tag, P1, P2, P3));
}

int32_t TIFFSetIntField(void* Handle, uint32_t Tag, int32_t Value) {
  return cfChecked(Handle, ::TIFFSetField(Tif(Handle), Tag, Value));
}

int32_t TIFFSetFloatField(void* Handle, uint32_t Tag, float Value) {
  // Floating-point tag values travel through the variable argument list
  // as double.
  return cfChecked(Handle, ::TIFFSetField(Tif(Handle), Tag, static_cast<double>(Value)));
}

int32_t TIFFSetPCharField(void* Handle, uint32_t Tag, const char* Text) {
  return cfChecked(Handle, ::TIFFSetField(Tif(Handle), Tag, Text));
}

int32_t TIFFSetColorMap(void* Handle, uint16_t* Red, uint16_t* Green, uint16_t* Blue) {
  return cfChecked(Handle, ::TIFFSetField(Tif(Handle), TIFFTAG_COLORMAP, Red, Green, Blue));
}

int32_t TIFFScanlineSize(void* Handle) {
  return cfChecked(Handle, static_cast<int32_t>(::TIFFScanlineSize(Tif(Handle))));
}

int32_t TIFFStripSize(void* Handle) {
  return cfChecked(Handle, static_cast<int32_t>(::TIFFStripSize(Tif(Handle))));
}

int32_t TIFFComputeStrip(void* Handle, uint32_t Row, uint16_t Sample) {
  return cfChecked(Handle, static_cast<int32_t>(::TIFFComputeStrip(Tif(Handle), Row, Sample)));
}

int32_t TIFFReadEncodedStrip(void* Handle, uint32_t Strip, void* Buffer, int32_t Size) {
  const tmsize_t n = ::TIFFReadEncodedStrip(Tif(Handle), Strip, Buffer, Size);
  return cfChecked(Handle, n < 0 ? -1 : static_cast<int32_t>(n));
}

int32_t TIFFReadScanline(void* Handle, void* Buffer, uint32_t Row) {
  return cfChecked(Handle, ::TIFFReadScanline(Tif(Handle), Buffer, Row, 0) == 1 ? 1 : -1);
}

int32_t TIFFWriteScanline(void* Handle, void* Buffer, uint32_t Row) {
  return cfChecked(Handle, ::TIFFWriteScanline(Tif(Handle), Buffer, Row, 0) == 1 ? 1 : -1);
}

int32_t TIFFFlush(void* Handle) { return cfChecked(Handle, ::TIFFFlush(Tif(Handle)) == 1 ? 1 : 0); }

int32_t gfTiffWriteError(void* Handle) {
  return Context(TIFFClientdata(Tif(Handle)))->DiskFull ? errDiskFull : errTiffWrite;
}

int32_t TIFFIsTiled(void* Handle) { return ::TIFFIsTiled(Tif(Handle)); }

int32_t TIFFReadRGBAImage(void* Handle, uint32_t Width, uint32_t Height, uint32_t* Raster,
                          int32_t StopOnError) {
  return cfChecked(Handle, ::TIFFReadRGBAImage(Tif(Handle), Width, Height, Raster, StopOnError));
}

int32_t TIFFSetDirectory(void* Handle, uint16_t Index) {
  return cfChecked(Handle, ::TIFFSetDirectory(Tif(Handle), Index));
}

int32_t gfTiffDpi(float Resolution, uint16_t Unit) {
  double dpi = Resolution;
  if (Unit != RESUNIT_INCH) dpi *= 2.54;
  if (!std::isfinite(dpi) || dpi > 2147483647.0 || dpi < -2147483648.0) return 0;
  return static_cast<int32_t>(std::nearbyint(dpi));  // default rounding: ties to even
}

bool gfIsFaxXDpi(int32_t Dpi) { return Dpi >= 200 && Dpi <= 204; }
bool gfIsFineYDpi(int32_t Dpi) { return Dpi >= 195 && Dpi <= 200; }
bool gfIsStandardYDpi(int32_t Dpi) { return Dpi >= 97 && Dpi <= 100; }

namespace {

// The fax check with the reason of a failure in words.
int32_t cfCheckFaxPage(void* Handle, std::string& Why) {
  uint32_t width = 0;
  if (TIFFGetField(Handle, TIFFTAG_IMAGEWIDTH, &width) == 0) return Why = "no image width", errTiffRead;
  if (width != 1728) return Why = "the page is " + std::to_string(width) + " pixels wide; a fax page is 1728", errTiffFaxWidth;
  uint16_t compression = 0;
  if (TIFFGetField(Handle, TIFFTAG_COMPRESSION, &compression) == 0) return Why = "no compression tag", errTiffRead;
  // libtiff decodes both codings of fax pages; a page is coded again for the line.
  if (compression != COMPRESSION_CCITTFAX3 && compression != COMPRESSION_CCITTFAX4) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    Why = std::string("compression is ") + (codec ? codec->name : std::to_string(compression).c_str()) +
          "; a fax page is CCITT Group 3 or 4";
    return errTiffFormat;
  }
  uint16_t bits = 0;
  if (TIFFGetField(Handle, TIFFTAG_BITSPERSAMPLE, &bits) == 0) return Why = "no bits per sample", errTiffRead;
  if (bits != 1) return Why = std::to_string(bits) + " bits per sample; a fax page has 1", errTiffFaxBitsPerSample;
  uint16_t unit = 0;
  if (TIFFGetField(Handle, TIFFTAG_RESOLUTIONUNIT, &unit) == 0) unit = RESUNIT_INCH;
  float x = 0, y = 0;
  const std::string kFaxDpi = " dpi; a fax page is 200 x 200 (204 x 196) or 200 x 100 (204 x 98)";
  if (TIFFGetField(Handle, TIFFTAG_XRESOLUTION, &x) == 0) return Why = "no horizontal resolution", errTiffRead;
  const int32_t xdpi = gfTiffDpi(x, unit);
  if (!gfIsFaxXDpi(xdpi)) return Why = "the page is " + std::to_string(xdpi) + " dpi across; a fax page is 200 (204) dpi across", errTiffFaxResolution;
  if (TIFFGetField(Handle, TIFFTAG_YRESOLUTION, &y) == 0) return Why = "no vertical resolution", errTiffRead;
  const int32_t ydpi = gfTiffDpi(y, unit);
  if (!gfIsFineYDpi(ydpi) && !gfIsStandardYDpi(ydpi))
    return Why = "the page is " + std::to_string(xdpi) + " x " + std::to_string(ydpi) + kFaxDpi, errTiffFaxResolution;
  return 0;
}

}  // namespace

int32_t gfCheckFaxPage(void* Handle) {
  std::string why;
  return cfCheckFaxPage(Handle, why);
}

std::string gfFaxPageProblem(void* Handle) {
  std::string why;
  cfCheckFaxPage(Handle, why);
  return why;
}

int32_t gfCheckPageData(void* Handle, int64_t FileSize) {
  TIFF* tif = Tif(Handle);
  const bool tiled = ::TIFFIsTiled(tif) != 0;
  const uint32_t pieces = tiled ? ::TIFFNumberOfTiles(tif) : ::TIFFNumberOfStrips(tif);
  const tmsize_t size = tiled ? ::TIFFTileSize(tif) : ::TIFFStripSize(tif);
  if (pieces == 0 || size <= 0 || size > CTiffMaxSingleAlloc) return errTiffRead;
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint64_t offset = ::TIFFGetStrileOffset(tif, i), bytes = ::TIFFGetStrileByteCount(tif, i);
    if (bytes == 0 || offset > uint64_t(FileSize) || bytes > uint64_t(FileSize) - offset) return errTiffRead;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  for (uint32_t i = 0; i < pieces; ++i) {
    const tmsize_t n = tiled ? ::TIFFReadEncodedTile(tif, i, buffer.data(), size)
                             : ::TIFFReadEncodedStrip(tif, i, buffer.data(), size);
    if (cfChecked(Handle, n) < 0) return errFailed;
  }
  return 0;
}

int32_t TiffImageCount(void* Handle, uint32_t& Count, bool NoCheck, uint32_t FirstPage, int32_t LastPage) {
  Count = 0;
  if (TIFFSetDirectory(Handle, 0) == 0) return errFailed;
  do {
    ++Count;
    const bool inRange = Count >= FirstPage &&
                         (LastPage == -1 || static_cast<int64_t>(Count) <= static_cast<int64_t>(LastPage));
    if (!NoCheck && inRange) {
      const int32_t error = gfCheckFaxPage(Handle);
      if (error != 0) return error;
    }
  } while (cfChecked(Handle, ::TIFFReadDirectory(Tif(Handle))) == 1);
  return 0;
}

}  // namespace corvane::tiff
