#include "NullModem.h"

#include <corvane/platform/core/WinTypes.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace corvane::platform::comm {

namespace {
using Clock = std::chrono::steady_clock;

// A rated line is looked at no more often than this: the bytes that came
// due meanwhile go on together, as a UART's FIFO hands them over.
constexpr auto kQuantum = std::chrono::milliseconds(2);

// The bytes under way in one direction, oldest first.
class ByteRing {
 public:
  explicit ByteRing(size_t capacity) : buf_(capacity) {}
  size_t Size() const { return size_; }
  size_t Room() const { return buf_.size() - size_; }
  void Push(const uint8_t* data, size_t n) {
    for (size_t done = 0; done < n;) {
      const size_t tail = (head_ + size_) % buf_.size();
      const size_t k = std::min(n - done, buf_.size() - tail);
      std::memcpy(buf_.data() + tail, data + done, k);
      size_ += k;
      done += k;
    }
  }
  // The oldest bytes in one piece (at most n of them).
  std::pair<const uint8_t*, size_t> Front(size_t n) const {
    return {buf_.data() + head_, std::min({n, size_, buf_.size() - head_})};
  }
  void Pop(size_t n) {
    head_ = (head_ + n) % buf_.size();
    size_ -= n;
  }

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0, size_ = 0;
};

// One direction of the cable. On a rated line the bytes follow each other
// at the byte time: the oldest one is due at frontDue, the next a byte
// time later, and so on.
struct Lane {
  int from = -1, to = -1;
  std::unique_ptr<ByteRing> queue;
  Clock::time_point frontDue{};
  Clock::time_point lineFree{};  // when the line has sent the last queued byte
  std::atomic<uint64_t> carried{0};
  std::mt19937 rng;  // one per direction: the damage depends only on that direction's bytes
};
}  // namespace

struct NullModemCable::Impl {
  NullModemOptions options;
  int master[2] = {-1, -1}, slave[2] = {-1, -1};
  std::string device[2];
  int wake[2] = {-1, -1};
  Lane lanes[2];
  std::thread thread;
  std::atomic<bool> stop{false}, running{false};
  std::atomic<uint64_t> damaged{0};
  std::uniform_real_distribution<double> uniform{0.0, 1.0};

  size_t Capacity() const {
    // Unrated, the cable holds a mebibyte, as a fast line would carry it; rated, about
    // 20 ms of line time, like a UART's FIFO and shift register.
    if (options.bitRate == 0) return 1 << 20;
    return std::max<size_t>(16, options.bitRate / 10 / 50);
  }
  Clock::duration ByteTime() const {
    return std::chrono::nanoseconds(10'000'000'000LL / std::max<uint32_t>(options.bitRate, 1));
  }

  // The damage the options ask for, in place; returns the bytes kept.
  size_t Damage(Lane& lane, uint8_t* buf, size_t n) {
    if (options.dropRate <= 0 && options.alterRate <= 0) return n;
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = buf[i];
      const double r = uniform(lane.rng);
      if (r < options.dropRate) {
        ++damaged;
        continue;
      }
      if (r < options.dropRate + options.alterRate) {
        b ^= static_cast<uint8_t>(1 + lane.rng() % 255);
        ++damaged;
      }
      buf[kept++] = b;
    }
    return kept;
  }

  void Take(Lane& lane, Clock::time_point now) {
    uint8_t buf[16384];
    while (lane.queue->Room() > 0) {
      ssize_t n = ::read(lane.from, buf, std::min(sizeof buf, lane.queue->Room()));
      if (n <= 0) break;
      const size_t kept = Damage(lane, buf, static_cast<size_t>(n));
      if (kept == 0) continue;
      if (options.bitRate) {
        // A line that has been idle starts with this byte; a busy one goes on.
        if (lane.queue->Size() == 0) lane.frontDue = std::max(now, lane.lineFree) + ByteTime();
        lane.lineFree = lane.frontDue + ByteTime() * static_cast<long>(lane.queue->Size() + kept - 1);
      }
      lane.queue->Push(buf, kept);
    }
  }

  // How many of the queued bytes have arrived by now.
  size_t Due(const Lane& lane, Clock::time_point now) const {
    const size_t queued = lane.queue->Size();
    if (!options.bitRate || queued == 0) return queued;
    if (now < lane.frontDue) return 0;
    return std::min<size_t>(queued, static_cast<size_t>((now - lane.frontDue) / ByteTime()) + 1);
  }

  // Hands the bytes that have arrived to the other end; returns true when
  // the other end is full.
  bool Give(Lane& lane, Clock::time_point now) {
    for (size_t due = Due(lane, now); due > 0;) {
      const auto [data, n] = lane.queue->Front(due);
      ssize_t w = ::write(lane.to, data, n);
      if (w <= 0) {
        if (!(w < 0 && errno == EAGAIN)) return false;
        // A full end holds the line back: it goes on at the line rate from
        // when the end takes again, instead of catching up in a burst.
        if (options.bitRate && lane.frontDue < now) {
          const auto late = now - lane.frontDue;
          lane.frontDue += late;
          lane.lineFree += late;
        }
        return true;
      }
      lane.queue->Pop(static_cast<size_t>(w));
      lane.frontDue += ByteTime() * static_cast<long>(w);
      lane.carried += static_cast<uint64_t>(w);
      due -= static_cast<size_t>(w);
    }
    return false;
  }

  void Run() {
    while (!stop) {
      const auto now = Clock::now();
      bool full[2];
      for (int i = 0; i < 2; ++i) {
        Take(lanes[i], now);
        full[i] = Give(lanes[i], now);
      }
      pollfd fds[3] = {{master[0], 0, 0}, {master[1], 0, 0}, {wake[0], POLLIN, 0}};
      auto next = Clock::time_point::max();
      for (int i = 0; i < 2; ++i) {
        Lane& lane = lanes[i];
        if (lane.queue->Room() > 0) fds[i].events |= POLLIN;  // lane i reads master i
        if (full[i]) fds[1 - i].events |= POLLOUT;            // and writes the other master
        // The next byte that comes due, but not sooner than a quantum on.
        if (lane.queue->Size() > 0 && !full[i]) next = std::min(next, std::max(lane.frontDue, now + kQuantum));
      }
      timespec wait{};
      if (next != Clock::time_point::max()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now()).count();
        wait.tv_sec = ns > 0 ? ns / 1'000'000'000 : 0;
        wait.tv_nsec = ns > 0 ? ns % 1'000'000'000 : 0;
      }
      ::ppoll(fds, 3, next == Clock::time_point::max() ? nullptr : &wait, nullptr);
      if (fds[2].revents & POLLIN) {
        char drain[16];
        while (::read(wake[0], drain, sizeof drain) > 0) {}
      }
    }
  }

  void Close() {
    for (int* fd : {&master[0], &master[1], &slave[0], &slave[1], &wake[0], &wake[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    for (const std::string* link : {&options.linkA, &options.linkB}) {
      struct stat st {};
      if (!link->empty() && ::lstat(link->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link->c_str());
    }
  }
};

NullModemCable::NullModemCable() : impl_(std::make_unique<Impl>()) {}

NullModemCable::~NullModemCable() { Stop(); }

bool NullModemCable::Start(const NullModemOptions& options) {
  Stop();
  impl_ = std::make_unique<Impl>();
  Impl& c = *impl_;
  c.options = options;
  c.lanes[0].rng.seed(options.seed);
  c.lanes[1].rng.seed(options.seed ^ 0x9E3779B9u);
  for (Lane& lane : c.lanes) lane.queue = std::make_unique<ByteRing>(c.Capacity());
  auto fail = [&](int err) {
    core::SetLastErrorFromErrno(err);
    c.Close();
    return false;
  };
  for (int i = 0; i < 2; ++i) {
    char name[128] = {};
    if (::openpty(&c.master[i], &c.slave[i], name, nullptr, nullptr) != 0) return fail(errno);
    c.device[i] = name;
    // Raw from the start: a cooked end would echo what the other end sends.
    termios t{};
    ::tcgetattr(c.slave[i], &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL;
    ::tcsetattr(c.slave[i], TCSANOW, &t);
    ::fcntl(c.master[i], F_SETFL, ::fcntl(c.master[i], F_GETFL) | O_NONBLOCK);
    ::fcntl(c.master[i], F_SETFD, FD_CLOEXEC);
    ::fcntl(c.slave[i], F_SETFD, FD_CLOEXEC);
  }
  const std::string* links[2] = {&options.linkA, &options.linkB};
  for (int i = 0; i < 2; ++i) {
    if (links[i]->empty()) continue;
    struct stat st {};
    if (::lstat(links[i]->c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return fail(EEXIST);
      ::unlink(links[i]->c_str());
    }
    if (::symlink(c.device[i].c_str(), links[i]->c_str()) != 0) return fail(errno);
  }
  if (::pipe2(c.wake, O_NONBLOCK | O_CLOEXEC) != 0) return fail(errno);
  c.lanes[0].from = c.master[0];
  c.lanes[0].to = c.master[1];
  c.lanes[1].from = c.master[1];
  c.lanes[1].to = c.master[0];
  c.running = true;
  c.thread = std::thread([&c] { c.Run(); });
  return true;
}

void NullModemCable::Stop() {
  Impl& c = *impl_;
  if (!c.running) return;
  c.stop = true;
  const char b = 1;
  [[maybe_unused]] auto r = ::write(c.wake[1], &b, 1);
  c.thread.join();
  c.Close();
  c.running = false;
}

bool NullModemCable::Running() const { return impl_->running; }

std::string NullModemCable::PathA() const {
  return impl_->options.linkA.empty() ? impl_->device[0] : impl_->options.linkA;
}
std::string NullModemCable::PathB() const {
  return impl_->options.linkB.empty() ? impl_->device[1] : impl_->options.linkB;
}
uint64_t NullModemCable::CarriedAtoB() const { return impl_->lanes[0].carried; }
uint64_t NullModemCable::CarriedBtoA() const { return impl_->lanes[1].carried; }
uint64_t NullModemCable::Damaged() const { return impl_->damaged; }

}  // namespace corvane::platform::comm
