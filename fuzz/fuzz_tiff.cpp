// TIFF page loader over a memory stream: the first and second page of any bytes.
#include <corvane/platform/vcl/Streams.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::platform::vcl::TMemoryStream s;
  s.Write(data, static_cast<int32_t>(size));
  for (int page = 0; page < 2; ++page) {
    s.SetPosition(0);
    corvane::tiff::TTIFFGraphic g;
    try {
      g.LoadPageFromStream(&s, page);
    } catch (const std::exception&) {
      // a codec's fatal error reaches us as an exception, by design
    }
  }
  return 0;
}
