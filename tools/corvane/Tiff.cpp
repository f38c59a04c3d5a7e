// corvane tiff info|validate: the pages of a TIFF file and the fax check;
// validate also reads each page's data, as sending it would.
#include "Command.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/tiff/FaxPageMaker.h>
#include <corvane/tiff/TiffPage.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace corvane::tool {
namespace {

namespace zt = corvane::tiff;

const char* CompressionName(uint16_t c) {
  switch (c) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_CCITTRLE: return "CCITT modified Huffman";
    case COMPRESSION_CCITTFAX3: return "CCITT Group 3";
    case COMPRESSION_CCITTFAX4: return "CCITT Group 4";
    case COMPRESSION_LZW: return "LZW";
    case COMPRESSION_OJPEG: return "old JPEG";
    case COMPRESSION_JPEG: return "JPEG";
    case COMPRESSION_CCITTRLEW: return "CCITT modified Huffman (word)";
    case COMPRESSION_PACKBITS: return "PackBits";
    // Deflate is known by two tag values, which print alike.
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return "Deflate";
    default: return "other";
  }
}

// Writes to stdout, where the results go, so a failed check appears in the same output as a good
// one.
void PrintError(int32_t Error) { std::printf("%d %s\n", Error, common::gfGetErrorMsg(Error).c_str()); }

// The file ("-": the standard input, read whole, as libtiff needs to seek),
// or nullptr after printing its error number and text.
std::unique_ptr<platform::vcl::TStream> OpenFile(const std::string& Name) {
  if (Name == "-") {
    auto in = std::make_unique<platform::vcl::TMemoryStream>();
    char chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;) in->WriteBuffer(chunk, int32_t(n));
    // Writing left the position at the end; the readers must start at the beginning.
    in->SetPosition(0);
    return in;
  }
  int32_t error = 0;
  auto file = std::make_unique<common::TZtFileStream>(
      Name, platform::core::fmOpenRead | platform::core::fmShareDenyNone, error);
  if (error == 0) return file;
  PrintError(error);
  return nullptr;
}

// Reads the data of pages First..Last (Last -1: all Count pages), as
// sending them would: 0, or the error with Page at the failing page.
int32_t CheckPageData(platform::vcl::TStream& File, uint32_t Count, uint32_t First, int32_t Last, uint32_t& Page) {
  void* h = zt::TIFFOpen(&File, zt::omRead);
  if (h == nullptr) return errImageOpen;
  // Limits Last to the pages there are: with Count 3, both 5 and -1 give 3.
  const uint32_t last = Last == -1 ? Count : std::min<uint32_t>(Count, static_cast<uint32_t>(Last));
  int32_t error = 0;
  try {
    // Pages count from 1 but directories from 0, hence Page - 1. The increment runs once more
    // before the loop sees the error.
    for (Page = First; Page <= last && error == 0; ++Page)
      error = zt::TIFFSetDirectory(h, static_cast<uint16_t>(Page - 1)) == 0 ? 429 : zt::gfCheckPageData(h, File.Size());
    // Takes back that extra step: a failure on page 2 leaves the loop with Page at 3, and the
    // caller needs 2.
    --Page;
  } catch (const platform::vcl::Exception&) {
    // A throw skips the loop's increment and the step back, so Page already names the failing
    // page.
    error = -1;
  }
  // Reached after the caught exception too, so the handle is closed on either path.
  zt::TIFFClose(h);
  return error;
}

// Describes the directory that h is set to; Page is only printed, so the caller must select the
// matching directory first.
void PrintPage(void* h, uint32_t Page) {
  uint32_t width = 0, height = 0;
  // These starting values are what gets printed for a tag that the calls below leave unset.
  uint16_t bits = 1, samples = 1, compression = 0, unit = RESUNIT_INCH;
  float x = 0, y = 0;
  zt::TIFFGetField(h, TIFFTAG_IMAGEWIDTH, &width);
  zt::TIFFGetField(h, TIFFTAG_IMAGELENGTH, &height);
  zt::TIFFGetField(h, TIFFTAG_BITSPERSAMPLE, &bits);
  zt::TIFFGetField(h, TIFFTAG_SAMPLESPERPIXEL, &samples);
  zt::TIFFGetField(h, TIFFTAG_COMPRESSION, &compression);
  zt::TIFFGetField(h, TIFFTAG_RESOLUTIONUNIT, &unit);
  const bool hasX = zt::TIFFGetField(h, TIFFTAG_XRESOLUTION, &x) != 0;
  const bool hasY = zt::TIFFGetField(h, TIFFTAG_YRESOLUTION, &y) != 0;
  std::string resolution = "no resolution";
  // Both directions are needed; a file that gives only one is listed as having no resolution.
  if (hasX && hasY)
    resolution = std::to_string(zt::gfTiffDpi(x, unit)) + " x " + std::to_string(zt::gfTiffDpi(y, unit)) + " dpi";
  // A page that fails the fax check is still listed, with the error's number, its text and the
  // reason at the end of the line. It does not change the exit status of Info.
  const int32_t check = zt::gfCheckFaxPage(h);
  const std::string fax = check == 0 ? "ok"
                                     : std::to_string(check) + " " + common::gfGetErrorMsg(check) + " (" +
                                           zt::gfFaxPageProblem(h) + ")";
  std::printf("page %u: %u x %u, %u bit%s x %u, %s, %s, fax: %s\n", Page, width, height, bits,
              bits == 1 ? "" : "s", samples, CompressionName(compression), resolution.c_str(), fax.c_str());
}

// Lists pages until one cannot be read. The status is 0 only if counting and reading both went
// through.
int Info(const std::string& Name) {
  auto file = OpenFile(Name);
  if (!file) return 1;
  uint32_t count = 0;
  int32_t error = zt::gfTiffStreamImageCount(file.get(), count);
  // An error with a count above 0 does not stop the listing: the pages that were counted are
  // shown, and the kept error still makes the result 1.
  if (error != 0 && count == 0) {
    PrintError(error);
    return 1;
  }
  void* h = zt::TIFFOpen(file.get(), zt::omRead);
  if (h == nullptr) return 1;
  try {
    for (uint32_t page = 1; page <= count; ++page) {
      if (zt::TIFFSetDirectory(h, static_cast<uint16_t>(page - 1)) == 0) {
        std::printf("page %u: cannot be read\n", page);
        error = 429;
        break;
      }
      PrintPage(h, page);
    }
  } catch (const platform::vcl::Exception& e) {
    std::printf("%s\n", e.what());
    error = -1;
  }
  zt::TIFFClose(h);
  return error == 0 ? 0 : 1;
}

// Why page Page of the file fails the fax check, in words ("" if it does not).
std::string ProblemOfPage(platform::vcl::TStream& File, uint32_t Page) {
  // The checks that ran before have moved the stream, so it is rewound before it is opened again.
  File.SetPosition(0);
  void* h = zt::TIFFOpen(&File, zt::omRead);
  if (h == nullptr) return std::string();
  std::string why;
  try {
    // Page 0 means that no page is to blame. Without the test, Page - 1 would wrap around and the
    // cast would select directory 65535.
    if (Page > 0 && zt::TIFFSetDirectory(h, static_cast<uint16_t>(Page - 1)) != 0) why = zt::gfFaxPageProblem(h);
  } catch (const platform::vcl::Exception&) {
  }
  zt::TIFFClose(h);
  return why;
}

}  // namespace

// Repeats the fax check on a file of its own, to put a failure into words for a caller. An empty
// result means that there is nothing to add: the file did not open, it passed, or the error is not
// tied to a page's format.
std::string FaxCheckProblem(const std::string& File, uint32_t First, int32_t Last) {
  int32_t error = 0;
  common::TZtFileStream file(File, platform::core::fmOpenRead | platform::core::fmShareDenyNone, error);
  if (error != 0) return std::string();
  uint32_t count = 0;
  error = zt::gfValidateTiffStream(&file, count, First, Last);
  // This also returns for 0, the result of a file that passed.
  if (error < 429 || error > 434) return std::string();
  std::string why = ProblemOfPage(file, count);
  // After a failure count holds the page at fault, not the number of pages, so a failure on page 2
  // begins with "page 2: ".
  return why.empty() ? why : "page " + std::to_string(count) + ": " + why;
}

namespace {

// Works in two stages: the fax format of the pages first, then their data, which is read only when
// the format is good. A failure in either stage ends in the same report.
int Validate(const std::string& Name, uint32_t First, int32_t Last) {
  auto file = OpenFile(Name);
  if (!file) return 1;
  uint32_t count = 0;
  int32_t error = zt::gfValidateTiffStream(file.get(), count, First, Last);
  if (error == 0) {
    // Stays 0 if CheckPageData cannot open the image, and then no page line is printed below.
    uint32_t page = 0;
    error = CheckPageData(*file, count, First, Last, page);
    // From here count means the failing page, as it does after a failed format check, so one
    // report serves both stages.
    if (error != 0) count = page;
  }
  if (error != 0) {
    PrintError(error);
    if (count > 0) std::printf("page %u\n", count);
    // Only errors 429 to 434 have a reason to look up; others, such as the -1 of a caught
    // exception, print just the error and the page.
    if (std::string why = error >= 429 && error <= 434 ? ProblemOfPage(*file, count) : ""; !why.empty())
      std::printf("%s\n", why.c_str());
    return 1;
  }
  std::printf("%u page%s, fax format ok, page data ok\n", count, count == 1 ? "" : "s");
  return 0;
}

// The whole text must be a number: "12x" stops at the x and is refused. Value is written even when
// the result is false.
bool ParseNumber(const std::string& Text, long& Value) {
  char* end = nullptr;
  Value = std::strtol(Text.c_str(), &end, 10);
  return !Text.empty() && end != nullptr && *end == '\0';
}

// Used by RunTiff's usage message and by the registration. RunMakeFaxPages spells out its own
// text, because that begins with the command it was called by, so a new flag has to be added in
// both.
constexpr const char* kMakeUsage = "tiff make IN... -o OUT.tif [--fine|--standard] [--halftone] [-f]";

}  // namespace

// tiff make, fax make: pictures to a fax TIFF file. Its flags take no
// value, so the arguments are read here rather than by Args.
int RunMakeFaxPages(int argc, char** argv) {
  // argv[0] is the command's word and argv[1] is "make", so messages name the command that was
  // typed, and the options start at index 2.
  const std::string command = std::string(argv[0]) + " make";
  const std::string usage = command + " IN... -o OUT.tif [--fine|--standard] [--halftone] [-f]";
  std::vector<std::string> inputs;
  std::string output;
  zt::TFaxPageOptions options;
  bool force = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // An -o with nothing after it fails the index test, falls through to the last dash test and is
    // reported as an unknown option.
    if ((a == "-o" || a == "--output") && i + 1 < argc) output = argv[++i];
    else if (a.rfind("--output=", 0) == 0) output = a.substr(9);
    else if (a == "--fine") options.Fine = true;
    else if (a == "--standard") options.Fine = false;
    else if (a == "--halftone") options.Halftone = true;
    else if (a == "-f" || a == "--force") force = true;
    else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this branch and is taken as an input name.
      std::fprintf(stderr, "corvane %s: unknown option %s\nusage: corvane %s\n", command.c_str(), a.c_str(),
                   usage.c_str());
      return 2;
    } else inputs.push_back(a);
  }
  if (inputs.empty() || output.empty()) {
    std::fprintf(stderr, "usage: corvane %s\n", usage.c_str());
    return 2;
  }
  struct stat st {};
  // stat succeeds when something is at that path. The test comes before any conversion, so a
  // refused run leaves the existing file as it was.
  if (!force && ::stat(output.c_str(), &st) == 0) {
    std::fprintf(stderr, "corvane %s: %s: already there (-f replaces it)\n", command.c_str(), output.c_str());
    return 1;
  }
  std::string failed, why;
  int32_t pages = 0;
  if (!LoadFullCommands()) return 1;
  // On failure, failed and why carry the name and the reason into the report; pages is used only
  // after success.
  if (int32_t e = MakeFaxFile(inputs, output, options, failed, why, pages))
    return ReportError(command, failed, e, why);
  if (Verbosity() > 0)
    std::fprintf(stderr, "%s: %d page%s, 1728 wide, %s\n", output.c_str(), pages, pages == 1 ? "" : "s",
                 options.Fine ? "200 x 200 dpi (fine)" : "200 x 100 dpi (standard)");
  return 0;
}

namespace {

int RunTiff(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "make") return RunMakeFaxPages(argc, argv);
  Args args(argc, argv);
  const auto& pos = args.Positional();
  if (pos.size() != 2 || (pos[0] != "info" && pos[0] != "validate")) {
    std::fprintf(stderr, "usage: corvane tiff info FILE | corvane tiff validate FILE [--first N] [--last N] | corvane %s\n",
                 kMakeUsage);
    return 2;
  }
  if (pos[0] == "info") return Info(pos[1]);
  long first = 1, last = -1;
  // The ranges are tested while the values are still long, because the casts below would cut them:
  // 4294967296 would become page 0.
  if (!ParseNumber(args.Get("first", "1"), first) || !ParseNumber(args.Get("last", "-1"), last) || first < 0 ||
      first > 0xFFFFFFFFL || last < -2147483648L || last > 2147483647L) {
    std::fprintf(stderr, "corvane tiff: --first and --last take page numbers\n");
    return 2;
  }
  return Validate(pos[1], static_cast<uint32_t>(first), static_cast<int32_t>(last));
}

CommandRegistration reg{
    {"tiff",
     std::string("tiff info FILE|-\ntiff validate FILE|- [--first N] [--last N]\n") + kMakeUsage,
     "list the pages of a TIFF file, check them for faxing, make fax pages from pictures", RunTiff,
     {{"--first N", "validate: the first page to check (from 1; default 1)."},
      {"--last N", "validate: the last page to check (default: the last page of the file)."},
      {"-o, --output OUT.tif", "make: the fax TIFF file to write; one page for each picture (each page of a TIFF input)."},
      {"--fine", "make: 200 x 200 dpi pages (the default)."},
      {"--standard", "make: 200 x 100 dpi pages."},
      {"--halftone", "make: dither grey levels (photographs); without it each pixel is thresholded at mid-grey (text)."},
      {"-f, --force", "make: replace OUT.tif when it is there."}},
     "corvane.tiff"}};

}  // namespace
}  // namespace corvane::tool
