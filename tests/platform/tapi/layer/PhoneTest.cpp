// Phone devices of exchange lines: hook switches, volume and gain, and the
// PHONE_STATE reports of their changes.
#include "TapiFixture.h"
#include "TestSupport.h"

#include <cstring>

namespace corvane::test {
namespace {

using Log = std::vector<std::string>;

class PhoneTest : public TapiTest {
 protected:
  static PHONESTATUS Status(HPHONE phone) {
    PHONESTATUS s{};
    s.dwTotalSize = sizeof(s);
    EXPECT_EQ(phoneGetStatus(phone, &s), 0);
    return s;
  }
};

std::string State(DWORD state, DWORD value) {
  return "PHONE_STATE " + std::to_string(state) + " " + std::to_string(value);
}

TEST_F(PhoneTest, HookSwitchVolumeAndGainRoundTripWithPhoneState) {
  Party p("100");
  p.OpenLine("100");
  p.OpenPhone();
  ASSERT_EQ(p.phones, 2u);
  PHONESTATUS s = Status(p.phone);
  EXPECT_EQ(s.dwHandsetHookSwitchMode, DWORD(PHONEHOOKSWITCHMODE_ONHOOK));
  EXPECT_EQ(s.dwNumOwners, 1u);

  ASSERT_EQ(p.Request([&] { return phoneSetHookSwitch(p.phone, PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MICSPEAKER); }), 0);
  ASSERT_EQ(p.Request([&] { return phoneSetVolume(p.phone, PHONEHOOKSWITCHDEV_HANDSET, 32768); }), 0);
  ASSERT_EQ(p.Request([&] { return phoneSetGain(p.phone, PHONEHOOKSWITCHDEV_SPEAKER, 6554); }), 0);
  // Setting what is already set changes nothing and reports nothing.
  ASSERT_EQ(p.Request([&] { return phoneSetVolume(p.phone, PHONEHOOKSWITCHDEV_HANDSET, 32768); }), 0);
  ASSERT_EQ(p.Request([&] { return phoneSetHookSwitch(p.phone, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_SPEAKER); }), 0);
  EXPECT_EQ(p.log, (Log{"PHONE_REPLY ok", State(PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_MICSPEAKER),
                        "PHONE_REPLY ok", State(PHONESTATE_HANDSETVOLUME, 32768),
                        "PHONE_REPLY ok", State(PHONESTATE_SPEAKERGAIN, 6554),
                        "PHONE_REPLY ok",
                        "PHONE_REPLY ok", State(PHONESTATE_SPEAKERHOOKSWITCH, PHONEHOOKSWITCHMODE_SPEAKER)}));
  s = Status(p.phone);
  EXPECT_EQ(s.dwHandsetHookSwitchMode, DWORD(PHONEHOOKSWITCHMODE_MICSPEAKER));
  EXPECT_EQ(s.dwHandsetVolume, 32768u);
  EXPECT_EQ(s.dwSpeakerGain, 6554u);
  EXPECT_EQ(s.dwSpeakerHookSwitchMode, DWORD(PHONEHOOKSWITCHMODE_SPEAKER));
}

TEST_F(PhoneTest, HandsetLiftedByHandIsReportedToOwnerAndMonitor) {
  Party owner("owner"), watcher("watcher");
  owner.OpenLine("100");
  owner.OpenPhone();
  HLINE line;
  ASSERT_EQ(watcher.OpenDevice(owner.device, LINECALLPRIVILEGE_MONITOR, 0, &line), 0);
  watcher.line = line;
  watcher.OpenPhone(PHONEPRIVILEGE_MONITOR);
  ASSERT_TRUE(Exchange().SetHookSwitch("100", PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MICSPEAKER));
  ASSERT_TRUE(Exchange().SetHookSwitch("100", PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_ONHOOK));
  const Log expected = {State(PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_MICSPEAKER),
                        State(PHONESTATE_HANDSETHOOKSWITCH, PHONEHOOKSWITCHMODE_ONHOOK)};
  ASSERT_TRUE(WaitUntil([&] { return owner.log.size() == 2 && watcher.log.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(owner.log, expected);
  EXPECT_EQ(watcher.log, expected);
  EXPECT_FALSE(Exchange().SetHookSwitch("999", PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MIC));
  EXPECT_FALSE(Exchange().SetHookSwitch("100", PHONEHOOKSWITCHDEV_HANDSET, 3));
}

TEST_F(PhoneTest, RequestsAreCheckedBeforeTheyReachThePhone) {
  ExchangeLineConfig handsetOnly;
  handsetOnly.number = "100";
  handsetOnly.speaker = false;
  handsetOnly.gain = false;
  ASSERT_TRUE(Exchange().Configure({handsetOnly}));
  Party p("100"), watcher("watcher");
  p.OpenLine("100");
  p.OpenPhone();
  HPHONE second;
  EXPECT_EQ(p.Call([&] { return phoneOpen(p.phoneApp, 0, &second, p.version, 0, 0, PHONEPRIVILEGE_OWNER); }),
            LONG(PHONEERR_INUSE));
  EXPECT_EQ(p.Call([&] { return phoneOpen(p.phoneApp, 0, &second, p.version, 0, 0, 4); }),
            LONG(PHONEERR_INVALPRIVILEGE));
  EXPECT_EQ(p.Call([&] { return phoneOpen(p.phoneApp, 1, &second, p.version, 0, 0, PHONEPRIVILEGE_OWNER); }),
            LONG(PHONEERR_BADDEVICEID));
  EXPECT_EQ(p.Call([&] { return phoneSetHookSwitch(p.phone, PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_MIC); }),
            LONG(PHONEERR_INVALHOOKSWITCHDEV));
  EXPECT_EQ(p.Call([&] { return phoneSetHookSwitch(p.phone, PHONEHOOKSWITCHDEV_HANDSET, 3); }),
            LONG(PHONEERR_INVALHOOKSWITCHMODE));
  EXPECT_EQ(p.Call([&] { return phoneSetGain(p.phone, PHONEHOOKSWITCHDEV_HANDSET, 10); }),
            LONG(PHONEERR_INVALHOOKSWITCHDEV));
  std::vector<BYTE> buf(sizeof(PHONECAPS) + 256);
  auto* caps = reinterpret_cast<PHONECAPS*>(buf.data());
  caps->dwTotalSize = DWORD(buf.size());
  ASSERT_EQ(phoneGetDevCaps(p.phoneApp, 0, TAPI_VERSION2_0, 0, caps), 0);
  EXPECT_EQ(caps->dwHookSwitchDevs, DWORD(PHONEHOOKSWITCHDEV_HANDSET));
  EXPECT_EQ(caps->dwVolumeFlags, DWORD(PHONEHOOKSWITCHDEV_HANDSET));
  EXPECT_EQ(caps->dwGainFlags, 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buf.data()) + caps->dwPhoneNameOffset, "Exchange phone 100");

  HPHONEAPP wapp;
  DWORD n;
  HPHONE monitor;
  ASSERT_EQ(watcher.Call([&] { return phoneInitialize(&wapp, 0, [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}, "", &n); }), 0);
  ASSERT_EQ(phoneOpen(wapp, 0, &monitor, p.version, 0, 0, PHONEPRIVILEGE_MONITOR), 0);
  EXPECT_EQ(phoneSetVolume(monitor, PHONEHOOKSWITCHDEV_HANDSET, 1), LONG(PHONEERR_NOTOWNER));
  EXPECT_EQ(phoneShutdown(wapp), 0);
}

TEST_F(PhoneTest, LineWithoutPhoneDeviceHasNoTapiPhoneId) {
  ExchangeLineConfig bare;
  bare.number = "100";
  bare.handset = bare.speaker = false;
  ASSERT_TRUE(Exchange().Configure({bare, Line("200")}));
  Party p("100");
  p.OpenLine("100");
  std::vector<BYTE> buf(64);
  auto* id = reinterpret_cast<VARSTRING*>(buf.data());
  id->dwTotalSize = DWORD(buf.size());
  EXPECT_EQ(lineGetID(p.line, 0, 0, LINECALLSELECT_LINE, id, "tapi/phone"), LONG(LINEERR_NODEVICE));
  // The phone of line 200 is the only phone device: id 0.
  Party q("200");
  q.OpenLine("200");
  ASSERT_EQ(lineGetID(q.line, 0, 0, LINECALLSELECT_LINE, id, "tapi/phone"), 0);
  DWORD phoneId;
  std::memcpy(&phoneId, buf.data() + id->dwStringOffset, 4);
  EXPECT_EQ(phoneId, 0u);
}

}  // namespace
}  // namespace corvane::test
