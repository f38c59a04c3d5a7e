// Capabilities, line names, configurations and the line's phone device.
#include "PhoneFixture.h"

#include <corvane/platform/core/Registry.h>
#include <corvane/platform/tapi/TapiProvider.h>

#include <cstring>

using namespace corvane::test;
using namespace corvane::platform::tapi;
namespace core = corvane::platform::core;

TEST_F(TwoPhones, VoiceModemLineHasWaveDataCallerIdDigitsAndBothPhoneDevices) {
  TLineCaps caps;
  ASSERT_EQ(a->phone.GetLineCaps(0, caps), 0);
  for (TLineCapsItem item : {lcWavePlayRec, lcDataDevice, lcCallerID, lcDigitPulseDetect, lcDigitToneDetect,
                             lcExtDevAux, lcExtDevAuxMicOffSpeakerOff, lcExtDevAuxMicGain, lcExtDevAuxSpeakerVolume,
                             lcExtDevHandset, lcExtDevHandsetMicOffSpeakerOff, lcExtDevHandsetMicOnSpeakerOn,
                             lcExtDevHandsetMicGain, lcExtDevHandsetSpeakerVolume})
    EXPECT_TRUE(caps.Contains(item)) << int(item);
  // The phone's own line is device 0, so the set it holds must equal the one just asked for by
  // number.
  EXPECT_EQ(a->phone.CurrentLineCaps(), caps);
  // Wave device numbers start at 0, so 0 is a valid answer here.
  EXPECT_GE(a->phone.WavePlayID(), 0);
  EXPECT_GE(a->phone.WaveRecID(), 0);
  EXPECT_NE(a->phone.WavePlayID(), b->phone.WavePlayID());
  TLineCaps none;
  EXPECT_EQ(a->phone.GetLineCaps(42, none), 102);
  EXPECT_TRUE(none.Empty());
  EXPECT_EQ(a->phone.CurrentLineCaps(), caps);  // another line's query leaves the own set alone
}

TEST_F(TwoPhones, LineNameOrTheTextOf150) {
  std::string name;
  // Phone a, whose own line is device 0, can also name another line; this is b's.
  EXPECT_EQ(a->phone.GetLineName(1, name), 0);
  EXPECT_EQ(name, "Exchange line 200");
  EXPECT_EQ(a->phone.GetLineName(42, name), 103);  // no version for a line that is not there
  EXPECT_EQ(name, "Line device name is unavailable.");
}

TEST_F(TwoPhones, LevelsAreSentOnTheDevicesScaleAndOutOfRangeValuesAreRefused) {
  // The setters report a bad level through a message box and not by a result, so the boxes are
  // caught here and their texts compared.
  MessageBoxCapture box;
  const DWORD phone = static_cast<DWORD>(Exchange().LinePhone(0));
  // Opening applied the defaults (10 of 10).
  EXPECT_EQ(Exchange().PhoneStatus(phone).handsetVolume, 65535u);
  a->phone.ExtDevHandSet().SetSpeakerVolume(11);
  a->phone.ExtDevAux().SetMicGain(11);
  EXPECT_EQ(box.Texts(), (std::vector<std::string>{"SpeakerVolume must be set to a value between 0 and 10",
                                                   "MicGain must be set to a value between 0 and 10"}));
  // The refused 11 did not disturb the level in force.
  EXPECT_EQ(a->phone.ExtDevHandSet().SpeakerVolume(), 10u);
  // A level is sent as level * 65535 / 10, and the odd levels fall exactly on a half, which goes
  // to the even neighbour: 1 gives 6553.5 and is sent as 6554, while 3 gives 19660.5 and is sent
  // as 19660. Plain rounding up would send 19661 and fail here.
  const std::pair<uint32_t, DWORD> levels[] = {{0, 0}, {1, 6554}, {3, 19660}, {5, 32768}, {7, 45874}, {9, 58982}};
  for (auto [level, sent] : levels) {
    a->phone.ExtDevHandSet().SetSpeakerVolume(level);
    a->phone.ExtDevAux().SetMicGain(level);
    // The exchange is polled because the new level need not be there when the setter returns.
    // Handset volume and speakerphone gain are checked side by side, so a level sent to the wrong
    // device shows.
    EXPECT_TRUE(WaitUntil([&] { return Exchange().PhoneStatus(phone).handsetVolume == sent; }, 1s)) << level;
    EXPECT_TRUE(WaitUntil([&] { return Exchange().PhoneStatus(phone).speakerGain == sent; }, 1s)) << level;
  }
}

// Levels set while the line is closed are kept and sent when it opens,
// with the state last asked for (on hook until the host asks otherwise).
TEST_F(TwoPhones, OpeningAppliesTheRememberedStateVolumeAndGain) {
  const DWORD phone = static_cast<DWORD>(Exchange().LinePhone(0));
  // This is a state the host asked for, so it has to come back after the line was closed and
  // opened again.
  ASSERT_EQ(a->phone.ExtDevAux().SetMicSpeakerState(msMicOnSpeakerOn), 0);
  // Moves the handset switch at the exchange, not through the phone component. Such a change is
  // not remembered as the host's wish, and opening the line puts the handset back on hook.
  ASSERT_TRUE(Exchange().SetHookSwitch("100", PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MIC));  // by hand
  a->phone.SetActive(false);
  // Levels 3 and 7 must arrive as 19660 and 45874 when the line opens again.
  a->phone.ExtDevHandSet().SetSpeakerVolume(3);
  a->phone.ExtDevHandSet().SetMicGain(7);
  Spin(50ms);
  EXPECT_EQ(Exchange().PhoneStatus(phone).handsetVolume, 65535u);  // nothing sent to a closed device
  a->phone.SetActive(true);
  // The status is read once, without further waiting, right after this, so the wait has to come
  // first.
  ASSERT_TRUE(WaitUntil([&] { return Exchange().PhoneStatus(phone).handsetGain == 45874; }, 1s));
  const PhoneStatusData s = Exchange().PhoneStatus(phone);
  EXPECT_EQ(s.handsetVolume, 19660u);
  // On hook, not the microphone mode set by hand, because the host never asked for another handset
  // state.
  EXPECT_EQ(s.handsetMode, DWORD(PHONEHOOKSWITCHMODE_ONHOOK));
  EXPECT_EQ(s.speakerMode, DWORD(PHONEHOOKSWITCHMODE_MICSPEAKER));
  // The speakerphone volume was not touched in this test, so the default level 10 is sent, which
  // is the full 65535.
  EXPECT_EQ(s.speakerVolume, 65535u);
}

TEST_F(TwoPhones, HandsetLiftedAndReplacedRaisesChangeThenHookState) {
  std::vector<std::string> seen;
  // The three handlers write into one list, so the order between the different events is checked
  // and not just that they came.
  a->phone.OnExtDevHandsetChanged = [&](TObject*) { seen.push_back("handset"); };
  a->phone.OnExtDevAuxChanged = [&](TObject*) { seen.push_back("speaker"); };
  a->phone.OnHookState = [&](TObject*, bool onHook) { seen.push_back(onHook ? "on hook" : "off hook"); };
  ASSERT_TRUE(Exchange().SetHookSwitch("100", PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MICSPEAKER));
  // Lifting the handset gives two entries, "handset" and "off hook"; both must be in before the
  // state is read.
  ASSERT_TRUE(WaitUntil([&] { return seen.size() >= 2; }, 2s));
  TMicSpeakerState state = msMicOffSpeakerOff;
  EXPECT_EQ(a->phone.ExtDevHandSet().GetMicSpeakerState(state), 0);
  EXPECT_EQ(state, msMicOnSpeakerOn);
  ASSERT_TRUE(Exchange().SetHookSwitch("100", PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_ONHOOK));
  // The speakerphone adds one entry and no hook state, so the total to wait for is five: two for
  // lifting, two for replacing and this one.
  ASSERT_TRUE(Exchange().SetHookSwitch("100", PHONEHOOKSWITCHDEV_SPEAKER, PHONEHOOKSWITCHMODE_SPEAKER));
  ASSERT_TRUE(WaitUntil([&] { return seen.size() >= 5; }, 2s));
  EXPECT_EQ(seen, (std::vector<std::string>{"handset", "off hook", "handset", "on hook", "speaker"}));
}

TEST_F(TwoPhones, MicSpeakerStateSetByTheHostIsReadBack) {
  // Starts with a value other than the expected one, so the comparison fails if the query leaves
  // the variable alone.
  TMicSpeakerState state = msMicOnSpeakerOn;
  ASSERT_EQ(a->phone.ExtDevAux().GetMicSpeakerState(state), 0);
  EXPECT_EQ(state, msMicOffSpeakerOff);
  ASSERT_EQ(a->phone.ExtDevAux().SetMicSpeakerState(msMicOffSpeakerOn), 0);
  ASSERT_EQ(a->phone.ExtDevAux().GetMicSpeakerState(state), 0);
  EXPECT_EQ(state, msMicOffSpeakerOn);
  a->phone.SetActive(false);
  EXPECT_EQ(a->phone.ExtDevAux().GetMicSpeakerState(state), 157);
}

namespace {
// The configuration dialog as a user who picks a speaker mode and volume.
class DialogUser {
 public:
  // Installs itself as the dialog handler and keeps the former one. The handler copies mode and
  // volume, since the parameters are gone when it runs, but reaches the counters through `this`,
  // so the object must stay in place while it is installed. Returning true accepts the dialog.
  DialogUser(DWORD mode, DWORD volume) {
    previous_ = SetLineConfigDialogHandler([=, this](DWORD, HWND, const std::string&, ModemSpeakerSettings& s) {
      ++shown;
      // Taken before the user's own choice is written over it, so it tells which configuration the
      // dialog was opened with.
      seenMode = s.speakerMode;
      s.speakerMode = mode;
      s.speakerVolume = volume;
      return true;
    });
  }
  // Puts the former handler back. Where two of these objects overlap they have to go in the
  // reverse order of their making, which scopes take care of.
  ~DialogUser() { SetLineConfigDialogHandler(previous_); }
  int shown = 0;
  // Stays 99 until a dialog is shown, so a dialog that never came cannot pass for one of the
  // expected modes.
  DWORD seenMode = 99;

 private:
  LineConfigDialogHandler previous_;
};

const std::string kKey = "Software\\Corvane\\PhoneTest";
}  // namespace

TEST_F(TwoPhones, SavedConfigurationLoadsOnItsOwnLineOnly) {
  {
    DialogUser user(MDMSPKR_ON, MDMVOL_HIGH);
    ASSERT_EQ(a->phone.LineConfigDialogSave(0, core::HKEY_CURRENT_USER, kKey, "Line0"), 0);
    EXPECT_EQ(user.shown, 1);
    EXPECT_EQ(a->phone.LineConfigDialogSave(0, 0, "", ""), -10);
    EXPECT_EQ(user.shown, 2);  // the dialog came first
  }
  auto saved = core::RegReadBinary(core::HKEY_CURRENT_USER, kKey, "Line0");
  ASSERT_TRUE(saved.has_value());
  // One byte for the line and the 24 bytes of a VARSTRING header make 25, so a longer value holds
  // some configuration data as well.
  ASSERT_GT(saved->size(), 25u);
  // The first byte is the device number of the line the configuration was saved for; the VARSTRING
  // follows from offset 1.
  EXPECT_EQ((*saved)[0], 0);
  DWORD total = 0, format = 0;
  // Total size is the first field of the header, at offset 1, and the string format the fourth, at
  // 1 + 3 * 4 = 13. The odd offsets are not aligned for a DWORD, so the fields are copied out.
  std::memcpy(&total, saved->data() + 1, 4);
  std::memcpy(&format, saved->data() + 13, 4);
  EXPECT_EQ(total, 1024u);
  EXPECT_EQ(format, STRINGFORMAT_BINARY);

  // The value belongs to device 0 and b is on device 1, which gives 105; a value that is not there
  // gives 163.
  EXPECT_EQ(b->phone.LineConfigLoad(core::HKEY_CURRENT_USER, kKey, "Line0"), 105);
  EXPECT_EQ(b->phone.LineConfigLoad(core::HKEY_CURRENT_USER, kKey, "Missing"), 163);
  ASSERT_EQ(b->phone.LineConfigLoad(core::HKEY_CURRENT_USER, kKey + "\\Other", "Line0"), 163);
  // Stored for line 200, line 100's configuration applies there.
  std::vector<BYTE> moved = *saved;
  moved[0] = 1;
  ASSERT_TRUE(core::RegWriteBinary(core::HKEY_CURRENT_USER, kKey, "Line1", moved));
  ASSERT_EQ(b->phone.LineConfigLoad(core::HKEY_CURRENT_USER, kKey, "Line1"), 0);
  DialogUser look(MDMSPKR_OFF, MDMVOL_LOW);
  ASSERT_EQ(b->phone.LineConfigDialog(0), 0);
  EXPECT_EQ(look.seenMode, MDMSPKR_ON);
}

TEST_F(TwoPhones, StoredConfigurationThatDoesNotFitIsRefused) {
  DialogUser user(MDMSPKR_DIAL, MDMVOL_LOW);
  ASSERT_EQ(a->phone.LineConfigDialogSave(0, core::HKEY_CURRENT_USER, kKey, "Good"), 0);
  const std::vector<BYTE> good = *core::RegReadBinary(core::HKEY_CURRENT_USER, kKey, "Good");
  // Gives a copy of the good value with one DWORD replaced, so each patched entry differs from it
  // in a single field.
  auto with = [&](size_t at, DWORD value) {
    std::vector<BYTE> v = good;
    std::memcpy(v.data() + at, &value, 4);
    return v;
  };
  // The offsets count the line byte: total size is at 1, string size at 17 and string offset at
  // 21. The size of the whole value is 25 more than the string it holds, and the 10 bytes of the
  // last entry end inside the header.
  const std::vector<std::vector<BYTE>> bad = {
      with(1, 4096),                                 // total size above the buffer
      with(21, 0xFFFFFF00u),                         // offset far past the value
      with(17, static_cast<DWORD>(good.size())),     // string longer than what was stored
      std::vector<BYTE>(good.begin(), good.begin() + 10),  // cut short
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    // The line byte is still that of device 0 in the four values, so they pass as this line's own
    // and are refused for what follows it.
    ASSERT_TRUE(core::RegWriteBinary(core::HKEY_CURRENT_USER, kKey, "Bad", bad[i]));
    EXPECT_EQ(a->phone.LineConfigLoad(core::HKEY_CURRENT_USER, kKey, "Bad"), -1) << i;
  }
}

namespace {
// Line 0's modem configuration with `extra` bytes of a driver's own data
// after the settings.
std::vector<BYTE> ConfigWithTail(size_t extra, BYTE fill) {
  std::vector<BYTE> buf(4096);
  auto* v = reinterpret_cast<VARSTRING*>(buf.data());
  v->dwTotalSize = DWORD(buf.size());
  EXPECT_EQ(lineGetDevConfig(0, v, "comm/datamodem"), 0);
  // Copies just the fixed structure, so a tail left by an earlier configuration is dropped and the
  // result has exactly `extra` bytes behind the settings.
  std::vector<BYTE> cfg(buf.begin() + v->dwStringOffset, buf.begin() + v->dwStringOffset + sizeof(MODEMDEVCFG));
  cfg.resize(cfg.size() + extra, fill);
  const DWORD size = DWORD(cfg.size());
  // The size in the header has to cover the added tail too. It is patched after the resize, when
  // the full length is known.
  std::memcpy(cfg.data() + offsetof(MODEMDEVCFG, dfgHdr.dwSize), &size, 4);
  return cfg;
}
}  // namespace

// The saved value holds a 1024-byte VARSTRING: a configuration that fits is
// saved and restored whole, a larger one is refused and nothing is written.
TEST_F(TwoPhones, ConfigurationsAreSavedWholeOrRefusedWhenTheyDoNotFit) {
  DialogUser user(MDMSPKR_DIAL, MDMVOL_LOW);
  const std::vector<BYTE> fits = ConfigWithTail(800, 0xA5);
  ASSERT_EQ(lineSetDevConfig(0, fits.data(), DWORD(fits.size()), "comm/datamodem"), 0);
  ASSERT_EQ(a->phone.LineConfigDialogSave(0, core::HKEY_CURRENT_USER, kKey, "Big"), 0);
  const auto saved = core::RegReadBinary(core::HKEY_CURRENT_USER, kKey, "Big");
  ASSERT_TRUE(saved.has_value());
  // What is stored ends with the configuration; the unused rest of the 1024-byte buffer is not
  // written.
  EXPECT_EQ(saved->size(), 1 + sizeof(VARSTRING) + fits.size());
  // Same length but another fill byte. It replaces the live configuration, so finding 0xA5 after
  // the load shows that the tail came from the saved value.
  const std::vector<BYTE> other = ConfigWithTail(800, 0x5A);
  ASSERT_EQ(lineSetDevConfig(0, other.data(), DWORD(other.size()), "comm/datamodem"), 0);
  ASSERT_EQ(a->phone.LineConfigLoad(core::HKEY_CURRENT_USER, kKey, "Big"), 0);
  std::vector<BYTE> whole(4096);
  auto* v = reinterpret_cast<VARSTRING*>(whole.data());
  v->dwTotalSize = DWORD(whole.size());
  ASSERT_EQ(lineGetDevConfig(0, v, "comm/datamodem"), 0);
  ASSERT_EQ(v->dwStringSize, fits.size());
  EXPECT_EQ(whole[v->dwStringOffset + fits.size() - 1], 0xA5);  // the saved tail came back

  // The tail alone takes 1024 bytes, so with the settings and the VARSTRING header it cannot fit.
  const std::vector<BYTE> tooBig = ConfigWithTail(1024, 0x11);
  ASSERT_EQ(lineSetDevConfig(0, tooBig.data(), DWORD(tooBig.size()), "comm/datamodem"), 0);
  EXPECT_EQ(a->phone.LineConfigDialogSave(0, core::HKEY_CURRENT_USER, kKey, "TooBig"), -1);
  EXPECT_FALSE(core::RegReadBinary(core::HKEY_CURRENT_USER, kKey, "TooBig").has_value());
  // The refused save leaves the line open.
  EXPECT_EQ(a->phone.Stage(), lsLineOpened);
}

TEST_F(TwoPhones, ModemSpeakerSettingsGoIntoTheLinesConfiguration) {
  a->phone.ModemSpeaker().SetMode(smOn);
  a->phone.ModemSpeaker().SetVolume(svMedium);
  EXPECT_EQ(a->phone.Stage(), lsLineOpened);
  DialogUser look(MDMSPKR_OFF, MDMVOL_LOW);
  ASSERT_EQ(a->phone.LineConfigDialog(0), 0);
  // The dialog opens with the mode set through the phone, so the setting reached the line's
  // configuration and was not just kept in the component.
  EXPECT_EQ(look.seenMode, MDMSPKR_ON);
}

namespace {
// The modem configuration of a line as the telephony functions give it.
MODEMDEVCFG ModemConfig(DWORD device) {
  std::vector<BYTE> buf(2048);
  auto* v = reinterpret_cast<VARSTRING*>(buf.data());
  v->dwTotalSize = DWORD(buf.size());
  MODEMDEVCFG cfg{};
  EXPECT_EQ(lineGetDevConfig(device, v, "comm/datamodem"), 0);
  // A driver may append its own data, so a longer string is fine; only the fixed structure is
  // copied out.
  EXPECT_GE(v->dwStringSize, sizeof(cfg));
  std::memcpy(&cfg, buf.data() + v->dwStringOffset, sizeof(cfg));
  return cfg;
}
}  // namespace

TEST_F(TwoPhones, StatusLightsAndSpeakerAreWrittenWhenTheLineOpensAndDefaultsKeepTheDevices) {
  EXPECT_EQ(ModemConfig(0).dfgHdr.fwOptions, 0);
  const MODEMDEVCFG other = ModemConfig(1);
  a->phone.SetShowModemIcon(true);
  a->phone.ModemSpeaker().SetMode(smOff);
  a->phone.ModemSpeaker().SetVolume(svHigh);
  MODEMDEVCFG cfg = ModemConfig(0);
  EXPECT_EQ(cfg.dfgHdr.fwOptions, LAUNCH_LIGHTS);
  EXPECT_EQ(cfg.settings.dwSpeakerMode, DWORD(MDMSPKR_OFF));
  EXPECT_EQ(cfg.settings.dwSpeakerVolume, DWORD(MDMVOL_HIGH));
  EXPECT_EQ(ModemConfig(1).settings.dwSpeakerMode, other.settings.dwSpeakerMode);  // the other line is untouched
  EXPECT_EQ(ModemConfig(1).settings.dwSpeakerVolume, other.settings.dwSpeakerVolume);
  // Back to the defaults: the device keeps what it has; the lights go off.
  a->phone.ModemSpeaker().SetMode(smDefault);
  a->phone.ModemSpeaker().SetVolume(svDefault);
  a->phone.SetShowModemIcon(false);
  // smDefault and svDefault mean that nothing is imposed on the device, so it still has the "off"
  // and "high" written before, while the lights option goes back to 0.
  cfg = ModemConfig(0);
  EXPECT_EQ(cfg.dfgHdr.fwOptions, 0);
  EXPECT_EQ(cfg.settings.dwSpeakerMode, DWORD(MDMSPKR_OFF));
  EXPECT_EQ(cfg.settings.dwSpeakerVolume, DWORD(MDMVOL_HIGH));
}

TEST_F(TwoPhones, RequestsWhileTheConfigurationDialogIsOpenAreRefusedWith160) {
  int32_t dial = 0, load = 0;
  TMicSpeakerState state;
  int32_t hook = 0;
  // Runs while LineConfigDialog is still waiting for the user, so the three requests fall inside
  // it. Returning false cancels the dialog, which still ends with 0.
  auto previous = SetLineConfigDialogHandler([&](DWORD, HWND, const std::string&, ModemSpeakerSettings&) {
    dial = a->phone.DialNumber("200");
    load = a->phone.LineConfigLoad(core::HKEY_CURRENT_USER, kKey, "Line0");
    hook = a->phone.ExtDevHandSet().SetMicSpeakerState(msMicOnSpeakerOn);
    return false;
  });
  EXPECT_EQ(a->phone.LineConfigDialog(0), 0);
  // The handler refers to locals of this test, so it is taken out before they go.
  SetLineConfigDialogHandler(previous);
  EXPECT_EQ(dial, 160);
  EXPECT_EQ(load, 160);
  EXPECT_EQ(hook, 160);
  // Reading the state works again once the dialog has closed.
  EXPECT_EQ(a->phone.ExtDevHandSet().GetMicSpeakerState(state), 0);
  EXPECT_EQ(a->phone.DialNumber("200"), 0);  // and the flag is cleared afterwards
}

namespace {
// A second exchange that counts the device-id queries its lines are asked:
// each capability query of one of its lines asks for the line's devices.
class CountingExchange : public VirtualExchange {
 public:
  // Counts and then passes the query on, so the phone gets the same answers as from a plain
  // exchange.
  LONG GetID(DWORD line, DWORD call, const std::string& deviceClass, std::vector<BYTE>& data,
             DWORD& stringFormat) override {
    ++queries;
    return VirtualExchange::GetID(line, call, deviceClass, data, stringFormat);
  }
  int queries = 0;
};
}  // namespace

TEST(ZtPhoneCaps, OwnLineIsQueriedOnceAndThenAnsweredFromTheCache) {
  // Lives outside the inner block, so the phone is destroyed before the exchange is unregistered
  // and goes away itself.
  CountingExchange second;
  ExchangeLineConfig l5, l6;
  l5.number = "500";
  l6.number = "600";
  ASSERT_TRUE(second.Configure({l5, l6}));
  RegisterProvider(&second);  // its lines are devices 2 and 3
  {
    PhoneUnderTest p(2);
    ASSERT_EQ(p.phone.Stage(), lsLineOpened);
    // The cost of one capability query, whatever number of device classes it asks for; the later
    // counts are multiples of it.
    const int afterOpen = second.queries;
    EXPECT_GT(afterOpen, 0);  // opening asked for the line's capabilities
    TLineCaps caps;
    ASSERT_EQ(p.phone.GetLineCaps(2, caps), 0);
    EXPECT_TRUE(caps.Contains(lcCallerID));
    EXPECT_EQ(p.phone.CurrentLineCaps(), caps);
    p.phone.SetActive(false);
    p.phone.SetActive(true);
    // Neither the explicit query for its own line nor closing and opening it again asked the
    // exchange anew.
    EXPECT_EQ(second.queries, afterOpen);
    // Another line is asked every time; becoming the own line, it is asked once more.
    TLineCaps other;
    ASSERT_EQ(p.phone.GetLineCaps(3, other), 0);
    ASSERT_EQ(p.phone.GetLineCaps(3, other), 0);
    const int twoOther = second.queries;
    EXPECT_EQ(twoOther, 3 * afterOpen);
    p.phone.SetLineID(3);
    EXPECT_EQ(p.phone.Stage(), lsLineOpened);
    EXPECT_EQ(p.phone.CurrentLineCaps(), other);
    EXPECT_EQ(second.queries, twoOther + afterOpen);
  }
  UnregisterProvider(&second);
}
