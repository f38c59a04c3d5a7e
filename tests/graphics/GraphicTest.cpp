// TZtGraphic: layout, pixels, palettes, resolution, assignment, resizing.
#include <corvane/graphics/unitZtGraphic.h>
#include <corvane/platform/gdi/Gdi.h>

#include <gtest/gtest.h>

using namespace corvane::graphics;
namespace gdi = corvane::platform::gdi;

TEST(TZtGraphic, SmokeNewImage) {
  TZtGraphic g;
  g.NewImage(1728, 10, ccBW, nullptr, 200, 100);
  ASSERT_EQ(g.LastError, 0);
  EXPECT_EQ(g.BytesPerLine, 216);
  g.SetRGB(3, 0, CWhiteRgb);
  EXPECT_EQ(g.GetRGB(3, 0).Value(), CWhiteRgb);
  EXPECT_EQ(g.GetScanLine(0)[0], 0x10);
}
