// The framework's streams: TStream, THandleStream over a kernel handle,
// TFileStream (raises on failure) and TMemoryStream.
#pragma once

#include "Classes.h"

#include <corvane/platform/core/Files.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::platform::vcl {

enum TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
 public:
  // Read/Write return the number of bytes moved (0 at the end or on failure).
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
  // New position, or -1 on failure.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, soBeginning); }
  // Size, or -1 when it cannot be read.
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize);

  // Raise EReadError / EWriteError when not all bytes could be moved.
  void ReadBuffer(void* Buffer, int32_t Count);
  void WriteBuffer(const void* Buffer, int32_t Count);
  // Copies Count bytes from Source (all of it from position 0 when Count is 0).
  int64_t CopyFrom(TStream* Source, int64_t Count);
};

class THandleStream : public TStream {
 public:
  explicit THandleStream(core::HANDLE AHandle) : FHandle(AHandle) {}
  core::HANDLE Handle() const { return FHandle; }
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

 protected:
  core::HANDLE FHandle;
};

class TFileStream : public THandleStream {
 public:
  // Mode is a file-mode word (fmCreate, fmOpenRead | fmShareDenyNone ...).
  // Raises EFCreateError / EFOpenError when the file cannot be opened.
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};

class TMemoryStream : public TStream {
 public:
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t NewSize) override;
  // Room kept for writes beyond the size, so that a stream filled by many
  // writes grows without copying (at least the size; never shrinks it).
  int64_t Capacity() const { return static_cast<int64_t>(data_.capacity()); }
  void SetCapacity(int64_t NewCapacity);

  void* Memory() { return data_.data(); }
  const void* Memory() const { return data_.data(); }
  void Clear();
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);
  // The bytes, for code of our own that wants them as a vector.
  const std::vector<uint8_t>& Bytes() const { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// Writes a file whole through Write, which writes the content into the
// stream it is given and raises on failure: the new content takes the old
// file's place only when Write returns (core::FileReplacement), so a failure
// leaves the old file as it was. Raises EFCreateError when the file cannot
// be created, EWriteError when the content cannot be put in place.
void SaveFileWhole(const std::string& FileName, const std::function<void(TStream&)>& Write);

}  // namespace corvane::platform::vcl
