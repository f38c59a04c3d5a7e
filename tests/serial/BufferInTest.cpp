// TBufferIn: appending with overflow, searching and removing.
#include <corvane/serial/UnitZtSerialPort.h>

#include <gtest/gtest.h>

using namespace corvane::serial;

namespace {
std::string Content(const TBufferIn& b) { return std::string(reinterpret_cast<char*>(b.Data), b.Used()); }

void Fill(TBufferIn& b, const std::string& s) {
  b.Flush();
  b.cfReceive(s.data(), static_cast<uint32_t>(s.size()));
}
}  // namespace

TEST(TBufferIn, KeepsTheMostRecentBytes) {
  ZtSerialPort port(nullptr);
  TBufferIn& b = port.BufferIn();
  EXPECT_EQ(b.Size(), 4000u);
  EXPECT_FALSE(b.Enabled());
  b.SetSize(10);
  struct Case {
    std::string held, incoming, after;
  } cases[] = {
      {"ABCDEFGH", "XYZ", "BCDEFGHXYZ"},
      {"ABCDEFGH", "XY", "ABCDEFGHXY"},
      {"ABCDEFGH", "0123456789AB", "23456789AB"},
      {"", "0123456789", "0123456789"},
      {"AB", "", "AB"},
  };
  for (const Case& c : cases) {
    Fill(b, c.held);
    b.cfReceive(c.incoming.data(), static_cast<uint32_t>(c.incoming.size()));
    EXPECT_EQ(Content(b), c.after) << c.held << " + " << c.incoming;
    EXPECT_EQ(b.Data[b.Size()], 0);
  }
}

TEST(TBufferIn, FindsPatterns) {
  ZtSerialPort port(nullptr);
  TBufferIn& b = port.BufferIn();
  struct Case {
    std::string held;
    uint32_t start;
    std::string pattern;
    int32_t result;
  } cases[] = {
      {"OK", 0, "OK", -10},  // as long as the data: not a match
      {"OK\r\n", 0, "OK", 0},
      {"AT\r\r\nOK\r\n", 0, "OK", 5},
      {"AT\r\r\nOK\r\n", 6, "OK", -1},
      {"AT\r\r\nOK\r\n", 5, "OK", 5},
      {"AT\r\r\nOK\r\n", 9, "O", -10},   // start at Used
      {"AT\r\r\nOK\r\n", 20, "O", -10},  // beyond
      {"AT\r\r\nOK\r\n", 0, "", -10},
      {"abcabc", 1, "abc", 3},
      {"", 0, "x", -10},
  };
  for (const Case& c : cases) {
    Fill(b, c.held);
    EXPECT_EQ(b.FindString(c.start, c.pattern), c.result) << "'" << c.pattern << "' from " << c.start;
  }
  Fill(b, std::string("\0\1\0\2", 4));
  const char bin[] = {0, 2};
  EXPECT_EQ(b.FindData(0, bin, 2), 2);
}

TEST(TBufferIn, RemovesSlices) {
  ZtSerialPort port(nullptr);
  TBufferIn& b = port.BufferIn();
  struct Case {
    uint32_t from, to;
    int32_t result;
    std::string after;
  } cases[] = {
      {0, 1, 0, "\r\n"}, {2, 3, 0, "OK"}, {1, 2, 0, "O\n"}, {0, 3, 0, ""},
      {2, 1, -10, "OK\r\n"}, {0, 4, -10, "OK\r\n"}, {4, 4, -10, "OK\r\n"},
  };
  for (const Case& c : cases) {
    Fill(b, "OK\r\n");
    EXPECT_EQ(b.RemoveSlice(c.from, c.to), c.result) << c.from << ".." << c.to;
    EXPECT_EQ(Content(b), c.after) << c.from << ".." << c.to;
  }
}

TEST(TBufferIn, NewSizeEmptiesSameSizeKeeps) {
  ZtSerialPort port(nullptr);
  TBufferIn& b = port.BufferIn();
  Fill(b, "keep me");
  b.SetSize(4000);
  EXPECT_EQ(Content(b), "keep me");
  b.SetSize(16);
  EXPECT_EQ(b.Used(), 0u);
  EXPECT_EQ(b.Size(), 16u);
  EXPECT_EQ(b.Data[16], 0);
  Fill(b, "again");
  b.Flush();
  EXPECT_EQ(b.Used(), 0u);
}
