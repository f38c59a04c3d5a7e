#include "LineProvider.h"

#include <vector>

namespace corvane::tool {
namespace tapi = corvane::platform::tapi;
using tapi::BYTE;
using tapi::DWORD;
using tapi::DWORD_PTR;

namespace {
void IgnoreLineMessage(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}
}  // namespace

LineProvider::LineProvider(uint32_t line) {
  DWORD count = 0, version = 0;
  if (tapi::lineInitialize(&app_, 0, IgnoreLineMessage, "corvane", &count) != 0) {
    app_ = 0;
    return;
  }
  std::vector<BYTE> buf(4096);
  auto* caps = reinterpret_cast<tapi::LINEDEVCAPS*>(buf.data());
  caps->dwTotalSize = DWORD(buf.size());
  tapi::LINEEXTENSIONID ext;
  if (line < count && tapi::lineNegotiateAPIVersion(app_, line, tapi::TAPI_VERSION1_4, 0x00020009, &version, &ext) == 0 &&
      tapi::lineGetDevCaps(app_, line, version, 0, caps) == 0 && caps->dwProviderInfoSize &&
      uint64_t(caps->dwProviderInfoOffset) + caps->dwProviderInfoSize <= caps->dwUsedSize) {
    name_.assign(reinterpret_cast<const char*>(buf.data()) + caps->dwProviderInfoOffset, caps->dwProviderInfoSize);
    std::erase(name_, '\0');  // ASCII, or UTF-16 of ASCII text
  }
}

LineProvider::~LineProvider() {
  if (app_) tapi::lineShutdown(app_);
}

}  // namespace corvane::tool
