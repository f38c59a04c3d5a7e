// The communications functions: COM names, and the calls that dispatch to
// the device behind a handle.
#include "CommDevicePrivate.h"

#include <corvane/platform/core/Registry.h>

#include <cctype>
#include <cstdlib>

namespace corvane::platform::comm {

using namespace detail;

namespace {

// The port number of "\\.\COMn" or "COMn" (1-255), or 0.
int ComNumber(const std::string& name) {
  std::string n = name;
  if (n.rfind("\\\\.\\", 0) == 0) n = n.substr(4);
  if (n.size() < 4 || n.size() > 6) return 0;
  for (int i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(n[i])) != "COM"[i]) return 0;
  int value = 0;
  for (size_t i = 3; i < n.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(n[i]))) return 0;
    value = value * 10 + (n[i] - '0');
  }
  if (n[3] == '0' || value < 1 || value > 255) return 0;
  return value;
}

CommDevice* DeviceOf(HANDLE h) {
  auto* d = core::LookupHandleAs<CommDevice>(h);
  if (!d) core::SetLastError(core::ERROR_INVALID_HANDLE);
  return d;
}

}  // namespace

std::string ResolveCommName(const std::string& fileName) {
  const int n = ComNumber(fileName);
  if (n == 0) return "";
  const std::string com = "COM" + std::to_string(n);
  if (const char* env = std::getenv(("CORVANE_" + com).c_str()); env && *env) return env;
  if (auto reg = core::RegReadString(core::HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", com);
      reg && !reg->empty())
    return *reg;
  return "/dev/ttyS" + std::to_string(n - 1);
}

HANDLE OpenCommDevice(const std::string& devicePath) {
  auto dev = CommDevice::Open(devicePath);
  if (!dev) return core::INVALID_HANDLE_VALUE;
  return core::RegisterHandle(std::move(dev));
}

HANDLE DuplicateCommHandle(HANDLE device) {
  CommDevice* d = DeviceOf(device);
  if (!d) return core::INVALID_HANDLE_VALUE;
  auto dup = d->Duplicate();
  if (!dup) return core::INVALID_HANDLE_VALUE;
  return core::RegisterHandle(std::move(dup));
}

HANDLE CreateFile(const std::string& fileName, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  const std::string path = ResolveCommName(fileName);
  if (path.empty()) return core::CreateFile(fileName, access, share, disposition, flags);
  if (share != 0 || disposition != core::OPEN_EXISTING) {
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return core::INVALID_HANDLE_VALUE;
  }
  return OpenCommDevice(path);
}

BOOL GetCommState(HANDLE file, DCB* dcb) {
  CommDevice* d = DeviceOf(file);
  if (!d || !dcb) return core::FALSE;
  return d->GetState(*dcb);
}

BOOL SetCommState(HANDLE file, const DCB* dcb) {
  CommDevice* d = DeviceOf(file);
  if (!d) return core::FALSE;
  if (!dcb || dcb->DCBlength != sizeof(DCB)) {
    core::SetLastError(core::ERROR_INVALID_PARAMETER);
    return core::FALSE;
  }
  return d->SetState(*dcb);
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue) {
  CommDevice* d = DeviceOf(file);
  return d ? d->Setup(inQueue, outQueue) : core::FALSE;
}

BOOL GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) {
  CommDevice* d = DeviceOf(file);
  if (!d || !timeouts) return core::FALSE;
  *timeouts = d->Timeouts();
  return core::TRUE;
}

BOOL SetCommTimeouts(HANDLE file, const COMMTIMEOUTS* timeouts) {
  CommDevice* d = DeviceOf(file);
  if (!d || !timeouts) return core::FALSE;
  d->SetTimeouts(*timeouts);
  return core::TRUE;
}

BOOL SetCommMask(HANDLE file, DWORD mask) {
  CommDevice* d = DeviceOf(file);
  if (!d) return core::FALSE;
  d->SetMask(mask);
  return core::TRUE;
}

BOOL GetCommMask(HANDLE file, DWORD* mask) {
  CommDevice* d = DeviceOf(file);
  if (!d || !mask) return core::FALSE;
  *mask = d->Mask();
  return core::TRUE;
}

BOOL WaitCommEvent(HANDLE file, DWORD* mask, OVERLAPPED* overlapped) {
  CommDevice* d = DeviceOf(file);
  return d ? d->WaitEvent(mask, overlapped) : core::FALSE;
}

BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) {
  CommDevice* d = DeviceOf(file);
  return d ? d->ClearError(errors, stat) : core::FALSE;
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
  CommDevice* d = DeviceOf(file);
  return d ? d->Purge(flags) : core::FALSE;
}

BOOL CancelIo(HANDLE file) {
  if (!core::LookupHandle(file)) return core::FALSE;
  if (CommDevice* d = core::LookupHandleAs<CommDevice>(file)) d->Cancel();
  return core::TRUE;
}

}  // namespace corvane::platform::comm
