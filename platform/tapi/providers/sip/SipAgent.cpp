// The SIP agent: libre's SIP stack, registrations and INVITE sessions on a
// thread of their own. Everything libre owns is touched on that thread
// only: requests of the GUI thread come through a message queue, reports
// go back with PostToGuiThread.
#include "SipPrivate.h"

#include <corvane/platform/tapi/TapiProvider.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <re.h>

namespace corvane::platform::tapi::sip {

namespace {

class AgentImpl;

struct Ua {
  AgentImpl* agent = nullptr;
  DWORD line = 0;
  AgentLine cfg;
  struct dnsc* dnsc = nullptr;
  struct ::sip* sip = nullptr;
  struct sipsess_sock* sock = nullptr;
  struct sipreg* reg = nullptr;
  struct sipevent_sock* events = nullptr;  // for the REFER of a transfer
  struct sip_lsnr* options = nullptr;      // answers OPTIONS (a proxy asking whether the line is up)
  std::string contact;  // "address:port"
  std::string aor;      // sip:user@domain
  std::string route;    // "sip:proxy;lr", or "" to send to the request's own host
  std::string rtpAddress;
};

struct Session {
  AgentImpl* agent = nullptr;
  Ua* ua = nullptr;
  DWORD call = 0;
  struct sipsess* sess = nullptr;
  struct sdp_session* sdp = nullptr;
  struct sdp_media* media = nullptr;
  bool incoming = false;
  bool offerInInvite = true;  // an INVITE without SDP asks us to offer in 200
  bool answered = false;
  bool over = false;
  struct sipsub* refer = nullptr;  // a transfer asked of the far end
  bool referAnswered = false;      // its first NOTIFY came
  // Fax over T.38: the description of the m=image stream, kept apart
  // from the audio one, which stays for a return to audio.
  struct sdp_session* t38Sdp = nullptr;
  struct sdp_media* image = nullptr;
  bool inT38 = false;
  bool offeringT38 = false;  // our re-INVITE waits for its answer
  tmr t38Timer{};
  // Transferred by the far end (a REFER taken): the new session to the
  // transfer target carries the call on; the old one leaves without a
  // word to the layer; the far end hears how the new call went.
  bool leaving = false;               // the old session, replaced
  bool established = false;
  std::unique_ptr<Session> replaced;  // the new session's old one, until the target answers
  struct sipnot* referNotifier = nullptr;
};

std::string Text(const pl& p) { return p.p ? std::string(p.p, p.l) : std::string(); }

std::string HostPortUri(const std::string& hostPort) {
  std::string host;
  uint16_t port = 0;
  if (!SplitHostPort(hostPort, host, port)) return "";
  const bool v6 = host.find(':') != std::string::npos;
  return "sip:" + (v6 ? "[" + host + "]" : host) + (port ? ":" + std::to_string(port) : "");
}

// SDP: one audio stream with the line's codecs and telephone events.
int NewSdp(const SipLineConfig& c, const std::string& address, uint16_t port, sdp_session** sdp, sdp_media** media) {
  sa laddr;
  int err = sa_set_str(&laddr, address.c_str(), port);
  if (!err) err = sdp_session_alloc(sdp, &laddr);
  if (!err) err = sdp_media_add(media, *sdp, sdp_media_audio, port, sdp_proto_rtpavp);
  for (const std::string& codec : c.codecs) {
    if (err) break;
    if (str_casecmp(codec.c_str(), "PCMA") == 0)
      err = sdp_format_add(nullptr, *media, false, "8", "PCMA", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
    else if (str_casecmp(codec.c_str(), "PCMU") == 0)
      err = sdp_format_add(nullptr, *media, false, "0", "PCMU", 8000, 1, nullptr, nullptr, nullptr, false, nullptr);
  }
  if (!err && c.telephoneEvents)
    err = sdp_format_add(nullptr, *media, false, "101", telev_rtpfmt, 8000, 1, nullptr, nullptr, nullptr, false,
                         "0-15");
  if (!err) err = sdp_media_set_lattr(*media, true, sdp_attr_ptime, "20");
  return err;
}

// The m= lines of a description: each stream's media name and port.
std::vector<std::pair<std::string, unsigned>> MediaLines(const mbuf* mb) {
  std::vector<std::pair<std::string, unsigned>> out;
  const size_t left = mbuf_get_left(mb);
  const std::string text(left ? reinterpret_cast<const char*>(mbuf_buf(mb)) : "", left);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 2, "m=") == 0) {
      const std::string line = text.substr(at + 2, end - at - 2);
      const size_t sp = line.find(' ');
      const std::string name = line.substr(0, sp);
      unsigned port = 0;
      if (sp != std::string::npos)
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && port < 65536; ++i)
          port = port * 10 + unsigned(line[i] - '0');
      out.emplace_back(name, port);
    }
    at = end + 1;
  }
  return out;
}

bool OffersImage(const std::vector<std::pair<std::string, unsigned>>& lines) {
  for (const auto& [name, port] : lines)
    if (name == "image" && port > 0 && port < 65536) return true;
  return false;
}

// The far end's address of a stream; port 0 when it names none.
void SetRemote(MediaParams& m, const sdp_media* media) {
  const sa* raddr = sdp_media_raddr(media);
  char host[64] = "";
  if (raddr && sa_isset(raddr, SA_ADDR)) sa_ntop(raddr, host, sizeof host);
  m.remoteAddress = host;
  m.remotePort = sdp_media_rport(media);
  if (m.remoteAddress.empty() || m.remoteAddress == "0.0.0.0") m.remotePort = 0;
}

// What we take of T.38 and say about it (T.38 Annex D).
constexpr int kT38Version = 0, kT38MaxBitRate = 14400, kT38MaxDatagram = 400, kT38MaxBuffer = 2000;

// SDP for fax over T.38: the m=image stream, with further streams (each
// disabled) where the far end's offer has them, as an answer must keep
// the offer's order.
int NewT38Sdp(const std::string& address, uint16_t port, const std::vector<std::pair<std::string, unsigned>>& form,
              sdp_session** sdp, sdp_media** image) {
  sa laddr;
  int err = sa_set_str(&laddr, address.c_str(), port);
  if (!err) err = sdp_session_alloc(sdp, &laddr);
  *image = nullptr;
  for (const auto& [name, p] : form) {
    if (err) break;
    sdp_media* m = nullptr;
    if (name == "image" && !*image) {
      err = sdp_media_add(&m, *sdp, "image", port, "udptl");
      if (!err) err = sdp_format_add(nullptr, m, false, "t38", nullptr, 0, 0, nullptr, nullptr, nullptr, false, nullptr);
      if (!err) err = sdp_media_set_lattr(m, true, "T38FaxVersion", "%d", kT38Version);
      if (!err) err = sdp_media_set_lattr(m, true, "T38MaxBitRate", "%d", kT38MaxBitRate);
      if (!err) err = sdp_media_set_lattr(m, true, "T38FaxRateManagement", "transferredTCF");
      if (!err) err = sdp_media_set_lattr(m, true, "T38FaxMaxBuffer", "%d", kT38MaxBuffer);
      if (!err) err = sdp_media_set_lattr(m, true, "T38FaxMaxDatagram", "%d", kT38MaxDatagram);
      if (!err) err = sdp_media_set_lattr(m, true, "T38FaxUdpEC", "t38UDPRedundancy");
      *image = m;
    } else {
      err = sdp_media_add(&m, *sdp, name.c_str(), 0, sdp_proto_rtpavp);
      if (!err) sdp_media_set_disabled(m, true);
    }
  }
  if (!err && !*image) err = EINVAL;
  return err;
}

int AttrNumber(const sdp_media* m, const char* name, int fallback) {
  const char* v = sdp_media_rattr(m, name);
  if (!v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != v && n >= 0 && n < 1000000 ? int(n) : fallback;
}

// What the far end's T.38 description and ours have in common.
MediaParams NegotiatedT38(const sdp_media* image) {
  MediaParams m;
  if (!image || sdp_media_rport(image) == 0) return m;
  m.t38 = true;
  m.t38Version = std::min(kT38Version, AttrNumber(image, "T38FaxVersion", 0));
  m.t38MaxBitRate = std::min(kT38MaxBitRate, AttrNumber(image, "T38MaxBitRate", kT38MaxBitRate));
  if (m.t38MaxBitRate < 2400) m.t38MaxBitRate = kT38MaxBitRate;
  m.t38MaxDatagram = std::clamp(AttrNumber(image, "T38FaxMaxDatagram", kT38MaxDatagram), 64, 1400);
  const char* ec = sdp_media_rattr(image, "T38FaxUdpEC");
  m.t38Redundancy = ec && str_casecmp(ec, "t38UDPRedundancy") == 0;
  SetRemote(m, image);
  return m;
}

// What the far end's description and ours have in common.
MediaParams Negotiated(const sdp_media* media, const SipLineConfig& c) {
  MediaParams m;
  if (!media || sdp_media_rport(media) == 0) return m;
  // Our first codec that the far end lists, by name or, without an
  // rtpmap (optional for the static types), by its static number.
  for (const std::string& codec : c.codecs) {
    const int pt = str_casecmp(codec.c_str(), "PCMA") == 0 ? 8 : str_casecmp(codec.c_str(), "PCMU") == 0 ? 0 : -1;
    for (le* e = list_head(sdp_media_format_lst(media, false)); e && m.payloadType < 0; e = e->next) {
      const auto* f = static_cast<const sdp_format*>(e->data);
      if (f->pt == pt && (!f->name || str_casecmp(f->name, codec.c_str()) == 0)) m.payloadType = pt;
    }
    if (m.payloadType >= 0) break;
  }
  // Events only when both sides list them.
  if (const sdp_format* ev = sdp_media_rformat(media, telev_rtpfmt); ev && c.telephoneEvents)
    m.eventPayloadType = ev->pt;
  SetRemote(m, media);
  return m;
}

// Our answer to an INVITE's offer, before it rings: 0 (it may ring), 400
// for a description that does not hold together, 488 for one without a
// stream we can take. An INVITE without one is ours to offer in.
int OfferStatus(const sip_msg* msg, sdp_session* sdp, const sdp_media* media, const SipLineConfig& c,
                MediaParams* out) {
  if (!mbuf_get_left(msg->mb)) return 0;
  if (sdp_decode(sdp, msg->mb, true) != 0) return 400;
  *out = Negotiated(media, c);
  return out->Valid() ? 0 : 488;
}

// Caller ID: P-Asserted-Identity (what a trusted network vouches for),
// else From; withheld when the caller asks for privacy.
CallerParty CallerOf(const sip_msg* msg) {
  CallerParty p;
  sip_addr addr{};
  const sip_hdr* pai = sip_msg_hdr(msg, SIP_HDR_P_ASSERTED_IDENTITY);
  const bool fromPai = pai && sip_addr_decode(&addr, &pai->val) == 0;
  const pl& dname = fromPai ? addr.dname : msg->from.dname;
  const uri& u = fromPai ? addr.uri : msg->from.uri;
  const sip_hdr* privacy = sip_msg_xhdr(msg, "Privacy");
  const bool hidden = (privacy && (pl_strcasecmp(&privacy->val, "id") == 0 ||
                                   pl_strcasecmp(&privacy->val, "header") == 0 ||
                                   pl_strcasecmp(&privacy->val, "user") == 0)) ||
                      pl_strcasecmp(&u.user, "anonymous") == 0;
  if (hidden) {
    p.flags = LINECALLPARTYID_BLOCKED;
    return p;
  }
  p.number = Text(u.user);
  p.name = Text(dname);
  if (p.name.size() >= 2 && p.name.front() == '"' && p.name.back() == '"') p.name = p.name.substr(1, p.name.size() - 2);
  p.flags = 0;
  if (!p.number.empty()) p.flags |= LINECALLPARTYID_ADDRESS;
  if (!p.name.empty()) p.flags |= LINECALLPARTYID_NAME;
  if (!p.flags) p.flags = LINECALLPARTYID_UNAVAIL;
  return p;
}

class AgentImpl : public Agent {
 public:
  using Post = std::function<void(std::function<void(AgentEvents&)>)>;
  AgentImpl(std::vector<AgentLine> lines, Post post) : post_(std::move(post)) {
    for (DWORD i = 0; i < lines.size(); ++i) {
      auto ua = std::make_unique<Ua>();
      ua->agent = this;
      ua->line = i;
      ua->cfg = std::move(lines[i]);
      uas_.push_back(std::move(ua));
    }
  }

  bool Run(std::string* error) {
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { Main(); });
    started_.wait(lock, [this] { return ready_; });
    if (startError_.empty()) return true;
    *error = startError_;
    lock.unlock();
    thread_.join();
    return false;
  }

  void Stop() override {
    if (!thread_.joinable()) return;
    Queue([this] { BeginShutdown(); });
    thread_.join();
  }

  std::string ContactAddress(DWORD line) const override {
    std::lock_guard lock(mutex_);
    return line < contacts_.size() ? contacts_[line] : "";
  }

  void Invite(DWORD line, DWORD call, const std::string& uri) override {
    Queue([this, line, call, uri] { DoInvite(line, call, uri); });
  }
  void Answer(DWORD call) override {
    Queue([this, call] { DoAnswer(call); });
  }
  void Transfer(DWORD call, const std::string& uri) override {
    Queue([this, call, uri] { DoTransfer(call, uri); });
  }
  void Hangup(DWORD call, int rejectStatus) override {
    Queue([this, call, rejectStatus] { DoHangup(call, rejectStatus); });
  }
  void OfferT38(DWORD call) override {
    Queue([this, call] { DoOfferT38(call); });
  }

 private:
  // The thread: libre's own state is per thread, set up and closed here.
  void Main() {
    current_ = this;
    std::string err;
    if (libre_init() != 0) err = "the SIP library could not start";
    if (err.empty() && re_thread_init() != 0) err = "the SIP library could not start its loop";
    if (err.empty() && mqueue_alloc(&mq_, &AgentImpl::OnQueued, this) != 0) err = "no message queue for SIP";
    if (err.empty())
      for (auto& ua : uas_) SetUp(*ua);
    {
      std::lock_guard lock(mutex_);
      for (auto& ua : uas_) contacts_.push_back(ua->contact);
      startError_ = err;
      ready_ = true;
    }
    started_.notify_all();
    if (err.empty()) re_main(nullptr);
    for (auto& [id, s] : sessions_) Free(*s);
    sessions_.clear();
    for (auto& ua : uas_) {
      ua->reg = static_cast<sipreg*>(mem_deref(ua->reg));
      ua->sock = static_cast<sipsess_sock*>(mem_deref(ua->sock));
      ua->events = static_cast<sipevent_sock*>(mem_deref(ua->events));
      ua->options = static_cast<sip_lsnr*>(mem_deref(ua->options));
      if (ua->sip) sip_close(ua->sip, true);
      ua->sip = static_cast<::sip*>(mem_deref(ua->sip));
      ua->dnsc = static_cast<dnsc*>(mem_deref(ua->dnsc));
    }
    tmr_cancel(&shutdownTimer_);
    mq_ = static_cast<mqueue*>(mem_deref(mq_));
    re_thread_close();
    libre_close();
  }

  void Queue(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    if (!mq_ || mqueue_push(mq_, 0, heap) != 0) delete heap;
  }
  static void OnQueued(int, void* data, void*) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    (*fn)();
  }

  void Report(std::function<void(AgentEvents&)> fn) { post_(std::move(fn)); }

  void SetUp(Ua& ua) {
    const SipLineConfig& c = ua.cfg.config;
    if (c.user.empty()) return;  // a line left without its stack
    const std::string domain = SipDomain(c);
    ua.aor = "sip:" + c.user + "@" + domain;
    std::string listenHost;
    uint16_t listenPort = 0;
    if (!c.proxy.empty()) ua.route = HostPortUri(c.proxy) + ";lr";
    bool hasPort = false;
    if (!SplitHostPort(c.listen, listenHost, listenPort, &hasPort) || !hasPort)
      listenPort = c.registrar.empty() ? 5060 : 0;
    listenHost = SipLocalHost(c);
    ua.rtpAddress = c.rtpAddress.empty() ? listenHost : c.rtpAddress;
    sa dns[4];
    uint32_t ndns = 4;
    char dnsDomain[64] = "";
    if (dns_srv_get(dnsDomain, sizeof dnsDomain, dns, &ndns) != 0 || ndns == 0) {
      sa_set_str(&dns[0], "127.0.0.1", 53);
      ndns = 1;
    }
    sa laddr;
    int err = dnsc_alloc(&ua.dnsc, nullptr, dns, ndns);
    if (!err) err = sip_alloc(&ua.sip, ua.dnsc, 32, 32, 32, "Corvane/2.0", &AgentImpl::OnSipExit, this);
    if (!err) err = sa_set_str(&laddr, listenHost.c_str(), listenPort);
    if (!err) err = sip_transp_add(ua.sip, SIP_TRANSP_UDP, &laddr);
    if (!err && ua.cfg.t38Port) sip_set_trace_handler(ua.sip, &AgentImpl::OnTrace);
    if (!err) err = sipsess_listen(&ua.sock, ua.sip, 32, &AgentImpl::OnConnect, &ua);
    if (!err) err = sipevent_listen(&ua.events, ua.sip, 32, 32, nullptr, nullptr);
    if (!err) err = sip_listen(&ua.options, ua.sip, true, &AgentImpl::OnOptions, &ua);
    sa bound;
    if (!err) err = sip_transp_laddr(ua.sip, &bound, SIP_TRANSP_UDP, nullptr);
    if (err) {
      qCWarning(lcSip, "line %u: no SIP socket on %s:%u (%s)", unsigned(ua.line), listenHost.c_str(),
                unsigned(listenPort), std::strerror(err));
      Report([line = ua.line, err](AgentEvents& e) { e.OnRegistration(line, srFailed, 0); });
      return;
    }
    char host[64];
    sa_ntop(&bound, host, sizeof host);
    ua.contact = (sa_af(&bound) == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" +
                 std::to_string(sa_port(&bound));
    qCDebug(lcSip, "line %u: %s on %s", unsigned(ua.line), ua.aor.c_str(), ua.contact.c_str());
    if (c.registrar.empty()) return;
    const std::string regUri = HostPortUri(c.registrar);
    const char* routes[1] = {ua.route.c_str()};
    Report([line = ua.line](AgentEvents& e) { e.OnRegistration(line, srRegistering, 0); });
    err = sipreg_register(&ua.reg, ua.sip, regUri.c_str(), ua.aor.c_str(),
                          c.displayName.empty() ? nullptr : c.displayName.c_str(), ua.aor.c_str(), c.expires,
                          c.user.c_str(), ua.route.empty() ? nullptr : routes, ua.route.empty() ? 0 : 1, 0,
                          &AgentImpl::OnAuth, &ua, false, &AgentImpl::OnRegistered, &ua, nullptr, nullptr);
    if (err) Report([line = ua.line](AgentEvents& e) { e.OnRegistration(line, srFailed, 0); });
  }

  static int OnAuth(char** user, char** pass, const char* realm, void* arg) {
    auto* ua = static_cast<Ua*>(arg);
    const SipLineConfig& c = ua->cfg.config;
    qCDebug(lcSip, "line %u: credentials asked for realm %s", unsigned(ua->line), realm ? realm : "");
    int err = str_dup(user, (c.authUser.empty() ? c.user : c.authUser).c_str());
    if (!err) err = str_dup(pass, c.password.c_str());
    return err;
  }

  static void OnRegistered(int err, const sip_msg* msg, void* arg) {
    auto* ua = static_cast<Ua*>(arg);
    const int status = msg ? msg->scode : 0;
    TSipRegistration state = srFailed;
    if (!err && status >= 200 && status < 300) state = srRegistered;
    else if (!err && status < 200) return;
    qCDebug(lcSip, "line %u: registration %d (%s)", unsigned(ua->line), status, err ? std::strerror(err) : "");
    ua->agent->Report([line = ua->line, state, status](AgentEvents& e) { e.OnRegistration(line, state, status); });
  }

  Session* NewSession(Ua& ua, DWORD call, bool incoming) {
    auto s = std::make_unique<Session>();
    s->agent = this;
    s->ua = &ua;
    s->call = call;
    s->incoming = incoming;
    Session* raw = s.get();
    sessions_[call] = std::move(s);
    return raw;
  }

  // The INVITE of an outgoing session, with our audio offer and, when
  // given, one more header line ("Name: value").
  static int Connect(Session& s, const std::string& uri, const std::string& header) {
    Ua& ua = *s.ua;
    const SipLineConfig& c = ua.cfg.config;
    mbuf* offer = nullptr;
    int err = ua.sock ? NewSdp(c, ua.rtpAddress, ua.cfg.rtpPort, &s.sdp, &s.media) : ENOTCONN;
    if (!err) err = sdp_encode(&offer, s.sdp, true);
    const char* routes[1] = {ua.route.c_str()};
    if (!err)
      err = sipsess_connect(&s.sess, ua.sock, uri.c_str(), c.displayName.empty() ? nullptr : c.displayName.c_str(),
                            ua.aor.c_str(), c.user.c_str(), ua.route.empty() ? nullptr : routes,
                            ua.route.empty() ? 0 : 1, "application/sdp", offer, &AgentImpl::OnAuth, &ua, false,
                            &AgentImpl::OnOffer, &AgentImpl::OnAnswer, &AgentImpl::OnProgress,
                            &AgentImpl::OnEstablished, nullptr, &AgentImpl::OnRefer, &AgentImpl::OnClose, &s,
                            header.empty() ? nullptr : "%s\r\n", header.c_str());
    mem_deref(offer);
    return err;
  }

  void DoInvite(DWORD line, DWORD call, const std::string& uri) {
    Ua& ua = *uas_[line];
    Session& s = *NewSession(ua, call, false);
    const int err = Connect(s, uri, "");
    qCDebug(lcSip, "line %u call %u: INVITE %s (%s)", unsigned(line), unsigned(call), uri.c_str(),
            err ? std::strerror(err) : "sent");
    if (err) Closed(s, 0, err);
  }

  // OPTIONS: a proxy (a dispatcher's probe, a keep-alive) asks whether
  // the line is there and what it takes. Answered 200 whether or not a
  // call is under way; an INVITE to a busy line gets its 486 on its own.
  static bool OnOptions(const sip_msg* msg, void* arg) {
    if (pl_strcmp(&msg->met, "OPTIONS") != 0) return false;
    auto* ua = static_cast<Ua*>(arg);
    sip_treplyf(nullptr, nullptr, ua->sip, msg, false, 200, "OK",
                "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, REFER, NOTIFY\r\nAccept: application/sdp\r\n"
                "Content-Length: 0\r\n\r\n");
    return true;
  }

  // An INVITE for a line: refused at once when the line is busy or the
  // offer is of no use; otherwise it rings (180) until the layer decides.
  static void OnConnect(const sip_msg* msg, void* arg) {
    auto* ua = static_cast<Ua*>(arg);
    ua->agent->Incoming(*ua, msg);
  }

  void Incoming(Ua& ua, const sip_msg* msg) {
    for (auto& [id, other] : sessions_)
      if (other->ua == &ua && !other->over) {
        sip_treply(nullptr, ua.sip, msg, 486, "Busy Here");
        return;
      }
    const DWORD call = NewCallId();
    Session& s = *NewSession(ua, call, true);
    int err = NewSdp(ua.cfg.config, ua.rtpAddress, ua.cfg.rtpPort, &s.sdp, &s.media);
    s.offerInInvite = mbuf_get_left(msg->mb) > 0;
    MediaParams media;
    int refusal = err ? 500 : OfferStatus(msg, s.sdp, s.media, ua.cfg.config, &media);
    if (!refusal &&
        sipsess_accept(&s.sess, ua.sock, msg, 180, "Ringing", ua.cfg.config.user.c_str(), "application/sdp", nullptr,
                       &AgentImpl::OnAuth, &ua, false, &AgentImpl::OnOffer, &AgentImpl::OnAnswer,
                       &AgentImpl::OnEstablished, nullptr, &AgentImpl::OnRefer, &AgentImpl::OnClose, &s, nullptr) != 0)
      refusal = 500;
    if (refusal) {
      sip_treply(nullptr, ua.sip, msg, uint16_t(refusal),
                 refusal == 400   ? "Bad Session Description"
                 : refusal == 488 ? "Not Acceptable Here"
                                  : "Server Internal Error");
      Free(s);
      sessions_.erase(call);
      return;
    }
    CallerParty caller = CallerOf(msg);
    const std::string called = Text(msg->uri.user);
    qCDebug(lcSip, "line %u call %u: INVITE from %s", unsigned(ua.line), unsigned(call), caller.number.c_str());
    Report([line = ua.line, call, caller, called, media](AgentEvents& e) {
      e.OnIncoming(line, call, caller, called, media);
    });
  }

  void DoAnswer(DWORD call) {
    auto it = sessions_.find(call);
    if (it == sessions_.end() || it->second->over || it->second->answered) return;
    Session& s = *it->second;
    mbuf* desc = nullptr;
    int err = sdp_encode(&desc, s.sdp, !s.offerInInvite);
    if (!err) err = sipsess_answer(s.sess, 200, "OK", desc, nullptr);
    mem_deref(desc);
    s.answered = !err;
    if (err) Closed(s, 500, err);
  }

  void DoHangup(DWORD call, int rejectStatus) {
    auto it = sessions_.find(call);
    if (it == sessions_.end()) return;
    Session& s = *it->second;
    if (!s.over && s.incoming && !s.answered && s.sess)
      sipsess_reject(s.sess, uint16_t(rejectStatus), rejectStatus == 486 ? "Busy Here" : "Decline", nullptr);
    qCDebug(lcSip, "call %u: hung up", unsigned(call));
    Free(s);  // a session freed sends CANCEL before an answer, BYE after it
    sessions_.erase(it);
  }

  // A blind transfer: the far end is asked (REFER) to call the target. Its
  // first NOTIFY says it took the request; a refusal ends the subscription.
  void DoTransfer(DWORD call, const std::string& uri) {
    auto it = sessions_.find(call);
    if (it == sessions_.end() || it->second->over || it->second->refer) return;
    Session& s = *it->second;
    Ua& ua = *s.ua;
    s.referAnswered = false;
    int err = sipevent_drefer(&s.refer, ua.events, sipsess_dialog(s.sess), ua.cfg.config.user.c_str(),
                              &AgentImpl::OnAuth, &ua, false, &AgentImpl::OnReferNotify, &AgentImpl::OnReferClose, &s,
                              "Refer-To: <%s>\r\n", uri.c_str());
    qCDebug(lcSip, "call %u: REFER to %s (%s)", unsigned(call), uri.c_str(), err ? std::strerror(err) : "sent");
    if (err) Report([call](AgentEvents& e) { e.OnTransfer(call, false); });
  }

  // A REFER from the far end: it hands the call over to the target it
  // names. Taken (202) on an established call with a SIP target; the call
  // goes to the target (INVITE, with Referred-By) and stays the layer's
  // call; the far end hears 100 Trying, then the target's final answer.
  static void OnRefer(::sip* sip, const sip_msg* msg, void* arg) {
    auto* s = static_cast<Session*>(arg);
    AgentImpl* self = s->agent;
    const sip_hdr* hdr = sip_msg_xhdr(msg, "Refer-To");
    sip_addr target{};
    std::string uri;
    if (hdr && sip_addr_decode(&target, &hdr->val) == 0) uri = Text(target.auri);
    const bool sipTarget = uri.rfind("sip:", 0) == 0 || uri.rfind("sips:", 0) == 0;
    if (!sipTarget || uri.find('?') != std::string::npos) {
      qCDebug(lcSip, "call %u: REFER refused: no target to call", unsigned(s->call));
      sip_treply(nullptr, sip, msg, 400, "Bad Refer-To");
      return;
    }
    if (s->over || !s->established || s->replaced || s->offeringT38 || s->leaving) {
      qCDebug(lcSip, "call %u: REFER refused: the call is not where it can be transferred", unsigned(s->call));
      sip_treply(nullptr, sip, msg, 491, "Request Pending");
      return;
    }
    static const sipevent_event referEvent = {PL("refer"), PL_INIT, PL_INIT};
    Ua& ua = *s->ua;
    sipnot* notifier = nullptr;
    if (!ua.events || sipevent_accept(&notifier, ua.events, msg, sipsess_dialog(s->sess), &referEvent, 202,
                                      "Accepted", 60, 60, 60, ua.cfg.config.user.c_str(), "message/sipfrag",
                                      &AgentImpl::OnAuth, &ua, false, nullptr, nullptr, nullptr) != 0) {
      sip_treply(nullptr, sip, msg, 500, "Server Internal Error");
      return;
    }
    sipevent_notifyf(notifier, nullptr, SIPEVENT_ACTIVE, SIPEVENT_NORESOURCE, 0, "SIP/2.0 100 Trying\r\n");
    const std::string referredBy = Text(msg->from.auri);
    qCDebug(lcSip, "call %u: transferred by the far end to %s", unsigned(s->call), uri.c_str());
    self->Queue([self, call = s->call, uri, referredBy, notifier] { self->DoReferred(call, uri, referredBy, notifier); });
  }

  void DoReferred(DWORD call, const std::string& uri, const std::string& referredBy, sipnot* notifier) {
    auto it = sessions_.find(call);
    if (it == sessions_.end() || it->second->over) {
      mem_deref(notifier);
      return;
    }
    std::unique_ptr<Session> old = std::move(it->second);
    old->leaving = true;
    Ua& ua = *old->ua;
    auto fresh = std::make_unique<Session>();
    fresh->agent = this;
    fresh->ua = &ua;
    fresh->call = call;
    fresh->referNotifier = notifier;
    fresh->replaced = std::move(old);
    Session& s = *fresh;
    it->second = std::move(fresh);
    Report([call, uri](AgentEvents& e) { e.OnTransferred(call, uri); });
    const int err = Connect(s, uri, "Referred-By: <" + referredBy + ">");
    qCDebug(lcSip, "call %u: INVITE %s for the transfer (%s)", unsigned(call), uri.c_str(),
            err ? std::strerror(err) : "sent");
    if (err) Closed(s, 500, err);
  }

  static void OnReferNotify(::sip* sip, const sip_msg* msg, void* arg) {
    auto* s = static_cast<Session*>(arg);
    sip_treply(nullptr, sip, msg, 200, "OK");
    if (s->referAnswered) return;
    s->referAnswered = true;
    s->agent->Report([call = s->call](AgentEvents& e) { e.OnTransfer(call, true); });
  }

  static void OnReferClose(int, const sip_msg* msg, const sipevent_substate*, void* arg) {
    auto* s = static_cast<Session*>(arg);
    qCDebug(lcSip, "call %u: transfer subscription over, status %d", unsigned(s->call), msg ? int(msg->scode) : 0);
    if (!s->referAnswered) s->agent->Report([call = s->call](AgentEvents& e) { e.OnTransfer(call, false); });
    s->referAnswered = true;
    // Freed once libre has left this handler; a new transfer may follow.
    s->agent->Queue([agent = s->agent, call = s->call] {
      auto it = agent->sessions_.find(call);
      if (it != agent->sessions_.end()) it->second->refer = static_cast<sipsub*>(mem_deref(it->second->refer));
    });
  }

  static void OnProgress(const sip_msg* msg, void* arg) {
    auto* s = static_cast<Session*>(arg);
    const int status = msg->scode;
    if (mbuf_get_left(msg->mb) && sdp_decode(s->sdp, msg->mb, false) == 0) {
      // Early media (183 with SDP): what the far end plays before it answers.
      MediaParams media = Negotiated(s->media, s->ua->cfg.config);
      s->agent->Report([call = s->call, media](AgentEvents& e) { e.OnMedia(call, media); });
    }
    s->agent->Report([call = s->call, status](AgentEvents& e) { e.OnProgress(call, status); });
  }

  static int OnAnswer(const sip_msg* msg, void* arg) {
    auto* s = static_cast<Session*>(arg);
    if (s->offeringT38) {
      // The answer to our re-INVITE to T.38: the call stays on its audio
      // unless it holds a usable image stream.
      s->offeringT38 = false;
      tmr_cancel(&s->t38Timer);
      MediaParams media;
      if (sdp_decode(s->t38Sdp, msg->mb, false) == 0) media = NegotiatedT38(s->image);
      const bool taken = media.Valid();
      s->inT38 = taken;
      qCDebug(lcSip, "call %u: T.38 %s", unsigned(s->call), taken ? "taken" : "answered without a stream");
      if (taken) s->agent->Report([call = s->call, media](AgentEvents& e) { e.OnMedia(call, media); });
      s->agent->Report([call = s->call, taken](AgentEvents& e) { e.OnT38Offer(call, taken); });
      return 0;
    }
    int err = sdp_decode(s->sdp, msg->mb, false);
    if (err) return err;
    return Negotiated(s->media, s->ua->cfg.config).Valid() ? 0 : EPROTO;
  }

  // A re-INVITE: answered when it keeps a G.711 stream; refused (488)
  // otherwise, and the call goes on as it was.
  static int OnOffer(mbuf** desc, const sip_msg* msg, void* arg) {
    auto* s = static_cast<Session*>(arg);
    if (!mbuf_get_left(msg->mb)) return sdp_encode(desc, s->inT38 ? s->t38Sdp : s->sdp, true);
    const auto lines = MediaLines(msg->mb);
    if (OffersImage(lines)) return s->agent->T38Offered(*s, desc, msg, lines);
    int err = sdp_decode(s->sdp, msg->mb, true);
    if (err) return err;
    MediaParams media = Negotiated(s->media, s->ua->cfg.config);
    if (!media.Valid()) return EPROTO;
    err = sdp_encode(desc, s->sdp, false);
    if (!err) {
      s->inT38 = false;
      s->agent->Report([call = s->call, media](AgentEvents& e) { e.OnMedia(call, media); });
    }
    return err;
  }

  // A re-INVITE to T.38: taken on a line that has it, refused (488)
  // otherwise or when the offer has no stream we can use.
  int T38Offered(Session& s, mbuf** desc, const sip_msg* msg,
                 const std::vector<std::pair<std::string, unsigned>>& lines) {
    Ua& ua = *s.ua;
    if (!ua.cfg.t38Port || s.offeringT38) return EPROTO;
    s.t38Sdp = static_cast<sdp_session*>(mem_deref(s.t38Sdp));
    int err = NewT38Sdp(ua.rtpAddress, ua.cfg.t38Port, lines, &s.t38Sdp, &s.image);
    if (!err) err = sdp_decode(s.t38Sdp, msg->mb, true);
    if (err) return err;
    MediaParams media = NegotiatedT38(s.image);
    if (!media.Valid()) return EPROTO;
    if (!media.t38Redundancy) sdp_media_del_lattr(s.image, "T38FaxUdpEC");
    err = sdp_encode(desc, s.t38Sdp, false);
    if (err) return err;
    s.inT38 = true;
    qCDebug(lcSip, "call %u: T.38 from the far end, %s:%u", unsigned(s.call), media.remoteAddress.c_str(),
            unsigned(media.remotePort));
    Report([call = s.call, media](AgentEvents& e) { e.OnMedia(call, media); });
    return 0;
  }

  // Our re-INVITE to T.38. A refusal leaves no trace in the session
  // layer: it is seen in the responses the stack receives (OnTrace), or
  // presumed once none came for a bounded time.
  void DoOfferT38(DWORD call) {
    auto it = sessions_.find(call);
    Session* s = it == sessions_.end() ? nullptr : it->second.get();
    auto refuse = [this, call] { Report([call](AgentEvents& e) { e.OnT38Offer(call, false); }); };
    if (!s || s->over || !s->sess || s->inT38 || s->offeringT38 || !s->ua->cfg.t38Port) return refuse();
    s->t38Sdp = static_cast<sdp_session*>(mem_deref(s->t38Sdp));
    mbuf* offer = nullptr;
    int err = NewT38Sdp(s->ua->rtpAddress, s->ua->cfg.t38Port, {{"image", 0}}, &s->t38Sdp, &s->image);
    if (!err) err = sdp_encode(&offer, s->t38Sdp, true);
    if (!err) err = sipsess_modify(s->sess, offer);
    mem_deref(offer);
    qCDebug(lcSip, "call %u: re-INVITE to T.38 (%s)", unsigned(call), err ? std::strerror(err) : "sent");
    if (err) return refuse();
    s->offeringT38 = true;
    tmr_start(&s->t38Timer, 8000, [](void* arg) { static_cast<Session*>(arg)->agent->T38Refused(arg); }, s);
  }

  void T38Refused(void* arg) {
    auto* s = static_cast<Session*>(arg);
    if (!s->offeringT38) return;
    s->offeringT38 = false;
    tmr_cancel(&s->t38Timer);
    qCDebug(lcSip, "call %u: T.38 refused, the call stays on its audio", unsigned(s->call));
    Report([call = s->call](AgentEvents& e) { e.OnT38Offer(call, false); });
  }

  // Every SIP message the stacks receive: a final refusal of a re-INVITE
  // to T.38 of ours (not the challenges and glare the stack answers itself).
  static void OnTrace(bool tx, enum sip_transp, const sa*, const sa*, const uint8_t* pkt, size_t len, void*) {
    AgentImpl* self = current_;
    if (tx || !self || !pkt) return;
    bool any = false;
    for (auto& [id, s] : self->sessions_) any = any || s->offeringT38;
    if (!any) return;
    mbuf* mb = mbuf_alloc(len + 1);
    if (!mb) return;
    mbuf_write_mem(mb, pkt, len);
    mb->pos = 0;
    sip_msg* msg = nullptr;
    if (sip_msg_decode(&msg, mb) == 0 && !msg->req && msg->scode >= 300 && msg->scode != 401 &&
        msg->scode != 407 && msg->scode != 491 && pl_strcmp(&msg->cseq.met, "INVITE") == 0) {
      for (auto& [id, s] : self->sessions_) {
        if (!s->offeringT38 || !s->sess) continue;
        const char* callId = sip_dialog_callid(sipsess_dialog(s->sess));
        if (callId && pl_strcmp(&msg->callid, callId) == 0) self->T38Refused(s.get());
      }
    }
    mem_deref(msg);
    mem_deref(mb);
  }

  static void OnEstablished(const sip_msg*, void* arg) {
    auto* s = static_cast<Session*>(arg);
    s->established = true;
    if (s->referNotifier) {
      // The transfer target answered: the far end that asked is told, and
      // the old session goes (BYE, unless the far end has sent it).
      sipevent_notifyf(s->referNotifier, nullptr, SIPEVENT_TERMINATED, SIPEVENT_NORESOURCE, 0, "SIP/2.0 200 OK\r\n");
      s->referNotifier = static_cast<sipnot*>(mem_deref(s->referNotifier));
      s->agent->Queue([agent = s->agent, call = s->call] {
        auto it = agent->sessions_.find(call);
        if (it != agent->sessions_.end() && it->second->replaced) {
          Free(*it->second->replaced);
          it->second->replaced.reset();
        }
      });
    }
    MediaParams media = Negotiated(s->media, s->ua->cfg.config);
    qCDebug(lcSip, "call %u: established, %s:%u pt %d events %d", unsigned(s->call), media.remoteAddress.c_str(),
            unsigned(media.remotePort), media.payloadType, media.eventPayloadType);
    s->agent->Report([call = s->call, media](AgentEvents& e) { e.OnEstablished(call, media); });
  }

  static void OnClose(int err, const sip_msg* msg, void* arg) {
    auto* s = static_cast<Session*>(arg);
    const int status = msg && !msg->req ? msg->scode : 0;
    if (err == ECONNRESET) err = 0;  // the far end hung up (BYE, CANCEL)
    qCDebug(lcSip, "call %u: closed, status %d (%s)", unsigned(s->call), status, err ? std::strerror(err) : "");
    s->agent->Closed(*s, status, err);
  }

  // The session is over at the SIP level: reported, and freed once libre
  // has left the handler that told us.
  void Closed(Session& s, int status, int err) {
    if (s.over) return;
    if (s.leaving) {
      // The replaced session: its end is not the call's.
      s.over = true;
      return;
    }
    if (s.referNotifier && !s.established && s.replaced && !s.replaced->over) {
      // The transfer target did not answer: the far end that asked is
      // told, and the call goes on where it was.
      sipevent_notifyf(s.referNotifier, nullptr, SIPEVENT_TERMINATED, SIPEVENT_NORESOURCE, 0, "SIP/2.0 %u %s\r\n",
                       unsigned(status ? status : 503), status ? "Failed" : "Unavailable");
      s.referNotifier = static_cast<sipnot*>(mem_deref(s.referNotifier));
      qCDebug(lcSip, "call %u: transfer target refused (%d), back to the first party", unsigned(s.call), status);
      s.over = true;
      Queue([this, call = s.call] {
        auto it = sessions_.find(call);
        if (it == sessions_.end() || !it->second->replaced) return;
        std::unique_ptr<Session> back = std::move(it->second->replaced);
        Free(*it->second);
        back->leaving = false;
        it->second = std::move(back);
        const MediaParams media = Negotiated(it->second->media, it->second->ua->cfg.config);
        Report([call, media](AgentEvents& e) { e.OnMedia(call, media); });
      });
      return;
    }
    s.over = true;
    Report([call = s.call, status, err](AgentEvents& e) { e.OnClosed(call, status, err); });
    Queue([this, call = s.call] {
      auto it = sessions_.find(call);
      if (it == sessions_.end() || !it->second->over) return;
      Free(*it->second);
      sessions_.erase(it);
    });
  }

  static void Free(Session& s) {
    s.referNotifier = static_cast<sipnot*>(mem_deref(s.referNotifier));
    if (s.replaced) {
      Free(*s.replaced);
      s.replaced.reset();
    }
    tmr_cancel(&s.t38Timer);
    s.offeringT38 = false;
    s.t38Sdp = static_cast<sdp_session*>(mem_deref(s.t38Sdp));
    s.image = nullptr;
    s.refer = static_cast<sipsub*>(mem_deref(s.refer));
    s.sess = static_cast<sipsess*>(mem_deref(s.sess));
    s.sdp = static_cast<sdp_session*>(mem_deref(s.sdp));
    s.media = nullptr;
  }

  // Shutdown: sessions end (BYE/CANCEL), registrations are taken back
  // (REGISTER with Expires 0); the loop ends when the stacks have sent
  // their last requests, or after a bounded wait.
  void BeginShutdown() {
    for (auto& [id, s] : sessions_) Free(*s);
    sessions_.clear();
    stacks_ = 0;
    for (auto& ua : uas_) {
      ua->reg = static_cast<sipreg*>(mem_deref(ua->reg));
      if (ua->sock) sipsess_close_all(ua->sock);
      if (ua->sip) {
        ++stacks_;
        sip_close(ua->sip, false);
      }
    }
    if (!stacks_) {
      re_cancel();
      return;
    }
    tmr_start(&shutdownTimer_, 1500, [](void*) { re_cancel(); }, this);
  }

  static void OnSipExit(void* arg) {
    auto* self = static_cast<AgentImpl*>(arg);
    if (self->stacks_ > 0 && --self->stacks_ == 0) re_cancel();
  }

 public:
  static DWORD NewCallId() {
    static std::atomic<DWORD> next{0x10000};
    return next++;
  }

 private:
  static thread_local AgentImpl* current_;  // the agent of this thread
  Post post_;
  std::vector<std::unique_ptr<Ua>> uas_;
  std::map<DWORD, std::unique_ptr<Session>> sessions_;
  mqueue* mq_ = nullptr;
  tmr shutdownTimer_{};
  int stacks_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable started_;
  bool ready_ = false;
  std::string startError_;
  std::vector<std::string> contacts_;
};

thread_local AgentImpl* AgentImpl::current_ = nullptr;

}  // namespace

std::unique_ptr<Agent> StartAgent(std::vector<AgentLine> lines,
                                  std::function<void(std::function<void(AgentEvents&)>)> post, std::string* error) {
  auto agent = std::make_unique<AgentImpl>(std::move(lines), std::move(post));
  if (!agent->Run(error)) return nullptr;
  return agent;
}

DWORD NewIncomingCallId() { return AgentImpl::NewCallId(); }

int ReadInvite(const uint8_t* data, size_t size, const SipLineConfig& config, CallerParty* caller,
               MediaParams* media) {
  mbuf* mb = mbuf_alloc(size + 1);
  if (!mb) return 500;
  mbuf_write_mem(mb, data, size);
  mb->pos = 0;
  sip_msg* msg = nullptr;
  int status = 400;
  if (sip_msg_decode(&msg, mb) == 0 && msg->req && pl_strcmp(&msg->met, "INVITE") == 0) {
    sdp_session* sdp = nullptr;
    sdp_media* m = nullptr;
    status = NewSdp(config, "127.0.0.1", 4000, &sdp, &m) ? 500 : OfferStatus(msg, sdp, m, config, media);
    if (!status) *caller = CallerOf(msg);
    mem_deref(sdp);
  }
  mem_deref(msg);
  mem_deref(mb);
  return status;
}

}  // namespace corvane::platform::tapi::sip
