// The received fax page decoder: any modem stream gives a page or an error.
#include <corvane/platform/vcl/Streams.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  corvane::platform::vcl::TMemoryStream s;
  s.Write(data + 1, static_cast<int32_t>(size - 1));
  corvane::tiff::TFaxGraphic g;
  g.LoadPageFromFAXStream(&s, 0, (data[0] & 2) != 0);
  return 0;
}
