#include "MediaEngine.h"

#include <spandsp.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::platform::tapi::media {

namespace {
using Frame = std::array<int16_t, kFrameSamples>;

struct Slot {
  std::shared_ptr<Endpoint> endpoint;
  MediaEngine::Id peer = 0;
  std::deque<Frame> inbound;  // the line: frames on their way to this party
  Impairment impairment;
  awgn_state_t* noise = nullptr;
  Frame tx{};
  ~Slot() {
    if (noise) awgn_free(noise);
  }
};

void AddNs(timespec& t, long ns) {
  t.tv_nsec += ns;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
}
}  // namespace

struct MediaEngine::State {
  std::mutex mutex;
  std::condition_variable flushed;
  std::vector<std::function<void()>> posted;
  uint64_t postedCount = 0, ranCount = 0;
  std::map<Id, std::unique_ptr<Slot>> slots;  // media thread only
  Id next = 1;
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> frames{0};
  std::thread thread;

  void RunPosted() {
    std::vector<std::function<void()>> work;
    uint64_t count;
    {
      std::lock_guard lock(mutex);
      work.swap(posted);
      count = postedCount;
    }
    for (auto& fn : work) fn();
    {
      std::lock_guard lock(mutex);
      ranCount = count;
    }
    flushed.notify_all();
  }

  void Tick() {
    RunPosted();
    for (auto& [id, slot] : slots) slot->endpoint->Service();
    for (auto& [id, slot] : slots) slot->endpoint->Transmit(slot->tx.data(), kFrameSamples);
    // Each party's frame goes onto its peer's line.
    for (auto& [id, slot] : slots) {
      if (!slot->peer) continue;
      auto it = slots.find(slot->peer);
      if (it != slots.end()) it->second->inbound.push_back(slot->tx);
    }
    for (auto& [id, slot] : slots) {
      // What was on the line when the call ended still arrives.
      Frame rx{};
      if (!slot->inbound.empty()) {
        rx = slot->inbound.front();
        slot->inbound.pop_front();
      }
      Impair(*slot, rx);
      slot->endpoint->Receive(rx.data(), kFrameSamples);
    }
    ++frames;
  }

  static void Impair(Slot& slot, Frame& f) {
    const Impairment& imp = slot.impairment;
    if (imp.attenuationDb != 0.0f) {
      const float gain = std::pow(10.0f, -imp.attenuationDb / 20.0f);
      for (auto& v : f) v = static_cast<int16_t>(std::lround(v * gain));
    }
    if (imp.noise && slot.noise) {
      for (auto& v : f) {
        int s = v + awgn(slot.noise);
        v = static_cast<int16_t>(std::clamp(s, -32768, 32767));
      }
    }
  }

  void Loop() {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop) {
      Tick();
      AddNs(next, kFrameMs * 1000000L);
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      // After a long stall, start afresh instead of racing to catch up.
      if (now.tv_sec > next.tv_sec + 1) next = now;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    RunPosted();
    slots.clear();
  }
};

MediaEngine::MediaEngine() : s_(std::make_unique<State>()) {
  s_->thread = std::thread([this] { s_->Loop(); });
}

MediaEngine::~MediaEngine() {
  s_->stop = true;
  if (s_->thread.joinable()) s_->thread.join();
}

void MediaEngine::Post(std::function<void()> fn) {
  std::lock_guard lock(s_->mutex);
  s_->posted.push_back(std::move(fn));
  ++s_->postedCount;
}

void MediaEngine::Flush() {
  if (std::this_thread::get_id() == s_->thread.get_id()) return;
  std::unique_lock lock(s_->mutex);
  const uint64_t target = s_->postedCount;
  s_->flushed.wait(lock, [&] { return s_->ranCount >= target || s_->stop; });
}

MediaEngine::Id MediaEngine::Add(std::shared_ptr<Endpoint> endpoint) {
  Id id;
  {
    std::lock_guard lock(s_->mutex);
    id = s_->next++;
  }
  Post([this, id, endpoint] {
    auto slot = std::make_unique<Slot>();
    slot->endpoint = endpoint;
    s_->slots[id] = std::move(slot);
  });
  return id;
}

void MediaEngine::Remove(Id id) {
  Post([this, id] {
    auto it = s_->slots.find(id);
    if (it == s_->slots.end()) return;
    if (Id peer = it->second->peer) {
      auto p = s_->slots.find(peer);
      if (p != s_->slots.end()) {
        p->second->peer = 0;
        p->second->inbound.clear();
      }
    }
    s_->slots.erase(it);
  });
}

void MediaEngine::Connect(Id a, Id b, int delayMs) {
  Post([this, a, b, delayMs] {
    auto ia = s_->slots.find(a), ib = s_->slots.find(b);
    if (ia == s_->slots.end() || ib == s_->slots.end() || a == b) return;
    const size_t frames = static_cast<size_t>(std::max(0, (delayMs + kFrameMs / 2) / kFrameMs));
    for (auto* slot : {ia->second.get(), ib->second.get()}) {
      slot->inbound.assign(frames, Frame{});
    }
    ia->second->peer = b;
    ib->second->peer = a;
  });
}

void MediaEngine::Disconnect(Id id) {
  Post([this, id] {
    auto it = s_->slots.find(id);
    if (it == s_->slots.end()) return;
    // The audio already on its way in either direction is not lost.
    Id peer = it->second->peer;
    it->second->peer = 0;
    auto p = s_->slots.find(peer);
    if (p != s_->slots.end() && p->second->peer == id) p->second->peer = 0;
  });
}

void MediaEngine::SetImpairment(Id id, const Impairment& impairment) {
  Post([this, id, impairment] {
    auto it = s_->slots.find(id);
    if (it == s_->slots.end()) return;
    Slot& slot = *it->second;
    slot.impairment = impairment;
    if (slot.noise) awgn_free(slot.noise);
    const int seed = impairment.seed ? impairment.seed : 1234567 + id;
    slot.noise = impairment.noise ? awgn_init_dbm0(nullptr, seed, impairment.noiseDbm0) : nullptr;
  });
}

uint64_t MediaEngine::Frames() const { return s_->frames; }

}  // namespace corvane::platform::tapi::media
