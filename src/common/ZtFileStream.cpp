// TZtFileStream: opening reports an error number; an empty file can be
// removed on destruction (a received fax that delivered no page).
// TZtReplaceStream: a file's new content, put in its place whole.
#include "UnitZtCommon.h"

namespace corvane::common {

using namespace corvane::platform;

namespace {
core::HANDLE OpenForStream(const std::string& FileName, uint16_t Mode) {
  return Mode == core::fmCreate ? core::FileCreate(FileName) : core::FileOpen(FileName, Mode);
}
}  // namespace

TZtFileStream::TZtFileStream(const std::string& FileName, uint16_t Mode, int32_t& Error)
    : vcl::THandleStream(OpenForStream(FileName, Mode)) {
  Error = errFailed;
  DeleteIfEmpty = false;
  if (FHandle == core::INVALID_HANDLE_VALUE) {
    Error = static_cast<int32_t>(core::GetLastError());
    gfWindowsErrorTreat(Error);
    return;
  }
  FFileName = FileName;
  Error = 0;
}

TZtFileStream::~TZtFileStream() {
  if (FHandle < 0) return;
  const bool remove = DeleteIfEmpty && !FFileName.empty() && Size() <= 0;
  core::CloseHandle(FHandle);
  FHandle = core::INVALID_HANDLE_VALUE;
  if (remove) core::DeleteFile(FFileName);
}

namespace {
int32_t LastErrorNumber() {
  int32_t error = static_cast<int32_t>(core::GetLastError());
  gfWindowsErrorTreat(error);
  return error;
}
}  // namespace

int32_t gfWriteError() {
  const core::DWORD e = core::GetLastError();
  return e == core::ERROR_DISK_FULL || e == core::ERROR_HANDLE_DISK_FULL ? errDiskFull : errFileCannotWrite;
}

TZtReplaceStream::TZtReplaceStream(const std::string& FileName, int32_t& Error)
    : vcl::THandleStream(core::INVALID_HANDLE_VALUE), FReplacement(FileName) {
  FHandle = FReplacement.Open();
  Error = FHandle == core::INVALID_HANDLE_VALUE ? LastErrorNumber() : 0;
}

TZtReplaceStream::~TZtReplaceStream() { Discard(); }

int32_t TZtReplaceStream::Commit() {
  FHandle = core::INVALID_HANDLE_VALUE;
  return FReplacement.Commit() ? 0 : LastErrorNumber();
}

void TZtReplaceStream::Discard() {
  FHandle = core::INVALID_HANDLE_VALUE;
  FReplacement.Abandon();
}

}  // namespace corvane::common
