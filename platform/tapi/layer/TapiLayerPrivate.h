// Private state of the telephony layer: applications, opened devices, calls
// with their per-application handles, pending requests and the queue of
// notifications. Touched on the GUI thread only.
#pragma once

#include <corvane/platform/tapi/TapiProvider.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane::platform::tapi::detail {

struct App {
  LINECALLBACK callback = nullptr;
  bool phone = false;
};

struct LineOpen {
  HLINEAPP app = 0;
  DWORD device = 0;
  DWORD version = 0;
  DWORD_PTR instance = 0;
  DWORD privileges = 0;
  DWORD mediaModes = 0;
  DWORD lineStates = 0;
};

struct CallHandle {
  HLINE line = 0;
  uint64_t call = 0;  // key of the CallRecord
  DWORD privilege = 0;
  bool announced = false;  // the application knows the handle
  DWORD monitorDigits = 0;
  DWORD monitorMedia = 0;
};

struct CallRecord {
  int provider = 0;
  DWORD providerCall = 0;
  DWORD device = 0;
  DWORD state = 0;
  std::vector<HCALL> handles;
  HCALL generating = 0;
};

struct PhoneOpen {
  HPHONEAPP app = 0;
  DWORD device = 0;
  DWORD version = 0;
  DWORD_PTR instance = 0;
  DWORD privilege = 0;
  DWORD phoneStates = 0;
};

struct Request {
  bool phone = false;
  DWORD device = 0;    // the HLINE or HPHONE the request came through
  HCALL* out = nullptr;  // lineMakeCall: written when the reply is delivered
  HCALL call = 0;
};

struct Notice {
  DWORD app = 0;
  DWORD hDevice = 0, message = 0;
  DWORD_PTR instance = 0, p1 = 0, p2 = 0, p3 = 0;
  HCALL* out = nullptr;
  HCALL outValue = 0;
};

struct Device {
  int provider = 0;
  DWORD local = 0;
};

class Layer;

// Takes a provider's reports. Reports made while a telephony function runs
// wait until the function has done its own bookkeeping (a request's call
// handle, say), then run in the order they were made.
class Adapter : public ProviderEvents {
 public:
  Adapter(Layer& layer, int index) : layer_(layer), index_(index) {}
  void CompleteRequest(DWORD requestId, LONG result) override;
  void NewCall(DWORD line, DWORD call, DWORD mediaMode) override;
  void CallState(DWORD call, DWORD state, DWORD mode) override;
  void CallInfoChanged(DWORD call, DWORD infoStates) override;
  void LineDevState(DWORD line, DWORD state, DWORD param2, DWORD param3) override;
  void MonitorDigit(DWORD call, char digit, DWORD digitMode) override;
  void MonitorMedia(DWORD call, DWORD mediaMode) override;
  void GenerateDone(DWORD call, DWORD termination) override;
  void PhoneState(DWORD phone, DWORD state, DWORD param2) override;
  void LineClosed(DWORD line) override;
  void LineCreated(DWORD line) override;

 private:
  void Run(std::function<void()> fn);
  void DoCompleteRequest(DWORD requestId, LONG result);
  void DoNewCall(DWORD line, DWORD call, DWORD mediaMode);
  void DoCallState(DWORD call, DWORD state, DWORD mode);
  void DoPhoneState(DWORD phone, DWORD state, DWORD param2);
  void ForHandles(DWORD call, const std::function<void(HCALL, const CallHandle&)>& fn);
  Layer& layer_;
  int index_;
};

inline uint64_t CallKey(int provider, DWORD call) { return (uint64_t(provider) << 32) | call; }

// The layer's state, kept behind its methods: the telephony functions of
// TapiLine.cpp, TapiCall.cpp, TapiPhone.cpp and LineConfigDialog.cpp check
// and change it only through them. The Adapter, the providers' side of the
// layer, is a friend.
class Layer {
 public:
  static Layer& Get();

  // Application and device bookkeeping.
  DWORD NewHandle() { return nextHandle_++; }
  LONG NewRequest(Request r);
  // Forgets a request the provider refused.
  void DropRequest(DWORD request) { requests_.erase(request); }
  bool Running() const { return !apps_.empty(); }
  void Start();
  void StopIfUnused();
  TapiProvider* ProviderOf(const Device& d) const { return providers_[d.provider]; }
  TapiProvider* Provider(int index) const { return providers_[index]; }
  // Providers registered by the application, started with the built-in ones.
  void Register(TapiProvider* provider);
  void Unregister(TapiProvider* provider);
  const std::vector<Device>& Lines() const { return lines_; }
  const std::vector<Device>& Phones() const { return phones_; }
  DWORD LineDeviceOf(int provider, DWORD local) const;
  LONG PhoneDeviceOfLine(DWORD device) const;

  // A new line or phone application (starting the layer for the first one),
  // and the end of one (stopping it after the last).
  DWORD AddApp(LINECALLBACK callback, bool phone);
  void RemoveApp(DWORD app);
  // True for a handle of a running phone (or line) application.
  bool IsApp(DWORD app, bool phone) const;

  // Line opens: nullptr for an unknown handle. OpenOf is for a handle that
  // a known call handle names.
  LineOpen* FindLineOpen(HLINE h);
  LineOpen& OpenOf(HLINE h) { return lineOpens_[h]; }
  HLINE AddLineOpen(const LineOpen& open);
  std::vector<HLINE> LineOpensOf(HLINEAPP app) const;
  bool LineDeviceOpen(DWORD device) const;
  // True when an owner of the device takes one of these media modes.
  bool LineOwnerFor(DWORD device, DWORD mediaModes) const;

  // Calls: nullptr for an unknown handle or key. HandleOf and CallOf are for
  // the handles of a known call record and the record of a known handle.
  CallHandle* FindCallHandle(HCALL h);
  CallRecord* FindCall(uint64_t key);
  CallHandle& HandleOf(HCALL h) { return callHandles_[h]; }
  CallRecord& CallOf(uint64_t key) { return calls_[key]; }
  int OwnersOf(const CallRecord& call);
  // The call lineMakeCall placed: its record, its owner handle on `line`,
  // and the request that writes the handle to `out` with its reply.
  HCALL AddPlacedCall(HLINE line, int provider, DWORD call, DWORD device, DWORD request, HCALL* out);

  // Phone opens: nullptr for an unknown handle.
  PhoneOpen* FindPhoneOpen(HPHONE h);
  HPHONE AddPhoneOpen(const PhoneOpen& open);
  void ClosePhoneOpen(HPHONE h) { phoneOpens_.erase(h); }
  void ClosePhoneOpensOf(HPHONEAPP app);
  bool PhoneOwned(DWORD device) const;
  void CountPhoneOpens(DWORD device, DWORD& owners, DWORD& monitors) const;

  // What lineConfigDialog shows (empty: the built-in dialog); Set returns
  // the handler it replaces.
  const LineConfigDialogHandler& ConfigDialogHandler() const { return configDialogHandler_; }
  LineConfigDialogHandler SetConfigDialogHandler(LineConfigDialogHandler handler);

  // Queues a notification for an application; delivered by the message loop.
  void Queue(Notice n);
  void DropNotices(DWORD app);
  void ReleaseIfDone(uint64_t key);
  void RemoveCallHandle(HCALL h);
  // Drops the calls that only this line open owns and forgets its handles.
  void CloseLineOpen(HLINE h);
  // Ends the digit generation under way on a call with LINE_GENERATE.
  void EndGeneration(CallRecord& call, DWORD termination);
  // Telephony functions nest; provider reports wait for the outermost.
  void Enter() { ++depth_; }
  void Leave();

 private:
  Layer();
  void Deliver();

  std::map<DWORD, App> apps_;
  std::vector<TapiProvider*> providers_;
  std::vector<TapiProvider*> registered_;
  std::vector<std::unique_ptr<Adapter>> adapters_;
  std::map<HLINE, LineOpen> lineOpens_;
  std::map<HCALL, CallHandle> callHandles_;
  std::map<uint64_t, CallRecord> calls_;
  std::map<HPHONE, PhoneOpen> phoneOpens_;
  std::map<DWORD, Request> requests_;
  LineConfigDialogHandler configDialogHandler_;
  std::vector<Device> lines_, phones_;
  std::deque<Notice> queue_;
  HWND window_ = 0;
  DWORD nextHandle_ = 0x10001;
  LONG nextRequest_ = 1;
  int depth_ = 0;
  std::deque<std::function<void()>> deferred_;
  friend class Adapter;
};

// Runs fn on the GUI thread and returns its result; an error when no
// application object exists.
LONG OnGui(const std::function<LONG()>& fn, LONG noApplication);

// Milliseconds on a steady clock, for the tick counts of notifications.
DWORD TickCount();

// The highest version the layer and its providers speak: 2.1, whose
// structures are those of 2.0 (LINEDEVCAPS 252 bytes, PHONECAPS 180 ...).
constexpr DWORD kHighestVersion = TAPI_VERSION2_1;

// Fixed size of a structure for an API version.
DWORD FixedSize(const char* structure, DWORD version);
bool VersionSupported(DWORD version);
// The version for an application's range, or 0 when none fits.
DWORD NegotiateVersion(DWORD low, DWORD high);

// Fills a structure with variable parts: the fixed part is copied up to the
// version's fixed size, the variable parts are appended when everything fits
// in dwTotalSize (else only dwNeededSize tells how much is needed).
class Packer {
 public:
  Packer(void* target, DWORD fixedSize) : target_(static_cast<BYTE*>(target)), fixed_(fixedSize) {}
  // Adds a variable part; sizeOffset is the offset of its size field (the
  // offset field follows it).
  void Add(size_t sizeOffset, const void* data, DWORD size) {
    if (size) parts_.push_back({sizeOffset, std::string(static_cast<const char*>(data), size)});
  }
  void AddString(size_t sizeOffset, const std::string& text) {
    if (!text.empty()) parts_.push_back({sizeOffset, text + '\0'});
  }
  // Writes `full` (a complete local structure) and the parts.
  template <class T>
  void Finish(T& full) {
    DWORD total;
    std::memcpy(&total, target_, 4);
    // A part whose size and offset fields lie beyond the version's fixed
    // part does not exist for that version: it is neither stored nor counted.
    std::erase_if(parts_, [this](const auto& p) { return p.first + 8 > fixed_; });
    DWORD needed = fixed_;
    for (auto& p : parts_) needed += DWORD(p.second.size());
    bool fits = needed <= total;
    DWORD at = fixed_;
    auto* raw = reinterpret_cast<BYTE*>(&full);
    for (auto& p : parts_) {
      DWORD size = fits ? DWORD(p.second.size()) : 0, offset = fits ? at : 0;
      std::memcpy(raw + p.first, &size, 4);
      std::memcpy(raw + p.first + 4, &offset, 4);
      if (fits) std::memcpy(target_ + at, p.second.data(), p.second.size());
      at += DWORD(p.second.size());
    }
    DWORD used = fits ? needed : fixed_;
    std::memcpy(raw, &total, 4);
    std::memcpy(raw + 4, &needed, 4);
    std::memcpy(raw + 8, &used, 4);
    std::memcpy(target_, raw, fixed_);
  }

 private:
  BYTE* target_;
  DWORD fixed_;
  std::vector<std::pair<size_t, std::string>> parts_;
};

// The dialog on Qt Widgets lives in the Gui part of the library
// (LineConfigDialogGui.cpp), which sets this when it is loaded.
extern bool (*ModemSpeakerDialog)(DWORD deviceId, HWND owner, const std::string& lineName,
                                  ModemSpeakerSettings& settings);

}  // namespace corvane::platform::tapi::detail
