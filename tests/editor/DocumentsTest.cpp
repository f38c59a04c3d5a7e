// Documents: new, open, save, page counts, the page operations on
// multi-page TIFF files (read back by libtiff's tiffinfo and by the
// library), a failed rewrite that leaves the old file intact, and printing.
#include "EditorFixture.h"
#include "TestSupport.h"

#include <corvane/platform/vcl/Printers.h>
#include <corvane/platform/vcl/Streams.h>
#include <corvane/tiff/UnitZtTiff.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

using namespace corvane;
using namespace corvane::editor;
using corvane::test::PixelBytes;
using corvane::test::TestEditor;
using corvane::test::WhitePage;
namespace vcl = corvane::platform::vcl;

namespace {

// Page N of the test files: 120 wide, 40 + 10 N high, a black box at 10 N.
std::unique_ptr<TZtGraphic> NumberedPage(int n) {
  auto g = WhitePage(120, 40 + 10 * n);
  test::BlackBox(*g, 10 * n, 5, 10 * n + 8, 15);
  return g;
}

// A TIFF file of the numbered pages, in order.
void WriteTiff(const std::string& path, const std::vector<int>& pages) {
  vcl::TMemoryStream m;
  for (int n : pages) {
    tiff::TTIFFGraphic t;
    t.Assign(NumberedPage(n).get());
    ASSERT_EQ(t.AppendToStream(&m), 0);
  }
  m.SaveToFile(path);
}

// The page heights that libtiff's tiffinfo reads from the file.
std::vector<int> HeightsByTiffinfo(const std::string& path) {
  EXPECT_TRUE(test::HaveProgram("tiffinfo")) << "tiffinfo (libtiff-tools) is needed";
  std::string out;
  EXPECT_EQ(test::RunCommand("tiffinfo '" + path + "' 2>&1", &out), 0) << out;
  std::vector<int> heights;
  const std::regex size("Image Width: (\\d+) Image Length: (\\d+)");
  for (std::sregex_iterator i(out.begin(), out.end(), size), e; i != e; ++i) {
    EXPECT_EQ((*i)[1], "120");
    heights.push_back(std::stoi((*i)[2]));
  }
  return heights;
}

// Each page of the file, read by the library, is the numbered page expected.
void ExpectPages(const std::string& path, const std::vector<int>& pages) {
  EXPECT_EQ(HeightsByTiffinfo(path).size(), pages.size());
  vcl::TMemoryStream m;
  m.LoadFromFile(path);
  for (size_t i = 0; i < pages.size(); ++i) {
    tiff::TTIFFGraphic t;
    m.SetPosition(0);
    ASSERT_EQ(t.LoadPageFromStream(&m, static_cast<int32_t>(i + 1)), 0);
    EXPECT_EQ(PixelBytes(t), PixelBytes(*NumberedPage(pages[i]))) << "page " << i + 1;
  }
}

std::vector<int> Heights(const std::vector<int>& pages) {
  std::vector<int> h;
  for (int n : pages) h.push_back(40 + 10 * n);
  return h;
}

}  // namespace

TEST(Documents, FileNewMakesAWhiteBitonalPage) {
  for (bool low : {true, false}) {
    TestEditor ed(nullptr);
    ed.SetZoom(50);
    ed.SetGraphic(WhitePage(10, 10, graphics::ccTrueColor).get());
    ASSERT_EQ(ed.FileNew(1728, 1100, low), 0);
    TZtGraphic& g = *ed.GetGraphic();
    EXPECT_EQ(g.ColorCount, graphics::ccBW);
    EXPECT_EQ(g.Width(), 1728);
    EXPECT_EQ(g.Height(), 1100);
    EXPECT_EQ(g.GetXDotsPerInch(), 200);
    EXPECT_EQ(g.GetYDotsPerInch(), low ? 100 : 200);
    EXPECT_EQ(PixelBytes(g), PixelBytes(*WhitePage(1728, 1100)));
    EXPECT_EQ(ed.Zoom(), 100.0f);
    EXPECT_FALSE(ed.PictureChanged());
    EXPECT_EQ(ed.UndoCount(), 1);
  }
}

TEST(Documents, FileOpenLoadsAPageOrKeepsTheOldOne) {
  test::TempDir dir;
  WriteTiff(dir.File("page.tif"), {1, 2, 3});
  TestEditor ed(nullptr);
  ASSERT_EQ(ed.FileNew(50, 50, false), 0);
  ed.Draw().Line(0, 0, 50, 50, lsSolid, fcBlack);
  const std::string drawn = PixelBytes(*ed.GetGraphic());
  EXPECT_EQ(ed.FileOpen(dir.File("page.png"), 1), 403);
  EXPECT_EQ(ed.FileOpen(dir.File("missing.tif"), 1), -97);
  EXPECT_EQ(ed.FileOpen(dir.File("page.tif"), 4), -89);
  test::WriteFileBytes(dir.File("junk.tif"), "not a tiff file");
  EXPECT_EQ(ed.FileOpen(dir.File("junk.tif"), 1), 429);
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), drawn);
  EXPECT_TRUE(ed.PictureChanged());
  EXPECT_EQ(ed.UndoCount(), 2);

  ed.SetZoom(25);
  ASSERT_EQ(ed.FileOpen(dir.File("page.tif"), 2), 0);
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), PixelBytes(*NumberedPage(2)));
  EXPECT_EQ(ed.GetGraphic()->ZtClassType(), &tiff::TTIFFGraphic::Class);
  EXPECT_EQ(ed.Zoom(), 100.0f);
  EXPECT_FALSE(ed.PictureChanged());
  EXPECT_EQ(ed.UndoCount(), 1);
  EXPECT_FALSE(ed.CanUndo());
}

TEST(Documents, FileSaveWritesEachFormatThroughItsClass) {
  test::TempDir dir;
  TestEditor ed(nullptr);
  EXPECT_EQ(ed.FileSave(dir.File("a.tif")), 413);
  ed.SetGraphic(NumberedPage(4).get());
  EXPECT_EQ(ed.FileSave(dir.File("a.png")), 403);
  for (const char* name : {"a.tif", "a.TIFF", "a.fax", "a.bmp"}) {
    ed.Draw().Pixel(0, 0, fcBlack);
    ASSERT_TRUE(ed.PictureChanged());
    ASSERT_EQ(ed.FileSave(dir.File(name)), 0) << name;
    EXPECT_FALSE(ed.PictureChanged());
    TestEditor back(nullptr);
    ASSERT_EQ(back.FileOpen(dir.File(name), 1), 0) << name;
    EXPECT_EQ(PixelBytes(*back.GetGraphic()), PixelBytes(*ed.GetGraphic())) << name;
  }
  EXPECT_EQ(HeightsByTiffinfo(dir.File("a.fax")), std::vector<int>{80});
  // A colour page in a TIFF file stays true colour there.
  ed.SetGraphic(WhitePage(30, 20, graphics::ccTrueColor).get());
  ed.Draw().Pixel(3, 4, fcBlack);
  ASSERT_EQ(ed.FileSave(dir.File("c.tif")), 0);
  TestEditor back(nullptr);
  ASSERT_EQ(back.FileOpen(dir.File("c.tif"), 1), 0);
  EXPECT_EQ(back.GetGraphic()->ColorCount, graphics::ccTrueColor);
  EXPECT_EQ(back.GetGraphic()->GetRGB(3, 4), graphics::CBlackRgb);
}

TEST(Documents, PageCounts) {
  test::TempDir dir;
  WriteTiff(dir.File("three.tif"), {1, 2, 3});
  // BMP and FAX names count one page without the file being read.
  test::WriteFileBytes(dir.File("x.fax"), "anything");
  test::WriteFileBytes(dir.File("x.bmp"), "");
  TestEditor ed(nullptr);
  uint32_t count = 99;
  EXPECT_EQ(ed.ImageCountFromFile(dir.File("three.tif"), count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(ed.ImageCountFromFile(dir.File("x.fax"), count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(ed.ImageCountFromFile(dir.File("x.bmp"), count), 0);
  EXPECT_EQ(count, 1u);
  vcl::TMemoryStream empty;
  EXPECT_EQ(ed.ImageCountFromStream(&empty, "x.png", count), 403);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ed.ImageCountFromFile(dir.File("none.tif"), count), -97);
}

TEST(Documents, TiffPagesAreIncludedExcludedAndReplaced) {
  test::TempDir dir;
  const std::string file = dir.File("pages.tif");
  WriteTiff(file, {1, 2, 3});
  TestEditor ed(nullptr);
  EXPECT_EQ(ed.TIFFIncludePage(file, 1), 413);
  ed.SetGraphic(NumberedPage(7).get());
  EXPECT_EQ(ed.TIFFIncludePage(dir.File("pages.bmp"), 1), 401);
  for (int bad : {0, -2, 5}) EXPECT_EQ(ed.TIFFIncludePage(file, bad), -10) << bad;
  for (int bad : {0, 4}) {
    EXPECT_EQ(ed.TIFFExcludePage(file, bad), -10) << bad;
    EXPECT_EQ(ed.TIFFReplacePage(file, bad), -10) << bad;
  }
  ExpectPages(file, {1, 2, 3});

  ASSERT_EQ(ed.TIFFIncludePage(file, -1), 0);
  ExpectPages(file, {1, 2, 3, 7});
  ASSERT_EQ(ed.TIFFIncludePage(file, 1), 0);
  ExpectPages(file, {7, 1, 2, 3, 7});
  ASSERT_EQ(ed.TIFFExcludePage(file, 1), 0);
  ASSERT_EQ(ed.TIFFExcludePage(file, -1), 0);
  ASSERT_EQ(ed.TIFFExcludePage(file, 2), 0);
  ExpectPages(file, {1, 3});
  ed.SetGraphic(NumberedPage(5).get());
  ASSERT_EQ(ed.TIFFReplacePage(file, 2), 0);
  EXPECT_EQ(HeightsByTiffinfo(file), Heights({1, 5}));
  ExpectPages(file, {1, 5});
  // None of this touched the editor's page, history or changed flag.
  EXPECT_EQ(PixelBytes(*ed.GetGraphic()), PixelBytes(*NumberedPage(5)));
  EXPECT_EQ(ed.UndoCount(), 0);
}

TEST(Documents, PageOperationsThroughALinkRewriteTheFileItNames) {
  test::TempDir dir;
  const std::string file = dir.File("pages.tif"), link = dir.File("link.tif");
  WriteTiff(file, {1, 2});
  std::filesystem::create_symlink(file, link);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  TestEditor ed(nullptr);
  ed.SetGraphic(NumberedPage(4).get());
  ASSERT_EQ(ed.TIFFIncludePage(link, -1), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ExpectPages(file, {1, 2, 4});
  ASSERT_EQ(ed.TIFFReplacePage(link, 1), 0);
  ExpectPages(file, {4, 2, 4});
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "a temporary file was left";
}

TEST(Documents, SavesKeepHardLinksOwnerAndMode) {
  test::TempDir dir;
  const std::string file = dir.File("pages.tif"), other = dir.File("same.tif");
  WriteTiff(file, {1, 2});
  std::filesystem::create_hard_link(file, other);
  ::chmod(file.c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(file.c_str(), 1234, 4321), 0);
  struct stat before {};
  ::stat(file.c_str(), &before);
  auto same = [&](const char* what) {
    SCOPED_TRACE(what);
    struct stat now {};
    ::stat(other.c_str(), &now);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(now.st_nlink, 2u);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(now.st_uid, before.st_uid);
    EXPECT_EQ(now.st_gid, before.st_gid);
  };
  TestEditor ed(nullptr);
  ed.SetGraphic(NumberedPage(3).get());
  ASSERT_EQ(ed.TIFFIncludePage(file, -1), 0);
  ExpectPages(other, {1, 2, 3});
  same("include");
  ASSERT_EQ(ed.FileSave(other), 0);
  ExpectPages(file, {3});
  same("save");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2) << "a temporary file was left";
}

TEST(Documents, OnePageFiles) {
  test::TempDir dir;
  const std::string file = dir.File("one.tif");
  WriteTiff(file, {2});
  TestEditor ed(nullptr);
  // Replacing the only page is a plain save, which clears PictureChanged.
  ed.SetGraphic(NumberedPage(6).get());
  ed.Draw().Pixel(0, 0, fcWhite);
  ASSERT_TRUE(ed.PictureChanged());
  ASSERT_EQ(ed.TIFFReplacePage(file, 1), 0);
  ExpectPages(file, {6});
  EXPECT_FALSE(ed.PictureChanged());
  // Excluding the only page deletes the file; the editor may be empty.
  TestEditor empty(nullptr);
  ASSERT_EQ(empty.TIFFExcludePage(file, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Documents, AFailedRewriteLeavesTheOldFileIntact) {
  test::TempDir dir;
  const std::string file = dir.File("pages.tif");
  WriteTiff(file, {1, 2, 3});
  const std::string original = test::ReadFileBytes(file);
  TestEditor ed(nullptr);
  // Noise, which no coding makes small.
  auto noise = WhitePage(1728, 1100);
  uint32_t seed = 12345;
  for (int i = 0; i < noise->BytesPerLine * 1100; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise->Bits[i] = static_cast<uint8_t>(seed >> 16);
  }
  ed.SetGraphic(noise.get());

  // A disk that fills up after a few kilobytes.
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = original.size() + 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const int32_t include = ed.TIFFIncludePage(file, 2);
  const int32_t replace = ed.TIFFReplacePage(file, 1);
  const int32_t save = ed.FileSave(file);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  // The kernel's file size limit counts as a full disk.
  EXPECT_EQ(include, -51);
  EXPECT_EQ(replace, -51);
  EXPECT_EQ(save, -51);
  EXPECT_TRUE(test::ReadFileBytes(file) == original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "a temporary file was left";

  // A file whose second page we cannot read (LZW, made by libtiff's tiffcp)
  // stops the rebuild before anything is written.
  ASSERT_TRUE(test::HaveProgram("tiffcp")) << "tiffcp (libtiff-tools) is needed";
  WriteTiff(dir.File("p1.tif"), {1});
  WriteTiff(dir.File("p2.tif"), {2});
  ASSERT_EQ(test::RunCommand("tiffcp -c lzw '" + dir.File("p2.tif") + "' '" + dir.File("lzw.tif") + "'"), 0);
  ASSERT_EQ(test::RunCommand("tiffcp '" + dir.File("p1.tif") + "' '" + dir.File("lzw.tif") + "' '" +
                             dir.File("p1.tif") + "' '" + file + "'"),
            0);
  const std::string mixed = test::ReadFileBytes(file);
  EXPECT_EQ(HeightsByTiffinfo(file), Heights({1, 2, 1}));
  EXPECT_EQ(ed.TIFFIncludePage(file, 1), 431);
  EXPECT_EQ(ed.TIFFExcludePage(file, 3), 431);
  EXPECT_TRUE(test::ReadFileBytes(file) == mixed);
}

namespace {

// The dark pixels of the first page of a PDF rendered at 50 dots per inch,
// with the page's size in those pixels.
struct RenderedInk {
  int width = 0, height = 0, dark = 0;
};

RenderedInk InkOfPdf(const std::string& pdf, const std::string& stem) {
  RenderedInk ink;
  EXPECT_TRUE(test::HaveProgram("pdftoppm")) << "pdftoppm (poppler-utils) is needed";
  EXPECT_EQ(test::RunCommand("pdftoppm -r 50 -gray -singlefile '" + pdf + "' '" + stem + "'"), 0);
  const std::string pgm = test::ReadFileBytes(stem + ".pgm");
  // P5, width, height, maximum, one whitespace, then the bytes.
  std::istringstream head(pgm);
  std::string magic;
  int max = 0;
  head >> magic >> ink.width >> ink.height >> max;
  EXPECT_EQ(magic, "P5");
  const size_t start = static_cast<size_t>(head.tellg()) + 1;
  EXPECT_EQ(pgm.size(), start + static_cast<size_t>(ink.width) * ink.height);
  for (size_t i = start; i < pgm.size(); ++i) ink.dark += static_cast<uint8_t>(pgm[i]) < 128;
  return ink;
}

}  // namespace

TEST(Documents, PrintsThePageIntoAPdfInEachMode) {
  test::TempDir dir;
  TestEditor ed(nullptr);
  EXPECT_EQ(ed.Print(pmFullPage, "empty"), 413);
  // A black page of 1 x 0.5 inches.
  auto page = WhitePage(200, 100);
  test::BlackBox(*page, 0, 0, 200, 100);
  ed.SetGraphic(page.get());
  struct Case {
    TPrintMode mode;
    const char* title;
  };
  const Case cases[] = {{pmOriginalSize, "Original size"}, {pmFullPage, "Full page"}, {pmStretchToPage, "Stretched"}};
  std::vector<RenderedInk> inks;
  for (const Case& c : cases) {
    const std::string pdf = dir.File(std::string(c.title) + ".pdf");
    setenv("CORVANE_PRINT_TO_PDF", pdf.c_str(), 1);
    vcl::ResetPrinter();
    const int32_t r = ed.Print(c.mode, c.title);
    unsetenv("CORVANE_PRINT_TO_PDF");
    vcl::ResetPrinter();
    ASSERT_EQ(r, 0) << c.title;
    ASSERT_TRUE(test::HaveProgram("pdfinfo")) << "pdfinfo (poppler-utils) is needed";
    std::string info;
    ASSERT_EQ(test::RunCommand("pdfinfo '" + pdf + "'", &info), 0);
    EXPECT_NE(info.find(c.title), std::string::npos) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+1\n"))) << info;
    inks.push_back(InkOfPdf(pdf, dir.File(c.title)));
  }
  // At its own size: 50 x 25 dots. Full page: as wide as the printable
  // width, half as high. Stretched: the printable page, most of the paper.
  const RenderedInk& paper = inks[2];
  EXPECT_NEAR(inks[0].dark, 50 * 25, 150);
  EXPECT_GT(inks[1].dark, paper.width * paper.width / 2 * 8 / 10 * 8 / 10);
  EXPECT_LT(inks[1].dark, paper.width * paper.width / 2 + 200);
  EXPECT_GT(inks[2].dark, paper.width * paper.height * 8 / 10);
  EXPECT_EQ(ed.UndoCount(), 0);
}
