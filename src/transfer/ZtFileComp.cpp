// The compressor's container operations.
//
// Container layout (integers little-endian):
//
//   offset 0       1  format tag 0x0E
//   offset 1       4  check value kCheckValue
//   offset 5       4  the caller's tag
//   offset 9       n  stored name: the source's name without its folder
//   offset 9+n     2  0x0E 0x10
//   offset 11+n    4  uncompressed size
//   offset 15+n       the -lh5- stream
//
// With a password everything from offset 1 on is sealed (ZtFileSeal.h); a
// protected expansion first authenticates the whole container into a
// temporary file next to the destination, so a wrong password or a damaged
// container never touches the destination. That file holds plain data: its
// name goes as soon as it is open, so no other user can open it and no
// interruption can leave it behind.
//
// Containers and expanded files replace an existing file whole
// (TZtReplaceStream): a failed, stopped or interrupted operation leaves the
// old file as it was and no part of the new one.
#include "UnitZtFile.h"

#include <corvane/platform/core/Files.h>
#include <corvane/platform/core/MessageBox.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/platform/vcl/SysUtils.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include <corvane/transfer/lh5/Lh5Coder.h>
#include "StreamRead.h"
#include "ZtFileSeal.h"

namespace corvane::transfer {

using common::TZtFileStream;
using common::TZtReplaceStream;
using platform::vcl::TStream;
namespace core = platform::core;

namespace {

constexpr uint8_t kFormatTag = 0x0E;
constexpr uint32_t kCheckValue = 0x5A4C4843;
constexpr uint8_t kNameEnd = 0x0E;
constexpr uint8_t kHeaderEnd = 0x10;
constexpr size_t kMaxStoredName = 256;
constexpr size_t kMaxHeaderSkip = 300;
constexpr uint16_t kReadShared = core::fmOpenRead | core::fmShareDenyWrite;

uint32_t ReadLE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Folder part (with its "/") and name part of a path.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name : name.substr(0, dot);
}
// An empty folder is the current one; any other gets its closing "/".
std::string FolderWithSlash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The plain header from offset 1 on, as far as it is needed: check value,
// tag, stored name, its terminator, the skip to 0x10 and the size field.
constexpr size_t kHeaderWindow = 4 + 4 + kMaxHeaderSkip + 4;

// Index of the first Byte at or after From within Limit bytes, if any.
std::optional<size_t> Find(const std::vector<uint8_t>& b, size_t from, uint8_t byte, size_t limit) {
  const size_t end = std::min(b.size(), from + limit);
  for (size_t i = from; i < end; ++i)
    if (b[i] == byte) return i;
  return std::nullopt;
}

}  // namespace

// One running operation of a ZtFile: the busy flag for its lifetime, the
// progress points and the three operations.
class TFileCompRun {
 public:
  TFileCompRun(ZtFile& Owner, bool ClearStop) : FOwner(Owner) {
    FOwner.FCompBusy = true;
    if (ClearStop) FOwner.FCompStopFlag = false;
    FOwner.FCompLastPercent = 0;
    FOwner.FCompLastPoint = 0;
  }
  ~TFileCompRun() { FOwner.FCompBusy = false; }

  int32_t Compress(const std::string& SourceFileName, int32_t Tag, const std::string& DestFolder);
  int32_t Expand(const std::string& CompressedFileName, const std::string& DestFolder,
                 const std::string& DestFileName, std::string& TempName);
  int32_t GetInfo(const std::string& CompressedFileName, std::string& StoredFileName, int32_t& Tag,
                  int32_t& UncompressedSize);

  // A compression or expansion: busy and stop flags, then 100 % on success
  // once the files are closed and the component is no longer busy.
  template <class TBody>
  static int32_t Run(ZtFile& Owner, TFileCompOperation Op, const TBody& Body) {
    if (Owner.FCompBusy) return errCompressBusy;
    int32_t e;
    {
      TFileCompRun run(Owner, true);
      e = Body(run);
    }
    if (e == 0) Raise(Owner, Op, 100);
    return e;
  }

  static void Raise(ZtFile& Owner, TFileCompOperation Op, uint32_t Percent) {
    if (Owner.OnFileCompProgress && !Owner.ComponentState().Contains(platform::vcl::csDestroying))
      Owner.OnFileCompProgress(&Owner, Op, Percent);
  }

 private:
  std::string Password() const { return FOwner.Compress().Password(); }
  // A progress point: report a new percentage, let the application run,
  // then see whether it asked to stop.
  int32_t Point(TFileCompOperation Op, uint32_t Percent) {
    if (Percent != FOwner.FCompLastPercent && Percent < 100) {
      FOwner.FCompLastPercent = Percent;
      Raise(FOwner, Op, Percent);
    }
    platform::vcl::Application.ProcessMessages();
    return FOwner.FCompStopFlag ? errCompressAborted : 0;
  }
  // Hook for the coder: a point once Step more bytes have been moved.
  TLh5ProgressHook Hook(TFileCompOperation Op, int64_t Step, uint32_t (*Percent)(uint64_t, uint64_t)) {
    FOwner.FCompLastPoint = 0;
    return [this, Op, Step, Percent](uint64_t done, uint64_t total) -> int32_t {
      if (static_cast<int64_t>(done) - FOwner.FCompLastPoint <= Step || total == 0) return 0;
      FOwner.FCompLastPoint = static_cast<int64_t>(done);
      return Point(Op, Percent(done, total));
    };
  }
  // A container opened for reading, with its plain header read (unsealed
  // with a password; Seal is then positioned after the first piece).
  struct TContainer {
    int32_t Error = 0;
    TZtFileStream In;
    std::vector<uint8_t> Header;
    std::optional<TSealReader> Seal;
    explicit TContainer(const std::string& FileName) : In(FileName, kReadShared, Error) {}
  };
  int32_t Open(TContainer& C);
  int32_t ExpandSealed(TZtFileStream& In, TSealReader& Seal, std::vector<uint8_t>& First,
                       const std::string& Folder, const std::string& DestName, std::string& TempName);

  ZtFile& FOwner;
};

// Reads the format tag and the first bytes of the plain container after it.
int32_t TFileCompRun::Open(TContainer& C) {
  if (C.Error) return C.Error;
  TStream& In = C.In;
  std::vector<uint8_t>& Header = C.Header;
  std::optional<TSealReader>& Seal = C.Seal;
  uint8_t tag = 0;
  if (In.Read(&tag, 1) != 1 || tag != kFormatTag) return errCompressFormat;
  if (Password().empty()) {
    Header.resize(kHeaderWindow);
    Header.resize(static_cast<size_t>(ReadFull(In, Header.data(), static_cast<int32_t>(kHeaderWindow))));
    if (Header.size() < 4) return errCompressFormat;
  } else {
    Seal.emplace(In);
    if (int32_t e = Seal->Start(Password())) return e;
    if (int32_t e = Seal->Next(Header)) return e;
    if (Header.size() < 4) return errCompressFormat;
  }
  return ReadLE32(Header.data()) == kCheckValue ? 0 : errCompressPassword;
}

int32_t TFileCompRun::Compress(const std::string& SourceFileName, int32_t Tag, const std::string& DestFolder) {
  int32_t e = 0;
  TZtFileStream source(SourceFileName, kReadShared, e);
  if (e) return e;
  const std::string name = NameOf(SourceFileName);
  // The name is stored up to 0x0E and the header ends at the first 0x10.
  if (name.empty() || name.find_first_of("\x0E\x10") != std::string::npos) return errInvalidArgument;
  const std::string folder = FolderWithSlash(DestFolder.empty() ? FolderOf(SourceFileName) : DestFolder);
  TZtReplaceStream dest(folder + WithoutExtension(name) + FOwner.Compress().FileExt(), e);
  if (e) return e;

  std::vector<uint8_t> header{kFormatTag};
  PutLE32(header, kCheckValue);
  PutLE32(header, static_cast<uint32_t>(Tag));
  header.insert(header.end(), name.begin(), name.end());
  header.push_back(kNameEnd);
  header.push_back(kHeaderEnd);

  const bool sealed = !Password().empty();
  std::optional<TSealWriter> seal;
  TStream* out = &dest;
  if (dest.Write(header.data(), 1) != 1) return common::gfWriteError();
  if (sealed) {
    seal.emplace(dest);
    if ((e = seal->Start(Password(), kCheckValue))) return e;
    out = &*seal;
  }
  const int32_t rest = static_cast<int32_t>(header.size() - 1);
  if (out->Write(header.data() + 1, rest) != rest) return common::gfWriteError();

  Raise(FOwner, coCompressing, 0);
  auto percent = sealed ? +[](uint64_t done, uint64_t total) { return uint32_t((done + 1) * 100 / total * 4 / 5); }
                        : +[](uint64_t done, uint64_t total) { return uint32_t((done + 1) * 100 / total); };
  if ((e = TLh5Coder::Compress(source, *out, Hook(coCompressing, 5120, percent)))) return e;
  if (sealed && (e = seal->Finish())) return e;
  return dest.Commit();
}

int32_t TFileCompRun::Expand(const std::string& CompressedFileName, const std::string& DestFolder,
                             const std::string& DestFileName, std::string& TempName) {
  TContainer c(CompressedFileName);
  if (int32_t e = Open(c)) return e;
  TZtFileStream& in = c.In;
  const std::vector<uint8_t>& header = c.Header;

  const std::string folder = FolderWithSlash(DestFolder.empty() ? FolderOf(CompressedFileName) : DestFolder);
  std::string destName = DestFileName;
  if (destName.empty()) {
    const auto end = Find(header, 8, kNameEnd, kMaxStoredName + 1);
    if (!end) return errCompressFormat;
    destName = platform::vcl::ExtractFileNameAny(std::string(header.begin() + 8, header.begin() + *end));
    // A stored name must not lead out of the destination folder, nor hold
    // a zero byte, which no file name has: the name would end there ("..\0x"
    // is "..").
    if (destName.empty() || destName == "." || destName == ".." || destName.find('\0') != std::string::npos)
      return errCompressFormat;
  }
  if (c.Seal) return ExpandSealed(in, *c.Seal, c.Header, folder, destName, TempName);

  int32_t e = 0;
  TZtReplaceStream dest(folder + destName, e);
  if (e) return e;
  Raise(FOwner, coExpanding, 0);
  const auto end = Find(header, 8, kHeaderEnd, kMaxHeaderSkip);
  if (!end) return errCompressCorrupt;
  in.SetPosition(1 + static_cast<int64_t>(*end) + 1);
  e = TLh5Coder::Expand(in, dest, Hook(coExpanding, 10240, [](uint64_t done, uint64_t total) {
                          return uint32_t((done + 1) * 100 / total);
                        }));
  return e ? e : dest.Commit();
}

// Unseals the container into a temporary file (0-50 %), then decodes that
// into the destination (50-100 %).
int32_t TFileCompRun::ExpandSealed(TZtFileStream& In, TSealReader& Seal, std::vector<uint8_t>& First,
                                   const std::string& Folder, const std::string& DestName, std::string& TempName) {
  Raise(FOwner, coExpanding, 0);
  const std::string stem = Folder + WithoutExtension(DestName) + "TMP";
  core::HANDLE h = core::INVALID_HANDLE_VALUE;
  for (char digit = '0'; digit <= '7' && h == core::INVALID_HANDLE_VALUE; ++digit) {
    h = core::CreateFile(stem + digit, core::GENERIC_READ | core::GENERIC_WRITE, 0, core::CREATE_NEW);
    if (h != core::INVALID_HANDLE_VALUE) {
      TempName = stem + digit;
    } else if (core::GetLastError() != core::ERROR_FILE_EXISTS) {
      // Not a name in use but a name that cannot be (too long, no room,
      // no access): the next digit would fail alike.
      int32_t e = static_cast<int32_t>(core::GetLastError());
      common::gfWindowsErrorTreat(e);
      return e;
    }
  }
  if (h == core::INVALID_HANDLE_VALUE) return errFailed;
  // The name was needed only to find a free one.
  if (core::DeleteFile(TempName)) TempName.clear();
  platform::vcl::THandleStream temp(h);
  struct TCloser {
    core::HANDLE h;
    ~TCloser() { core::CloseHandle(h); }
  } closer{h};

  const int64_t size = std::max<int64_t>(In.Size(), 1);
  std::vector<uint8_t> piece = std::move(First);
  size_t from = 8;  // the temporary file holds the container from offset 9 on
  int32_t e = 0;
  while (true) {
    const int32_t n = static_cast<int32_t>(piece.size() - std::min(from, piece.size()));
    if (n && temp.Write(piece.data() + from, n) != n) return common::gfWriteError();
    from = 0;
    if (Seal.Done()) break;
    if ((e = Point(coExpanding, static_cast<uint32_t>(In.Position() * 50 / size)))) return e;
    if ((e = Seal.Next(piece))) return e;
  }
  sodium_memzero(piece.data(), piece.size());

  TZtReplaceStream dest(Folder + DestName, e);
  if (e) return e;
  temp.SetPosition(0);
  std::vector<uint8_t> head(kMaxHeaderSkip);
  head.resize(static_cast<size_t>(ReadFull(temp, head.data(), static_cast<int32_t>(kMaxHeaderSkip))));
  const auto end = Find(head, 0, kHeaderEnd, kMaxHeaderSkip);
  if (!end) return errCompressFormat;
  temp.SetPosition(static_cast<int64_t>(*end) + 1);
  e = TLh5Coder::Expand(temp, dest, Hook(coExpanding, 10240, [](uint64_t done, uint64_t total) {
                          return uint32_t((done + 1) * 100 / total / 2 + 50);
                        }));
  return e ? e : dest.Commit();
}

int32_t TFileCompRun::GetInfo(const std::string& CompressedFileName, std::string& StoredFileName, int32_t& Tag,
                              int32_t& UncompressedSize) {
  TContainer c(CompressedFileName);
  if (int32_t e = Open(c)) return e;
  const std::vector<uint8_t>& header = c.Header;
  if (header.size() < 8) return errCompressFormat;
  Tag = static_cast<int32_t>(ReadLE32(header.data() + 4));
  StoredFileName.clear();
  const auto nameEnd = Find(header, 8, kNameEnd, kMaxStoredName + 1);
  if (!nameEnd) return errCompressFormat;
  StoredFileName.assign(header.begin() + 8, header.begin() + *nameEnd);
  const auto end = Find(header, *nameEnd + 1, kHeaderEnd, kMaxHeaderSkip);
  if (!end || header.size() < *end + 5) return errCompressFormat;
  UncompressedSize = static_cast<int32_t>(ReadLE32(header.data() + *end + 1));
  return UncompressedSize < 0 ? errCompressPassword : 0;
}

int32_t ZtFile::FileCompCompress(const std::string& SourceFileName, int32_t Tag, const std::string& DestFolder) {
  if (SourceFileName.empty()) return errInvalidArgument;
  return TFileCompRun::Run(*this, coCompressing,
                           [&](TFileCompRun& run) { return run.Compress(SourceFileName, Tag, DestFolder); });
}

int32_t ZtFile::FileCompExpand(const std::string& CompressedFileName, const std::string& DestFolder,
                               const std::string& DestFileName) {
  return TFileCompRun::Run(*this, coExpanding, [&](TFileCompRun& run) {
    // The temporary file goes on every way out, also when a handler raises.
    struct TTemp {
      std::string name;
      ~TTemp() {
        if (!name.empty()) core::DeleteFile(name);
      }
    } temp;
    return run.Expand(CompressedFileName, DestFolder, DestFileName, temp.name);
  });
}

std::string ZtFile::FileCompCompressedName(const std::string& SourceFileName, const std::string& DestFolder) const {
  return FolderWithSlash(DestFolder.empty() ? FolderOf(SourceFileName) : DestFolder) +
         WithoutExtension(NameOf(SourceFileName)) + FCompress->FileExt();
}

int32_t ZtFile::FileCompExpandedName(const std::string& CompressedFileName, const std::string& DestFolder,
                                     const std::string& DestFileName, std::string& Name) {
  std::string stored = DestFileName;
  int32_t tag = 0, size = 0;
  if (stored.empty()) {
    if (int32_t e = FileCompGetInfo(CompressedFileName, stored, tag, size)) return e;
    stored = platform::vcl::ExtractFileNameAny(stored);
  }
  Name = FolderWithSlash(DestFolder.empty() ? FolderOf(CompressedFileName) : DestFolder) + stored;
  return 0;
}

int32_t ZtFile::FileCompGetInfo(const std::string& CompressedFileName, std::string& StoredFileName, int32_t& Tag,
                                int32_t& UncompressedSize) {
  if (FCompBusy) return errCompressBusy;
  TFileCompRun run(*this, false);
  return run.GetInfo(CompressedFileName, StoredFileName, Tag, UncompressedSize);
}

void TFileComp::cfSetExtension(const std::string& Value) {
  if (Value == FFileExt) return;
  const std::string ext = (!Value.empty() && Value[0] != '.') ? "." + Value : Value;
  static constexpr const char* kAllowed = "!#$%&()*+-<=>[]^_|~@";
  bool valid = ext.size() >= 2 && ext.size() <= 4;
  for (size_t i = 1; valid && i < ext.size(); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ext[i])));
    valid = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c && std::strchr(kAllowed, c));
  }
  if (!valid) {
    core::ShowMessage("Invalid file extension name.");
    return;
  }
  FFileExt = ext;
}

void TFileComp::Assign(TPersistent* Source) {
  if (auto* src = dynamic_cast<TFileComp*>(Source)) {
    FFileExt = src->FFileExt;
    FPassword = src->FPassword;
    return;
  }
  TPersistent::Assign(Source);
}

}  // namespace corvane::transfer
