// Line devices: initialisation, version negotiation, opening with
// privileges, capabilities, configuration and device numbering.
#include "TapiFixture.h"
#include "TestSupport.h"

#include <corvane/platform/core/Registry.h>

#include <cstring>

namespace corvane::test {
namespace {

using platform::core::HKEY_LOCAL_MACHINE;

class LineTest : public TapiTest {};

std::string Str(const void* base, DWORD offset, DWORD size) {
  if (!size) return "";
  return std::string(static_cast<const char*>(base) + offset, size - 1);
}

TEST_F(LineTest, InitialiseNegotiateAndOpen) {
  Party a("a"), b("b");
  EXPECT_EQ(a.devices, 2u);
  DWORD version = 0;
  LINEEXTENSIONID ext;
  EXPECT_EQ(lineNegotiateAPIVersion(a.app, 0, 0x00010004, 0x00020009, &version, &ext), 0);
  EXPECT_EQ(version, TAPI_VERSION2_1);
  EXPECT_EQ(lineNegotiateAPIVersion(a.app, 0, 0x00010004, 0x00010004, &version, &ext), 0);
  EXPECT_EQ(version, TAPI_VERSION1_4);
  EXPECT_EQ(lineNegotiateAPIVersion(a.app, 2, 0x00010004, 0x00020009, &version, &ext), LONG(LINEERR_BADDEVICEID));
  EXPECT_EQ(lineNegotiateAPIVersion(a.app, 0, 0x00030000, 0x00030001, &version, &ext),
            LONG(LINEERR_INCOMPATIBLEAPIVERSION));
  EXPECT_EQ(lineNegotiateAPIVersion(a.app, 0, 0x00010000, 0x00010003, &version, &ext),
            LONG(LINEERR_INCOMPATIBLEAPIVERSION));
  EXPECT_EQ(lineNegotiateAPIVersion(0x77, 0, 0x00010004, 0x00020009, &version, &ext), LONG(LINEERR_INVALAPPHANDLE));

  struct Case {
    const char* what;
    Party* party;
    DWORD device, privileges, media;
    LONG result;
  };
  constexpr DWORD owner = LINECALLPRIVILEGE_OWNER | LINECALLPRIVILEGE_MONITOR;
  const Case cases[] = {
      {"first owner", &a, 0, owner, LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_UNKNOWN, 0},
      {"second owner, same media", &b, 0, owner, LINEMEDIAMODE_AUTOMATEDVOICE, LONG(LINEERR_ALLOCATED)},
      {"second owner, other media", &b, 0, owner, LINEMEDIAMODE_DATAMODEM, 0},
      {"monitor", &b, 0, LINECALLPRIVILEGE_MONITOR, 0, 0},
      {"owner without media", &b, 1, owner, 0, LONG(LINEERR_INVALMEDIAMODE)},
      {"owner of an unknown media mode", &b, 1, owner, LINEMEDIAMODE_VIDEOTEX, LONG(LINEERR_INVALMEDIAMODE)},
      {"no privilege with monitor", &b, 1, LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR, 0,
       LONG(LINEERR_INVALPRIVSELECT)},
      {"bad device", &b, 5, owner, LINEMEDIAMODE_DATAMODEM, LONG(LINEERR_BADDEVICEID)},
  };
  for (const Case& c : cases) {
    HLINE line = 0;
    EXPECT_EQ(c.party->Call([&] {
      return lineOpen(c.party->app, c.device, &line, TAPI_VERSION2_0, 0, 0, c.privileges, c.media, nullptr);
    }),
              c.result)
        << c.what;
  }
  HLINE line;
  EXPECT_EQ(lineOpen(a.app, 1, &line, 0x00030000, 0, 0, LINECALLPRIVILEGE_MONITOR, 0, nullptr),
            LONG(LINEERR_INCOMPATIBLEAPIVERSION));
}

TEST_F(LineTest, ShutdownOfTheLastApplicationStopsTheLayer) {
  {
    Party a("a");
    EXPECT_TRUE(TapiRunning());
    EXPECT_FALSE(Exchange().Configure({Line("300")})) << "lines cannot change under running applications";
  }
  EXPECT_FALSE(TapiRunning());
  EXPECT_EQ(lineShutdown(12345), LONG(LINEERR_INVALAPPHANDLE));
  EXPECT_FALSE(Exchange().Configure({Line("300"), Line("300")})) << "a number twice";
  EXPECT_FALSE(Exchange().Configure({Line("3x")})) << "a malformed number";
}

TEST_F(LineTest, CapabilitiesDescribeTheLineAndGrowToTheNeededSize) {
  // Sized as an application that negotiated 1.4 to 2.9 sizes them: the
  // fixed parts of 2.0 (252 bytes of line and 180 of phone capabilities).
  Party a("a");
  DWORD v;
  LINEEXTENSIONID ext;
  ASSERT_EQ(lineNegotiateAPIVersion(a.app, 0, TAPI_VERSION1_4, 0x00020009, &v, &ext), 0);
  std::vector<BYTE> buf(252);
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf.data());
  caps->dwTotalSize = 200;
  EXPECT_EQ(lineGetDevCaps(a.app, 0, v, 0, caps), LONG(LINEERR_STRUCTURETOOSMALL));
  caps->dwTotalSize = 252;
  ASSERT_EQ(lineGetDevCaps(a.app, 0, v, 0, caps), 0);
  EXPECT_GT(caps->dwNeededSize, 252u);
  EXPECT_EQ(caps->dwUsedSize, 252u);
  EXPECT_EQ(caps->dwLineNameSize, 0u);
  buf.assign(caps->dwNeededSize, 0);
  caps = reinterpret_cast<LINEDEVCAPS*>(buf.data());
  caps->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(lineGetDevCaps(a.app, 0, v, 0, caps), 0);
  EXPECT_EQ(caps->dwUsedSize, caps->dwNeededSize);
  EXPECT_EQ(caps->dwStringFormat, DWORD(STRINGFORMAT_ASCII));
  EXPECT_EQ(Str(caps, caps->dwLineNameOffset, caps->dwLineNameSize), "Exchange line 100");
  EXPECT_EQ(Str(caps, caps->dwProviderInfoOffset, caps->dwProviderInfoSize), "Corvane virtual exchange");
  EXPECT_EQ(caps->dwMediaModes, DWORD(LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE |
                                      LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_DATAMODEM | LINEMEDIAMODE_G3FAX));
  EXPECT_EQ(caps->dwMonitorDigitModes, DWORD(LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF));
  EXPECT_TRUE(caps->dwLineStates & LINEDEVSTATE_RINGING);
  EXPECT_GT(caps->dwDeviceClassesSize, 0u);

  // Version 1.4 knows no device classes: its structure holds only its texts.
  std::vector<BYTE> old(1024);
  auto* caps14 = reinterpret_cast<LINEDEVCAPS*>(old.data());
  caps14->dwTotalSize = DWORD(old.size());
  ASSERT_EQ(lineGetDevCaps(a.app, 0, TAPI_VERSION1_4, 0, caps14), 0);
  const DWORD texts = caps->dwProviderInfoSize + caps->dwSwitchInfoSize + caps->dwLineNameSize;
  EXPECT_EQ(caps14->dwNeededSize, 240 + texts);
  EXPECT_EQ(caps14->dwUsedSize, 240 + texts);
  EXPECT_EQ(Str(caps14, caps14->dwLineNameOffset, caps14->dwLineNameSize), "Exchange line 100");

  std::vector<BYTE> abuf(400);
  auto* acaps = reinterpret_cast<LINEADDRESSCAPS*>(abuf.data());
  acaps->dwTotalSize = DWORD(abuf.size());
  ASSERT_EQ(lineGetAddressCaps(a.app, 1, 0, TAPI_VERSION2_0, 0, acaps), 0);
  EXPECT_EQ(Str(acaps, acaps->dwAddressOffset, acaps->dwAddressSize), "200");
  EXPECT_TRUE(acaps->dwCallerIDFlags & LINECALLPARTYID_ADDRESS);
  EXPECT_EQ(lineGetAddressCaps(a.app, 1, 1, TAPI_VERSION2_0, 0, acaps), LONG(LINEERR_INVALADDRESSID));

  HPHONEAPP phoneApp;
  DWORD phones;
  ASSERT_EQ(phoneInitialize(&phoneApp, 0, [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}, "", &phones),
            0);
  std::vector<BYTE> pbuf(180);
  auto* pcaps = reinterpret_cast<PHONECAPS*>(pbuf.data());
  pcaps->dwTotalSize = 180;
  ASSERT_EQ(phoneGetDevCaps(phoneApp, 0, v, 0, pcaps), 0);
  EXPECT_EQ(pcaps->dwHookSwitchDevs, DWORD(PHONEHOOKSWITCHDEV_HANDSET | PHONEHOOKSWITCHDEV_SPEAKER));
  EXPECT_GT(pcaps->dwNeededSize, 180u) << "the name and provider texts did not fit";
  phoneShutdown(phoneApp);
}

TEST_F(LineTest, VarStringReportsTheNeededSizeUntilTheCallerEnlargesIt) {
  Party a("a");
  a.OpenLine("200");
  std::vector<BYTE> buf(sizeof(VARSTRING));
  auto* v = reinterpret_cast<VARSTRING*>(buf.data());
  v->dwTotalSize = sizeof(VARSTRING);
  ASSERT_EQ(lineGetID(a.line, 0, 0, LINECALLSELECT_LINE, v, "tapi/line"), 0);
  EXPECT_EQ(v->dwNeededSize, 28u);
  EXPECT_EQ(v->dwStringSize, 0u);
  buf.resize(28);
  v = reinterpret_cast<VARSTRING*>(buf.data());
  v->dwTotalSize = 28;
  ASSERT_EQ(lineGetID(a.line, 0, 0, LINECALLSELECT_LINE, v, "tapi/line"), 0);
  EXPECT_EQ(v->dwStringFormat, DWORD(STRINGFORMAT_BINARY));
  ASSERT_EQ(v->dwStringSize, 4u);
  DWORD id;
  std::memcpy(&id, buf.data() + v->dwStringOffset, 4);
  EXPECT_EQ(id, 1u);
  v->dwTotalSize = 16;
  EXPECT_EQ(lineGetID(a.line, 0, 0, LINECALLSELECT_LINE, v, "tapi/line"), LONG(LINEERR_STRUCTURETOOSMALL));
  v->dwTotalSize = 28;
  EXPECT_EQ(lineGetID(a.line, 0, 0, LINECALLSELECT_LINE, v, "no/such"), LONG(LINEERR_INVALDEVICECLASS));
  EXPECT_EQ(lineGetID(a.line, 0, 0, LINECALLSELECT_CALL, v, "tapi/line"), LONG(LINEERR_INVALCALLHANDLE));
}

TEST_F(LineTest, LinesComeFromTheRegistry) {
  const std::string key = "SOFTWARE\\Corvane\\Exchange\\";
  using platform::core::RegWriteDword;
  using platform::core::RegWriteString;
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "fax", "Number", "300"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "fax", "Name", "Fax line"));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "fax", "MediaModes", LINEMEDIAMODE_G3FAX));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "fax", "CallerID", 0));
  ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, key + "fax", "Speaker", 0));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "office", "Number", "400"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "office", "Presentation", "withheld"));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key + "typo", "Presentation", "hidden"));
  Party a("a");
  ASSERT_EQ(a.devices, 2u) << "the line with a bad value is left out";
  std::vector<BYTE> buf(1024);
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf.data());
  caps->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(lineGetDevCaps(a.app, 0, TAPI_VERSION2_0, 0, caps), 0);
  EXPECT_EQ(Str(caps, caps->dwLineNameOffset, caps->dwLineNameSize), "Fax line");
  EXPECT_EQ(caps->dwMediaModes, DWORD(LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_UNKNOWN));
  EXPECT_EQ(DeviceOf(a.app, a.devices, "300"), 0);
  EXPECT_EQ(DeviceOf(a.app, a.devices, "400"), 1);
  auto* acaps = reinterpret_cast<LINEADDRESSCAPS*>(buf.data());
  acaps->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(lineGetAddressCaps(a.app, 0, 0, TAPI_VERSION2_0, 0, acaps), 0);
  EXPECT_EQ(acaps->dwCallerIDFlags, 0u);

  // The withheld line calls the fax line, which has no caller ID at all.
  Party fax("300"), office("400");
  fax.OpenLine("300");
  office.OpenLine("400");
  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof(params);
  params.dwMediaMode = LINEMEDIAMODE_G3FAX;
  ASSERT_EQ(office.Request([&] { return lineMakeCall(office.line, &office.call, "300", 0, &params); }), 0);
  ASSERT_TRUE(fax.WaitFor("CALLSTATE OFFERING owner"));
  EXPECT_EQ(fax.CallInfo()->dwMediaMode, DWORD(LINEMEDIAMODE_G3FAX));
}

TEST_F(LineTest, ModemConfigurationRoundTripsAndRefusesDamagedData) {
  Party a("a");
  std::vector<BYTE> buf(sizeof(VARSTRING) + sizeof(MODEMDEVCFG));
  auto* v = reinterpret_cast<VARSTRING*>(buf.data());
  v->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(lineGetDevConfig(0, v, "comm/datamodem"), 0);
  ASSERT_EQ(v->dwStringSize, sizeof(MODEMDEVCFG));
  MODEMDEVCFG cfg;
  std::memcpy(&cfg, buf.data() + v->dwStringOffset, sizeof(cfg));
  EXPECT_EQ(cfg.commconfig.dwProviderSubType, PST_MODEM);
  cfg.settings.dwSpeakerMode = MDMSPKR_ON;
  cfg.settings.dwSpeakerVolume = MDMVOL_HIGH;
  cfg.dfgHdr.fwOptions = LAUNCH_LIGHTS;
  ASSERT_EQ(lineSetDevConfig(0, &cfg, sizeof(cfg), "comm/datamodem"), 0);
  ASSERT_EQ(lineGetDevConfig(0, v, "comm/datamodem"), 0);
  MODEMDEVCFG back;
  std::memcpy(&back, buf.data() + v->dwStringOffset, sizeof(back));
  EXPECT_EQ(back.settings.dwSpeakerMode, MDMSPKR_ON);
  EXPECT_EQ(back.settings.dwSpeakerVolume, MDMVOL_HIGH);
  EXPECT_EQ(back.dfgHdr.fwOptions, LAUNCH_LIGHTS);
  ASSERT_EQ(lineGetDevConfig(1, v, "comm/datamodem"), 0);
  std::memcpy(&back, buf.data() + v->dwStringOffset, sizeof(back));
  EXPECT_EQ(back.settings.dwSpeakerMode, MDMSPKR_DIAL) << "each line keeps its own";

  MODEMDEVCFG bad = cfg;
  bad.settings.dwSpeakerMode = 9;
  EXPECT_EQ(lineSetDevConfig(0, &bad, sizeof(bad), "comm/datamodem"), LONG(LINEERR_INVALPARAM));
  bad = cfg;
  bad.commconfig.dwProviderSubType = 1;
  EXPECT_EQ(lineSetDevConfig(0, &bad, sizeof(bad), "comm/datamodem"), LONG(LINEERR_INVALPARAM));
  EXPECT_EQ(lineSetDevConfig(0, &cfg, 10, "comm/datamodem"), LONG(LINEERR_INVALPARAM));
  EXPECT_EQ(lineSetDevConfig(0, &cfg, sizeof(cfg), "wave/in"), LONG(LINEERR_INVALDEVICECLASS));
  EXPECT_EQ(lineSetDevConfig(7, &cfg, sizeof(cfg), "comm/datamodem"), LONG(LINEERR_BADDEVICEID));
}

TEST_F(LineTest, ConfigDialogEditsTheSpeakerSettingsThroughItsHandler) {
  Party a("a");
  std::string shownFor;
  auto old = SetLineConfigDialogHandler([&](DWORD, HWND, const std::string& name, ModemSpeakerSettings& s) {
    shownFor = name;
    EXPECT_EQ(s.speakerMode, DWORD(MDMSPKR_DIAL));
    s.speakerMode = MDMSPKR_OFF;
    s.speakerVolume = MDMVOL_MEDIUM;
    return true;
  });
  EXPECT_EQ(lineConfigDialog(1, 0, nullptr), 0);
  EXPECT_EQ(shownFor, "Exchange line 200");
  std::vector<BYTE> buf(sizeof(VARSTRING) + sizeof(MODEMDEVCFG));
  auto* v = reinterpret_cast<VARSTRING*>(buf.data());
  v->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(lineGetDevConfig(1, v, "comm/datamodem"), 0);
  MODEMDEVCFG cfg;
  std::memcpy(&cfg, buf.data() + v->dwStringOffset, sizeof(cfg));
  EXPECT_EQ(cfg.settings.dwSpeakerMode, MDMSPKR_OFF);
  EXPECT_EQ(cfg.settings.dwSpeakerVolume, MDMVOL_MEDIUM);

  // A cancelled dialog changes nothing; the default handler has no display here.
  SetLineConfigDialogHandler([](DWORD, HWND, const std::string&, ModemSpeakerSettings& s) {
    s.speakerVolume = MDMVOL_HIGH;
    return false;
  });
  EXPECT_EQ(lineConfigDialog(1, 0, "comm/datamodem"), 0);
  SetLineConfigDialogHandler(nullptr);
  EXPECT_EQ(lineConfigDialog(1, 0, nullptr), 0);
  ASSERT_EQ(lineGetDevConfig(1, v, "comm/datamodem"), 0);
  std::memcpy(&cfg, buf.data() + v->dwStringOffset, sizeof(cfg));
  EXPECT_EQ(cfg.settings.dwSpeakerVolume, MDMVOL_MEDIUM);
  EXPECT_EQ(lineConfigDialog(9, 0, nullptr), LONG(LINEERR_BADDEVICEID));
  EXPECT_EQ(lineConfigDialog(1, 0, "wave/out"), LONG(LINEERR_INVALDEVICECLASS));
  SetLineConfigDialogHandler(old);
}

TEST_F(LineTest, DevicesAreNumberedAcrossProviders) {
  VirtualExchange second;
  ExchangeLineConfig a5 = Line("500"), a6 = Line("600");
  a6.handset = a6.speaker = false;
  ASSERT_TRUE(second.Configure({a5, a6}));
  second.SetRingInterval(25);
  RegisterProvider(&second);
  {
    Party p("p");
    HPHONEAPP phoneApp;
    DWORD phones = 0;
    ASSERT_EQ(phoneInitialize(&phoneApp, 0, [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}, "",
                              &phones),
              0);
    EXPECT_EQ(p.devices, 4u);
    EXPECT_EQ(phones, 3u);
    EXPECT_EQ(DeviceOf(p.app, p.devices, "500"), 2);
    EXPECT_EQ(DeviceOf(p.app, p.devices, "600"), 3);
    // The second network is separate: its lines call each other only.
    Party x("500"), y("600");
    x.OpenLine("500");
    y.OpenLine("600");
    EXPECT_EQ(x.MakeCall("100"), LONG(LINEERR_INVALADDRESS));
    ASSERT_EQ(x.MakeCall("600"), 0);
    EXPECT_TRUE(y.WaitFor("RINGING 1"));
    std::vector<BYTE> buf(64);
    auto* v = reinterpret_cast<VARSTRING*>(buf.data());
    v->dwTotalSize = DWORD(buf.size());
    ASSERT_EQ(lineGetID(x.line, 0, 0, LINECALLSELECT_LINE, v, "tapi/phone"), 0);
    DWORD phoneId;
    std::memcpy(&phoneId, buf.data() + v->dwStringOffset, 4);
    EXPECT_EQ(phoneId, 2u);
    phoneShutdown(phoneApp);
  }
  UnregisterProvider(&second);
}

TEST(DialString, IsReadAsAModemReadsIt) {
  struct Case {
    const char* dial;
    bool ok;
    const char* number;
    bool more;
  };
  const Case cases[] = {
      {"100", true, "100", false},      {"T100", true, "100", false},  {"P 1-0(0)", true, "100", false},
      {"W,!200", true, "200", false},   {"20;", true, "20", true},     {"*#abcd", true, "*#ABCD", false},
      {"", true, "", false},            {"12x4", false, "", false},    {"1@2", false, "", false},
  };
  for (const Case& c : cases) {
    std::string number;
    bool more = false;
    EXPECT_EQ(VirtualExchange::ParseDialString(c.dial, number, &more), c.ok) << c.dial;
    if (!c.ok) continue;
    EXPECT_EQ(number, c.number) << c.dial;
    EXPECT_EQ(more, c.more) << c.dial;
  }
}

}  // namespace
}  // namespace corvane::test
