// libFuzzer target: TAPI device configuration blobs, which come back from
// wherever a host stored them. Byte 0 picks the road:
//   even  the rest is a saved configuration value (line id byte, VARSTRING,
//         modem configuration) in the registry: ZtPhone's LineConfigLoad
//         reads it, hands it to lineSetDevConfig and reopens the line, which
//         reads the configuration back to apply its speaker settings
//   odd   the rest goes to lineSetDevConfig as it is; lineGetDevConfig then
//         reads it back into a VARSTRING of the size the next byte says
// on line 100 of the virtual exchange. With CORVANE_FUZZ_SEEDS=DIR the
// target writes the values that LineConfigDialogSave stores for each
// speaker setting to DIR and exits.
#include <corvane/platform/core/Registry.h>
#include <corvane/platform/tapi/Tapi.h>
#include <corvane/platform/tapi/TapiProvider.h>
#include <corvane/telephony/UnitZtPhone.h>

#include <QGuiApplication>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace corvane::platform::tapi;
namespace core = corvane::platform::core;

namespace {

const std::string kKey = "Software\\Corvane\\Fuzz";
corvane::telephony::ZtPhone* gPhone = nullptr;

void WriteSeeds(const std::string& dir) {
  int n = 0;
  for (DWORD mode : {MDMSPKR_OFF, MDMSPKR_DIAL, MDMSPKR_ON, MDMSPKR_CALLSETUP})
    for (DWORD volume : {MDMVOL_LOW, MDMVOL_HIGH}) {
      SetLineConfigDialogHandler([=](DWORD, core::HWND, const std::string&, ModemSpeakerSettings& s) {
        s.speakerMode = mode;
        s.speakerVolume = volume;
        return true;
      });
      if (gPhone->LineConfigDialogSave(0, core::HKEY_CURRENT_USER, kKey, "Seed") != 0) std::abort();
      const auto saved = core::RegReadBinary(core::HKEY_CURRENT_USER, kKey, "Seed");
      std::ofstream out(dir + "/saved" + std::to_string(n++), std::ios::binary);
      out << '\0';
      out.write(reinterpret_cast<const char*>(saved->data()), std::streamsize(saved->size()));
    }
  // The bare configuration, for the odd road.
  const std::vector<BYTE> config = DefaultModemConfig(115200);
  std::ofstream out(dir + "/config", std::ios::binary);
  out << '\x01' << '\x40';
  out.write(reinterpret_cast<const char*>(config.data()), std::streamsize(config.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static const std::string registry = "/tmp/fuzz_devconfig_" + std::to_string(::getpid()) + ".ini";
  setenv("CORVANE_REGISTRY", registry.c_str(), 1);
  static QGuiApplication app(*argc, *argv);
  gPhone = new corvane::telephony::ZtPhone(nullptr);
  gPhone->BeginLoading();
  gPhone->SetLineID(0);
  gPhone->SetActive(true);
  gPhone->Loaded();
  if (const char* dir = std::getenv("CORVANE_FUZZ_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (!(data[0] & 1)) {
    core::RegWriteBinary(core::HKEY_CURRENT_USER, kKey, "Config", std::vector<BYTE>(data + 1, data + size));
    gPhone->LineConfigLoad(core::HKEY_CURRENT_USER, kKey, "Config");
    return 0;
  }
  if (size < 2) return 0;
  lineSetDevConfig(0, data + 2, DWORD(size - 2), "comm/datamodem");
  std::vector<BYTE> buf(sizeof(VARSTRING) + data[1] * 16);
  auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
  vs->dwTotalSize = DWORD(buf.size());
  if (lineGetDevConfig(0, vs, "comm/datamodem") == 0 &&
      (vs->dwUsedSize > vs->dwTotalSize || uint64_t(vs->dwStringOffset) + vs->dwStringSize > vs->dwUsedSize))
    std::abort();
  return 0;
}
