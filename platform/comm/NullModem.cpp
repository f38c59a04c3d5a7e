#include "NullModem.h"

#include <corvane/platform/core/WinTypes.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <random>
#include <thread>

namespace corvane::platform::comm {

namespace {
using Clock = std::chrono::steady_clock;

// One direction of the cable.
struct Lane {
  int from = -1, to = -1;
  std::deque<std::pair<uint8_t, Clock::time_point>> queue;  // bytes with their arrival time
  Clock::time_point lineFree{};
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

  void Take(Lane& lane, Clock::time_point now) {
    uint8_t buf[4096];
    while (lane.queue.size() < Capacity()) {
      const size_t room = std::min(sizeof buf, Capacity() - lane.queue.size());
      ssize_t n = ::read(lane.from, buf, room);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        uint8_t b = buf[i];
        if (options.dropRate > 0 || options.alterRate > 0) {
          const double r = uniform(lane.rng);
          if (r < options.dropRate) {
            ++damaged;
            continue;
          }
          if (r < options.dropRate + options.alterRate) {
            b ^= static_cast<uint8_t>(1 + lane.rng() % 255);
            ++damaged;
          }
        }
        Clock::time_point due = now;
        if (options.bitRate) {
          due = std::max(now, lane.lineFree) + ByteTime();
          lane.lineFree = due;
        }
        lane.queue.emplace_back(b, due);
      }
    }
  }

  // Hands the bytes that have arrived to the other end; returns true when
  // the other end is full.
  bool Give(Lane& lane, Clock::time_point now) {
    uint8_t buf[4096];
    while (!lane.queue.empty()) {
      size_t n = 0;
      while (n < sizeof buf && n < lane.queue.size() && lane.queue[n].second <= now) {
        buf[n] = lane.queue[n].first;
        ++n;
      }
      if (n == 0) return false;
      ssize_t w = ::write(lane.to, buf, n);
      if (w <= 0) return w < 0 && errno == EAGAIN;
      lane.queue.erase(lane.queue.begin(), lane.queue.begin() + w);
      lane.carried += static_cast<uint64_t>(w);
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
      int timeout = -1;
      for (int i = 0; i < 2; ++i) {
        Lane& lane = lanes[i];
        if (lane.queue.size() < Capacity()) fds[i].events |= POLLIN;  // lane i reads master i
        if (full[i]) fds[1 - i].events |= POLLOUT;                    // and writes the other master
        if (!lane.queue.empty() && !full[i]) {
          auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(lane.queue.front().second - now).count();
          int ms = static_cast<int>(std::max<long long>(wait, 0)) + (wait > 0 ? 1 : 0);
          timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
      }
      ::poll(fds, 3, timeout);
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
