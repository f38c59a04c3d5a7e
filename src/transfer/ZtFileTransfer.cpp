// ZtFile's transfer side: the coupling of the ZModem engine to the linked
// ZtSerialPort (receive event, timer, writes), the send pacer thread and the
// component's transfer events.
#include "UnitZtFile.h"
#include <corvane/transfer/zmodem/ZModemEnginePrivate.h>

#include <corvane/platform/vcl/EditControl.h>
#include <corvane/platform/vcl/Threads.h>
#include <corvane/serial/UnitZtSerialPort.h>

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace corvane::transfer {

using platform::vcl::TComponent;
using platform::vcl::TNotifyEvent;
using serial::ZtSerialPort;

struct ZtFile::TTransferSide final : TTransferLink {
  // The pacer: it does no work of its own. Each step, subpackets cut from
  // the file and written to the port in one write, runs on the GUI thread;
  // between two hand-overs the GUI thread handles received headers and
  // timer ticks. A hand-over runs steps for up to 2 ms while the port's
  // output queue has room, so a fast line is kept full with few
  // hand-overs. While the queue has no room for a subpacket the pacer
  // waits, a little longer each time (50 us to 5 ms), so that a fast line
  // does not run dry and a slow one costs few wake-ups.
  //
  // On a line that takes bytes more slowly than the queue says (a
  // pseudo-terminal reports an empty queue and takes about 20 KB before a
  // write waits), a step's write waits for the line; the pacer then sizes
  // its steps to what the line takes in about 20 ms, so that the GUI thread
  // is never held long and a write never runs into its time limit.
  class TSendThread : public platform::vcl::TThread {
   public:
    TSendThread(TTransferSide& Side, uint32_t Generation) : TThread(true), FSide(Side), FGeneration(Generation) {}

   protected:
    void Execute() override {
      using namespace std::chrono;
      auto backoff = microseconds(50);
      auto waitingSince = steady_clock::time_point{};
      uint32_t limit = UINT32_MAX;
      while (!Terminated()) {
        bool more = false, wait = false;
        const bool mustSend = waitingSince != steady_clock::time_point{} &&
                              steady_clock::now() - waitingSince > kMaxWait;
        Synchronize([&] {
          const auto until = steady_clock::now() + milliseconds(2);
          do {
            if (Terminated()) return;
            ZtSerialPort* port = FSide.Port();
            const uint32_t room = port ? port->OutFreeSpace() : kRoom;
            if (room < kRoom && !mustSend) {
              wait = true;
              return;
            }
            const auto start = steady_clock::now();
            more = FSide.engine.PacerStep(FGeneration, std::min(room, limit));
            const auto took = steady_clock::now() - start;
            const uint32_t bytes = FSide.engine.PacerStepBytes();
            if (took > milliseconds(5) && bytes > 0) {
              const double perMs = bytes / (duration<double>(took).count() * 1000);
              limit = uint32_t(std::max(1.0, perMs * 20));
            } else if (took < milliseconds(1) && limit < UINT32_MAX / 2) {
              limit *= 2;
            }
          } while (more && !mustSend && steady_clock::now() < until);
        });
        if (wait) {
          if (waitingSince == steady_clock::time_point{}) waitingSince = steady_clock::now();
          std::this_thread::sleep_for(backoff);
          backoff = std::min(backoff * 2, duration_cast<microseconds>(milliseconds(5)));
          continue;
        }
        backoff = microseconds(50);
        waitingSince = {};
        if (!more) break;
      }
    }

   private:
    static constexpr uint32_t kRoom = 2100;  // one escaped 1 KiB subpacket and a header
    // Then the write goes ahead and its own time limit decides.
    static constexpr auto kMaxWait = std::chrono::seconds(10);
    TTransferSide& FSide;
    uint32_t FGeneration;
  };

  explicit TTransferSide(ZtFile& Owner) : owner(Owner), engine(*Owner.FTransfer, *this) {}

  ZtFile& owner;
  TZModemEngine engine;

  // The hook record: what the port had before we took it over.
  ZtSerialPort* hookedPort = nullptr;
  serial::TReceiveDataEvent savedReceive;
  bool savedMonitor = false;
  TNotifyEvent savedOnTimer;
  uint32_t savedInterval = 0;
  bool savedTimerEnabled = false;
  uint32_t savedReadTotal = 0;

  std::vector<std::unique_ptr<TSendThread>> pacers;

  // Switching a port's monitoring off purges its transmit side; when we give
  // a port back with monitoring off, that waits until our last header (ZFIN,
  // "OO", the cancel sequence) has left: until the port's output queue is
  // empty (a slow line takes half a second for the cancel sequence at 300
  // bit/s), and at least 300 ms, as a pseudo-terminal reports no queue.
  static constexpr int kLingerMs = 300;
  static constexpr int kLingerPollMs = 50;
  static constexpr int kMaxLingerMs = 30000;
  std::unique_ptr<QObject> lingerContext = std::make_unique<QObject>();
  ZtSerialPort* lingering = nullptr;

  void RestoreMonitor(ZtSerialPort* p, bool value) {
    if (value || !p->MonitorReceiveData() || LinkDestroying()) {
      p->SetMonitorReceiveData(value);
      return;
    }
    lingering = p;
    QTimer::singleShot(kLingerMs, lingerContext.get(), [this, p] { Linger(p, kLingerMs); });
  }
  void Linger(ZtSerialPort* p, int waited) {
    if (lingering != p) return;
    if (p->IsOpened() && p->OutFreeSpace() < p->MaxSendSize() && waited < kMaxLingerMs) {
      QTimer::singleShot(kLingerPollMs, lingerContext.get(), [this, p, waited] { Linger(p, waited + kLingerPollMs); });
      return;
    }
    EndLinger(p);
  }
  void EndLinger(ZtSerialPort* p) {
    if (lingering != p) return;
    lingering = nullptr;
    if (hookedPort != p) p->SetMonitorReceiveData(false);
  }

  ZtSerialPort* Port() const { return owner.FTransfer->FLinkedTo; }

  int32_t LinkCheckLinked() override { return Port() ? 0 : errTransferNotLinked; }
  int32_t LinkCheckForSend() override {
    ZtSerialPort* p = Port();
    if (!p->IsOpened()) return errPortNotOpen;
    return p->MaxReceiveSize() < 4048 || p->MaxSendSize() < 4048 ? errTransferPortSettings : 0;
  }
  bool LinkFitsListen() override { return Port()->MaxReceiveSize() == 5120 && Port()->MaxSendSize() == 5120; }

  int32_t LinkSendString(const std::string& Text) override {
    return Port() ? Port()->SendString(Text) : errTransferNotLinked;
  }
  int32_t LinkSendData(const void* Data, uint32_t Count) override {
    return Port() ? Port()->SendData(Data, Count) : errTransferNotLinked;
  }
  int32_t LinkFlushBuffers(bool Input, bool Output) override {
    return Port() ? Port()->FlushBuffers(Input, Output) : 0;
  }

  void LinkRestartTimer(uint32_t IntervalMs) override {
    ZtSerialPort* p = Port();
    if (!p) return;
    p->TimerRestart();
    p->SetTimerInterval(IntervalMs);
    p->SetTimerEnabled(true);
    p->SetOnTimer([this](TObject*) { engine.TimeOut(); });
  }
  void LinkDisableTimer() override {
    if (Port()) Port()->SetTimerEnabled(false);
  }

  void LinkHook() override {
    ZtSerialPort* p = Port();
    if (hookedPort || !p) return;
    hookedPort = p;
    savedReceive = p->OnReceiveData;
    savedMonitor = p->MonitorReceiveData() && lingering != p;
    if (lingering == p) lingering = nullptr;
    savedOnTimer = p->OnTimer();
    savedInterval = p->TimerInterval();
    savedTimerEnabled = p->TimerEnabled();
    // Data in time on slow lines too (the timeouts count from what arrived),
    // and a header answered soon after it came: a read ends 10 ms after it
    // began, not 50 ms after the last byte.
    savedReadTotal = p->ReadTotalTimeout();
    p->SetReadTotalTimeout(10);
    p->OnReceiveData = [this](TObject*, void* Data, uint32_t Size, uint32_t& DisplayHandle) {
      engine.Process(static_cast<const uint8_t*>(Data), Size, DisplayHandle);
    };
    p->SetMonitorReceiveData(true);
  }
  // Gives the port back its receive handler and monitoring, and (unlike a
  // transfer that keeps them) its own timer settings.
  void LinkRelease() override {
    ZtSerialPort* p = hookedPort;
    if (!p) return;
    hookedPort = nullptr;
    p->OnReceiveData = savedReceive;
    RestoreMonitor(p, savedMonitor);
    p->SetTimerEnabled(false);
    p->SetTimerInterval(savedInterval);
    p->SetOnTimer(savedOnTimer);
    p->SetTimerEnabled(savedTimerEnabled);
    p->SetReadTotalTimeout(savedReadTotal);
    savedReceive = nullptr;
    savedOnTimer = nullptr;
  }
  // The port is being destroyed: nothing of it may be touched any more.
  void ForgetPort() {
    hookedPort = nullptr;
    lingering = nullptr;
    savedReceive = nullptr;
    savedOnTimer = nullptr;
  }

  void LinkStartPacer(uint32_t Generation) override {
    std::erase_if(pacers, [](const std::unique_ptr<TSendThread>& t) { return t->Finished(); });
    pacers.push_back(std::make_unique<TSendThread>(*this, Generation));
    pacers.back()->Start();
  }
  void LinkStopPacer() override {
    for (auto& t : pacers) t->Terminate();
  }
  void WaitForPacers() {
    for (auto& t : pacers) {
      t->Terminate();
      t->WaitFor();
    }
    pacers.clear();
  }

  bool LinkDestroying() const override { return owner.ComponentState().Contains(platform::vcl::csDestroying); }

  void LinkPassOn(const uint8_t* Data, uint32_t Size, bool Shortened, uint32_t& DisplayHandle) override {
    if (!savedReceive) return;
    serial::TReceiveDataEvent handler = savedReceive;
    handler(Port(), const_cast<uint8_t*>(Data), Size, DisplayHandle);
    if (Shortened && DisplayHandle != 0) {
      // The port would show the whole chunk, "OO" included: show the rest here.
      platform::vcl::EditReplaceSel(DisplayHandle, reinterpret_cast<const char*>(Data));
      DisplayHandle = 0;
    }
  }

  void LinkStateEvent(TTransferState State, const std::string& FileName, int32_t Param1) override {
    if (owner.OnTransferStateEvent) owner.OnTransferStateEvent(&owner, State, FileName, Param1);
  }
  void LinkProgress(TTransferOperation Operation, const std::string& FileName, uint32_t FileIndex, uint32_t FileBytes,
                    uint32_t FilePerc, uint32_t TotalBytes, uint32_t TotalPerc) override {
    if (owner.OnTransferProgress)
      owner.OnTransferProgress(&owner, Operation, FileName, FileIndex, FileBytes, FilePerc, TotalBytes, TotalPerc);
  }
  void LinkValidate(std::string& FileName, TDateTime& FileDateTime, uint32_t FileSize, bool& SkipThisFile) override {
    if (owner.OnTransferValidateReceivedFile && !LinkDestroying())
      owner.OnTransferValidateReceivedFile(&owner, FileName, FileDateTime, FileSize, SkipThisFile);
  }
};

void ZtFile::TTransferSideDeleter::operator()(TTransferSide* Side) const { delete Side; }

void ZtFile::cfTransferCreate() { FTransferSide.reset(new TTransferSide(*this)); }

void ZtFile::cfTransferDestroy() {
  if (!FTransferSide) return;
  FTransferSide->engine.TransferStop();  // the pacer's next step sends nothing
  FTransferSide->WaitForPacers();
  FileCompStop();
  FTransferSide->engine.TransferStop();
  FTransferSide->engine.TransferListenMode(false);
  FTransferSide->LinkRelease();
  if (ZtSerialPort* p = FTransferSide->lingering) FTransferSide->EndLinger(p);
  cfSetLinkedTo(nullptr);
  FTransferSide.reset();
}

int32_t ZtFile::TransferSend(const std::string& FileNames) { return FTransferSide->engine.TransferSend(FileNames); }

int32_t ZtFile::TransferListenMode(bool Value) { return FTransferSide->engine.TransferListenMode(Value); }

int32_t ZtFile::TransferReceive() { return FTransferSide->engine.TransferReceive(); }

void ZtFile::TransferStop() { FTransferSide->engine.TransferStop(); }

TInternalTransferState ZtFile::TransferState() const { return FTransferSide->engine.TransferState(); }

TInternalState ZtFile::TransferEngineState() const { return FTransferSide->engine.State(); }

void ZtFile::cfSetLinkedTo(ZtSerialPort* Port) {
  ZtSerialPort* old = FTransfer->FLinkedTo;
  if (Port == old) return;
  const bool destroying = ComponentState().Contains(platform::vcl::csDestroying);
  // A session does not move to another port: it is stopped first; listen
  // mode moves with the link.
  if (FTransferSide && old && !destroying) FTransferSide->engine.TransferStop();
  const bool wasHooked = FTransferSide && FTransferSide->hookedPort;
  if (wasHooked) FTransferSide->LinkRelease();
  if (old) old->RemoveFreeNotification(this);
  FTransfer->FLinkedTo = Port;
  if (Port) Port->FreeNotification(this);
  if (wasHooked && Port && !destroying) FTransferSide->LinkHook();
}

void ZtFile::Notification(TComponent* AComponent, platform::vcl::TOperation Operation) {
  common::TComponentVCL::Notification(AComponent, Operation);
  if (Operation != platform::vcl::opRemove || !FTransfer || AComponent != FTransfer->FLinkedTo) return;
  if (ComponentState().Contains(platform::vcl::csDestroying)) return;
  // The port is going away: its parts are gone already, so nothing is sent.
  FTransfer->FLinkedTo = nullptr;
  if (FTransferSide) {
    FTransferSide->ForgetPort();
    FTransferSide->engine.TransferStop();
  }
}

void TTransfer::SetLinkedTo(serial::ZtSerialPort* Port) {
  if (FOwner)
    FOwner->cfSetLinkedTo(Port);
  else
    FLinkedTo = Port;
}

}  // namespace corvane::transfer
