// The ZModem side of ZtFile: its settings object TTransfer, the state
// enumerations and the event types by which an application follows a
// transfer. ZtFile (UnitZtFile.h) publishes them.
#pragma once

#include <corvane/platform/vcl/Classes.h>
#include <corvane/platform/vcl/SysUtils.h>

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::serial {
class ZtSerialPort;
}

namespace corvane::transfer {

class ZtFile;
class TZModemEngine;

// What the component as a whole is doing.
enum TInternalTransferState : uint8_t { zsIdle, zsListening, zsSending, zsReceiving };

// What the protocol engine waits for; isWaitSession: no session in progress.
enum TInternalState : uint8_t {
  isWaitSession,
  isWaitQInit,
  isWaitZFile,
  isWaitFileName,
  isWaitZData,
  isWaitBinBlock,
  isWaitFin,
  isWaitRInit,
  isWaitRPos,
  isWaitInterrupt,
  isWaitEOFRInit,
  isWaitZACK,
  isWaitEscapeData
};

enum TTransferOperation : uint8_t { toReceiving, toSending };

enum TTransferState : uint8_t {
  tsIdleModeStart,
  tsListenModeStart,
  tsSendModeStart,
  tsFileSendBegin,
  tsFileSendRemoteSkipped,
  tsFileSendResumeAt,
  tsFileSendDone,
  tsSendModeEnd,
  tsReceiveModeStart,
  tsFileReceiveBegin,
  tsFileReceiveBadPacket,
  tsFileReceiveDone,
  tsReceiveModeEnd,
  tsError
};

enum TReceiveExistingFiles : uint8_t { efCreateWithNewName, efOverwrite, efOverwriteIfNewer, efSkip };
enum TReceiveFileDateTime : uint8_t { dtUseCurrent, dtUseOriginal };

using platform::vcl::TDateTime;
using platform::vcl::TObject;

using TTransferStateEvent =
    std::function<void(TObject* Sender, TTransferState TransferState, const std::string& FileName, int32_t Param1)>;
using TTransferProgressEvent = std::function<void(TObject* Sender, TTransferOperation TransferOperation,
                                                  const std::string& FileName, uint32_t FileIndex, uint32_t FileBytes,
                                                  uint32_t FilePerc, uint32_t TotalBytes, uint32_t TotalPerc)>;
using TTransferValidateReceivedFileFileEvent =
    std::function<void(TObject* Sender, std::string& FileName, TDateTime& FileDateTime, uint32_t FileSize,
                       bool& SkipThisFile)>;

// Transfer settings and the counters of the current session.
class TTransfer : public platform::vcl::TPersistent {
 public:
  explicit TTransfer(ZtFile* AOwner) : FOwner(AOwner) {}

  serial::ZtSerialPort* LinkedTo() const { return FLinkedTo; }
  void SetLinkedTo(serial::ZtSerialPort* Port);

  // Bad packets tolerated in a row of sessions before 601.
  uint32_t MaxRetries() const { return FMaxRetries; }
  void SetMaxRetries(uint32_t Value) { FMaxRetries = Value; }

  // Folder of received files: trimmed, and ending in "/" unless empty
  // (empty: the process's current directory).
  const std::string& ReceiveFolder() const { return FReceiveFolder; }
  void SetReceiveFolder(const std::string& Value) { cfSetReceiveFolder(Value); }
  void cfSetReceiveFolder(const std::string& Value);

  TReceiveExistingFiles ReceiveExistingFiles() const { return FReceiveExistingFiles; }
  void SetReceiveExistingFiles(TReceiveExistingFiles Value) { FReceiveExistingFiles = Value; }
  TReceiveFileDateTime ReceiveFileDateTime() const { return FReceiveFileDateTime; }
  void SetReceiveFileDateTime(TReceiveFileDateTime Value) { FReceiveFileDateTime = Value; }

  uint32_t TotalFileCount() const { return FTotalFileCount; }
  uint32_t TotalFileSize() const { return FTotalFileSize; }
  uint32_t FileSize() const { return FFileSize; }
  // Why the receiver refused the offer that tsFileReceiveBegin has just
  // reported as skipped: 0 when the existing-file policy or the validation
  // handler skipped it, else an error number (-10 a size that is no number
  // or 4 GiB or more, -94 a name that names no file) and a sentence.
  int32_t SkipReason() const { return FSkipReason; }
  const std::string& SkipReasonText() const { return FSkipReasonText; }
  // Where the data of a file whose receive did not finish was kept ("a.txt"
  // leaves "a.txt.part"; the file itself, new or old, is not touched), or
  // "" when the session left none.
  const std::string& PartialFileName() const { return FPartialFileName; }

  void Assign(platform::vcl::TPersistent* Source) override;

 private:
  friend class TZModemEngine;
  friend class ZtFile;

  ZtFile* FOwner;
  serial::ZtSerialPort* FLinkedTo = nullptr;
  uint32_t FMaxRetries = 122;
  std::string FReceiveFolder;
  TReceiveExistingFiles FReceiveExistingFiles = efCreateWithNewName;
  TReceiveFileDateTime FReceiveFileDateTime = dtUseCurrent;
  uint32_t FTotalFileCount = 0;
  uint32_t FTotalFileSize = 0;
  uint32_t FFileSize = 0;
  int32_t FSkipReason = 0;
  std::string FSkipReasonText;
  std::string FPartialFileName;
};

// Names of the enumeration values, for traces and the tool ("tsFileSendDone").
const char* TransferStateName(TTransferState value);
const char* InternalStateName(TInternalState value);

}  // namespace corvane::transfer
