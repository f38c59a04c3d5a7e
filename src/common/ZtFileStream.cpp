// TZtFileStream: opening reports an error number; an empty file can be
// removed on destruction (a received fax that delivered no page).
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
  Error = -1;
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

}  // namespace corvane::common
