// ZtFile: ZModem file transfer over a linked ZtSerialPort and, independently
// of it, a single-file compressor.
//
// The compressor packs one file into a container (format tag, check value,
// the caller's 32-bit tag, the stored name and the uncompressed size in front
// of an -lh5- stream; see ZtFileComp.cpp) and expands it again. The three
// operations run to completion inside the call on the caller's thread; at
// regular progress points they process the application's pending messages,
// raise OnFileCompProgress and test the stop flag that FileCompStop sets. A
// call that re-enters the same component from such a message gets 653.
//
// With TFileComp::Password set, everything after the first byte of a
// container is encrypted and authenticated (Argon2id key, XChaCha20-Poly1305
// secret stream); a wrong or missing password, a password given for a plain
// container and any altered byte give 652 before any expanded byte is written.
#pragma once

#include <corvane/common/UnitZtCommon.h>
#include <corvane/transfer/ZtTransfer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvane::transfer {

using common::TMessage;
using platform::vcl::TComponent;
using platform::vcl::TObject;
using platform::vcl::TPersistent;

class ZtFile;

// --- file compression ---

enum TFileCompOperation : uint8_t { coCompressing, coExpanding };

using TFileCompProgressEvent =
    std::function<void(TObject* Sender, TFileCompOperation FileCompOperation, uint32_t Percent)>;

// Compression settings, owned by ZtFile and published as Compress.
class TFileComp : public TPersistent {
 public:
  explicit TFileComp(ZtFile* AOwner) : FOwner(AOwner) {}

  // Extension of the containers FileCompCompress creates (default ".BKP").
  const std::string& FileExt() const { return FFileExt; }
  void SetFileExt(const std::string& Value) { cfSetExtension(Value); }
  // Empty: no protection.
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }

  // An invalid value keeps the old one and shows "Invalid file extension name.".
  void cfSetExtension(const std::string& Value);

  void Assign(TPersistent* Source) override;

 private:
  ZtFile* FOwner;
  std::string FFileExt = ".BKP";
  std::string FPassword;
};

class ZtFile : public common::TComponentVCL {
 public:
  explicit ZtFile(TComponent* AOwner = nullptr);
  ~ZtFile() override;

  // --- file compression ---
  TFileComp& Compress() { return *FCompress; }
  const TFileComp& Compress() const { return *FCompress; }
  TFileCompProgressEvent OnFileCompProgress;

  // Each returns 0 or an error number (650-654, -10, -50, -92, -1, file errors).
  int32_t FileCompCompress(const std::string& SourceFileName, int32_t Tag, const std::string& DestFolder);
  int32_t FileCompExpand(const std::string& CompressedFileName, const std::string& DestFolder,
                         const std::string& DestFileName);
  int32_t FileCompGetInfo(const std::string& CompressedFileName, std::string& StoredFileName, int32_t& Tag,
                          int32_t& UncompressedSize);
  // The files FileCompCompress and FileCompExpand would write (or replace)
  // with these arguments, for a host that asks before replacing a file.
  // The expanded name needs the container's header: 0 or GetInfo's error.
  std::string FileCompCompressedName(const std::string& SourceFileName, const std::string& DestFolder) const;
  int32_t FileCompExpandedName(const std::string& CompressedFileName, const std::string& DestFolder,
                               const std::string& DestFileName, std::string& Name);
  // Asks the running compression or expansion to stop (it ends with 654).
  void FileCompStop() { FCompStopFlag = true; }

  // --- file transfer (ZModem) ---
  // ZModem over Transfer().LinkedTo. While a transfer or listen mode is
  // active the component takes over the port's OnReceiveData and its timer
  // and gives them back when it returns to idle; data that arrives outside
  // a session goes on to the port's previous OnReceiveData handler.
  TTransfer& Transfer() { return *FTransfer; }
  const TTransfer& Transfer() const { return *FTransfer; }
  TTransferStateEvent OnTransferStateEvent;
  TTransferProgressEvent OnTransferProgress;
  TTransferValidateReceivedFileFileEvent OnTransferValidateReceivedFile;

  // FileNames: names or wildcard patterns separated by "|" or line breaks.
  // 0, or 603, 508, 604, 605, 606, -93 (a file of 2 GiB or more), a port error.
  int32_t TransferSend(const std::string& FileNames);
  // 0, or 603, 604.
  int32_t TransferListenMode(bool Value);
  // Starts receiving at once, as a receive command that a terminal program
  // runs once the other side's sender has begun: our ZRINIT goes out
  // without waiting for the sender's session start ("rz" CR), which has
  // gone by then. Listen mode is switched on for it. 0, or 603, 604, 605,
  // or the port's error.
  int32_t TransferReceive();
  void TransferStop();
  TInternalTransferState TransferState() const;
  TInternalState TransferEngineState() const;

  // --- end of file transfer ---

 protected:
  void cfWndProc(TMessage& Message) override;

  // --- file transfer (ZModem), protected ---
  void Notification(TComponent* AComponent, platform::vcl::TOperation Operation) override;

  // --- end of file transfer, protected ---

 private:
  friend class TFileCompRun;

  // --- file compression ---
  std::unique_ptr<TFileComp> FCompress;
  bool FCompBusy = false;
  bool FCompStopFlag = false;
  uint32_t FCompLastPercent = 0;
  int64_t FCompLastPoint = 0;

  // --- file transfer (ZModem), private ---
  friend class TTransfer;
  struct TTransferSide;
  struct TTransferSideDeleter {
    void operator()(TTransferSide* Side) const;
  };
  std::unique_ptr<TTransfer> FTransfer = std::make_unique<TTransfer>(this);
  std::unique_ptr<TTransferSide, TTransferSideDeleter> FTransferSide;
  void cfTransferCreate();
  void cfTransferDestroy();
  void cfSetLinkedTo(serial::ZtSerialPort* Port);

  // --- end of file transfer, private ---
};

}  // namespace corvane::transfer
