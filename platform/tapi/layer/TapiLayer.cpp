// The telephony layer's core: starting and stopping the providers, device
// numbering, request ids, and the ordered delivery of notifications through
// the hidden window of the GUI thread.
#include "TapiLayerPrivate.h"

#include <corvane/platform/core/Library.h>
#include <corvane/platform/core/Messages.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

namespace corvane::platform::tapi {
namespace detail {

namespace {
// Keeps the state shared by the telephony functions and turns provider reports into ordered
// application callbacks. Calls enter through OnGui, which brings them to the GUI thread and raises
// a depth count; reports arriving meanwhile wait until Leave brings the count back to zero. A
// report then looks up the opens and call handles it concerns and queues notices, and a posted
// window message later hands a notice to the application's callback. The first application starts
// the providers and numbers their devices; the end of the last one stops them and empties the
// tables.
constexpr core::UINT WM_TAPI_NOTICE = core::WM_USER + 0x7A1;

// The value under a key, or nullptr.
template <class Map>
typename Map::mapped_type* Found(Map& map, const typename Map::key_type& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Stores a value under a new handle and returns the handle.
template <class Map>
DWORD Stored(Map& map, DWORD handle, const typename Map::mapped_type& value) {
  // Applications, opens and call handles draw their numbers from the one counter behind NewHandle,
  // so a line handle is not mistaken for a call handle.
  map[handle] = value;
  return handle;
}
}  // namespace

Layer& Layer::Get() {
  static Layer* layer = new Layer;  // lives as long as the process, like the system's own service
  return *layer;
}

namespace {
std::map<int, TapiProvider& (*)()>& EmbeddedProviders() {
  // Created on first use, so providers can be added during static initialisation whatever order
  // the files are initialised in.
  static auto* providers = new std::map<int, TapiProvider& (*)()>;
  return *providers;
}
}  // namespace

bool AddEmbeddedProvider(int place, TapiProvider& (*provider)()) {
  // emplace keeps an existing entry: a second provider for the same place is ignored and the
  // result is false. The places also fix the start order, and with it the device numbers.
  return EmbeddedProviders().emplace(place, provider).second;
}

Layer::Layer() {
  window_ = core::AllocateHWnd([this](core::TMessage& m) {
    if (m.Msg == WM_TAPI_NOTICE) Deliver();
  });
}

// Ids run from 1 to 0x7FFFFFFF and then start again at 1. They stay positive because asynchronous
// telephony functions return an id on success and a negative value on error.
LONG Layer::NewRequest(Request r) {
  LONG id = nextRequest_;
  nextRequest_ = nextRequest_ == 0x7FFFFFFF ? 1 : nextRequest_ + 1;
  requests_[DWORD(id)] = r;
  return id;
}

void Layer::Start() {
  providers_.clear();
  // The providers live in the rest of the library; a host of the core alone loads it here.
  if (EmbeddedProviders().empty()) core::LoadFullLibrary();
  // Built-in providers come first, in the order of their places, then the registered ones in the
  // order of registration. A provider's position here is the index its Adapter, the devices and
  // the call keys use.
  for (const auto& [place, provider] : EmbeddedProviders()) providers_.push_back(&provider());
  providers_.insert(providers_.end(), registered_.begin(), registered_.end());
  lines_.clear();
  phones_.clear();
  // Adapters only know their index; they are kept for the life of the layer.
  while (adapters_.size() < providers_.size()) adapters_.push_back(std::make_unique<Adapter>(*this, int(adapters_.size())));
  for (size_t i = 0; i < providers_.size(); ++i) {
    // A provider is started before its devices are counted. Device numbers run on across
    // providers: two lines on provider 0 and one on provider 1 become devices 0, 1 and 2, stored
    // as {0,0}, {0,1} and {1,0}.
    providers_[i]->Start(*adapters_[i]);
    for (DWORD l = 0; l < providers_[i]->LineCount(); ++l) lines_.push_back({int(i), l});
    for (DWORD p = 0; p < providers_[i]->PhoneCount(); ++p) phones_.push_back({int(i), p});
  }
}

void Layer::StopIfUnused() {
  if (!apps_.empty()) return;
  for (auto* p : providers_) p->Stop();
  providers_.clear();
  // Cleared after the Stop calls, so reports deferred while stopping are dropped too. They would
  // otherwise run against provider and device tables that are now empty. The handle counter is not
  // reset, so handles from before the stop stay unknown after a restart.
  deferred_.clear();
  lines_.clear();
  phones_.clear();
  lineOpens_.clear();
  callHandles_.clear();
  calls_.clear();
  phoneOpens_.clear();
  requests_.clear();
  queue_.clear();
}

DWORD Layer::AddApp(LINECALLBACK callback, bool phone) {
  // Running() asks whether apps_ has an entry, so this test must come before the new application
  // is stored; the other way round the providers would not be started.
  if (!Running()) Start();
  DWORD h = NewHandle();
  apps_[h] = {callback, phone};
  return h;
}

void Layer::RemoveApp(DWORD app) {
  // The entry goes first, because StopIfUnused acts only on an empty table. Messages already
  // posted for the dropped notices still arrive; Deliver returns when it finds the queue empty.
  apps_.erase(app);
  DropNotices(app);
  StopIfUnused();
}

DWORD Layer::LineDeviceOf(int provider, DWORD local) const {
  for (DWORD i = 0; i < lines_.size(); ++i)
    if (lines_[i].provider == provider && lines_[i].local == local) return i;
  // No open can have this number, since lineOpen accepts only numbers below the size of lines_.
  // Callers can therefore compare opens with it and simply match none.
  return 0xFFFFFFFF;
}

LONG Layer::PhoneDeviceOfLine(DWORD device) const {
  if (device >= lines_.size()) return -1;
  const Device& d = lines_[device];
  // The provider answers with its own phone number, negative for none, and the loop below turns
  // that into the layer's device number.
  LONG local = providers_[d.provider]->LinePhone(d.local);
  if (local < 0) return -1;
  for (DWORD i = 0; i < phones_.size(); ++i)
    if (phones_[i].provider == d.provider && phones_[i].local == DWORD(local)) return LONG(i);
  return -1;
}

void Layer::Queue(Notice n) {
  // Posting instead of calling means that an application's callback does not run inside the
  // function or report that caused the notice.
  queue_.push_back(n);
  core::PostMessage(window_, WM_TAPI_NOTICE, 0, 0);
}

void Layer::DropNotices(DWORD app) {
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [app](const Notice& n) { return n.app == app; }),
               queue_.end());
}

// One posted message per notice: a callback that processes messages gets
// the following notices in order, nested inside it.
void Layer::Deliver() {
  if (queue_.empty()) return;
  Notice n = queue_.front();
  // The notice is copied and removed before the callback runs, because the callback may process
  // messages and come back here, or shut its application down.
  queue_.pop_front();
  auto app = apps_.find(n.app);
  // The application may have ended after the notice was queued. Its out pointer must not be
  // written then, so this test comes before the write.
  if (app == apps_.end() || !app->second.callback) return;
  // The call handle is written just before LINE_REPLY is delivered, so the callback already finds
  // it in the application's variable.
  if (n.out) *n.out = n.outValue;
  app->second.callback(n.hDevice, n.message, n.instance, n.p1, n.p2, n.p3);
}

void Layer::ReleaseIfDone(uint64_t key) {
  auto it = calls_.find(key);
  // A call is released only when it is idle and no application holds a handle. Whichever comes
  // last triggers it: the idle report through DoCallState, or the removal of the last handle.
  if (it == calls_.end() || !it->second.handles.empty() || it->second.state != LINECALLSTATE_IDLE) return;
  TapiProvider* p = providers_[it->second.provider];
  DWORD call = it->second.providerCall;
  // The record goes before the provider is told, so a report made from within ReleaseCall no
  // longer finds the call. What is needed from it is copied first, as erasing ends the iterator.
  calls_.erase(it);
  p->ReleaseCall(call);
}

// Leaves the call record in place even when this was its last handle. Callers follow up with
// ReleaseIfDone, for which they need the call's key from before the removal.
void Layer::RemoveCallHandle(HCALL h) {
  auto it = callHandles_.find(h);
  if (it == callHandles_.end()) return;
  uint64_t key = it->second.call;
  callHandles_.erase(it);
  auto c = calls_.find(key);
  if (c == calls_.end()) return;
  auto& hs = c->second.handles;
  hs.erase(std::remove(hs.begin(), hs.end(), h), hs.end());
  // Without this, EndGeneration would look up a handle that is gone, and the map's operator[]
  // would create an empty entry for it.
  if (c->second.generating == h) c->second.generating = 0;
}

void Layer::CloseLineOpen(HLINE line) {
  auto open = lineOpens_.find(line);
  if (open == lineOpens_.end()) return;
  const DWORD device = open->second.device;
  // Collected first, because RemoveCallHandle erases from the map being walked.
  std::vector<HCALL> mine;
  for (auto& [h, ch] : callHandles_)
    if (ch.line == line) mine.push_back(h);
  for (HCALL h : mine) {
    const CallHandle ch = callHandles_[h];
    auto c = calls_.find(ch.call);
    if (c != calls_.end() && ch.privilege == LINECALLPRIVILEGE_OWNER && c->second.state != LINECALLSTATE_IDLE) {
      // Counted before the handle is removed, so 1 means that this is the last owner. If the open
      // holds two owner handles of one call, the first pass counts 2 and leaves the call alone,
      // and the second counts 1 and drops it.
      if (OwnersOf(c->second) == 1) providers_[c->second.provider]->Drop(0, c->second.providerCall);
    }
    RemoveCallHandle(h);
    // A call that is not idle yet keeps its record without handles here; DoCallState releases it
    // once the provider reports idle.
    ReleaseIfDone(ch.call);
  }
  // The open is erased after its calls, since reports about them look it up, and before the next
  // test, which would otherwise find this very open and leave the provider's line open.
  lineOpens_.erase(line);
  if (LineDeviceOpen(device)) return;
  if (device < lines_.size()) providers_[lines_[device].provider]->CloseLine(lines_[device].local);
}

void Layer::EndGeneration(CallRecord& call, DWORD termination) {
  HCALL h = call.generating;
  if (!h) return;
  // Clearing the handle ends the generation, so a later GenerateDone for it queues no second
  // LINE_GENERATE.
  call.generating = 0;
  const LineOpen& o = lineOpens_[callHandles_[h].line];
  Queue({o.app, h, LINE_GENERATE, o.instance, termination, 0, TickCount()});
}

// State lookups and changes for the telephony functions.

void Layer::Register(TapiProvider* provider) {
  if (std::find(registered_.begin(), registered_.end(), provider) == registered_.end()) registered_.push_back(provider);
}

// A running layer keeps using the provider until the last application ends, so the object must
// live at least that long.
void Layer::Unregister(TapiProvider* provider) {
  registered_.erase(std::remove(registered_.begin(), registered_.end(), provider), registered_.end());
}

bool Layer::IsApp(DWORD app, bool phone) const {
  auto it = apps_.find(app);
  // Line and phone applications share one table, so the kind is compared too: a phone handle is
  // refused by the line functions.
  return it != apps_.end() && it->second.phone == phone;
}

// The pointer stays valid while other opens come and go, because std::map does not move its
// entries. It ends when this open is closed.
LineOpen* Layer::FindLineOpen(HLINE h) { return Found(lineOpens_, h); }

HLINE Layer::AddLineOpen(const LineOpen& open) { return Stored(lineOpens_, NewHandle(), open); }

// Returns a list of its own, so the caller can close the opens while walking it.
std::vector<HLINE> Layer::LineOpensOf(HLINEAPP app) const {
  std::vector<HLINE> opens;
  for (auto& [h, o] : lineOpens_)
    if (o.app == app) opens.push_back(h);
  return opens;
}

bool Layer::LineDeviceOpen(DWORD device) const {
  for (auto& [h, o] : lineOpens_)
    if (o.device == device) return true;
  return false;
}

bool Layer::LineOwnerFor(DWORD device, DWORD mediaModes) const {
  // One shared bit is enough: an owner for modes 0x4 and 0x10 blocks a request for 0x10 and 0x8.
  for (auto& [h, o] : lineOpens_)
    if (o.device == device && (o.privileges & LINECALLPRIVILEGE_OWNER) && (o.mediaModes & mediaModes)) return true;
  return false;
}

CallHandle* Layer::FindCallHandle(HCALL h) { return Found(callHandles_, h); }

CallRecord* Layer::FindCall(uint64_t key) { return Found(calls_, key); }

int Layer::OwnersOf(const CallRecord& call) {
  int owners = 0;
  for (HCALL h : call.handles) owners += callHandles_[h].privilege == LINECALLPRIVILEGE_OWNER;
  return owners;
}

HCALL Layer::AddPlacedCall(HLINE line, int provider, DWORD call, DWORD device, DWORD request, HCALL* out) {
  // The provider index fills the upper 32 bits: call 5 of provider 1 has the key 0x100000005, so
  // equal call numbers of two providers stay apart.
  uint64_t key = CallKey(provider, call);
  HCALL h = NewHandle();
  calls_[key] = CallRecord{provider, call, device, 0, {h}, 0};
  // Marked as announced, because the application learns this handle from the reply; its
  // LINE_CALLSTATE notices then carry no privilege.
  callHandles_[h] = CallHandle{line, key, LINECALLPRIVILEGE_OWNER, true, 0, 0};
  requests_[request].out = out;
  requests_[request].call = h;
  return h;
}

PhoneOpen* Layer::FindPhoneOpen(HPHONE h) { return Found(phoneOpens_, h); }

HPHONE Layer::AddPhoneOpen(const PhoneOpen& open) { return Stored(phoneOpens_, NewHandle(), open); }

void Layer::ClosePhoneOpensOf(HPHONEAPP app) {
  for (auto it = phoneOpens_.begin(); it != phoneOpens_.end();)
    it = it->second.app == app ? phoneOpens_.erase(it) : std::next(it);
}

bool Layer::PhoneOwned(DWORD device) const {
  for (auto& [h, o] : phoneOpens_)
    if (o.device == device && o.privilege == PHONEPRIVILEGE_OWNER) return true;
  return false;
}

// Adds to the counts passed in without resetting them, so the caller must start them at zero. An
// open that is not an owner counts as a monitor.
void Layer::CountPhoneOpens(DWORD device, DWORD& owners, DWORD& monitors) const {
  for (auto& [h, o] : phoneOpens_)
    if (o.device == device) (o.privilege == PHONEPRIVILEGE_OWNER ? owners : monitors)++;
}

LineConfigDialogHandler Layer::SetConfigDialogHandler(LineConfigDialogHandler handler) {
  LineConfigDialogHandler old = std::move(configDialogHandler_);
  configDialogHandler_ = std::move(handler);
  return old;
}

void Layer::Leave() {
  if (--depth_ > 0) return;
  while (!deferred_.empty()) {
    auto fn = std::move(deferred_.front());
    // Taken off the queue before it runs, since a report can lead to nested telephony functions
    // whose own Leave empties the rest.
    deferred_.pop_front();
    fn();
  }
}

// Provider reports.

void Adapter::Run(std::function<void()> fn) {
  if (layer_.depth_ > 0)
    layer_.deferred_.push_back(std::move(fn));
  else
    fn();
}

void Adapter::ForHandles(DWORD call, const std::function<void(HCALL, const CallHandle&)>& fn) {
  auto it = layer_.calls_.find(CallKey(index_, call));
  if (it == layer_.calls_.end()) return;
  // Walks a copy of the list, so fn may remove handles from the call.
  for (HCALL h : std::vector<HCALL>(it->second.handles)) fn(h, layer_.callHandles_[h]);
}

void Adapter::CompleteRequest(DWORD requestId, LONG result) {
  Run([=, this] { DoCompleteRequest(requestId, result); });
}
void Adapter::NewCall(DWORD line, DWORD call, DWORD mediaMode) { Run([=, this] { DoNewCall(line, call, mediaMode); }); }
void Adapter::CallState(DWORD call, DWORD state, DWORD mode) { Run([=, this] { DoCallState(call, state, mode); }); }
void Adapter::PhoneState(DWORD phone, DWORD state, DWORD param2) {
  Run([=, this] { DoPhoneState(phone, state, param2); });
}

void Adapter::CallInfoChanged(DWORD call, DWORD infoStates) {
  Run([=, this] {
    ForHandles(call, [&](HCALL h, const CallHandle& ch) {
      const LineOpen& o = layer_.lineOpens_[ch.line];
      layer_.Queue({o.app, h, LINE_CALLINFO, o.instance, infoStates, 0, 0});
    });
  });
}

// Reaches only opens that asked for this state with lineSetStatusMessages; a new open starts with
// none. A line the layer does not know matches no open.
void Adapter::LineDevState(DWORD line, DWORD state, DWORD param2, DWORD param3) {
  Run([=, this] {
    DWORD device = layer_.LineDeviceOf(index_, line);
    for (auto& [h, o] : layer_.lineOpens_)
      if (o.device == device && (o.lineStates & state))
        layer_.Queue({o.app, h, LINE_LINEDEVSTATE, o.instance, state, param2, param3});
  });
}

void Adapter::LineClosed(DWORD line) {
  Run([=, this] {
    DWORD device = layer_.LineDeviceOf(index_, line);
    std::vector<HLINE> opens;
    for (auto& [h, o] : layer_.lineOpens_)
      if (o.device == device) opens.push_back(h);
    for (HLINE h : opens) {
      // Copied, because CloseLineOpen erases the open while its application and instance are still
      // needed for the notice.
      const LineOpen o = layer_.lineOpens_[h];
      layer_.CloseLineOpen(h);
      layer_.Queue({o.app, h, LINE_CLOSE, o.instance, 0, 0, 0});
    }
  });
}

void Adapter::LineCreated(DWORD line) {
  Run([=, this] {
    // The line goes to the end of the table, so existing device numbers keep their meaning: with
    // three lines present, the new one is device 3.
    const DWORD device = DWORD(layer_.lines_.size());
    layer_.lines_.push_back({index_, line});
    for (auto& [app, a] : layer_.apps_)
      if (!a.phone) layer_.Queue({app, 0, LINE_CREATE, 0, device, 0, 0});
  });
}

void Adapter::MonitorDigit(DWORD call, char digit, DWORD digitMode) {
  Run([=, this] {
    ForHandles(call, [&](HCALL h, const CallHandle& ch) {
      if (!(ch.monitorDigits & digitMode)) return;
      const LineOpen& o = layer_.lineOpens_[ch.line];
      // The cast to BYTE keeps a digit of 0x80 or above from being sign-extended where char is
      // signed.
      layer_.Queue({o.app, h, LINE_MONITORDIGITS, o.instance, DWORD_PTR(BYTE(digit)), digitMode, TickCount()});
    });
  });
}

void Adapter::MonitorMedia(DWORD call, DWORD mediaMode) {
  Run([=, this] {
    ForHandles(call, [&](HCALL h, const CallHandle& ch) {
      if (!(ch.monitorMedia & mediaMode)) return;
      const LineOpen& o = layer_.lineOpens_[ch.line];
      layer_.Queue({o.app, h, LINE_MONITORMEDIA, o.instance, mediaMode, 0, TickCount()});
    });
  });
}

void Adapter::GenerateDone(DWORD call, DWORD termination) {
  Run([=, this] {
    auto it = layer_.calls_.find(CallKey(index_, call));
    if (it != layer_.calls_.end()) layer_.EndGeneration(it->second, termination);
  });
}

void Adapter::DoCompleteRequest(DWORD requestId, LONG result) {
  auto it = layer_.requests_.find(requestId);
  if (it == layer_.requests_.end()) return;
  Request r = it->second;
  // Erased at once, so a second completion of the same id finds nothing and is ignored.
  layer_.requests_.erase(it);
  Notice n;
  n.p1 = requestId;
  // Converted to DWORD first, so a negative result is not sign-extended in a 64-bit parameter: -1
  // arrives as 0xFFFFFFFF.
  n.p2 = DWORD_PTR(DWORD(result));
  if (r.phone) {
    auto po = layer_.phoneOpens_.find(r.device);
    if (po == layer_.phoneOpens_.end()) return;
    n.app = po->second.app;
    n.message = PHONE_REPLY;
    n.instance = po->second.instance;
  } else {
    auto lo = layer_.lineOpens_.find(r.device);
    // When the line was closed while the request was pending, no reply is sent and the out pointer
    // is left alone.
    if (lo == layer_.lineOpens_.end()) return;
    n.app = lo->second.app;
    n.message = LINE_REPLY;
    n.instance = lo->second.instance;
    if (r.out && r.call) {
      if (result == 0) {
        n.out = r.out;
        n.outValue = r.call;
      } else {
        // A call that could not be placed never existed for the application.
        uint64_t key = layer_.callHandles_.count(r.call) ? layer_.callHandles_[r.call].call : 0;
        layer_.RemoveCallHandle(r.call);
        if (auto c = layer_.calls_.find(key); c != layer_.calls_.end() && c->second.handles.empty()) {
          // ReleaseIfDone lets only idle calls go, so the state is set here for a call that failed
          // and has no handles left.
          c->second.state = LINECALLSTATE_IDLE;
          layer_.ReleaseIfDone(key);
        }
      }
    }
  }
  layer_.Queue(n);
}

void Adapter::DoNewCall(DWORD line, DWORD call, DWORD mediaMode) {
  DWORD device = layer_.LineDeviceOf(index_, line);
  uint64_t key = CallKey(index_, call);
  CallRecord& rec = layer_.calls_[key];
  rec.provider = index_;
  rec.providerCall = call;
  rec.device = device;
  rec.state = 0;
  // The owner is the first open for a matching media mode (or, failing
  // that, for an unknown one); opens with monitor privilege watch.
  HLINE owner = 0;
  // The map is ordered by handle and handles count upwards, so the first match is the oldest open.
  // Handles start above zero, which leaves 0 free to mean no owner.
  for (auto& [h, o] : layer_.lineOpens_)
    if (o.device == device && (o.privileges & LINECALLPRIVILEGE_OWNER) && (o.mediaModes & mediaMode)) {
      owner = h;
      break;
    }
  if (!owner)
    for (auto& [h, o] : layer_.lineOpens_)
      if (o.device == device && (o.privileges & LINECALLPRIVILEGE_OWNER) && (o.mediaModes & LINEMEDIAMODE_UNKNOWN)) {
        owner = h;
        break;
      }
  for (auto& [h, o] : layer_.lineOpens_) {
    if (o.device != device) continue;
    // An open with both privileges that was not chosen as owner gets a monitor handle; one with
    // the owner privilege alone gets no handle for this call.
    DWORD privilege = h == owner ? LINECALLPRIVILEGE_OWNER
                                 : (o.privileges & LINECALLPRIVILEGE_MONITOR ? DWORD(LINECALLPRIVILEGE_MONITOR) : 0);
    if (!privilege) continue;
    HCALL hc = layer_.NewHandle();
    layer_.callHandles_[hc] = CallHandle{h, key, privilege, false, 0, 0};
    rec.handles.push_back(hc);
  }
}

void Adapter::DoCallState(DWORD call, DWORD state, DWORD mode) {
  uint64_t key = CallKey(index_, call);
  auto it = layer_.calls_.find(key);
  if (it == layer_.calls_.end()) return;
  it->second.state = state;
  for (HCALL h : it->second.handles) {
    CallHandle& ch = layer_.callHandles_[h];
    const LineOpen& o = layer_.lineOpens_[ch.line];
    // The last parameter gives the privilege only in the first notice for a handle: an owner sees
    // LINECALLPRIVILEGE_OWNER once and 0 from then on.
    layer_.Queue({o.app, h, LINE_CALLSTATE, o.instance, state, mode, ch.announced ? 0 : ch.privilege});
    ch.announced = true;
  }
  // Usually the applications still hold handles and nothing happens here; the record then goes
  // when the last one is removed.
  if (state == LINECALLSTATE_IDLE) layer_.ReleaseIfDone(key);
}

void Adapter::DoPhoneState(DWORD phone, DWORD state, DWORD param2) {
  DWORD device = 0xFFFFFFFF;
  for (DWORD i = 0; i < layer_.phones_.size(); ++i)
    if (layer_.phones_[i].provider == index_ && layer_.phones_[i].local == phone) device = i;
  for (auto& [h, o] : layer_.phoneOpens_)
    if (o.device == device && (o.phoneStates & state))
      layer_.Queue({o.app, h, PHONE_STATE, o.instance, state, param2, 0});
}

// Helpers.

LONG OnGui(const std::function<LONG()>& fn, LONG noApplication) {
  auto* app = QCoreApplication::instance();
  if (!app) return noApplication;
  auto body = [&] {
    Layer& layer = Layer::Get();
    layer.Enter();
    // The result is taken before Leave runs the waiting reports, so they see the function's
    // finished bookkeeping.
    LONG result = fn();
    layer.Leave();
    return result;
  };
  // Called directly on the GUI thread, since a blocking queued call to one's own thread would
  // deadlock in Qt. From another thread the caller waits until the GUI thread's event loop runs
  // the body, which is why capturing by reference works.
  if (core::IsGuiThread()) return body();
  LONG result = noApplication;
  QMetaObject::invokeMethod(app, [&] { result = body(); }, Qt::BlockingQueuedConnection);
  return result;
}

DWORD TickCount() {
  using namespace std::chrono;
  // The cut to 32 bits makes the count wrap after about 49.7 days, so compare two counts by
  // unsigned difference.
  return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool VersionSupported(DWORD version) { return version >= TAPI_VERSION1_4 && version <= kHighestVersion; }

DWORD NegotiateVersion(DWORD low, DWORD high) {
  DWORD version = std::min(high, kHighestVersion);
  // A range of 1.3 to 3.0 gives 2.1, the layer's highest. A range of 2.2 to 3.0 gives 0, because
  // 2.1 lies below its lower end, and so does a range whose low end exceeds its high end.
  return low <= high && version >= std::max(low, TAPI_VERSION1_4) ? version : 0;
}

// The size limits how much of a structure is written, so a caller using an older version gets only
// the fields it knows: LINEDEVCAPS is 240 bytes for 1.4 and 252 for 2.1. A name not listed gets
// the size of VARSTRING.
DWORD FixedSize(const char* structure, DWORD version) {
  bool v2 = version >= TAPI_VERSION2_0, v22 = version >= TAPI_VERSION2_2;
  if (!std::strcmp(structure, "LINEDEVCAPS")) return v22 ? 268 : v2 ? 252 : 240;
  if (!std::strcmp(structure, "LINEADDRESSCAPS")) return v2 ? 228 : 180;
  if (!std::strcmp(structure, "LINECALLINFO")) return v2 ? 324 : 296;
  if (!std::strcmp(structure, "PHONECAPS")) return v22 ? 196 : v2 ? 180 : 144;
  if (!std::strcmp(structure, "PHONESTATUS")) return v2 ? 104 : 100;
  return sizeof(VARSTRING);
}

}  // namespace detail

// Needs an existing QCoreApplication; without one OnGui returns before the provider is stored.
void RegisterProvider(TapiProvider* provider) {
  detail::OnGui(
      [&] {
        detail::Layer::Get().Register(provider);
        return LONG(0);
      },
      0);
}

void UnregisterProvider(TapiProvider* provider) {
  detail::OnGui(
      [&] {
        detail::Layer::Get().Unregister(provider);
        return LONG(0);
      },
      0);
}

bool TapiRunning() {
  return detail::OnGui([] { return LONG(detail::Layer::Get().Running()); }, 0) != 0;
}

// On the GUI thread fn runs before this returns; from another thread it is queued and the caller
// goes on at once. Without an application object fn is discarded.
void PostToGuiThread(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (!app) return;
  if (core::IsGuiThread())
    fn();
  else
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace corvane::platform::tapi
