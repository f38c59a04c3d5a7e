// The port of a modem and its stages: taking the device (lock file,
// exclusive open, line settings), the set-up and the questions of the
// first look, giving it back, losing it, handing its data stream to a
// program and taking it back, and watching its lines.
#include "AtModemPrivate.h"
#include <corvane/platform/tapi/media/SoftModem.h>

#include <QSocketNotifier>

namespace corvane::platform::tapi {

namespace {
// Commands in a row that get not a byte back before the modem counts as gone.
constexpr int kSilentCommands = 3;
// How often the lines (DCD, a hang-up of the device) are looked at.
constexpr int kLineWatchMs = 250;
}  // namespace

void AtModemProvider::SetStage(Port& p, TPortStage stage) {
  if (p.stage == stage) return;
  qCDebug(lcAtModem, "%s: %s -> %s", p.cfg.port.c_str(), PortStageName(p.stage), PortStageName(stage));
  p.stage = stage;
}

// Opens the device for the provider: its lock file first (a live owner
// keeps it), then the device itself, which the comm layer holds
// exclusively. Reads return at once with what is there; writes hand over
// what the device takes within a few milliseconds, so that no call waits
// on the modem's flow control.
bool AtModemProvider::Take(Port& p) {
  if (p.Held()) return true;
  const UucpLock::TResult locked = p.lock.Take(p.cfg.port);
  if (locked == UucpLock::lrHeld) {
    qCDebug(lcAtModem, "%s: %s names process %d", p.cfg.port.c_str(), UucpLock::FileFor(p.cfg.port).c_str(),
            int(p.lock.Owner()));
    return false;
  }
  if (locked == UucpLock::lrError)
    qCDebug(lcAtModem, "%s: no lock file in %s", p.cfg.port.c_str(), UucpLock::Folder().c_str());
  core::HANDLE h = comm::OpenCommDevice(p.cfg.port);
  if (h == core::INVALID_HANDLE_VALUE) {
    p.lock.Release();
    return false;
  }
  comm::DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  comm::GetCommState(h, &dcb);
  dcb.BaudRate = p.cfg.baudRate;
  dcb.ByteSize = 8;
  dcb.Parity = comm::NOPARITY;
  dcb.StopBits = comm::ONESTOPBIT;
  dcb.fBinary = 1;
  dcb.fDtrControl = comm::DTR_CONTROL_ENABLE;
  dcb.fRtsControl = comm::RTS_CONTROL_HANDSHAKE;
  dcb.fOutxCtsFlow = 1;
  comm::SetCommState(h, &dcb);
  comm::GetCommState(h, &p.settings);
  const comm::COMMTIMEOUTS timeouts{comm::MAXDWORD, 0, 0, 0, 5};
  comm::SetCommTimeouts(h, &timeouts);
  comm::PurgeComm(h, comm::PURGE_RXCLEAR | comm::PURGE_TXCLEAR);
  p.handle = h;
  p.fd = core::LookupHandle(h)->Fd();
  p.notifier = std::make_unique<QSocketNotifier>(p.fd, QSocketNotifier::Read);
  QObject::connect(p.notifier.get(), &QSocketNotifier::activated, [this, &p] { OnReadable(p); });
  {
    std::lock_guard lock(p.voice->mutex);
    p.voice->handle = h;
    p.voice->fd = p.fd;
  }
  p.reader.Reset();
  p.queue.clear();
  p.busy = false;
  p.silent = 0;
  p.carrier = false;
  SetStage(p, psProbing);
  p.lineWatch.start(kLineWatchMs);
  return true;
}

// The set-up (init string, no echo, verbose results, caller ID reports),
// and on the first look the questions: ATI for the name, AT+FCLASS=? for
// the classes, AT+VSM=? for the voice sample format. All through the
// command queue, so the application's thread never waits for the modem.
void AtModemProvider::Probe(Port& p) {
  const DWORD t = p.cfg.commandTimeoutMs;
  auto require = [this, &p](const std::string& r) {
    if (r == "OK") return;
    p.queue.clear();  // the rest is not asked
    if (p.stage == psProbing) Probed(p, false);
  };
  // A modem answers at once; a device without one keeps the wait short.
  Send(p, "AT", std::min<DWORD>(t, 1000), require);
  if (!p.cfg.init.empty()) Send(p, p.cfg.init, t, require);
  Send(p, "ATE0V1Q0", t, require);
  if (p.cfg.name.empty()) {
    Send(p, {"ATI", t, [&p](const std::string& r) {
               if (r == "OK" && !p.info.empty()) p.cfg.name = p.info.front();
               if (p.cfg.name.empty()) p.cfg.name = "Modem on " + p.cfg.port;
             }, false, 0, false, true});
  }
  if (!p.cfg.mediaModes || !p.cfg.voiceCommand) {
    Send(p, {"AT+FCLASS=?", t, [&p](const std::string& r) {
               const atparse::TClasses c = atparse::ParseFclassList(r == "OK" ? p.info : std::vector<std::string>{});
               if (!p.cfg.mediaModes) {
                 DWORD m = LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE;
                 if (!c.any || c.data) m |= LINEMEDIAMODE_DATAMODEM;
                 if (c.fax1 || c.fax2) m |= LINEMEDIAMODE_G3FAX;
                 p.cfg.mediaModes = m;
               }
               if (!p.cfg.voiceCommand) p.cfg.voiceCommand = c.voice ? "AT+FCLASS=8" : "";
             }, false, 0, false, true});
  }
  // The voice format is asked in voice mode, once the classes are known.
  Send(p, "AT", t, [this, &p, t](const std::string&) {
    const std::string voice = p.cfg.voiceCommand.value_or("");
    if (voice.empty() || p.cfg.voiceFormatCommand) return;
    auto front = p.queue.begin() + (p.busy ? 1 : 0);
    TAtCommand vsm{"AT+VSM=?", t, [&p](const std::string& r) {
                     if (auto f = atparse::ParseVsmList(r == "OK" ? p.info : std::vector<std::string>{})) {
                       p.cfg.voiceFormatCommand = f->command;
                       p.cfg.voiceCoding = f->coding;
                     } else {
                       p.cfg.voiceFormatCommand = "";  // the modem's own, coded as voiceCoding says
                     }
                   }, false, 0, false, true};
    TAtCommand back{"AT+FCLASS=0", t, {}};
    TAtCommand enter{voice, t, {}};
    p.queue.insert(front, {enter, vsm, back});
  });
  if (!p.cfg.callerIdCommand.empty())
    Send(p, p.cfg.callerIdCommand, t, [&p](const std::string& r) {
      if (r != "OK") p.cfg.callerIdCommand.clear();  // the modem does not report caller ID
    });
  Send(p, "AT", t, [this, &p](const std::string& r) {
    if (p.stage == psProbing) Probed(p, !r.empty());
  });
}

// The end of the set-up: a modem that answered is ready (and a port of the
// Probe list is a line from now on); one that did not is looked for less
// often. A modem that nobody needs now is given back.
void AtModemProvider::Probed(Port& p, bool ok) {
  if (!ok) {
    const bool drop = p.listed;  // no modem on a port of the Probe list: no line
    qCDebug(lcAtModem, "%s: no modem answers", p.cfg.port.c_str());
    CloseDevice(p);
    SetStage(p, psAbsent);
    if (Call* call = CallOf(p)) Disconnect(*call, LINEDISCONNECTMODE_UNAVAIL);  // placed meanwhile
    p.looked = true;
    if (drop) {
      p.retry.stop();  // stays in listed_ as looked at, until the layer stops
      return;
    }
    Retry(p, 5000);
    return;
  }
  p.probed = p.looked = true;
  p.retry.stop();
  if (p.listed) {
    for (auto it = listed_.begin(); it != listed_.end(); ++it)
      if (it->get() == &p) {
        p.listed = false;
        p.index = DWORD(ports_.size());
        ports_.push_back(std::move(*it));
        listed_.erase(it);
        break;
      }
    if (events_) events_->LineCreated(p.index);
  }
  RegisterVoice(p);
  SetStage(p, psCommand);
  UpdateVoiceReady(p);
  if (Call* call = CallOf(p); call && call->pendingDial) {
    const std::string dest = *call->pendingDial;
    call->pendingDial.reset();
    StartDial(p, *call, dest);
  }
  if (!p.wanted) Release(p);
}

// The wave devices of a line: there from the start unless the modem is
// known to have no voice command set (so an application that opens the
// line before the first look has ended finds them), renamed after ATI,
// and gone if the first look finds no class 8.
void AtModemProvider::RegisterVoice(Port& p) {
  {
    std::lock_guard lock(p.voice->mutex);
    p.voice->coding = ParseVoiceCoding(p.cfg.voiceCoding).value_or(VoiceCoding::Unsigned8);
  }
  if (p.cfg.voiceCommand && p.cfg.voiceCommand->empty()) {
    if (p.waveOutToken >= 0) wave::UnregisterWaveDriver(p.waveOutToken);
    if (p.waveInToken >= 0) wave::UnregisterWaveDriver(p.waveInToken);
    p.waveOutToken = p.waveInToken = -1;
    p.waveOut.reset();
    p.waveIn.reset();
    return;
  }
  const std::string name = (p.cfg.name.empty() ? "Modem on " + p.cfg.port : p.cfg.name).substr(0, 20);
  if (p.waveOut) {
    p.waveOut->SetName(name + " voice out");
    p.waveIn->SetName(name + " voice in");
    return;
  }
  p.waveOut = std::make_shared<AtVoiceDriver>(wave::WaveDirection::Out, name + " voice out", p.voice);
  p.waveIn = std::make_shared<AtVoiceDriver>(wave::WaveDirection::In, name + " voice in", p.voice);
  p.waveOutToken = wave::RegisterWaveDriver(wave::WaveDirection::Out, p.waveOut);
  p.waveInToken = wave::RegisterWaveDriver(wave::WaveDirection::In, p.waveIn);
}

// Gives the modem back (the last application closed the line) once what it
// does has ended, so other programs can use it.
void AtModemProvider::Release(Port& p) {
  if (p.wanted || !p.Held() || p.stage == psProbing) return;
  if (p.busy || !p.queue.empty() || CallOf(p)) {
    p.releaseTimer.start(100);
    return;
  }
  CloseDevice(p);
  SetStage(p, psReleased);
}

void AtModemProvider::CloseDevice(Port& p) {
  StopVoice(p);
  if (p.notifier) {
    // Closing may come from the notifier's own signal.
    p.notifier->setEnabled(false);
    p.notifier.release()->deleteLater();
  }
  for (QTimer* t : {&p.commandTimer, &p.ringTimer, &p.lineWatch, &p.drainTimer, &p.releaseTimer}) t->stop();
  if (p.handle) core::CloseHandle(p.handle);
  p.handle = 0;
  p.fd = -1;
  p.lock.Release();
  p.reader.Reset();
  p.queue.clear();
  p.busy = false;
  p.info.clear();
}

// The device is looked for every interval until it opens and answers.
void AtModemProvider::Retry(Port& p, int intervalMs) {
  if (!p.Held()) SetStage(p, psAbsent);
  p.retry.start(intervalMs);
}

// The modem went away (unplugged, reset, switched off): its call ends as
// on a lost line, the applications lose the line (LINE_CLOSE), the device
// is released and looked for again.
void AtModemProvider::Lost(Port& p) {
  if (!p.Held()) return;
  const bool wasLine = !p.listed;
  qCDebug(lcAtModem, "%s: the modem is gone", p.cfg.port.c_str());
  std::deque<TAtCommand> pending;
  pending.swap(p.queue);
  CloseDevice(p);
  SetStage(p, psAbsent);
  if (Call* call = CallOf(p)) {
    call->online = false;
    Disconnect(*call, LINEDISCONNECTMODE_UNAVAIL);
  }
  // What waited for an answer learns that none comes.
  for (auto& c : pending)
    if (c.done) c.done("");
  // The layer drops the calls of the applications that had the line open;
  // one that nobody owned ends here.
  if (events_ && wasLine) events_->LineClosed(p.index);
  if (Call* call = CallOf(p)) SetState(*call, LINECALLSTATE_IDLE);
  p.callerIdFields.clear();
  Retry(p, 500);
}

// The modem's lines, looked at now and then: a device that hung up is
// gone (also while a program holds the data stream and the provider reads
// nothing); a data call whose carrier (DCD) drops has lost its far end.
void AtModemProvider::WatchLines(Port& p) {
  if (!p.Held()) return;
  DWORD status = 0;
  if (!comm::GetCommModemStatus(p.handle, &status)) {
    if (core::GetLastError() == core::ERROR_INVALID_HANDLE)
      Lost(p);
    else
      WatchSoftModemCall(p);  // no modem lines (a pseudo-terminal)
    return;
  }
  Call* call = CallOf(p);
  if (!call || !call->online || call->state != LINECALLSTATE_CONNECTED) {
    p.carrier = false;
    return;
  }
  if (status & comm::MS_RLSD_ON) {
    p.carrier = true;
  } else if (p.carrier) {
    qCDebug(lcAtModem, "%s: carrier lost", p.cfg.port.c_str());
    p.carrier = false;
    Disconnect(*call, LINEDISCONNECTMODE_NORMAL);
  }
}

// The exchange's soft modems have no DCD (a pseudo-terminal has no modem
// lines) but show whether the network's call is connected. While a
// program holds the data stream (a fax, a linked serial port) the provider
// reads none of the modem's reports, so this is how a far end that hangs
// up then ends the call as it does on the exchange's own lines.
void AtModemProvider::WatchSoftModemCall(Port& p) {
  const Call* call = CallOf(p);
  const bool connected = call && call->state == LINECALLSTATE_CONNECTED;
  const int up = connected ? media::SoftModem::CallUp(p.fd) : -1;
  if (up < 0 || p.stage != psHandedOut) {
    p.softCall = up > 0;
    return;
  }
  if (up) {
    p.softCall = true;
  } else if (p.softCall) {
    qCDebug(lcAtModem, "%s: the far end hung up", p.cfg.port.c_str());
    p.softCall = false;
    Disconnect(*CallOf(p), LINEDISCONNECTMODE_NORMAL);
  }
}

// A program takes the call's data stream: the provider neither reads nor
// commands until it is back.
void AtModemProvider::HandOut(Port& p) {
  if (p.stage == psHandedOut) return;
  SetStage(p, psHandedOut);
  p.notifier->setEnabled(false);
  p.commandTimer.stop();
  p.drainTimer.stop();
  p.queue.clear();
  p.busy = false;
  p.reader.Reset();
  {
    std::lock_guard lock(p.voice->mutex);
    p.voice->active = false;  // no more samples from the streams
  }
  UpdateVoiceReady(p);
}

// The data stream comes back from the holder of the handle: the line
// settings of the provider, and nothing left over of the call's data.
void AtModemProvider::TakeBack(Port& p) {
  if (p.stage != psHandedOut) return;
  const Call* call = CallOf(p);
  const bool online = call && call->online;
  comm::SetCommState(p.handle, &p.settings);
  comm::PurgeComm(p.handle, comm::PURGE_RXCLEAR);
  p.reader.Reset();
  SetStage(p, online ? psOnline : psCommand);
  p.notifier->setEnabled(true);
  UpdateVoiceReady(p);
  // Not while a data call is on line: the modem would pass the commands on.
  if (!online) Reinit(p);
}

// The holder of the handle may have changed the modem's settings (class,
// echo, reports): set them up again.
void AtModemProvider::Reinit(Port& p) {
  if (!p.cfg.init.empty()) Send(p, p.cfg.init, p.cfg.commandTimeoutMs);
  Send(p, "ATE0V1Q0", p.cfg.commandTimeoutMs);
  if (!p.cfg.callerIdCommand.empty()) Send(p, p.cfg.callerIdCommand, p.cfg.commandTimeoutMs);
}

void AtModemProvider::CommandTimedOut(Port& p) {
  if (++p.silent >= kSilentCommands)
    Lost(p);  // not a byte back for a while: the modem is not there any more
  else
    Finish(p, "");
}

}  // namespace corvane::platform::tapi
