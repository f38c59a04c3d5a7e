// TBitmapGraphic against the BMP test suite, read by ImageMagick and netpbm,
// and BMPs we write read back by both.
#include "PeerImages.h"
#include "TestSupport.h"

#include <corvane/graphics/UnitZtBmp.h>
#include <corvane/platform/vcl/Streams.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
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

// Good files: those of the variants we read load with the peers' pixels;
// the others (16/32 bits, bit fields, V4/V5 headers) are refused with 420.
TEST(BmpSuite, GoodFilesLoadAsThePeersReadThemOrAreRefused) {
  std::string dir = Suite();
  ASSERT_FALSE(dir.empty()) << "shared fixtures not found (set CORVANE_SHARED_FIXTURES)";
  RequirePeers();
  const std::set<std::string> refused = {"pal8v4.bmp",    "pal8v5.bmp",     "rgb16-565.bmp", "rgb16-565pal.bmp",
                                         "rgb16.bmp",     "rgb16bfdef.bmp", "rgb32.bmp",     "rgb32bf.bmp",
                                         "rgb32bfdef.bmp"};
  std::vector<std::string> files = FilesIn(dir + "/g");
  ASSERT_GE(files.size(), 20u);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    std::string path = dir + "/g/" + name;
    TBitmapGraphic g;
    int32_t r = Load(path, g);
    if (refused.count(name)) {
      EXPECT_EQ(r, 420);
      EXPECT_TRUE(g.IsEmpty());
      continue;
    }
    ASSERT_EQ(r, 0);
    std::string im = CompareWith(ByImageMagick(path), g);
    std::string np = CompareWith(ByNetpbm(path), g);
    EXPECT_TRUE(im.empty() || np.empty()) << "ImageMagick: " << im << "; netpbm: " << np;
  }
}

// Broken and questionable files: refused with 420 or loaded within bounds
// (the suite is also run under AddressSanitizer).
TEST(BmpSuite, BrokenAndQuestionableFilesAreRefusedOrLoadSafely) {
  std::string dir = Suite();
  ASSERT_FALSE(dir.empty()) << "shared fixtures not found (set CORVANE_SHARED_FIXTURES)";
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
  EXPECT_GE(refusedBroken, 15);
}

TEST(BmpSuite, FirstBitmapOfAnOs2ArrayLoads) {
  std::string dir = Suite();
  ASSERT_FALSE(dir.empty()) << "shared fixtures not found (set CORVANE_SHARED_FIXTURES)";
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
