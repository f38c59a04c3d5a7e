#include "FaxLine.h"
#include "Command.h"
#include "LineProvider.h"

#include <QSaveFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

namespace corvane::tool::serve {

using namespace corvane::fax;
using namespace corvane::telephony;

namespace {
std::string ErrorText(int64_t e) { return common::gfGetErrorMsg(int32_t(e)); }
std::string PagesText(int64_t pages, const std::string& rate) {
  return std::to_string(pages) + " page" + (pages == 1 ? "" : "s") + (rate.empty() ? "" : " at " + rate + " bit/s");
}
}  // namespace

FaxLine::FaxLine(FaxStore& store, const ServeConfig& config, uint32_t line, std::function<void(const std::string&)> say)
    : store_(store), config_(config), line_(line), say_(std::move(say)), phone_(nullptr), fax_(nullptr) {
  lease_.setInterval(int(std::max<int64_t>(config_.leaseMs / 3, 200)));
  QObject::connect(&lease_, &QTimer::timeout, [this] { RenewLease(); });
  ringLimit_.setSingleShot(true);
  QObject::connect(&ringLimit_, &QTimer::timeout, [this] {
    if (state_ == State::Dialling && !faxStarted_)
      EndSend(301, "no answer after " + std::to_string(config_.dialRings) + " ring" + (config_.dialRings == 1 ? "" : "s"));
  });
}

FaxLine::~FaxLine() {
  fax_.OnFaxState = nullptr;
  phone_.OnLineState = nullptr;
}

const char* FaxLine::StateName(State s) {
  switch (s) {
    case State::Idle: return "idle";
    case State::Answering: return "answering";
    case State::Receiving: return "receiving";
    case State::Dialling: return "dialling";
    case State::Sending: return "sending";
    case State::Ending: return "ending";
  }
  return "";
}

bool FaxLine::Open() {
  phone_.BeginLoading();
  phone_.SetLineID(line_);
  // A fax is a data call on the exchange's lines (what a modem on the far
  // line answers) and a voice call on an AT modem line, where a data call
  // would be the modem's own connection; a line answers either way.
  const LineProvider provider(line_);
  phone_.SetMediaMode(provider.AtModem() ? mmVoice : mmData);
  phone_.OnLineState = [this](TObject*, TLineState s, int32_t p) { OnLineState(s, p); };
  phone_.Loaded();
  if (!phone_.Active()) {
    Say("the line cannot be opened");
    ReportError("fax serve", "line " + std::to_string(line_), errLineOpen);
    return false;
  }
  phone_.GetLineName(line_, name_);
  fax_.SetLinkedTo(&phone_);
  fax_.OnFaxState = [this](TObject*, TFaxState s, int32_t p, const std::string& t) { OnFaxState(s, p, t); };
  Say(name_ + ": answering fax calls");
  return true;
}

std::string FaxLine::Detail() const {
  switch (state_) {
    case State::Answering: return "answering a call";
    case State::Receiving:
      return "receiving" + (remoteId_.empty() ? std::string() : " from " + remoteId_) + ", " + PagesText(pages_, rate_);
    case State::Dialling: return "job " + std::to_string(job_.id) + ": dialling " + job_.number;
    case State::Sending:
      return "job " + std::to_string(job_.id) + ": sending to " + job_.number + ", " + PagesText(pages_, rate_);
    default: return ringing_ ? "ringing" : "";
  }
}

void FaxLine::OnLineState(TLineState s, int32_t p) {
  switch (s) {
    case lsOffering:
    case lsRing:
      if (state_ != State::Idle || hangingUp_) break;
      ringing_ = true;
      if ((s == lsRing ? p : 0) >= config_.rings) {
        SetState(State::Answering);
        callStarted_ = NowMs();
        Say("answering");
        QTimer::singleShot(0, &context_, [this] {
          if (state_ != State::Answering) return;
          if (int32_t e = phone_.Answer()) {
            Say("answering failed: error " + std::to_string(e) + " " + ErrorText(e));
            Hangup();
          }
        });
      }
      break;
    case lsProceeding:
      if (state_ == State::Dialling && !ringLimit_.isActive()) ringLimit_.start(int(config_.dialRings * config_.ringMs));
      break;
    case lsConnected:
      if ((state_ == State::Dialling || state_ == State::Answering) && !faxStarted_)
        QTimer::singleShot(0, &context_, [this] { StartFax(); });
      break;
    case lsBusy:
      if (state_ == State::Dialling && !faxStarted_) EndSend(301, "the line is busy");
      break;
    case lsError:
      if (state_ == State::Dialling && !faxStarted_) EndSend(p, "line error");
      if (state_ == State::Answering && !faxStarted_) Hangup();
      break;
    case lsDisconnected:
    case lsRemotePartyDisconnected:
    case lsOfferedCallDropped:
      if (state_ == State::Dialling && !faxStarted_) EndSend(301, "the call ended before the fax");
      if (state_ == State::Answering && !faxStarted_) {
        Say("the call ended before the fax");
        Hangup();
      }
      if (state_ == State::Idle) ringing_ = false;  // the caller gave up
      break;
    default: break;
  }
}

void FaxLine::StartFax() {
  if (faxStarted_ || (state_ != State::Dialling && state_ != State::Answering)) return;
  faxStarted_ = true;
  int32_t e = 0;
  if (state_ == State::Dialling) {
    SetState(State::Sending);
    fax_.SetFaxID(job_.faxId.empty() ? config_.faxId : job_.faxId);  // the job's own identification, if it has one
    e = fax_.FaxSend(sending_, uint32_t(job_.firstPage), int32_t(job_.lastPage));
  } else {
    SetState(State::Receiving);
    if (rx_.file.empty()) {
      rx_.node = config_.node;
      rx_.line = line_;
      rx_.started = NowMs();
      rx_.id = store_.AddReceived(rx_);
      if (!rx_.id) Say("the received fax has no record: " + store_.Error());
      rx_.file = config_.spool + "/received/" +
                 (rx_.id ? std::to_string(rx_.id) : config_.node + "-" + std::to_string(rx_.started)) + ".tif";
      // The record names its file from the start, so that the pages of a
      // node that dies during the call are found.
      if (rx_.id && !store_.UpdateReceived(rx_)) Say("the received fax's record: " + store_.Error());
    }
    fax_.SetFaxID(config_.faxId);
    e = fax_.FaxReceive(rx_.file);
  }
  if (e == 160 && phone_.IsConnected()) {
    // The phone is still inside the request (Answer, DialNumber) whose
    // wait reported the connection: the fax starts once it has returned.
    faxStarted_ = false;
    SetState(state_ == State::Sending ? State::Dialling : State::Answering);
    QTimer::singleShot(50, &context_, [this] { StartFax(); });
    return;
  }
  if (e == 0) return;
  if (state_ == State::Sending)
    EndSend(e, "the fax did not start");
  else
    EndReceive(e);
}

void FaxLine::OnFaxState(TFaxState s, int32_t p, const std::string& t) {
  switch (s) {
    case fsRemoteFaxID:
      remoteId_ = t;
      Changed();
      break;
    case fsBPSRate:
      rate_ = t;
      Changed();
      break;
    case fsSendPageDone:
    case fsReceivePageDone:
      pages_ = p;
      Changed();
      break;
    case fsError:
      if (!firstError_) firstError_ = p;
      break;
    case fsFaxDone: {
      const int64_t result = p == 0 ? 0 : firstError_ ? firstError_ : p;
      if (state_ == State::Sending) EndSend(result, "");
      if (state_ == State::Receiving) EndReceive(result);
      break;
    }
    default: break;
  }
}

void FaxLine::Send(const FaxJob& job) {
  job_ = job;
  callStarted_ = NowMs();
  SetState(State::Dialling);
  faxStarted_ = false;
  released_ = false;
  lease_.start();
  Say("job " + std::to_string(job.id) + ": dialling " + job.number + " (attempt " + std::to_string(job.attempts + 1) +
      " of " + std::to_string(job.maxAttempts) + ")");
  // The fax holds the file it sends for itself, so two nodes (or two lines)
  // sending one file at once would shut each other out: each call sends a
  // copy of its own. The copy is made from the document stored with the
  // job, or (a job queued before documents were stored) from its file. A
  // document that cannot be sent (gone, or no longer a fax file) fails the
  // job now, with no retry.
  std::error_code ec;
  sending_ = config_.spool + "/outgoing/" + std::to_string(job.id) + ".tif";
  std::filesystem::create_directories(config_.spool + "/outgoing", ec);
  if (job.stored) {
    const auto document = store_.Document(job.id);
    if (!document) return EndSend(-96, "the document could not be read from the queue: " + store_.Error());
    QSaveFile out(QString::fromStdString(sending_));
    if (!out.open(QIODevice::WriteOnly) || out.write(document->data(), qint64(document->size())) < 0 || !out.commit())
      return EndSend(-96, sending_ + ": " + out.errorString().toStdString());
  } else if (!std::filesystem::copy_file(job.file, sending_, std::filesystem::copy_options::overwrite_existing, ec)) {
    sending_.clear();
    if (int32_t e = ZtFax::CheckFile(job.file, uint32_t(job.firstPage), int32_t(job.lastPage)))
      return EndSend(e, job.file, true);
    return EndSend(-96, job.file + ": " + ec.message());
  }
  if (int32_t e = ZtFax::CheckFile(sending_, uint32_t(job.firstPage), int32_t(job.lastPage)))
    return EndSend(e, job.stored ? "the document stored with the job" : job.file, true);
  if (int32_t e = phone_.DialNumber(job.number)) {
    if (e == 159) {
      // A call is being offered on the line right now: the line answers it,
      // and the job goes back to the queue untried.
      released_ = true;
      store_.Release(job.id, config_.node, "line " + std::to_string(line_) + " has a call coming in; back in the queue");
      Say("job " + std::to_string(job.id) + ": a call is coming in; back in the queue");
      lease_.stop();
      ringing_ = true;  // no further job until that call is over
      SetState(State::Idle);
      return;
    }
    EndSend(e, "dialling failed");
  }
}

void FaxLine::EndSend(int64_t error, const std::string& why, bool final) {
  if (state_ != State::Dialling && state_ != State::Sending) return;
  ringLimit_.stop();
  lease_.stop();
  AttemptEnd end;
  end.error = error;
  end.errorText = error ? (why.empty() ? ErrorText(error) : why + ": " + ErrorText(error)) : "";
  end.pages = pages_;
  end.rate = rate_;
  end.final = final;
  // A call that the node gave up (stopping, or the job is no longer its
  // own) says nothing about the line.
  if (!released_) store_.AddCall({config_.node, line_, "send", callStarted_, NowMs(), error});
  if (released_) {
    Say("job " + std::to_string(job_.id) + ": call ended (" + PagesText(pages_, rate_) + ")");
  } else if (!store_.Finish(job_.id, config_.node, end)) {
    Say("job " + std::to_string(job_.id) + ": " + store_.Error());
  } else if (error == 0) {
    Say("job " + std::to_string(job_.id) + ": done, " + PagesText(pages_, rate_));
  } else {
    Say("job " + std::to_string(job_.id) + ": error " + std::to_string(error) + " " + end.errorText);
  }
  SetState(State::Ending);
  Hangup();
}

void FaxLine::EndReceive(int64_t result) {
  if (state_ != State::Receiving) return;
  rx_.ended = NowMs();
  rx_.remoteId = remoteId_;
  rx_.pages = pages_;
  rx_.rate = rate_;
  rx_.result = result;
  rx_.resultText = result ? ErrorText(result) : "";
  if (stopping_)
    rx_.resultText = "the server stopped during the call" + (rx_.resultText.empty() ? "" : ": " + rx_.resultText);
  rx_.status = result == 0 ? "complete" : pages_ > 0 ? "partial" : "failed";
  std::error_code ec;
  if (!std::filesystem::exists(rx_.file, ec)) rx_.file.clear();  // no page arrived
  // The record also beside the pages, for whoever reads the spool without
  // the database.
  if (!rx_.file.empty()) {
    QJsonObject meta{{"id", qint64(rx_.id)},
                     {"node", QString::fromStdString(rx_.node)},
                     {"line", qint64(rx_.line)},
                     {"remote_id", QString::fromStdString(rx_.remoteId)},
                     {"pages", qint64(rx_.pages)},
                     {"rate", QString::fromStdString(rx_.rate)},
                     {"started", QString::fromStdString(FormatTime(rx_.started))},
                     {"ended", QString::fromStdString(FormatTime(rx_.ended))},
                     {"result", qint64(rx_.result)},
                     {"result_text", QString::fromStdString(rx_.resultText)},
                     {"status", QString::fromStdString(rx_.status)}};
    // Written whole or not at all (a temporary file renamed into place).
    QSaveFile f(QString::fromStdString(std::filesystem::path(rx_.file).replace_extension(".json").string()));
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(meta).toJson()) < 0 || !f.commit())
      Say("received fax " + std::to_string(rx_.id) + ": its record beside the pages could not be written");
  }
  if (!stopping_) store_.AddCall({config_.node, line_, "receive", callStarted_, rx_.ended, result});
  if (rx_.id && !store_.UpdateReceived(rx_)) Say("the received fax's record: " + store_.Error());
  Say("received fax " + std::to_string(rx_.id) + ": " + rx_.status + ", " + PagesText(pages_, rate_) +
      (remoteId_.empty() ? "" : " from " + remoteId_) + (result ? ", error " + std::to_string(result) + " " + rx_.resultText : "") +
      (rx_.file.empty() ? "" : " in " + rx_.file));
  SetState(State::Ending);
  Hangup();
}

void FaxLine::RenewLease() {
  if (state_ != State::Dialling && state_ != State::Sending) return lease_.stop();
  if (released_) return;
  const int ours = store_.Renew(job_.id, config_.node, config_.leaseMs);
  if (ours < 0) Say("job " + std::to_string(job_.id) + ": the lease could not be renewed: " + store_.Error());
  if (ours != 0) return;
  // Cancelled, or the lease ran out and another node has the job.
  Say("job " + std::to_string(job_.id) + " is no longer this node's (cancelled, or its lease ran out): the call ends");
  released_ = true;
  if (fax_.Active())
    fax_.FaxStop();  // fsFaxDone follows
  else
    EndSend(0, "");
}

void FaxLine::Stop() {
  stopping_ = true;
  switch (state_) {
    case State::Answering: Hangup(); break;
    case State::Dialling:
    case State::Sending:
      if (!released_ && store_.Release(job_.id, config_.node, "node " + config_.node +
                                                                   " stopped during the call; back in the queue"))
        Say("job " + std::to_string(job_.id) + ": back in the queue");
      released_ = true;
      if (fax_.Active())
        fax_.FaxStop();
      else
        EndSend(0, "");
      break;
    case State::Receiving:
      if (fax_.Active())
        fax_.FaxStop();
      else
        EndReceive(firstError_ ? firstError_ : 301);
      break;
    default: break;
  }
}

void FaxLine::SetState(State s) {
  if (s == state_) return;
  state_ = s;
  since_ = NowMs();
  Changed();
}

void FaxLine::Changed() {
  if (OnChange) OnChange(*this);
}

void FaxLine::Hangup() {
  SetState(State::Ending);
  hangingUp_ = true;
  if (phone_.CallHandle()) phone_.Hangup();
  // A moment for the exchange to see the call end before the line takes
  // the next one.
  QTimer::singleShot(300, &context_, [this] {
    SetState(State::Idle);
    hangingUp_ = ringing_ = faxStarted_ = false;
    firstError_ = pages_ = 0;
    rx_ = ReceivedFax();
    rate_.clear();
    if (!sending_.empty()) {
      std::error_code ec;
      std::filesystem::remove(sending_, ec);
      sending_.clear();
    }
    remoteId_.clear();
    if (OnIdle) OnIdle(*this);
  });
}

}  // namespace corvane::tool::serve
