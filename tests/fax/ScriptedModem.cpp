#include "ScriptedModem.h"

#include "FaxFixture.h"

#include <corvane/platform/vcl/Streams.h>

#include <algorithm>
#include <cstdio>

namespace corvane::test::fax {

const std::string kTcf = "<TCF>", kPage = "<page>";
const std::string R = "\r\nOK\r\n", C = "\r\nCONNECT\r\n", NC = "\r\nNO CARRIER\r\n", FCERROR = "\r\n+FCERROR\r\n",
                  ERR = "\r\nERROR\r\n";

std::string Rx(const std::string& Frame) {
  return C + Frame.substr(0, Frame.size() - 2) + "\x5A\xA5" + Frame.substr(Frame.size() - 2) + R;
}

std::string RxPage(const std::string& Data) { return C + std::string(8, '\xFF') + Data + "\x10\x03" + NC; }

std::string PageData(int Rows, bool Fine, int Seed) {
  auto page = MakePage({Rows, Fine}, Seed);
  platform::vcl::TMemoryStream ms;
  if (page->SaveToFAXStream(&ms, true) != 0) return {};
  return std::string(static_cast<const char*>(ms.Memory()), size_t(ms.Size()));
}

namespace {
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s.substr(0, 40)) {
    if (c >= 32 && c < 127) out += char(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%02X>", c);
      out += buf;
    }
  }
  return s.size() > 40 ? out + "..." : out;
}
}  // namespace

ScriptedModem::ScriptedModem(std::vector<Step> Script) : script_(std::move(Script)) {
  input_.SetSize(3072);
  input_.SetEnabled(true);
}

int32_t ScriptedModem::LinkOpen() {
  opened_ = true;
  return 0;
}

int32_t ScriptedModem::LinkFlush(bool Input, bool) {
  if (Input) input_.Flush();
  return 0;
}

void ScriptedModem::LinkStartTimer(corvane::fax::TFaxTimer Timer, uint32_t Ms) {
  due_[Timer] = now_ + std::max<uint32_t>(Ms, 1);
}

int32_t ScriptedModem::LinkWrite(const void* Data, uint32_t Size) {
  const std::string bytes(static_cast<const char*>(Data), Size);
  writes_.push_back(bytes);
  if (!mismatch_.empty() || next_ >= script_.size()) {
    extra_ += bytes;
    return 0;
  }
  out_ += bytes;
  Match();
  return 0;
}

int ScriptedModem::Sent(const std::string& Bytes) const { return int(std::count(writes_.begin(), writes_.end(), Bytes)); }

bool ScriptedModem::Matches(const Step& S, bool& Partial) const {
  Partial = false;
  if (S.send == kTcf) {  // zero bytes, then DLE ETX
    const size_t zeros = std::min(out_.find_first_not_of('\0'), out_.size());
    const std::string rest = out_.substr(zeros);
    if (rest == "\x10\x03") return zeros > 0;
    Partial = rest.empty() || rest == "\x10";
    return false;
  }
  if (S.send == kPage) {
    for (size_t i = 0; i < out_.size(); ++i) {
      if (out_[i] != '\x10') continue;
      if (i + 1 == out_.size()) return Partial = true, false;
      if (out_[i + 1] == '\x03') return i + 2 == out_.size();
      ++i;  // a doubled DLE
    }
    return Partial = true, false;
  }
  if (out_ == S.send) return true;
  Partial = S.send.compare(0, out_.size(), out_) == 0;
  return false;
}

void ScriptedModem::Match() {
  bool partial = false;
  const Step& s = script_[next_];
  if (!Matches(s, partial)) {
    if (!partial)
      mismatch_ = "step " + std::to_string(next_ + 1) + ": expected \"" + Printable(s.send) + "\", the fax sent \"" +
                  Printable(out_) + "\"";
    return;
  }
  if (s.send == kPage) pages_.push_back(out_);
  out_.clear();
  uint64_t at = std::max(now_, pending_.empty() ? 0 : pending_.back().at) + s.delayMs;
  for (size_t i = 0; i < s.answer.size(); i += 1024, at += s.pieceMs) pending_.push_back({at, s.answer.substr(i, 1024)});
  ++next_;
}

bool ScriptedModem::FireTimerBefore(uint64_t Until) {
  int timer = -1;
  for (int t = 0; t < 2; ++t)
    if (due_[t] && due_[t] < Until && (timer < 0 || due_[t] < due_[timer])) timer = t;
  if (timer < 0) return false;
  now_ = std::max(now_, due_[timer]);
  due_[timer] = 0;
  if (OnTimer) OnTimer(corvane::fax::TFaxTimer(timer));
  return true;
}

void ScriptedModem::Run(uint64_t MaxMs) {
  const uint64_t end = now_ + MaxMs;
  while (mismatch_.empty() && now_ < end) {
    if (!pending_.empty()) {
      if (FireTimerBefore(pending_.front().at)) continue;
      now_ = std::max(now_, pending_.front().at);
      const std::string piece = pending_.front().bytes;
      pending_.pop_front();
      if (receiving_ && opened_) {
        input_.cfReceive(piece.data(), uint32_t(piece.size()));
        if (OnData) OnData();
      }
      continue;
    }
    if (!FireTimerBefore(end)) break;
  }
}

}  // namespace corvane::test::fax
