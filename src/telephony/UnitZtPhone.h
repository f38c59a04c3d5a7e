// ZtPhone: one telephone line device of the telephony API.
//
// The component initialises the API with the hidden-window model: the
// layer calls two static callback routines from the GUI thread's message
// loop, each copies its arguments into a record of the component and sends
// a private message (0x590 for the line, 0x591 for the phone device) to the
// component's hidden window, whose procedure turns the notification into
// line states and events. Asynchronous requests (dial, answer, drop ...)
// wait for their reply while the application's messages are processed, up
// to TimeOut ms; one request runs at a time (160 for a second one).
//
// Set Active at run time to open the line (the form reader's protocol:
// BeginLoading, set the properties, Loaded, which opens the line when
// Active is true). Failures are error numbers: operations return them,
// setters and notifications report them as OnLineState(lsError, number).
//
// A ZtSerialPort whose LinkedTo names the phone runs over the data
// connection of the connected call (GetCommHandle, Passthrough).
#pragma once

#include "UnitZtTapi.h"

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/Registry.h>
#include <corvane/platform/vcl/Sets.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane::telephony {

using common::TMessage;
using platform::core::HANDLE;
using platform::core::HKEY;
using platform::vcl::TNotifyEvent;
using platform::vcl::TObject;

enum TLineState : uint8_t {
  lsActivated, lsDeactivated, lsDisconnected, lsConnected, lsProceeding, lsDialing,
  lsRemotePartyDisconnected, lsBusy, lsOffering, lsRing, lsError, lsOfferedCallDropped,
  lsWaitingDisconnection
};
enum TLineInitializationStage : uint8_t { lsIdle, lsInitialized, lsLineOpened, lsCallOpened };
enum TMediaMode : uint8_t { mmVoice, mmData };
enum TLinePrivilege : uint8_t { lpOwner, lpMonitor };

enum TLineCapsItem : uint8_t {
  lcWavePlayRec, lcDataDevice, lcCallerID, lcDigitPulseDetect, lcDigitToneDetect,
  lcExtDevAux, lcExtDevAuxMicOffSpeakerOff, lcExtDevAuxMicOnSpeakerOff, lcExtDevAuxMicOffSpeakerOn,
  lcExtDevAuxMicOnSpeakerOn, lcExtDevAuxMicGain, lcExtDevAuxSpeakerVolume,
  lcExtDevHandset, lcExtDevHandsetMicOffSpeakerOff, lcExtDevHandsetMicOnSpeakerOff,
  lcExtDevHandsetMicOffSpeakerOn, lcExtDevHandsetMicOnSpeakerOn, lcExtDevHandsetMicGain,
  lcExtDevHandsetSpeakerVolume
};
using TLineCaps = platform::vcl::TSet<TLineCapsItem>;

enum TMicSpeakerState : uint8_t { msMicOffSpeakerOff, msMicOnSpeakerOff, msMicOffSpeakerOn, msMicOnSpeakerOn };
enum TModemSpeakerMode : uint8_t { smOff, smDial, smOn, smCallSetup, smDefault };
enum TModemSpeakerVolume : uint8_t { svLow, svMedium, svHigh, svDefault };

// The line-state names as they read in logs and the tool ("lsConnected").
const char* LineStateName(TLineState State);

using TLineStateEvent = std::function<void(TObject* Sender, TLineState LineState, int32_t Param1)>;
using TCallerIDEvent =
    std::function<void(TObject* Sender, int32_t Error, const std::string& Number, const std::string& Name)>;
using TDigitDetectedEvent = std::function<void(TObject* Sender, char Digit)>;
using THookStateEvent = std::function<void(TObject* Sender, bool OnHook)>;

class ZtPhone;

// The handset (ExtDevHandSet) or the speakerphone (ExtDevAux) of the
// line's phone device.
class TExtDev : public platform::vcl::TPersistent {
 public:
  TExtDev(ZtPhone* AOwner, DWORD HookSwitchDev);

  uint32_t MicGain() const { return FMicGain; }
  void SetMicGain(uint32_t Value);  // 0 ... 10
  uint32_t SpeakerVolume() const { return FSpeakerVolume; }
  void SetSpeakerVolume(uint32_t Value);  // 0 ... 10

  int32_t SetMicSpeakerState(TMicSpeakerState State);
  int32_t GetMicSpeakerState(TMicSpeakerState& State);
  // Applies the remembered state, the volume and the gain (after the phone
  // device was opened).
  void ZtUpdate();

 private:
  int32_t cfUpdateMicSpeakerState();
  void cfSendLevel(bool Volume, uint32_t Value);

  ZtPhone* FOwner;
  DWORD FHookSwitchDev;
  uint32_t FMicGain = 10;
  uint32_t FSpeakerVolume = 10;
  TMicSpeakerState FState = msMicOffSpeakerOff;
};

// The modem speaker settings written into the line's device configuration
// when the line opens; setting one restarts an open line.
class TModemSpeaker : public platform::vcl::TPersistent {
 public:
  explicit TModemSpeaker(ZtPhone* AOwner) : FOwner(AOwner) {}
  TModemSpeakerMode Mode() const { return FMode; }
  void SetMode(TModemSpeakerMode Value);
  TModemSpeakerVolume Volume() const { return FVolume; }
  void SetVolume(TModemSpeakerVolume Value);

 private:
  ZtPhone* FOwner;
  TModemSpeakerMode FMode = smDefault;
  TModemSpeakerVolume FVolume = svDefault;
};

class ZtPhone : public common::TComponentVCL {
 public:
  explicit ZtPhone(platform::vcl::TComponent* AOwner);
  ~ZtPhone() override;

  void Loaded() override;

  // --- line management ---------------------------------------------------
  int32_t LineActive(bool Value);
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  uint32_t LineID() const { return FLineID; }
  void SetLineID(uint32_t Value);
  TMediaMode MediaMode() const { return FMediaMode; }
  void SetMediaMode(TMediaMode Value);
  TLinePrivilege LinePrivilege() const { return FLinePrivilege; }
  void SetLinePrivilege(TLinePrivilege Value);
  bool ShowModemIcon() const { return FShowModemIcon; }
  void SetShowModemIcon(bool Value);
  uint32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(uint32_t Value) { FTimeOut = Value; }
  bool AutoDisconnect() const { return FAutoDisconnect; }
  void SetAutoDisconnect(bool Value) { FAutoDisconnect = Value; }

  bool IsConnected() const { return FStage == lsCallOpened && FLineState != lsWaitingDisconnection; }
  uint32_t CallHandle() const { return FCall; }
  uint32_t LineHandle() const { return FStage >= lsLineOpened ? FLine : 0; }
  uint32_t NumberOfLines();
  TLineCaps CurrentLineCaps();
  int32_t WaveRecID() const { return FWaveRecID; }
  int32_t WavePlayID() const { return FWavePlayID; }
  TLineInitializationStage Stage() const { return FStage; }
  TLineState LineState() const { return FLineState; }

  TExtDev& ExtDevHandSet() { return *FExtDevHandSet; }
  TExtDev& ExtDevAux() { return *FExtDevAux; }
  TModemSpeaker& ModemSpeaker() { return *FModemSpeaker; }

  // --- call control ------------------------------------------------------
  int32_t DialNumber(const std::string& Number);
  int32_t PickUp();
  int32_t Answer();
  int32_t Transfer(const std::string& Number);
  int32_t Hangup();
  int32_t Passthrough(bool Enable);
  int32_t GenerateDTMFDigits(const std::string& Digits);
  // The call's communications handle ("comm/datamodem"); it belongs to the
  // call and is closed when the call goes idle.
  int32_t GetCommHandle(HANDLE& Handle);

  // --- capabilities and configuration ------------------------------------
  int32_t GetLineCaps(uint32_t LineID, TLineCaps& Caps);
  int32_t GetLineName(uint32_t LineID, std::string& Name);
  int32_t LineConfigDialog(platform::core::HWND Parent);
  int32_t LineConfigDialogSave(platform::core::HWND Parent, HKEY RootKey, const std::string& Key,
                               const std::string& Value);
  int32_t LineConfigLoad(HKEY RootKey, const std::string& Key, const std::string& Value);

  // --- events ------------------------------------------------------------
  TLineStateEvent OnLineState;
  TNotifyEvent OnCreated;
  TNotifyEvent OnBeforeDisconnect;
  TDigitDetectedEvent OnDigitDetected;
  TNotifyEvent OnFaxToneDetected;
  TCallerIDEvent OnCallerID;
  THookStateEvent OnHookState;
  TNotifyEvent OnExtDevAuxChanged;
  TNotifyEvent OnExtDevHandsetChanged;

 protected:
  void cfWndProc(TMessage& Message) override;

 private:
  friend class TExtDev;
  friend class TModemSpeaker;

  // What a callback routine leaves for the hidden window.
  struct TCallbackRecord {
    platform::core::HWND Window = 0;
    DWORD Device = 0, Message = 0;
    DWORD_PTR Param1 = 0, Param2 = 0, Param3 = 0;
  };
  struct TReplyEntry {
    uint32_t Generation = 0;
    DWORD RequestID = 0;
    LONG Result = 0;
  };
  struct TReplyRing {
    TReplyEntry Entries[5];
    uint32_t Index = 0;  // the entry written last (1 ... 5), 0 before the first
    uint32_t Generation = 0;
    void Record(DWORD RequestID, LONG Result);
    // Starts a wait: replies recorded from now on count for it.
    uint32_t Begin() { return ++Generation; }
  };

  static void gfLineCallBackLinkFunction(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwCallbackInstance,
                                         DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3);
  static void gfPhoneCallBackLinkFunction(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwCallbackInstance,
                                          DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3);

  // Line management (PhoneLine.cpp).
  int32_t cfLineInitialize();
  int32_t cfModemOpen();
  int32_t cfModemClose();
  int32_t cfModemRestart();
  void cfApplyDevConfig();
  int32_t cfAbortOpen(int32_t Error);
  void cfForgetCall();
  void cfEndRequest();
  bool cfStoreOnly() const;
  void cfLINECALLBACK(const TCallbackRecord& R);
  void cfPHONECALLBACK(const TCallbackRecord& R);
  void cfCallState(const TCallbackRecord& R);
  void cfCallIdle(DWORD Call);
  bool cfWaitLineReply(DWORD RequestID, uint32_t TimeOutMs, LONG& Reply);
  bool cfWaitPhoneReply(DWORD RequestID, uint32_t TimeOutMs, LONG& Reply);
  bool cfWaitReply(TReplyRing& Ring, uint32_t Since, DWORD RequestID, uint32_t TimeOutMs, LONG& Reply);
  void cfSetStage(TLineInitializationStage Stage);
  void cfSetLineState(TLineState State, int32_t Param1);
  void cfRaiseLineState(TLineState State, int32_t Param1);
  void cfReportError(int32_t Error);

  // Call control (PhoneCalls.cpp).
  int32_t cfDial(const std::string& Number);
  int32_t cfWaitCallReply(LONG RequestID, int32_t (*Failed)(LONG));
  int32_t cfPickUpDial();
  int32_t cfAnswer();
  int32_t cfTransfer(const std::string& Number);
  int32_t cfHangup();
  int32_t cfSetBearer(DWORD BearerMode, DWORD MinRate, DWORD MaxRate);
  void cfSendCallerIDEvent(DWORD Call);
  void cfCloseCommHandle();
  // lineGetID into a VARSTRING enlarged until the answer fits; Data is its string part.
  LONG cfLineGetID(HLINE Line, HCALL Call, DWORD Select, const char* DeviceClass, std::vector<BYTE>& Data);
  // The 32-bit device id of a line's device class, or -1.
  LONG cfLineDeviceID(HLINE Line, const char* DeviceClass);

  // Capabilities and configuration (PhoneCaps.cpp).
  int32_t cfLineGetDevCaps(uint32_t LineID, std::vector<BYTE>& Caps, DWORD APIVersion);
  int32_t cfQueryCaps(uint32_t LineID, bool OwnLine, TLineCaps& Caps);
  void cfPhoneCaps(DWORD PhoneID, DWORD APIVersion, bool OwnLine, TLineCaps& Caps, int32_t& Result);
  int32_t cfConfigDialog(platform::core::HWND Parent);
  int32_t cfLoadConfig(HKEY RootKey, const std::string& Key, const std::string& Value);
  int32_t cfRestartAfterConfig();
  void cfHookChanged(DWORD State);

  // Properties.
  bool FActive = true;
  uint32_t FLineID = 0;
  TMediaMode FMediaMode = mmVoice;
  TLinePrivilege FLinePrivilege = lpOwner;
  bool FShowModemIcon = false;
  uint32_t FTimeOut = 10000;
  bool FAutoDisconnect = true;
  int32_t FWaveRecID = -2;
  int32_t FWavePlayID = -2;
  std::unique_ptr<TExtDev> FExtDevHandSet, FExtDevAux;
  std::unique_ptr<TModemSpeaker> FModemSpeaker;

  // Line state.
  TLineInitializationStage FStage = lsIdle;
  TLineState FLineState = lsDisconnected;
  HLINEAPP FLineApp = 0;
  HPHONEAPP FPhoneApp = 0;
  HLINE FLine = 0;
  HPHONE FPhone = 0;
  HCALL FCall = 0;
  HCALL FOfferedCall = 0;
  DWORD FAPIVersion = 0;
  DWORD FNumDevs = 0;
  LONG FPhoneID = -2;
  DWORD FVoiceMediaModes = 0;
  DWORD FMonitorMediaModes = 0;
  DWORD FMonitorDigitModes = 0;
  LONG FDataModemID = -1;
  std::unique_ptr<TCallbackRecord> FLineRecord, FPhoneRecord;
  TReplyRing FLineReplies, FPhoneReplies;
  bool FRequestInProgress = false;
  bool FRestarting = false;
  bool FRestartPending = false;
  bool FDestroying = false;
  int32_t FLastResult = 0;

  // Capability cache of the own line.
  TLineCaps FCurrentLineCaps;
  bool FCapsValid = false;
  uint32_t FCapsLineID = 0;

  // Call state.
  LINECALLPARAMS FCallParams{};
  DWORD FBearerMode = LINEBEARERMODE_VOICE;
  bool FPassthrough = false;
  bool FPickingUp = false;
  bool FHangingUp = false;
  bool FTransferring = false;
  bool FAbandonedDial = false;  // a dial that timed out before its call was known
  HANDLE FCommHandle = 0;
  HCALL FCommHandleCall = 0;
  int FLastHookReport = -1;  // -1 neither yet, 0 off hook, 1 on hook
};

}  // namespace corvane::telephony
