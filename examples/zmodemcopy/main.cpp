// zmodemcopy FILE: sends FILE with ZModem from one serial port to another
// over a virtual null-modem cable (two ZtFile components in one program,
// as two machines would be) and checks that the copy is the same. With a
// real cable, open each port by its device path instead.
#include <corvane/platform/comm/NullModem.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/serial/UnitZtSerialPort.h>
#include <corvane/transfer/UnitZtFile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace corvane;
using corvane::platform::vcl::TObject;

int32_t OpenPort(serial::ZtSerialPort& port, const std::string& device) {
  port.ManualSettings().SetDevicePath(device);
  port.ManualSettings().SetBaudRate(serial::br115200);
  port.ManualSettings().SetHardwareFlow(serial::hfNone);
  // ZModem's subpackets (1024 bytes, escaped) need room in the port's buffers.
  port.SetMaxReceiveSize(5120);
  port.SetMaxSendSize(5120);
  return port.Open();
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return std::fprintf(stderr, "usage: zmodemcopy FILE\n"), 2;
  QTemporaryDir inbox;
  platform::comm::NullModemCable cable;
  serial::ZtSerialPort sendPort(nullptr), receivePort(nullptr);
  if (!inbox.isValid() || !cable.Start() || OpenPort(sendPort, cable.PathA()) || OpenPort(receivePort, cable.PathB()))
    return std::fprintf(stderr, "zmodemcopy: cannot set up the cable\n"), 1;

  transfer::ZtFile sender(nullptr), receiver(nullptr);
  sender.Transfer().SetLinkedTo(&sendPort);
  receiver.Transfer().SetLinkedTo(&receivePort);
  receiver.Transfer().SetReceiveFolder(inbox.path().toStdString());
  bool sent = false, received = false, failed = false;
  std::string name;
  sender.OnTransferStateEvent = [&](TObject*, transfer::TTransferState s, const std::string&, int32_t p) {
    if (s == transfer::tsSendModeEnd) sent = true;
    if (s == transfer::tsError) failed = true, std::fprintf(stderr, "send: error %d\n", p);
  };
  receiver.OnTransferStateEvent = [&](TObject*, transfer::TTransferState s, const std::string& file, int32_t p) {
    if (s == transfer::tsFileReceiveDone) name = file;
    if (s == transfer::tsReceiveModeEnd) received = true;
    if (s == transfer::tsError) failed = true, std::fprintf(stderr, "receive: error %d\n", p);
  };
  // The receiver waits for a session; the sender starts one.
  if (int32_t e = receiver.TransferListenMode(true)) return std::fprintf(stderr, "listen: error %d\n", e), 1;
  if (int32_t e = sender.TransferSend(argv[1])) {
    std::fprintf(stderr, "zmodemcopy: %s: error %d: %s\n", argv[1], e, sender.GetErrorMsg(e).c_str());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(sent && !name.empty()) && !failed && std::chrono::steady_clock::now() < deadline) {
    platform::vcl::Application.ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  receiver.TransferListenMode(false);

  QFile original(QString::fromLocal8Bit(argv[1]));
  QFile copy(QDir(inbox.path()).filePath(QFileInfo(original).fileName()));
  const bool same = original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly) &&
                    original.readAll() == copy.readAll();
  std::printf("received %s: %s\n", qPrintable(QFileInfo(original).fileName()),
              same ? "the same bytes as sent" : "NOT the file sent");
  return same ? 0 : 1;
}
