#include <corvane/common/UnitZtCommon.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

using corvane::common::gfGetErrorMsg;
using corvane::common::gfWindowsErrorTreat;

TEST(ErrorTable, ExactlyTheDefinedNumbersHaveTexts) {
  const std::vector<int> expected = {
      -100, -98, -97, -96, -95, -94, -93, -92, -90, -89, -88, -51, -50, -10, -1,                     // general
      8,    9,   10,  11,  12,  14,  15,  16,  37,  50,                                              // sound
      99,   100, 101, 102, 103, 105, 106, 107, 108, 109, 110, 111, 112, 113,                         // telephony
      150,  151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163,                         //
      301,  302, 303, 304, 305, 306, 310, 311, 312, 313, 314,                                        // fax
      400,  401, 402, 403, 404, 410, 411, 412, 413, 415, 416, 417, 420, 429, 430, 431, 432, 433, 434, 440,  // images
      500,  501, 502, 503, 504, 505, 506, 507, 508, 509, 510, 511,                                   // serial
      600,  601, 602, 603, 604, 605, 606, 607,                                                       // transfer
      650,  651, 652, 653, 654};                                                                     // compression
  std::vector<int> found;
  for (int n = -1000; n <= 1000; ++n)
    if (!gfGetErrorMsg(n).empty()) found.push_back(n);
  EXPECT_EQ(found, expected);
}

TEST(ErrorTable, TextsAreExact) {
  struct Row {
    int number;
    const char* text;
  } rows[] = {
      {-97, "The filename, directory name or volume label was not found."},
      {14, "The wave file is not in the correct format for this application which is PCM - 8Khz - 16 Bit - Mono."},
      {113, "Telephony Device Time out: telephony device response to the application request was not received in "
            "the expected time."},
      {434, "TIFF file bits per sample (BPS) is invalid for FAX transmission.The valid BPS value is 1."},
      {412, "There is no 'undo' or 'redo' operation available."},
      {511, "The method WaitResponse times out while waiting for response."},
      {654, "The file compression or decompression operation was aborted by the user."},
  };
  for (const Row& r : rows) EXPECT_EQ(gfGetErrorMsg(r.number), r.text) << r.number;
  EXPECT_EQ(gfGetErrorMsg(313), gfGetErrorMsg(603));
  EXPECT_EQ(gfGetErrorMsg(313), "The property LinkedTo is unassigned.");
}

TEST(ErrorTable, NumbersOutsideTheTableGiveEmptyText) {
  for (int n : {0, 1, 13, 104, 164, 300, 441, 512, 608, -2, -99, 655})
    EXPECT_EQ(gfGetErrorMsg(n), "") << n;
}

TEST(ErrorTable, WindowsErrorTranslation) {
  struct Row {
    std::vector<int> codes;
    int number;
  } rows[] = {
      {{2, 3, 53, 67}, -97},
      {{4}, -95},
      {{5}, -100},
      {{8, 14}, -50},
      {{15, 21, 26, 27, 30, 34}, -89},
      {{19, 29, 82}, -92},
      {{32, 33, 36}, -96},
      {{51, 54, 55, 57, 58, 59, 64, 65, 66, 69, 70, 71, 86, 88}, -98},
      {{62, 112}, -51},
      {{123, 161, 206}, -94},
      {{0, 1, 6, 87, 183, 997, 100000}, -1},
  };
  for (const Row& r : rows) {
    for (int code : r.codes) {
      int e = code;
      gfWindowsErrorTreat(e);
      EXPECT_EQ(e, r.number) << "Windows error " << code;
    }
  }
}

// The names in ErrorNumbers.h, read from the header itself so that a name
// added there without a text (or a text added without a name) is caught.
TEST(ErrorTable, EveryNameHasItsTextAndEveryNumberItsName) {
  std::ifstream header(CORVANE_SOURCE_DIR "/src/common/ErrorNumbers.h");
  ASSERT_TRUE(header.is_open());
  const std::regex constant(R"(inline constexpr int32_t (err\w+) = (-?\d+);)");
  std::map<int, std::string> named;
  std::set<std::string> names;
  std::string line;
  std::smatch m;
  while (std::getline(header, line)) {
    if (!std::regex_search(line, m, constant)) continue;
    const int number = std::stoi(m[2]);
    EXPECT_TRUE(names.insert(m[1]).second) << m[1] << " is declared twice";
    EXPECT_TRUE(named.emplace(number, m[1]).second) << number << " has two names";
    EXPECT_NE(gfGetErrorMsg(number), "") << m[1] << " = " << number << " has no text";
  }
  for (int n = -1000; n <= 1000; ++n)
    if (!gfGetErrorMsg(n).empty()) EXPECT_TRUE(named.count(n)) << n << " has a text but no name";
  EXPECT_EQ(named.size(), 109u);
}

TEST(ErrorTable, NamesGiveTheirNumbersTexts) {
  EXPECT_EQ(corvane::errFileNotFound, -97);
  EXPECT_EQ(gfGetErrorMsg(corvane::errPortOpen),
            "The serial port number is invalid. Check if the serial port is already opened.");
  EXPECT_EQ(gfGetErrorMsg(corvane::errFaxBusy), "Another fax operation is in progress. Wait until it is complete.");
  EXPECT_EQ(gfGetErrorMsg(corvane::errCompressAborted),
            "The file compression or decompression operation was aborted by the user.");
}
