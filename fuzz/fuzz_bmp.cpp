// BMP reader: any bytes give a page or 420, never a crash or a read outside the data.
#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/vcl/Streams.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::platform::vcl::TMemoryStream s;
  s.Write(data, static_cast<int32_t>(size));
  s.SetPosition(0);
  corvane::graphics::TBitmapGraphic g;
  g.LoadPageFromStream(&s, 0);
  return 0;
}
