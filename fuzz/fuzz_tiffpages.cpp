// libFuzzer target: counting the pages of a TIFF file and checking them for
// faxing, over as many directories as the file has: GetImageCount,
// ValidateTIFF over the range the first two bytes give, and the page data
// check of `corvane tiff validate` on every page. The TIFF bytes follow
// those two; the seeds are multi-page files made by libtiff's tools, by
// our own writer and by fax programs (see scripts/fuzz).
#include <corvane/platform/vcl/Streams.h>
#include <corvane/tiff/UnitZtFaxC.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <cstdint>
#include <cstdlib>
#include <exception>

using namespace corvane::tiff;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t first = data[0] % 8;
  const int32_t last = int32_t(data[1] % 10) - 1;  // -1: to the end
  corvane::platform::vcl::TMemoryStream s;
  s.Write(data + 2, int32_t(size - 2));
  TTIFFGraphic g;
  try {
    int32_t count = 0;
    const int32_t counted = g.GetImageCount(&s, count);
    if (counted == 0 && count < 1) std::abort();
    uint32_t pages = 0;
    g.ValidateTIFF(&s, pages, first, last);
    struct Closer {
      void* h;
      ~Closer() {
        try {
          if (h) TIFFClose(h);
        } catch (const std::exception&) {
        }
      }
    } handle{TIFFOpen(&s, omRead)};
    for (uint32_t page = 0; handle.h && page < 64 && TIFFSetDirectory(handle.h, uint16_t(page)); ++page) {
      gfCheckFaxPage(handle.h);
      gfCheckPageData(handle.h, s.Size());
    }
  } catch (const std::exception&) {
    // a codec's fatal error reaches us as an exception, by design
  }
  return 0;
}
