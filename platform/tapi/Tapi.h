// The telephony API: line and phone devices, calls and their notifications.
//
// An application initialises the API (lineInitialize/phoneInitialize) with a
// callback routine, opens devices and places, answers and drops calls. Most
// call-control functions are asynchronous: they return a positive request id
// at once and the outcome arrives later as LINE_REPLY (PHONE_REPLY for phone
// devices) with that id and the result. Every notification, replies
// included, is delivered by calling the application's callback from the GUI
// thread's message loop (the hidden-window model): never from another thread
// and never inside the function that caused it. Notifications are delivered
// in the order in which they arose.
//
// Devices come from providers (TapiProvider.h); the embedded virtual
// exchange (VirtualExchange.h) is always the first one. Line and phone
// device ids are numbered across providers when the first application
// initialises, and stay fixed until the last one shuts down.
//
// Versions 1.4 to 2.1 are spoken (the structures of 2.1 are those of 2.0);
// an application that offers 1.4 to 2.9 gets 2.1.
//
// Structures of variable size (VARSTRING, LINEDEVCAPS ...) follow the usual
// rule: the caller sets dwTotalSize; the function reports dwNeededSize and
// fills the variable part only when everything fits; a dwTotalSize below the
// fixed part of the negotiated version gives LINEERR_STRUCTURETOOSMALL.
//
// The functions may be called from any thread; they run on the GUI thread.
#pragma once

#include "TapiConstants.h"

#include <corvane/platform/core/WinTypes.h>

#include <cstddef>
#include <cstdint>

namespace corvane::platform::tapi {

using core::HWND;
using DWORD_PTR = uintptr_t;
using HINSTANCE = uintptr_t;
using HLINEAPP = DWORD;
using HLINE = DWORD;
using HCALL = DWORD;
using HPHONEAPP = DWORD;
using HPHONE = DWORD;

using LINECALLBACK = void (*)(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwCallbackInstance, DWORD_PTR dwParam1,
                              DWORD_PTR dwParam2, DWORD_PTR dwParam3);
using PHONECALLBACK = LINECALLBACK;

struct LINEEXTENSIONID {
  DWORD dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

// Times in milliseconds. It is embedded by value in LINEDEVCAPS (three times), LINECALLPARAMS and
// LINECALLINFO, so a change to its 16 bytes moves the fields after it there.
struct LINEDIALPARAMS {
  DWORD dwDialPause;
  DWORD dwDialSpeed;
  DWORD dwDigitDuration;
  DWORD dwWaitForDialtone;
};

struct TAPI_GUID {
  DWORD Data1;
  WORD Data2, Data3;
  BYTE Data4[8];
};

// Carries the answers of lineGetID and lineGetDevConfig. The data follows the 24 fixed bytes, so a
// 104-byte MODEMDEVCFG needs a dwTotalSize of at least 24 + 104 = 128; with less, the caller finds
// the size to allocate in dwNeededSize and calls again.
struct VARSTRING {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwStringFormat;
  DWORD dwStringSize;
  DWORD dwStringOffset;
};

// The fixed part ends at 240 bytes for 1.4, at 252 for 2.0 and 2.1 and at 268 for 2.2, so new
// fields can go only at the end. A caller that negotiated 2.1 may have allocated just 252 bytes,
// and writing PermanentLineGuid for it would run 16 bytes past them. The Size and Offset pairs are
// in bytes, the offset counted from the start of the structure.
struct LINEDEVCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwProviderInfoSize;
  DWORD dwProviderInfoOffset;
  DWORD dwSwitchInfoSize;
  DWORD dwSwitchInfoOffset;
  DWORD dwPermanentLineID;
  DWORD dwLineNameSize;
  DWORD dwLineNameOffset;
  DWORD dwStringFormat;
  DWORD dwAddressModes;
  DWORD dwNumAddresses;
  DWORD dwBearerModes;
  DWORD dwMaxRate;
  DWORD dwMediaModes;
  DWORD dwGenerateToneModes;
  DWORD dwGenerateToneMaxNumFreq;
  DWORD dwGenerateDigitModes;
  DWORD dwMonitorToneMaxNumFreq;
  DWORD dwMonitorToneMaxNumEntries;
  DWORD dwMonitorDigitModes;
  DWORD dwGatherDigitsMinTimeout;
  DWORD dwGatherDigitsMaxTimeout;
  DWORD dwMedCtlDigitMaxListSize;
  DWORD dwMedCtlMediaMaxListSize;
  DWORD dwMedCtlToneMaxListSize;
  DWORD dwMedCtlCallStateMaxListSize;
  DWORD dwDevCapFlags;
  DWORD dwMaxNumActiveCalls;
  DWORD dwAnswerMode;
  DWORD dwRingModes;
  DWORD dwLineStates;
  DWORD dwUUIAcceptSize;
  DWORD dwUUIAnswerSize;
  DWORD dwUUIMakeCallSize;
  DWORD dwUUIDropSize;
  DWORD dwUUISendUserUserInfoSize;
  DWORD dwUUICallInfoSize;
  LINEDIALPARAMS MinDialParams;
  LINEDIALPARAMS MaxDialParams;
  LINEDIALPARAMS DefaultDialParams;
  DWORD dwNumTerminals;
  DWORD dwTerminalCapsSize;
  DWORD dwTerminalCapsOffset;
  DWORD dwTerminalTextEntrySize;
  DWORD dwTerminalTextSize;
  DWORD dwTerminalTextOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
  DWORD dwLineFeatures;         // 1.4
  DWORD dwSettableDevStatus;    // 2.0
  DWORD dwDeviceClassesSize;    // 2.0
  DWORD dwDeviceClassesOffset;  // 2.0
  TAPI_GUID PermanentLineGuid;  // 2.2
};

struct LINEADDRESSCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwLineDeviceID;
  DWORD dwAddressSize;
  DWORD dwAddressOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
  DWORD dwAddressSharing;
  DWORD dwAddressStates;
  DWORD dwCallInfoStates;
  DWORD dwCallerIDFlags;
  DWORD dwCalledIDFlags;
  DWORD dwConnectedIDFlags;
  DWORD dwRedirectionIDFlags;
  DWORD dwRedirectingIDFlags;
  DWORD dwCallStates;
  DWORD dwDialToneModes;
  DWORD dwBusyModes;
  DWORD dwSpecialInfo;
  DWORD dwDisconnectModes;
  DWORD dwMaxNumActiveCalls;
  DWORD dwMaxNumOnHoldCalls;
  DWORD dwMaxNumOnHoldPendingCalls;
  DWORD dwMaxNumConference;
  DWORD dwMaxNumTransConf;
  DWORD dwAddrCapFlags;
  DWORD dwCallFeatures;
  DWORD dwRemoveFromConfCaps;
  DWORD dwRemoveFromConfState;
  DWORD dwTransferModes;
  DWORD dwParkModes;
  DWORD dwForwardModes;
  DWORD dwMaxForwardEntries;
  DWORD dwMaxSpecificEntries;
  DWORD dwMinFwdNumRings;
  DWORD dwMaxFwdNumRings;
  DWORD dwMaxCallCompletions;
  DWORD dwCallCompletionConds;
  DWORD dwCallCompletionModes;
  DWORD dwNumCompletionMessages;
  DWORD dwCompletionMsgTextEntrySize;
  DWORD dwCompletionMsgTextSize;
  DWORD dwCompletionMsgTextOffset;
  DWORD dwAddressFeatures;               // 1.4
  DWORD dwPredictiveAutoTransferStates;  // 2.0 ...
  DWORD dwNumCallTreatments;
  DWORD dwCallTreatmentListSize;
  DWORD dwCallTreatmentListOffset;
  DWORD dwDeviceClassesSize;
  DWORD dwDeviceClassesOffset;
  DWORD dwMaxCallDataSize;
  DWORD dwCallFeatures2;
  DWORD dwMaxNoAnswerTimeout;
  DWORD dwConnectedModes;
  DWORD dwOfferingModes;
  DWORD dwAvailableMediaModes;
};

// Here the application is the writer, so there is no dwNeededSize or dwUsedSize. A 1.4 application
// passes 112 fixed bytes, and whatever follows them is its variable data or not its memory at all;
// the fields from dwPredictiveAutoTransferStates on may be read only when the line was opened with
// 2.0 or later.
struct LINECALLPARAMS {
  DWORD dwTotalSize;
  DWORD dwBearerMode;
  DWORD dwMinRate;
  DWORD dwMaxRate;
  DWORD dwMediaMode;
  DWORD dwCallParamFlags;
  DWORD dwAddressMode;
  DWORD dwAddressID;
  LINEDIALPARAMS DialParams;
  DWORD dwOrigAddressSize;
  DWORD dwOrigAddressOffset;
  DWORD dwDisplayableAddressSize;
  DWORD dwDisplayableAddressOffset;
  DWORD dwCalledPartySize;
  DWORD dwCalledPartyOffset;
  DWORD dwCommentSize;
  DWORD dwCommentOffset;
  DWORD dwUserUserInfoSize;
  DWORD dwUserUserInfoOffset;
  DWORD dwHighLevelCompSize;
  DWORD dwHighLevelCompOffset;
  DWORD dwLowLevelCompSize;
  DWORD dwLowLevelCompOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
  DWORD dwPredictiveAutoTransferStates;  // 2.0 ...
  DWORD dwTargetAddressSize;
  DWORD dwTargetAddressOffset;
  DWORD dwSendingFlowspecSize;
  DWORD dwSendingFlowspecOffset;
  DWORD dwReceivingFlowspecSize;
  DWORD dwReceivingFlowspecOffset;
  DWORD dwDeviceClassSize;
  DWORD dwDeviceClassOffset;
  DWORD dwDeviceConfigSize;
  DWORD dwDeviceConfigOffset;
  DWORD dwCallDataSize;
  DWORD dwCallDataOffset;
  DWORD dwNoAnswerTimeout;
  DWORD dwCallingPartyIDSize;
  DWORD dwCallingPartyIDOffset;
};

// The fixed part is 296 bytes for 1.4 and 324 from 2.0 on. The handle fields come from the layer
// itself; the caller, called and connected parties come from the provider's CallInfoData.
struct LINECALLINFO {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  HLINE hLine;
  DWORD dwLineDeviceID;
  DWORD dwAddressID;
  DWORD dwBearerMode;
  DWORD dwRate;
  DWORD dwMediaMode;
  DWORD dwAppSpecific;
  DWORD dwCallID;
  DWORD dwRelatedCallID;
  DWORD dwCallParamFlags;
  DWORD dwCallStates;
  DWORD dwMonitorDigitModes;
  DWORD dwMonitorMediaModes;
  LINEDIALPARAMS DialParams;
  DWORD dwOrigin;
  DWORD dwReason;
  DWORD dwCompletionID;
  DWORD dwNumOwners;
  DWORD dwNumMonitors;
  DWORD dwCountryCode;
  DWORD dwTrunk;
  // The flags say whether a number, a name or both are known, or why not, so they are to be read
  // before the sizes and offsets that follow. The other four parties work the same way.
  DWORD dwCallerIDFlags;
  DWORD dwCallerIDSize;
  DWORD dwCallerIDOffset;
  DWORD dwCallerIDNameSize;
  DWORD dwCallerIDNameOffset;
  DWORD dwCalledIDFlags;
  DWORD dwCalledIDSize;
  DWORD dwCalledIDOffset;
  DWORD dwCalledIDNameSize;
  DWORD dwCalledIDNameOffset;
  DWORD dwConnectedIDFlags;
  DWORD dwConnectedIDSize;
  DWORD dwConnectedIDOffset;
  DWORD dwConnectedIDNameSize;
  DWORD dwConnectedIDNameOffset;
  DWORD dwRedirectionIDFlags;
  DWORD dwRedirectionIDSize;
  DWORD dwRedirectionIDOffset;
  DWORD dwRedirectionIDNameSize;
  DWORD dwRedirectionIDNameOffset;
  DWORD dwRedirectingIDFlags;
  DWORD dwRedirectingIDSize;
  DWORD dwRedirectingIDOffset;
  DWORD dwRedirectingIDNameSize;
  DWORD dwRedirectingIDNameOffset;
  DWORD dwAppNameSize;
  DWORD dwAppNameOffset;
  DWORD dwDisplayableAddressSize;
  DWORD dwDisplayableAddressOffset;
  DWORD dwCalledPartySize;
  DWORD dwCalledPartyOffset;
  DWORD dwCommentSize;
  DWORD dwCommentOffset;
  DWORD dwDisplaySize;
  DWORD dwDisplayOffset;
  DWORD dwUserUserInfoSize;
  DWORD dwUserUserInfoOffset;
  DWORD dwHighLevelCompSize;
  DWORD dwHighLevelCompOffset;
  DWORD dwLowLevelCompSize;
  DWORD dwLowLevelCompOffset;
  DWORD dwChargingInfoSize;
  DWORD dwChargingInfoOffset;
  DWORD dwTerminalModesSize;
  DWORD dwTerminalModesOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
  DWORD dwCallTreatment;  // 2.0 ...
  DWORD dwCallDataSize;
  DWORD dwCallDataOffset;
  DWORD dwSendingFlowspecSize;
  DWORD dwSendingFlowspecOffset;
  DWORD dwReceivingFlowspecSize;
  DWORD dwReceivingFlowspecOffset;
};

// Three layouts in one: 144 bytes for 1.4, 180 for 2.0 and 2.1, and 196 with PermanentPhoneGuid
// for 2.2.
struct PHONECAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwProviderInfoSize;
  DWORD dwProviderInfoOffset;
  DWORD dwPhoneInfoSize;
  DWORD dwPhoneInfoOffset;
  DWORD dwPermanentPhoneID;
  DWORD dwPhoneNameSize;
  DWORD dwPhoneNameOffset;
  DWORD dwStringFormat;
  DWORD dwPhoneStates;
  DWORD dwHookSwitchDevs;
  DWORD dwHandsetHookSwitchModes;
  DWORD dwSpeakerHookSwitchModes;
  DWORD dwHeadsetHookSwitchModes;
  DWORD dwVolumeFlags;
  DWORD dwGainFlags;
  DWORD dwDisplayNumRows;
  DWORD dwDisplayNumColumns;
  DWORD dwNumRingModes;
  DWORD dwNumButtonLamps;
  DWORD dwButtonModesSize;
  DWORD dwButtonModesOffset;
  DWORD dwButtonFunctionsSize;
  DWORD dwButtonFunctionsOffset;
  DWORD dwLampModesSize;
  DWORD dwLampModesOffset;
  DWORD dwNumSetData;
  DWORD dwSetDataSize;
  DWORD dwSetDataOffset;
  DWORD dwNumGetData;
  DWORD dwGetDataSize;
  DWORD dwGetDataOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
  DWORD dwDeviceClassesSize;  // 2.0 ...
  DWORD dwDeviceClassesOffset;
  DWORD dwPhoneFeatures;
  DWORD dwSettableHandsetHookSwitchModes;
  DWORD dwSettableSpeakerHookSwitchModes;
  DWORD dwSettableHeadsetHookSwitchModes;
  DWORD dwMonitoredHandsetHookSwitchModes;
  DWORD dwMonitoredSpeakerHookSwitchModes;
  DWORD dwMonitoredHeadsetHookSwitchModes;
  TAPI_GUID PermanentPhoneGuid;  // 2.2
};

// Only dwPhoneFeatures separates the two layouts: 100 bytes for 1.4 and 104 from 2.0 on.
struct PHONESTATUS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwStatusFlags;
  DWORD dwNumOwners;
  DWORD dwNumMonitors;
  DWORD dwRingMode;
  DWORD dwRingVolume;
  DWORD dwHandsetHookSwitchMode;
  DWORD dwHandsetVolume;
  DWORD dwHandsetGain;
  DWORD dwSpeakerHookSwitchMode;
  DWORD dwSpeakerVolume;
  DWORD dwSpeakerGain;
  DWORD dwHeadsetHookSwitchMode;
  DWORD dwHeadsetVolume;
  DWORD dwHeadsetGain;
  DWORD dwDisplaySize;
  DWORD dwDisplayOffset;
  DWORD dwLampModesSize;
  DWORD dwLampModesOffset;
  DWORD dwOwnerNameSize;
  DWORD dwOwnerNameOffset;
  DWORD dwDevSpecificSize;
  DWORD dwDevSpecificOffset;
  DWORD dwPhoneFeatures;  // 2.0
};

// The modem device configuration that lineGetDevConfig gives for
// "comm/datamodem": a header, the communications configuration with its
// DCB (kept as the 28 bytes of the serial layer's layout) and the modem
// settings as its provider data.
#pragma pack(push, 4)
struct DEVCFGHDR {
  // Size of the whole configuration, not of this header: 104 for a plain MODEMDEVCFG, more when a
  // driver's own data follows the settings.
  DWORD dwSize;
  DWORD dwVersion;
  WORD fwOptions;
  WORD wWaitBong;
};
struct MODEMSETTINGS {
  DWORD dwActualSize;
  DWORD dwRequiredSize;
  DWORD dwDevSpecificOffset;
  DWORD dwDevSpecificSize;
  DWORD dwCallSetupFailTimer;
  DWORD dwInactivityTimeout;
  DWORD dwSpeakerVolume;
  DWORD dwSpeakerMode;
  DWORD dwPreferredModemOptions;
  DWORD dwNegotiatedModemOptions;
  DWORD dwNegotiatedDCERate;
};
// 48 fixed bytes. dwSize also counts the provider data behind them, so with the 44 bytes of
// MODEMSETTINGS it is 92.
struct MODEMCOMMCONFIG {
  DWORD dwSize;
  WORD wVersion;
  WORD wReserved;
  // DefaultModemConfig writes into this array by byte offset: length at 0, rate at 4, flags at 8,
  // data bits at 18. Multi-byte values go in with memcpy, because a byte array promises no
  // alignment for them.
  BYTE dcb[28];
  DWORD dwProviderSubType;
  DWORD dwProviderOffset;  // from the start of this structure
  DWORD dwProviderSize;
};
// Laid out without padding as 12 + 48 + 44 = 104 bytes, since it is copied as one block. settings
// must stay directly behind commconfig, because a dwProviderOffset of 48 has to lead to it.
struct MODEMDEVCFG {
  DEVCFGHDR dfgHdr;
  MODEMCOMMCONFIG commconfig;
  MODEMSETTINGS settings;
};
#pragma pack(pop)
// Applications allocate these structures by the platform's sizes and read them by its offsets, so
// a field added, dropped or widened must stop the build. The two offsets checked are the places
// where the 2.0 and 2.1 layouts end, at 252 and 180 bytes.
static_assert(sizeof(VARSTRING) == 24);
static_assert(sizeof(LINEDEVCAPS) == 268);
static_assert(offsetof(LINEDEVCAPS, PermanentLineGuid) == 252);
static_assert(sizeof(LINEADDRESSCAPS) == 228);
static_assert(sizeof(LINECALLPARAMS) == 176);
static_assert(sizeof(LINECALLINFO) == 324);
static_assert(offsetof(PHONECAPS, PermanentPhoneGuid) == 180);
static_assert(sizeof(PHONESTATUS) == 104);

// Line functions.
LONG lineInitialize(HLINEAPP* lphLineApp, HINSTANCE hInstance, LINECALLBACK lpfnCallback, const char* lpszAppName,
                    DWORD* lpdwNumDevs);
// The providers stop only when the last application is gone, phone applications included; until
// then the device ids stay as they are for the others.
LONG lineShutdown(HLINEAPP hLineApp);
// Comes before lineOpen and the capability calls, which take the resulting version as an argument;
// it decides how much of a structure is filled. The major number is in the high word, so an offer
// of 0x00010004 to 0x00020009 gives 0x00020001.
LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                             DWORD* lpdwAPIVersion, LINEEXTENSIONID* lpExtensionID);
// The first open of a line by any application also opens it at the provider, which may refuse with
// LINEERR_ALLOCATED when another program has the device. dwCallbackInstance comes back unchanged
// with the notifications of this line.
LONG lineOpen(HLINEAPP hLineApp, DWORD dwDeviceID, HLINE* lphLine, DWORD dwAPIVersion, DWORD dwExtVersion,
              DWORD_PTR dwCallbackInstance, DWORD dwPrivileges, DWORD dwMediaModes, const LINECALLPARAMS* lpCallParams);
// Calls that this open owns are dropped without a LINE_REPLY, and the last close of a line gives
// the device back at the provider.
LONG lineClose(HLINE hLine);
LONG lineSetStatusMessages(HLINE hLine, DWORD dwLineStates, DWORD dwAddressStates);
LONG lineGetDevCaps(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                    LINEDEVCAPS* lpLineDevCaps);
LONG lineGetAddressCaps(HLINEAPP hLineApp, DWORD dwDeviceID, DWORD dwAddressID, DWORD dwAPIVersion,
                        DWORD dwExtVersion, LINEADDRESSCAPS* lpAddressCaps);
// dwSelect tells which of hLine, dwAddressID and hCall identifies the device; the provider sees
// call 0 unless a call is selected. For "comm/datamodem" on the exchange the data holds a handle
// of the modem's pseudo-terminal slave and its path.
LONG lineGetID(HLINE hLine, DWORD dwAddressID, HCALL hCall, DWORD dwSelect, VARSTRING* lpDeviceID,
               const char* lpszDeviceClass);
LONG lineGetDevConfig(DWORD dwDeviceID, VARSTRING* lpDeviceConfig, const char* lpszDeviceClass);
// Best given the whole block from lineGetDevConfig with single fields changed: the dwSize in a
// modem configuration's header has to fit the data, and 4096 bytes is the upper limit.
LONG lineSetDevConfig(DWORD dwDeviceID, const void* lpDeviceConfig, DWORD dwSize, const char* lpszDeviceClass);
// Shows the line's configuration dialog (see SetLineConfigDialogHandler).
LONG lineConfigDialog(DWORD dwDeviceID, HWND hwndOwner, const char* lpszDeviceClass);

// Asynchronous (a positive request id, then LINE_REPLY).
LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* lpszDestAddress, DWORD dwCountryCode,
                  const LINECALLPARAMS* lpCallParams);
LONG lineDial(HCALL hCall, const char* lpszDestAddress, DWORD dwCountryCode);
LONG lineAnswer(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
LONG lineBlindTransfer(HCALL hCall, const char* lpszDestAddress, DWORD dwCountryCode);
// Ends the call but not the handle, which the application still has to give back with
// lineDeallocateCall.
LONG lineDrop(HCALL hCall, const char* lpsUserUserInfo, DWORD dwSize);
LONG lineSetCallParams(HCALL hCall, DWORD dwBearerMode, DWORD dwMinRate, DWORD dwMaxRate,
                       const LINEDIALPARAMS* lpDialParams);

// Synchronous call functions.
LONG lineGetCallInfo(HCALL hCall, LINECALLINFO* lpCallInfo);
// Stays on until it is set again; a mask of 0 turns it off. The digits arrive one by one as
// LINE_MONITORDIGITS.
LONG lineMonitorDigits(HCALL hCall, DWORD dwDigitModes);
LONG lineMonitorMedia(HCALL hCall, DWORD dwMediaModes);
// Starts the generation; LINE_GENERATE tells when it has finished.
LONG lineGenerateDigits(HCALL hCall, DWORD dwDigitMode, const char* lpszDigits, DWORD dwDuration);
// The provider keeps a call until it is idle and no application holds a handle to it, so an
// application that leaves this out after the call has ended keeps the call known.
LONG lineDeallocateCall(HCALL hCall);

// Phone functions.
LONG phoneInitialize(HPHONEAPP* lphPhoneApp, HINSTANCE hInstance, PHONECALLBACK lpfnCallback,
                     const char* lpszAppName, DWORD* lpdwNumDevs);
LONG phoneShutdown(HPHONEAPP hPhoneApp);
LONG phoneNegotiateAPIVersion(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPILowVersion, DWORD dwAPIHighVersion,
                              DWORD* lpdwAPIVersion, LINEEXTENSIONID* lpExtensionID);
LONG phoneOpen(HPHONEAPP hPhoneApp, DWORD dwDeviceID, HPHONE* lphPhone, DWORD dwAPIVersion, DWORD dwExtVersion,
               DWORD_PTR dwCallbackInstance, DWORD dwPrivilege);
LONG phoneClose(HPHONE hPhone);
LONG phoneSetStatusMessages(HPHONE hPhone, DWORD dwPhoneStates, DWORD dwButtonModes, DWORD dwButtonStates);
LONG phoneGetDevCaps(HPHONEAPP hPhoneApp, DWORD dwDeviceID, DWORD dwAPIVersion, DWORD dwExtVersion,
                     PHONECAPS* lpPhoneCaps);
// Has no version argument: the fixed part to provide follows from the version given to phoneOpen.
LONG phoneGetStatus(HPHONE hPhone, PHONESTATUS* lpPhoneStatus);
// Asynchronous (a positive request id, then PHONE_REPLY).
LONG phoneSetHookSwitch(HPHONE hPhone, DWORD dwHookSwitchDevs, DWORD dwHookSwitchMode);
// dwVolume runs from 0 for silence to 0xFFFF for the loudest. dwHookSwitchDev names one device,
// while phoneSetHookSwitch can take several at once.
LONG phoneSetVolume(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD dwVolume);
LONG phoneSetGain(HPHONE hPhone, DWORD dwHookSwitchDev, DWORD dwGain);

}  // namespace corvane::platform::tapi
