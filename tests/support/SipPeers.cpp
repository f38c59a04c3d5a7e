/*
 * Finds free UDP ports, writes the configuration each SIP program needs, starts it as a child
 * process and probes or ends it. Kamailio and Baresip block in their constructors until Answers
 * gets a reply or ten seconds pass, and keep the result for Running. Sipp does not wait at the
 * start; its outcome comes from Wait. Ports are found by binding and closing a socket, so the
 * number must be handed to the program soon after.
 */
#include "SipPeers.h"

#include "EfaxPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace corvane::test::sip {

namespace {
// A UDP socket on a free port of 127.0.0.1.
int LoopbackSocket(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The bind left the port at 0, so the kernel chose one; getsockname is how the number gets back
  // to the caller.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}
}  // namespace

uint16_t FreeUdpPortOn(const std::string& Address) {
  unsigned low = 32768, high = 60999;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low >> high;
  // With a range starting at 32768, candidates run from 10000 to 32767. When it starts at 11000 or
  // lower there is too little room below it: last becomes 0 and the loop is skipped.
  const unsigned first = 10000, last = low > first + 1000 ? low - 1 : 0;
  // Seeding with the process id makes test processes that run side by side start at different
  // ports, and the atomic step gives concurrent callers in one process different draws.
  static std::atomic<unsigned> draw{unsigned(::getpid()) * 7919u};
  for (int tries = 0; last && tries < 200; ++tries) {
    // The product wraps at 32 bits and the shift keeps its upper 24, which scatters successive
    // draws. With last at 32767 the remainder is 0 to 22767, so the port stays within 10000 to
    // 32767.
    const auto port = uint16_t(first + (draw.fetch_add(4099u) * 2654435761u >> 8) % (last - first + 1));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, Address.c_str(), &a.sin_addr);
    a.sin_port = htons(port);
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Closed whether or not the bind worked, since the peer has to bind the port itself.
    if (fd >= 0) ::close(fd);
    if (free) return port;
  }
  uint16_t port = 0;  // no room below the ephemeral range: any free one
  ::close(LoopbackSocket(&port));
  return port;
}

uint16_t FreeUdpPort() { return FreeUdpPortOn("127.0.0.1"); }

uint16_t FreeSippMediaPort() {
  for (int tries = 0; tries < 50; ++tries) {
    const uint16_t base = FreeUdpPort();
    // Keeps base + 4 within 16 bits. From 65532 the bound would be 65536, which p can never reach:
    // it would wrap to 0 and the loop would run on into low ports.
    if (base > 65531) continue;
    bool free = true;
    for (uint16_t p = base; p < base + 4 && free; ++p) {
      int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(p);
      free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (fd >= 0) ::close(fd);
    }
    if (free) return base;
  }
  return FreeUdpPort();
}

// Neither branch ends the test, so a caller that gets false has to return by itself.
bool NeedProgram(const std::string& name) {
  if (HaveProgram(name)) return true;
  const char* ci = std::getenv("CI");
  if (ci && std::string(ci) == "true") ADD_FAILURE() << name << " is missing (scripts/install-deps installs it)";
  else GTEST_LOG_(INFO) << "skipped: " << name << " is not installed";
  return false;
}

bool Answers(uint16_t port, std::chrono::milliseconds timeout) {
  // The probe's own port goes into the Via header, where the server looks for the address to reply
  // to.
  uint16_t me = 0;
  const int fd = LoopbackSocket(&me);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const std::string options = "OPTIONS sip:probe@127.0.0.1:" + std::to_string(port) +
                              " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(me) +
                              ";branch=z9hG4bKprobe\r\nMax-Forwards: 5\r\nTo: <sip:probe@127.0.0.1>\r\n"
                              "From: <sip:probe@127.0.0.1>;tag=p\r\nCall-ID: probe\r\nCSeq: 1 OPTIONS\r\n"
                              "Content-Length: 0\r\n\r\n";
  const auto end = std::chrono::steady_clock::now() + timeout;
  bool ok = false;
  // The request is sent again on every round, because a datagram sent before the server has bound
  // its port is lost. A silent server gets one about every 200 ms, so some 50 in ten seconds.
  while (!ok && std::chrono::steady_clock::now() < end) {
    ::sendto(fd, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[2048];
      // Whatever datagram arrives counts as an answer; its status code is not looked at.
      ok = ::recv(fd, buf, sizeof buf, 0) > 0;
    }
  }
  ::close(fd);
  return ok;
}

namespace {
void End(pid_t pid) {
  // kill() takes 0 as the caller's whole process group and -1 as every process it may signal, so a
  // child that never started must not get that far.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  efax::Wait(pid, std::chrono::seconds(3));  // killed when it does not end
}
}  // namespace

std::string KamailioConfigHead(uint16_t port, int children, const std::vector<std::string>& modules) {
  std::string cfg = "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nfork=" + std::string(children > 1 ? "yes" : "no") +
                    "\nchildren=" + std::to_string(children) + "\ndisable_tcp=yes\nauto_aliases=no\n" +
                    "listen=udp:127.0.0.1:" + std::to_string(port) + "\nalias=\"127.0.0.1:" + std::to_string(port) +
                    "\"\nmpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n";
  for (const char* m : {"tm", "sl", "rr", "pv", "maxfwd", "siputils", "textops", "xlog"})
    cfg += "loadmodule \"" + std::string(m) + ".so\"\n";
  // The caller's modules follow the common ones in the order given, so one that depends on
  // another, as registrar does on usrloc, must come after it.
  for (const std::string& m : modules) cfg += "loadmodule \"" + m + ".so\"\n";
  return cfg;
}

Kamailio::Kamailio(const std::string& dir, const std::string& password) {
  port_ = FreeUdpPort();
  const std::string cfg = dir + "/kamailio.cfg", run = dir + "/kamailio-run";
  ::mkdir(run.c_str(), 0700);
  // The password is pasted between double quotes in the script, so it must not contain one. The
  // OPTIONS rule for user "probe" matches the request Answers sends and comes before the registrar
  // and routing rules, so the probe needs no login. The temporary stream closes at the end of the
  // statement, which puts the whole file on disk before Kamailio starts.
  std::ofstream(cfg) << KamailioConfigHead(port_, 1, {"usrloc", "registrar", "auth"}) << R"(modparam("usrloc", "db_mode", 0)
modparam("registrar", "min_expires", 1)
request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  if (is_method("OPTIONS") && $rU == "probe") { sl_send_reply("200", "OK"); exit; }
  if (is_method("REGISTER")) {
    if (!pv_www_authenticate("$td", ")" << password << R"(", "0")) { www_challenge("$td", "0"); exit; }
    if ($au != $tU) { sl_send_reply("403", "Forbidden"); exit; }
    if (!save("location")) sl_reply_error();
    else xlog("L_ERR", "REGISTERED $tU contact $ct\n");
    exit;
  }
  if (has_totag()) {
    if (loose_route()) { t_relay(); exit; }
    if (is_method("ACK")) { if (t_check_trans()) t_relay(); exit; }
    sl_send_reply("404", "Not here"); exit;
  }
  if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
  if (is_method("INVITE")) record_route();
  if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
  t_relay();
}
)";
  log_ = dir + "/kamailio.log";
  // -DD keeps Kamailio from detaching, so pid_ stays the process that the destructor has to end.
  pid_ = efax::Spawn({"kamailio", "-f", cfg, "-DD", "-E", "-m", "32", "-M", "8", "-Y", run}, log_);
  up_ = pid_ > 0 && Answers(port_, std::chrono::seconds(10));
}

Kamailio::~Kamailio() { End(pid_); }

std::string Kamailio::Log() const { return ReadFileBytes(log_); }

Sipp::Sipp(const std::string& dir, const std::string& scenario, const std::vector<std::string>& args) {
  port_ = FreeUdpPort();
  // The port in the names keeps several runs in one directory from overwriting each other's logs.
  log_ = dir + "/sipp-" + std::to_string(port_) + ".log";
  errors_ = dir + "/sipp-" + std::to_string(port_) + "-errors.log";
  messages_ = dir + "/sipp-" + std::to_string(port_) + "-messages.log";
  std::vector<std::string> argv = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p", std::to_string(port_),
                                   "-m", "1", "-timeout", "20s", "-nostdin", "-trace_err", "-error_file", errors_, "-trace_msg", "-message_file", messages_};
  // Appended last, after the fixed options that limit the run to one call and 20 seconds.
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = efax::Spawn(argv, log_);
}

Sipp::~Sipp() {
  if (pid_ > 0) End(pid_);
}

int Sipp::Wait(std::chrono::seconds timeout) {
  const int status = efax::Wait(pid_, timeout, true);
  // Cleared whatever the status, so the destructor does not signal a process already waited for,
  // whose number may belong to another by then.
  pid_ = -1;
  return status;
}

std::string Sipp::Log() const { return ReadFileBytes(log_) + ReadFileBytes(errors_) + ReadFileBytes(messages_); }

Baresip::Baresip(const std::string& dir, const std::string& playFile) {
  dir_ = dir + "/baresip";
  ::mkdir(dir_.c_str(), 0700);
  port_ = FreeUdpPort();
  console_ = FreeUdpPort();
  std::ofstream(dir_ + "/config") << "sip_listen 127.0.0.1:" << port_ << "\n"
                                  << "sip_transports udp\nnet_interface 127.0.0.1\n"
                                  << "audio_player alsa,null\naudio_alert alsa,null\n"
                                  << "audio_source aufile," << playFile << "\n"
                                  << "audio_srate 8000\naudio_channels 1\n"
                                  << "module_path /usr/lib/baresip/modules\n"
                                  << "module g711.so\nmodule aufile.so\nmodule alsa.so\nmodule sndfile.so\n"
                                  << "module cons.so\ncons_listen 127.0.0.1:" << console_ << "\n"
                                  << "snd_path " << dir << "\n"
                                  << "module_app account.so\nmodule_app menu.so\n";
  // regint=0 turns registration off, so callers reach this account directly at Port().
  std::ofstream(dir_ + "/accounts") << "<sip:200@127.0.0.1>;regint=0;answermode=auto;audio_codecs=PCMA,PCMU\n";
  std::ofstream(dir_ + "/contacts") << "";
  log_ = dir + "/baresip.log";
  pid_ = efax::Spawn({"baresip", "-f", dir_}, log_);
  up_ = pid_ > 0 && Answers(port_, std::chrono::seconds(10));
}

Baresip::~Baresip() { End(pid_); }

void Baresip::Type(const std::string& keys) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(console_);
  for (char k : keys) {
    ::sendto(fd, &k, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // One datagram per key with a pause after each keeps the digits apart; typing "12" takes about
    // half a second.
    Spin(std::chrono::milliseconds(250));
  }
  ::close(fd);
}

std::string Baresip::Log() const { return ReadFileBytes(log_); }

std::string Baresip::Dump(const std::string& suffix) const {
  // The parent of dir_ is the directory given to the constructor, which the configuration names as
  // snd_path. If it cannot be opened, the result is "".
  DIR* d = ::opendir(std::string(dir_ + "/..").c_str());
  std::string found;
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    const std::string name = e->d_name;
    // The length test keeps the start position below from underflowing. For "dump-x-dec.wav" and
    // "-dec.wav" the comparison starts at 14 - 8 = 6. With several matches the last one listed
    // wins, in no particular order.
    if (name.rfind("dump-", 0) == 0 && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      found = dir_ + "/../" + name;
  }
  if (d) ::closedir(d);
  return found;
}

}  // namespace corvane::test::sip
