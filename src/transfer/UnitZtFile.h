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
  // Asks the running compression or expansion to stop (it ends with 654).
  void FileCompStop() { FCompStopFlag = true; }

  // --- file transfer (ZModem) ---
  // (Transfer(), its events and its public methods.)

  // --- end of file transfer ---

 protected:
  void cfWndProc(TMessage& Message) override;

  // --- file transfer (ZModem), protected ---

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

  // --- end of file transfer, private ---
};

}  // namespace corvane::transfer
