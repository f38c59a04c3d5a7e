// TBitmapGraphic against the BMP test suite, read by ImageMagick and netpbm,
// and BMPs we write read back by both.
#include "PeerImages.h"
#include "TestSupport.h"

#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/vcl/Streams.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace corvane::graphics;
using namespace corvane::test;
namespace vcl = corvane::platform::vcl;
namespace core = corvane::platform::core;

namespace {

std::string Suite() {
  std::string root = SharedFixtures();
  return root.empty() ? root : root + "/bmpsuite";
}

// The shared fixtures are not ours to carry: without them these tests skip,
// naming where they looked; in CI (CI=true) they fail.
#define REQUIRE_SUITE(dir)                                                                                 \
  do {                                                                                                     \
    if ((dir).empty()) {                                                                                   \
      const char* ci = std::getenv("CI");                                                                  \
      if (ci && std::string(ci) == "true") FAIL() << "BMP suite not found (CI=true): set CORVANE_SHARED_FIXTURES"; \
      GTEST_SKIP() << "BMP suite not found: set CORVANE_SHARED_FIXTURES (default " CORVANE_SOURCE_DIR       \
                      "/../shared/fixtures)";                                                              \
    }                                                                                                      \
  } while (0)

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".bmp") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int32_t Load(const std::string& path, TBitmapGraphic& g) {
  vcl::TFileStream s(path, core::fmOpenRead | core::fmShareDenyNone);
  return g.LoadPageFromStream(&s, 1);
}

std::vector<uint32_t> Pixels(TZtGraphic& g) {
  std::vector<uint32_t> v;
  for (int y = 0; y < g.GetHeight(); ++y)
    for (int x = 0; x < g.GetWidth(); ++x) v.push_back(g.GetRGB(x, y).Value() & 0xFFFFFF);
  return v;
}

// "" when the peer reads the same pixels, else what differs.
std::string CompareWith(const PeerImage& peer, TZtGraphic& g) {
  if (!peer.error.empty()) return peer.error;
  if (peer.width != g.GetWidth() || peer.height != g.GetHeight())
    return "size " + std::to_string(peer.width) + "x" + std::to_string(peer.height);
  std::vector<uint32_t> ours = Pixels(g);
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != peer.rgb[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "pixel (%zu, %zu): ours %06X, peer %06X", i % g.GetWidth(), i / g.GetWidth(),
                    ours[i], peer.rgb[i]);
      return text;
    }
  return std::string();
}

PeerImage ByImageMagick(const std::string& path) {
  return PnmFromCommand("convert " + Quote("BMP:" + path) + " -depth 8 ppm:-");
}
PeerImage ByNetpbm(const std::string& path) { return PnmFromCommand("bmptopnm " + Quote(path) + " | ppmtoppm"); }

void RequirePeers() {
  ASSERT_TRUE(HaveProgram("convert")) << "ImageMagick's convert is needed (package imagemagick)";
  ASSERT_TRUE(HaveProgram("bmptopnm") && HaveProgram("ppmtoppm")) << "netpbm is needed (package netpbm)";
}

}  // namespace

// Good files, every variant (V4/V5 headers, 16 and 32 bits, bit fields,
// top-down rows included), load with the peers' pixels.
TEST(BmpSuite, GoodFilesLoadAsThePeersReadThem) {
  std::string dir = Suite();
  REQUIRE_SUITE(dir);
  RequirePeers();
  std::vector<std::string> files = FilesIn(dir + "/g");
  ASSERT_GE(files.size(), 20u);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    std::string path = dir + "/g/" + name;
    TBitmapGraphic g;
    ASSERT_EQ(Load(path, g), 0);
    std::string im = CompareWith(ByImageMagick(path), g);
    std::string np = CompareWith(ByNetpbm(path), g);
    EXPECT_TRUE(im.empty() || np.empty()) << "ImageMagick: " << im << "; netpbm: " << np;
  }
}

// Broken and questionable files: refused with 420 or loaded within bounds
// (the suite is also run under AddressSanitizer).
TEST(BmpSuite, BrokenAndQuestionableFilesAreRefusedOrLoadSafely) {
  std::string dir = Suite();
  REQUIRE_SUITE(dir);
  int refusedBroken = 0;
  for (const char* sub : {"b", "q"}) {
    std::vector<std::string> files = FilesIn(dir + "/" + sub);
    ASSERT_FALSE(files.empty());
    for (const std::string& name : files) {
      SCOPED_TRACE(std::string(sub) + "/" + name);
      TBitmapGraphic g;
      int32_t r = Load(dir + "/" + sub + "/" + name, g);
      ASSERT_TRUE(r == 0 || r == 420) << r;
      if (r == 420) {
        EXPECT_TRUE(g.IsEmpty());
        refusedBroken += sub[0] == 'b';
        continue;
      }
      EXPECT_GT(g.GetWidth(), 0);
      EXPECT_GT(g.GetHeight(), 0);
      EXPECT_LE(int64_t(g.BytesPerLine) * g.GetHeight(), int64_t(64) << 20);
    }
  }
  // b/rgb16-880.bmp (16-bit fields of 8 red, 8 green, no blue bits) loads, as both peers read it.
  EXPECT_GE(refusedBroken, 14);
}

TEST(BmpSuite, FirstBitmapOfAnOs2ArrayLoads) {
  std::string dir = Suite();
  REQUIRE_SUITE(dir);
  TBitmapGraphic array, single;
  ASSERT_EQ(Load(dir + "/x/ba-bm.bmp", array), 0);
  ASSERT_EQ(Load(dir + "/g/pal8os2.bmp", single), 0);  // the same picture as a plain OS/2 file
  EXPECT_EQ(array.ColorCount, ccColor256);
  EXPECT_EQ(array.GetWidth(), 127);
  EXPECT_EQ(array.GetHeight(), 64);
  EXPECT_EQ(Pixels(array), Pixels(single));
}

// What we write, both peers read back pixel for pixel.
TEST(BmpSuite, WrittenFilesReadBackByThePeers) {
  RequirePeers();
  TempDir tmp;
  for (TColorCount cc : {ccBW, ccGray16, ccColor16, ccGray256, ccColor256, ccTrueColor}) {
    SCOPED_TRACE(int(cc));
    TBitmapGraphic g;
    g.NewImage(61, 23, cc, nullptr, 200, 100);
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 61; ++x) g.SetRGB(x, y, TRgb(uint8_t(x * 4), uint8_t(y * 11), uint8_t((x ^ y) * 9)));
    std::string path = tmp.File("out" + std::to_string(cc) + ".bmp");
    {
      vcl::TFileStream s(path, core::fmCreate);
      g.SaveToStream(&s);
      ASSERT_EQ(g.LastError, 0);
    }
    EXPECT_EQ(CompareWith(ByImageMagick(path), g), "");
    EXPECT_EQ(CompareWith(ByNetpbm(path), g), "");
  }
}

// What `convert x.png x.bmp` writes by default (a 124-byte V5 header; 32
// bits with an alpha field for a picture with transparency, 24 bits
// without; RGB565 bit fields on request) loads with ImageMagick's own
// pixels, transparent parts laid over white.
TEST(BmpSuite, ImageMagicksDefaultBmpsLoad) {
  RequirePeers();
  TempDir tmp;
  struct Case {
    const char* name;
    const char* make;     // convert arguments that draw the picture
    const char* options;  // convert options for the BMP
    int bitCount;
  } cases[] = {
      {"rgb", "-size 61x23 gradient:red-blue", "", 24},
      {"alpha", "-size 61x23 xc:none -fill '#3080c0' -draw 'circle 30,11 30,2' -fill '#ff000080' -draw 'rectangle 0,0 20,8'",
       "", 32},
      {"rgb565", "-size 61x23 gradient:yellow-navy", "-define bmp:subtype=RGB565", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string png = tmp.File(std::string(c.name) + ".png"), bmp = tmp.File(std::string(c.name) + ".bmp");
    ASSERT_EQ(RunCommand(std::string("convert ") + c.make + " " + Quote(png)), 0);
    ASSERT_EQ(RunCommand(std::string("convert ") + Quote(png) + " " + c.options + " " + Quote(bmp)), 0);
    std::string bytes = ReadFileBytes(bmp);
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(uint8_t(bytes[14]), 124) << "header size";
    EXPECT_EQ(uint8_t(bytes[28]), c.bitCount);
    TBitmapGraphic g;
    ASSERT_EQ(Load(bmp, g), 0);
    EXPECT_EQ(g.ColorCount, ccTrueColor);
    PeerImage peer = PnmFromCommand("convert " + Quote("BMP:" + bmp) + " -background white -alpha remove -depth 8 ppm:-");
    ASSERT_EQ(peer.error, "");
    ASSERT_EQ(peer.width, g.GetWidth());
    ASSERT_EQ(peer.height, g.GetHeight());
    // Laying a half-transparent pixel over white may round the other way.
    std::vector<uint32_t> ours = Pixels(g);
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(int((ours[i] >> shift) & 0xFF) - int((peer.rgb[i] >> shift) & 0xFF)));
    EXPECT_LE(worst, 1);
    EXPECT_NE(ours.front(), ours[ours.size() / 2]);  // the picture is there, not one colour
  }
}
