// The readers of modem answers, on tables of what real modems say.
#include <corvane/platform/tapi/providers/atmodem/AtModemParse.h>

#include <gtest/gtest.h>

using namespace corvane::platform::tapi;
using namespace corvane::platform::tapi::atparse;

namespace {

TEST(AtModemParse, ResultCodes) {
  struct Row {
    const char* line;
    std::optional<TResultCode> code;
    uint32_t rate;
  } rows[] = {
      {"OK", rcOk, 0},
      {"  ok\r", rcOk, 0},
      {"CONNECT", rcConnect, 0},
      {"CONNECT 2400", rcConnect, 2400},
      {"CONNECT 33600/ARQ/V34/LAPM/V42BIS", rcConnect, 33600},
      {"CONNECT 115200", rcConnect, 115200},
      {"CONNECT/ARQ", rcConnect, 0},
      {"CONNECTED", std::nullopt, 0},
      {"VCON", rcVcon, 0},
      {"BUSY", rcBusy, 0},
      {"NO CARRIER", rcNoCarrier, 0},
      {"NO DIALTONE", rcNoDialtone, 0},
      {"NO DIAL TONE", rcNoDialtone, 0},
      {"NO ANSWER", rcNoAnswer, 0},
      {"ERROR", rcError, 0},
      {"RING", std::nullopt, 0},
      {"NMBR = 5551234", std::nullopt, 0},
      {"0,1,8", std::nullopt, 0},
      {"CONNECT 99999999999999", rcConnect, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    auto got = ParseResultCode(r.line);
    ASSERT_EQ(got.has_value(), r.code.has_value());
    if (!got) continue;
    EXPECT_EQ(got->code, *r.code);
    EXPECT_EQ(got->rate, r.rate);
  }
  EXPECT_EQ(DisconnectModeOf(rcBusy), DWORD(LINEDISCONNECTMODE_BUSY));
  EXPECT_EQ(DisconnectModeOf(rcNoAnswer), DWORD(LINEDISCONNECTMODE_NOANSWER));
  EXPECT_EQ(DisconnectModeOf(rcNoDialtone), DWORD(LINEDISCONNECTMODE_NODIALTONE));
  EXPECT_EQ(DisconnectModeOf(rcNoCarrier), DWORD(LINEDISCONNECTMODE_NORMAL));
  EXPECT_TRUE(IsRing("RING"));
  EXPECT_TRUE(IsRing(" ring "));
  EXPECT_FALSE(IsRing("RINGING"));
}

TEST(AtModemParse, ServiceClasses) {
  struct Row {
    std::vector<std::string> lines;
    bool data, fax1, fax2, voice, any;
  } rows[] = {
      {{"0,1,8"}, true, true, false, true, true},                 // the exchange's soft modems
      {{"0,1,2"}, true, true, true, false, true},                 // Rockwell data/fax
      {{"0,1,1.0,2,2.0,8"}, true, true, true, true, true},        // USRobotics 56K
      {{"0,1,2,2.0,8,80"}, true, true, true, true, true},         // Conexant HCF with VoiceView
      {{"0,1,2.0"}, true, true, true, false, true},               // Zoom 2.0 only
      {{"(0-2,8)"}, true, true, true, true, true},                // range form
      {{"+FCLASS: (0,1,8)"}, true, true, false, true, true},
      {{"0"}, true, false, false, false, true},                   // data only
      {{"1"}, false, true, false, false, true},
      {{}, false, false, false, false, false},
      {{"ERROR"}, false, false, false, false, false},
      {{"(9-1)"}, false, false, false, false, false},
      {{"0-4294967295"}, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lines.empty() ? "" : r.lines[0]);
    TClasses c = ParseFclassList(r.lines);
    EXPECT_EQ(c.data, r.data);
    EXPECT_EQ(c.fax1, r.fax1);
    EXPECT_EQ(c.fax2, r.fax2);
    EXPECT_EQ(c.voice, r.voice);
    EXPECT_EQ(c.any, r.any);
  }
}

TEST(AtModemParse, VoiceSampleMethods) {
  struct Row {
    const char* modem;
    std::vector<std::string> lines;
    const char* command;  // nullptr: none at 8000
    const char* coding;
  } rows[] = {
      {"soft modem (V.253)",
       {"1,\"UNSIGNED PCM\",8,0,(8000),(0),(0)", "131,\"ULAW\",8,0,(8000),(0),(0)", "132,\"ALAW\",8,0,(8000),(0),(0)",
        "133,\"LINEAR\",16,0,(8000),(0),(0)"},
       "AT+VSM=133,8000", "s16"},
      {"soft modem, rates unbracketed",
       {"1,\"UNSIGNED PCM\",8,0,8000,0,0", "131,\"ULAW\",8,0,8000,0,0", "133,\"LINEAR\",16,0,8000,0,0"},
       "AT+VSM=133,8000", "s16"},
      {"Conexant HCF (no bits field)",
       {"128,\"8-BIT LINEAR\",(7200,8000,11025),(0),(0)", "129,\"16-BIT LINEAR\",(7200,8000,11025),(0),(0)",
        "130,\"8-BIT ALAW\",(8000),(0),(0)", "131,\"8-BIT ULAW\",(8000),(0),(0)",
        "132,\"IMA ADPCM\",(7200,8000,11025),(0),(0)"},
       "AT+VSM=129,8000", "s16"},
      {"G.711 only", {"+VSM: 130,\"8-BIT ALAW\",(8000)", "+VSM: 2,\"ADPCM\",4,0,(7200),(0),(0)"}, "AT+VSM=130,8000",
       "alaw"},
      {"8-bit linear only", {"128,\"8-BIT LINEAR\",(7200,8000,11025)"}, "AT+VSM=128,8000", "u8"},
      {"mu-law", {"4,\"U-LAW\",8,0,(8000),(0),(0)", "1,\"UNSIGNED PCM\",8,0,(8000),(0),(0)"}, "AT+VSM=4,8000", "ulaw"},
      {"USR ADPCM only", {"1,\"ADPCM\",2,0,(7200),(0),(0)", "4,\"ADPCM\",4,0,(7200),(0),(0)"}, nullptr, nullptr},
      {"linear, not at 8000", {"133,\"LINEAR\",16,0,(7200,11025),(0),(0)"}, nullptr, nullptr},
      {"rate range", {"133,\"LINEAR\",16,0,(7200-11025),(0),(0)"}, "AT+VSM=133,8000", "s16"},
      {"signed 8-bit", {"0,\"SIGNED PCM\",8,0,(8000),(0),(0)"}, nullptr, nullptr},
      {"garbage", {"\"", ",,,", "x,\"LINEAR\",16,0,(8000)", "1,LINEAR,16,0,(8000)", "OK"}, nullptr, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.modem);
    auto f = ParseVsmList(r.lines);
    ASSERT_EQ(f.has_value(), r.command != nullptr);
    if (!f) continue;
    EXPECT_EQ(f->command, r.command);
    EXPECT_EQ(f->coding, r.coding);
  }
}

TEST(AtModemParse, CallerIdReports) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* what;
    std::vector<std::string> lines;
    DWORD flags;
    const char* number;
    const char* name;
  } rows[] = {
      {"number and name", {"DATE = 0321", "TIME = 1405", "NMBR = 5551234", "NAME = JOHN DOE"},
       LINECALLPARTYID_ADDRESS | LINECALLPARTYID_NAME, "5551234", "JOHN DOE"},
      {"no spaces", {"DATE=1225", "TIME=0930", "NMBR=0123456789"}, LINECALLPARTYID_ADDRESS, "0123456789", ""},
      {"withheld", {"DATE = 0321", "TIME = 1405", "NMBR = P"}, LINECALLPARTYID_BLOCKED, "", ""},
      {"withheld name only", {"NAME = P"}, LINECALLPARTYID_BLOCKED, "", ""},
      {"out of area", {"DATE = 0321", "NMBR = O", "NAME = O"}, LINECALLPARTYID_OUTOFAREA, "", ""},
      {"date and time only", {"DATE = 0321", "TIME = 1405"}, 0, "", ""},
      {"dialled number", {"DDN_NMBR = 4085551212"}, LINECALLPARTYID_ADDRESS, "4085551212", ""},
      {"lower case", {"nmbr = 42"}, LINECALLPARTYID_ADDRESS, "42", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Fields fields;
    for (const std::string& l : r.lines) {
      auto f = ParseCallerIdLine(l);
      ASSERT_TRUE(f) << l;
      fields.push_back(*f);
    }
    TCallerId id = CallerIdOf(fields);
    EXPECT_EQ(id.flags, r.flags);
    EXPECT_EQ(id.number, r.number);
    EXPECT_EQ(id.name, r.name);
  }
  for (const char* notOne : {"OK", "+FCLASS=1", "AT+VCID=1", "MESSAGE=x", "= 5"}) EXPECT_FALSE(ParseCallerIdLine(notOne)) << notOne;
}

// What the stream reader makes of a modem's bytes.
struct Recorder : TStreamReader::Sink {
  std::vector<std::string> items;
  std::string samples;
  TStreamReader* reader = nullptr;
  void Line(const std::string& l) override {
    items.push_back("line " + l);
    if (l == "CONNECT" && reader) reader->SetRecording(true);
  }
  void Report(char c) override { items.push_back(std::string("dle ") + c); }
  void Sample(uint8_t b) override { samples += char(b); }
  void RecordingEnded() override { items.push_back("end"); }
};

TEST(AtModemParse, StreamOfLinesReportsAndARecording) {
  TStreamReader reader;
  Recorder rec;
  rec.reader = &reader;
  // Caller ID and ring, a digit report in command state, then AT+VRX: the
  // LF of its CONNECT, samples with a shielded 0x10, a digit among them,
  // and <DLE><ETX>; then the OK in command state again. Fed in pieces
  // that split a <DLE> pair and a line.
  const std::string bytes = std::string("\r\nNMBR = 300\r\n\r\nRI") + "NG\r\n\x10" "5\r\nOK\r\nCONNECT\r\n" + "ab\x10\x10" +
                            "c\x10#d\x10\x03\r\nOK\r\n";
  for (size_t at = 0; at < bytes.size(); at += 3) reader.Feed(bytes.data() + at, std::min<size_t>(3, bytes.size() - at), rec);
  EXPECT_EQ(rec.items, (std::vector<std::string>{"line NMBR = 300", "line RING", "dle 5", "line OK", "line CONNECT",
                                                 "dle #", "end", "line OK"}));
  EXPECT_EQ(rec.samples, std::string("ab\x10" "cd"));
  EXPECT_FALSE(reader.Recording());
  // An endless line is cut, not kept growing.
  std::string flood(10000, 'x');
  flood += "\r\n";
  rec.items.clear();
  reader.Feed(flood.data(), flood.size(), rec);
  ASSERT_EQ(rec.items.size(), 1u);
  EXPECT_EQ(rec.items[0].size(), 5 + TStreamReader::kMaxLine);
}

}  // namespace
