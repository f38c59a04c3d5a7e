// waveOut*/waveIn*: open devices, their header queues and worker threads.
//
// Each open device has one worker thread. It moves the sound in steps of
// 10 ms (20 ms on self-paced hardware) between the queued headers and the
// driver's stream, copying each step through a scratch buffer under the
// device lock, so that a header returned by a reset is never touched again.
// Finished headers are marked done and posted to the window in queue order.
#include "WaveDevices.h"

#include <corvane/platform/core/Messages.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace corvane::platform::wave {

namespace {

using Clock = std::chrono::steady_clock;
// Selects the callback kind from the open flags, so that WAVE_FORMAT_QUERY in the same word does
// not disturb the comparison in Open.
constexpr DWORD CALLBACK_TYPEMASK = 0x70000;

// One open device. The table in Tables and every call in progress hold it by shared_ptr. The mutex
// guards the queue and the playing state; direction, handle, window, format and stream are set
// before the worker starts and are then read without the lock.
struct Device {
  WaveDirection direction;
  uintptr_t handle = 0;
  HWND window = 0;  // 0: no notifications
  WAVEFORMATEX format;
  std::unique_ptr<WaveStream> stream;

  std::mutex mutex;
  std::condition_variable wake;
  // The headers belong to the caller and are held here as plain pointers, so each must stay valid
  // until it is finished. The front one is being played or filled.
  std::deque<WAVEHDR*> queue;
  uint32_t frontDone = 0;    // bytes of the front header already played (output)
  bool running = true;       // output: not paused; input: started
  bool quit = false;
  bool dropPending = false;  // the worker tells the stream to drop its sound
  uint64_t generation = 0;   // changed by every reset: a step in flight is discarded
  uint64_t position = 0;     // bytes played or recorded since open or reset
  uint32_t inflight = 0;     // output: bytes handed to the stream and not yet counted as played
  std::thread worker;

  // Bytes moved per step, rounded down to whole blocks and never less than one block. At 88200
  // bytes per second and a block of 2 this gives 882 bytes paced by the clock, or 1764 on a
  // self-paced stream.
  uint32_t Step() const {
    uint32_t perSecond = format.nAvgBytesPerSec ? format.nAvgBytesPerSec : 16000;
    uint32_t step = perSecond / (stream->SelfPaced() ? 50 : 100);
    step -= step % format.nBlockAlign;
    return step ? step : format.nBlockAlign;
  }
  // The message carries the header's key rather than its address; 0 stands for no header, as in
  // the open and close messages. WaveHdrFromParam turns the key back into the pointer.
  void Post(UINT msg, WAVEHDR* h) const {
    if (window) core::PostMessage(window, msg, static_cast<core::WPARAM>(handle), static_cast<LPARAM>(h ? h->reserved : 0));
  }
  // Caller holds the mutex.
  void Finish(WAVEHDR* h) {
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    Post(direction == WaveDirection::Out ? MM_WOM_DONE : MM_WIM_DATA, h);
  }
  // Counts the output step in flight as played (at its end, or at once when pausing).
  void SettleStep() {
    if (!inflight || queue.empty()) return;
    WAVEHDR* h = queue.front();
    position += inflight;
    frontDone += inflight;
    inflight = 0;
    // A 2000-byte header moved in 882-byte steps reaches 882, 1764 and then 2000, where it leaves
    // the queue and is posted.
    if (frontDone >= h->dwBufferLength) {
      queue.pop_front();
      frontDone = 0;
      Finish(h);
    }
  }
  // Finishes every queued header in order, including one that is only partly played or filled. The
  // caller holds the mutex.
  void ReturnAll() {
    for (WAVEHDR* h : queue) Finish(h);
    queue.clear();
    frontDone = 0;
  }
};

// The open devices and prepared headers of both directions. Where both locks are needed, the
// device's mutex is taken first and this one second, as in Prepare; taking them the other way
// round could deadlock.
struct Tables {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<Device>> devices;
  std::map<DWORD_PTR, WAVEHDR*> headers;
  uintptr_t nextHandle = 0x100;
  DWORD_PTR nextKey = 1;
};

// The tables are never destroyed. Destroying them at exit with a device still open would destroy a
// joinable std::thread, which ends the process through std::terminate.
Tables& T() {
  static auto* t = new Tables;
  return *t;
}

// Handles of both directions come from one counter, so the direction is checked too: an input
// handle given to a waveOut call is reported as invalid. The returned shared_ptr keeps the device
// alive after the table lock is released.
std::shared_ptr<Device> Find(uintptr_t handle, WaveDirection d) {
  auto& t = T();
  std::lock_guard lock(t.mutex);
  auto it = t.devices.find(handle);
  if (it == t.devices.end() || it->second->direction != d) return nullptr;
  return it->second;
}

// The moment at which `bytes` bytes counted from the anchor have passed: 1764 bytes at 88200 per
// second fall due 20 ms after it. Counting from the anchor, not from the previous step, keeps
// small delays from adding up.
Clock::time_point Due(Clock::time_point anchor, uint64_t bytes, uint32_t perSecond) {
  return anchor + std::chrono::nanoseconds(static_cast<int64_t>(bytes * 1000000000ull / perSecond));
}

// A self-paced stream that runs ahead of real time by more than this (a PCM
// that is not paced at all, such as ALSA's "null") is held back to the
// clock, so that no device plays or records faster than real time.
constexpr auto kSelfPacedSlack = std::chrono::milliseconds(500);

// Example: if one second of sound was transferred in 100 ms, it is 900 ms ahead, so the worker
// sleeps until 500 ms after the anchor. The wait releases the lock and ends early on a close,
// reset or pause.
void HoldBack(Device& d, std::unique_lock<std::mutex>& lock, Clock::time_point anchor, uint64_t anchorBytes,
              uint64_t gen) {
  Clock::time_point due = Due(anchor, d.position - anchorBytes, d.format.nAvgBytesPerSec);
  if (due - Clock::now() > kSelfPacedSlack)
    d.wake.wait_until(lock, due - kSelfPacedSlack, [&] { return d.quit || d.generation != gen || !d.running; });
}

// Runs on the worker with the lock held. The API calls only set flags, and the worker passes them
// to the stream here, between transfers. Drop comes before Resume, so after a reset of a paused
// device the old sound is gone before playing goes on.
void SyncStream(Device& d, bool& streamRunning) {
  if (d.dropPending) {
    d.dropPending = false;
    d.stream->Drop();
  }
  if (d.direction == WaveDirection::Out && streamRunning != d.running) {
    streamRunning = d.running;
    if (streamRunning) d.stream->Resume(); else d.stream->Pause();
  }
}

void RunOutput(Device& d) {
  std::vector<uint8_t> scratch(d.Step());
  const bool paced = !d.stream->SelfPaced();
  bool streamRunning = true, reanchor = true;
  Clock::time_point anchor;
  uint64_t anchorBytes = 0;
  std::unique_lock lock(d.mutex);
  while (!d.quit) {
    SyncStream(d, streamRunning);
    if (!d.running || d.queue.empty()) {
      // No predicate is needed: the state was checked under this same lock, and any wakeup, even a
      // spurious one, goes round the loop and checks it again.
      d.wake.wait(lock);
      // The idle time must not count. With the old anchor, the next steps would all be overdue and
      // would be played in a burst.
      reanchor = true;
      continue;
    }
    if (reanchor) {
      anchor = Clock::now();
      anchorBytes = d.position;
      reanchor = false;
    }
    WAVEHDR* h = d.queue.front();
    // A step never crosses into the next header, so the last one may be shorter: 2000 bytes go out
    // as 882, 882 and 236.
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(scratch.size()), h->dwBufferLength - d.frontDone);
    std::memcpy(scratch.data(), h->lpData + d.frontDone, n);
    if (n == 0) {  // an empty buffer is done at once
      d.queue.pop_front();
      d.frontDone = 0;
      d.Finish(h);
      continue;
    }
    // Remembered before unlocking, so that a reset during the transfer can be recognised
    // afterwards. The lock is released because Transfer may block, and calls such as pause or
    // reset must still get through.
    uint64_t gen = d.generation;
    d.inflight = n;  // from here a pause may count the step as played
    lock.unlock();
    // The result is not looked at: a failed step still counts as played, so headers keep coming
    // back when the device fails.
    d.stream->Transfer(scratch.data(), n);
    lock.lock();
    // The reset has already returned the headers and set the position to 0, so this step must not
    // be counted, and the old anchorBytes no longer fits the position.
    if (d.generation != gen) {
      reanchor = true;
      continue;
    }
    // The step counts as played only once its time has passed, not when the stream has taken it. A
    // pause sets inflight to 0 and so ends the wait at once.
    if (paced)
      d.wake.wait_until(lock, Due(anchor, d.position + n - anchorBytes, d.format.nAvgBytesPerSec),
                        [&] { return d.quit || d.generation != gen || d.inflight == 0; });
    if (d.generation != gen) {
      reanchor = true;
      continue;
    }
    d.SettleStep();
    if (!paced) HoldBack(d, lock, anchor, anchorBytes, gen);
  }
}

void RunInput(Device& d) {
  std::vector<uint8_t> scratch(d.Step());
  const bool paced = !d.stream->SelfPaced();
  bool streamRunning = true, reanchor = true;
  Clock::time_point anchor;
  uint64_t anchorBytes = 0;
  std::unique_lock lock(d.mutex);
  while (!d.quit) {
    SyncStream(d, streamRunning);
    if (!d.running) {
      d.wake.wait(lock);
      reanchor = true;
      continue;
    }
    if (reanchor) {
      anchor = Clock::now();
      anchorBytes = d.position;
      reanchor = false;
    }
    // With no header queued, a full step is still read, so the stream and the position move on
    // with time.
    uint32_t n = static_cast<uint32_t>(scratch.size());
    if (!d.queue.empty()) {
      WAVEHDR* h = d.queue.front();
      n = std::min(n, h->dwBufferLength - h->dwBytesRecorded);
    }
    uint64_t gen = d.generation;
    // Input waits first and transfers afterwards, the reverse of output.
    if (paced) {
      // The sound of this step has arrived once its time has passed.
      d.wake.wait_until(lock, Due(anchor, d.position + n - anchorBytes, d.format.nAvgBytesPerSec),
                        [&] { return d.quit || d.generation != gen || !d.running; });
      if (d.quit || d.generation != gen || !d.running) continue;
    }
    lock.unlock();
    // A failed transfer becomes silence of the same length, which keeps the recording in step with
    // the clock. An empty header makes n zero and skips the stream.
    if (n && !d.stream->Transfer(scratch.data(), n)) std::memset(scratch.data(), 0, n);
    lock.lock();
    if (d.generation != gen || !d.running) continue;
    d.position += n;
    if (d.queue.empty()) {  // no buffer: the sound is lost, as on any device
      if (!paced) HoldBack(d, lock, anchor, anchorBytes, gen);
      continue;
    }
    WAVEHDR* h = d.queue.front();
    std::memcpy(h->lpData + h->dwBytesRecorded, scratch.data(), n);
    h->dwBytesRecorded += n;
    // An empty header meets this at once and is returned with no bytes recorded.
    if (h->dwBytesRecorded >= h->dwBufferLength) {
      d.queue.pop_front();
      d.Finish(h);
    }
    if (!paced) HoldBack(d, lock, anchor, anchorBytes, gen);
  }
}

MMRESULT Open(WaveDirection dir, uintptr_t* handle, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
              DWORD flags) {
  auto list = WaveDriverList(dir);
  // The mapper means the first device in the list.
  if (deviceId == WAVE_MAPPER) {
    if (list.empty()) return MMSYSERR_NODRIVER;
    deviceId = 0;
  }
  if (deviceId >= list.size()) return MMSYSERR_BADDEVICEID;
  if (!format) return MMSYSERR_INVALPARAM;
  bool query = flags & WAVE_FORMAT_QUERY;
  DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  HWND window = kind == CALLBACK_WINDOW ? static_cast<HWND>(callback) : 0;
  if (kind == CALLBACK_WINDOW && !core::IsWindow(window)) return MMSYSERR_INVALPARAM;
  if (!query && !handle) return MMSYSERR_INVALPARAM;

  auto d = std::make_shared<Device>();
  // A query ends here, with no worker, handle or message. That is why the handle pointer may be
  // null for a query only.
  MMRESULT rc = list[deviceId]->Open(*format, query, d->stream);
  if (rc != MMSYSERR_NOERROR || query) return rc;
  d->direction = dir;
  d->window = window;
  d->format = *format;
  d->running = dir == WaveDirection::Out;  // input waits for waveInStart
  {
    auto& t = T();
    std::lock_guard lock(t.mutex);
    d->handle = t.nextHandle++;
    t.devices[d->handle] = d;
  }
  // The raw pointer stays valid because the table keeps the device until Close has joined the
  // worker.
  Device* raw = d.get();
  d->worker = std::thread([raw] { raw->direction == WaveDirection::Out ? RunOutput(*raw) : RunInput(*raw); });
  *handle = d->handle;
  d->Post(dir == WaveDirection::Out ? MM_WOM_OPEN : MM_WIM_OPEN, nullptr);
  return MMSYSERR_NOERROR;
}

MMRESULT Close(WaveDirection dir, uintptr_t handle) {
  auto d = Find(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard lock(d->mutex);
    // A device with queued headers is not closed; the caller must let them finish or reset it
    // first.
    if (!d->queue.empty()) return WAVERR_STILLPLAYING;
    d->quit = true;
  }
  d->wake.notify_all();
  // The worker uses the stream without the lock during Transfer, so the stream may be destroyed
  // only after the join.
  d->worker.join();
  d->stream.reset();  // a file device finishes its file here
  {
    auto& t = T();
    std::lock_guard lock(t.mutex);
    t.devices.erase(handle);
  }
  d->Post(dir == WaveDirection::Out ? MM_WOM_CLOSE : MM_WIM_CLOSE, nullptr);
  return MMSYSERR_NOERROR;
}

// Gives the header a key for its messages and enters it in the table. Preparing a prepared header
// again succeeds and keeps its key.
MMRESULT Prepare(WaveDirection dir, uintptr_t handle, WAVEHDR* h, UINT size) {
  auto d = Find(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR) || !h->lpData) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(d->mutex);
  if (h->dwFlags & WHDR_PREPARED) return MMSYSERR_NOERROR;
  auto& t = T();
  std::lock_guard tl(t.mutex);
  h->reserved = t.nextKey++;
  if (t.nextKey > 0x7FFFFFFF) t.nextKey = 1;  // keys travel in a 32-bit LParam
  t.headers[h->reserved] = h;
  h->dwFlags = (h->dwFlags & ~(WHDR_DONE | WHDR_INQUEUE)) | WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(WaveDirection dir, uintptr_t handle, WAVEHDR* h, UINT size) {
  auto d = Find(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(d->mutex);
  if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  if (!(h->dwFlags & WHDR_PREPARED)) return MMSYSERR_NOERROR;
  auto& t = T();
  std::lock_guard tl(t.mutex);
  // A message still waiting for this header now resolves to null in WaveHdrFromParam.
  t.headers.erase(h->reserved);
  h->reserved = 0;
  h->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT Queue(WaveDirection dir, uintptr_t handle, WAVEHDR* h, UINT size) {
  auto d = Find(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!h || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  {
    std::lock_guard lock(d->mutex);
    if (!(h->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    // A header can be in the queue only once.
    if (h->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    h->dwFlags = (h->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    // A reused buffer fills from its start again.
    if (dir == WaveDirection::In) h->dwBytesRecorded = 0;
    d->queue.push_back(h);
  }
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

// Pause/restart (output) and start/stop (input).
MMRESULT SetRunning(WaveDirection dir, uintptr_t handle, bool running) {
  auto d = Find(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard lock(d->mutex);
    if (dir == WaveDirection::In && !running && d->running && !d->queue.empty() &&
        d->queue.front()->dwBytesRecorded > 0) {
      // Stopping returns the buffer being filled; the empty ones stay queued.
      WAVEHDR* h = d->queue.front();
      d->queue.pop_front();
      d->Finish(h);
    }
    // A pause counts the step in flight at once, so the position it shows holds.
    if (dir == WaveDirection::Out && !running) d->SettleStep();
    d->running = running;
  }
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT Reset(WaveDirection dir, uintptr_t handle) {
  auto d = Find(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard lock(d->mutex);
    // Tells the worker that the step it has in flight no longer counts.
    ++d->generation;
    d->inflight = 0;
    d->ReturnAll();
    d->position = 0;
    // Output runs after a reset even if it was paused before; input stays stopped until
    // waveInStart.
    d->running = dir == WaveDirection::Out;
    d->dropPending = true;
  }
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT Position(WaveDirection dir, uintptr_t handle, MMTIME* time, UINT size) {
  auto d = Find(handle, dir);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!time || size < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  uint64_t bytes;
  {
    std::lock_guard lock(d->mutex);
    bytes = d->position;
  }
  // At 88200 bytes per second and a block of 2, a position of 176400 bytes reads as 2000 ms or
  // 88200 samples.
  switch (time->wType) {
    case TIME_MS: time->u.ms = static_cast<DWORD>(bytes * 1000 / d->format.nAvgBytesPerSec); break;
    case TIME_SAMPLES: time->u.sample = static_cast<DWORD>(bytes / d->format.nBlockAlign); break;
    default:
      // The caller must read wType after the call to know which unit it got.
      time->wType = TIME_BYTES;  // a format the device does not keep falls back to bytes
      time->u.cb = static_cast<DWORD>(bytes);
  }
  return MMSYSERR_NOERROR;
}

template <class Caps>
MMRESULT Capabilities(WaveDirection dir, UINT_PTR deviceId, Caps* caps, UINT size) {
  auto list = WaveDriverList(dir);
  // With no devices the mapper id stays as it is and fails the range check below.
  if (deviceId == WAVE_MAPPER && !list.empty()) deviceId = 0;
  if (deviceId >= list.size()) return MMSYSERR_BADDEVICEID;
  if (!caps || size < sizeof(Caps)) return MMSYSERR_INVALPARAM;
  *caps = Caps{};
  caps->vDriverVersion = 0x0100;
  // Leaves room for the terminating zero, which the copy below includes.
  std::string name = list[deviceId]->Name().substr(0, sizeof(caps->szPname) - 1);
  std::memcpy(caps->szPname, name.c_str(), name.size() + 1);
  caps->dwFormats = 0xFFF;
  caps->wChannels = 2;
  return MMSYSERR_NOERROR;
}

}  // namespace

WAVEHDR* WaveHdrFromParam(LPARAM lParam) {
  auto& t = T();
  std::lock_guard lock(t.mutex);
  auto it = t.headers.find(static_cast<DWORD_PTR>(static_cast<uint32_t>(lParam)));
  return it == t.headers.end() ? nullptr : it->second;
}

UINT waveOutGetNumDevs() { return static_cast<UINT>(WaveDriverList(WaveDirection::Out).size()); }
MMRESULT waveOutGetDevCaps(UINT_PTR id, WAVEOUTCAPS* caps, UINT size) {
  return Capabilities(WaveDirection::Out, id, caps, size);
}
MMRESULT waveOutOpen(HWAVEOUT* handle, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR,
                     DWORD flags) {
  return Open(WaveDirection::Out, handle, id, format, callback, flags);
}
MMRESULT waveOutClose(HWAVEOUT h) { return Close(WaveDirection::Out, h); }
MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT size) { return Prepare(WaveDirection::Out, h, hdr, size); }
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT size) {
  return Unprepare(WaveDirection::Out, h, hdr, size);
}
MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* hdr, UINT size) { return Queue(WaveDirection::Out, h, hdr, size); }
MMRESULT waveOutPause(HWAVEOUT h) { return SetRunning(WaveDirection::Out, h, false); }
MMRESULT waveOutRestart(HWAVEOUT h) { return SetRunning(WaveDirection::Out, h, true); }
MMRESULT waveOutReset(HWAVEOUT h) { return Reset(WaveDirection::Out, h); }
MMRESULT waveOutGetPosition(HWAVEOUT h, MMTIME* time, UINT size) { return Position(WaveDirection::Out, h, time, size); }

UINT waveInGetNumDevs() { return static_cast<UINT>(WaveDriverList(WaveDirection::In).size()); }
MMRESULT waveInGetDevCaps(UINT_PTR id, WAVEINCAPS* caps, UINT size) {
  return Capabilities(WaveDirection::In, id, caps, size);
}
MMRESULT waveInOpen(HWAVEIN* handle, UINT id, const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR,
                    DWORD flags) {
  return Open(WaveDirection::In, handle, id, format, callback, flags);
}
MMRESULT waveInClose(HWAVEIN h) { return Close(WaveDirection::In, h); }
MMRESULT waveInPrepareHeader(HWAVEIN h, WAVEHDR* hdr, UINT size) { return Prepare(WaveDirection::In, h, hdr, size); }
MMRESULT waveInUnprepareHeader(HWAVEIN h, WAVEHDR* hdr, UINT size) { return Unprepare(WaveDirection::In, h, hdr, size); }
MMRESULT waveInAddBuffer(HWAVEIN h, WAVEHDR* hdr, UINT size) { return Queue(WaveDirection::In, h, hdr, size); }
MMRESULT waveInStart(HWAVEIN h) { return SetRunning(WaveDirection::In, h, true); }
MMRESULT waveInStop(HWAVEIN h) { return SetRunning(WaveDirection::In, h, false); }
MMRESULT waveInReset(HWAVEIN h) { return Reset(WaveDirection::In, h); }
MMRESULT waveInGetPosition(HWAVEIN h, MMTIME* time, UINT size) { return Position(WaveDirection::In, h, time, size); }

}  // namespace corvane::platform::wave
