// What the fax's source files share beyond the public header: the stage
// table with its names for tracing, the answers the modem gives, and the
// stage time-outs.
#pragma once

#include <corvane/fax/UnitZtFax.h>

#include <QLoggingCategory>

namespace corvane::fax {

Q_DECLARE_LOGGING_CATEGORY(lcFax)

struct TStageInfo {
  TFaxStage Stage;
  const char* Name;
  bool Sending;  // a stage of the transmitter
};

inline constexpr TStageInfo CStages[] = {
    {fst_exec_at_command, "fst_exec_at_command", false},
    {fst100, "fst100", false}, {fst102, "fst102", false}, {fst105, "fst105", false},
    {fst110, "fst110", false}, {fst120, "fst120", false}, {fst130, "fst130", false},
    {fst140, "fst140", false}, {fst150, "fst150", false}, {fst170, "fst170", false},
    {fst180, "fst180", false}, {fst190, "fst190", false}, {fst200, "fst200", false},
    {fstWaitRecFile, "fstWaitRecFile", false}, {fstRecFile, "fstRecFile", false},
    {fstEndModulation, "fstEndModulation", false}, {fst210, "fst210", false},
    {fst220, "fst220", false}, {fst230, "fst230", false}, {fst240, "fst240", false},
    {fst500, "fst500", true}, {fst501, "fst501", true}, {fst502, "fst502", true},
    {fst503, "fst503", true}, {fst505, "fst505", true}, {fst510, "fst510", true},
    {fst530, "fst530", true}, {fst540, "fst540", true}, {fst550, "fst550", true},
    {fst570, "fst570", true}, {fst580, "fst580", true}, {fst590, "fst590", true},
    {fst600, "fst600", true}, {fst605, "fst605", true}, {fstSendPage, "fstSendPage", true},
    {fst610, "fst610", true}, {fst620, "fst620", true}, {fst630, "fst630", true},
    {fst640, "fst640", true}, {fst650, "fst650", true}, {fst660, "fst660", true},
    {fst670, "fst670", true}, {fstIdle, "fstIdle", false},
};
constexpr bool cfStagesInOrder() {
  for (int i = 0; i <= fstIdle; ++i)
    if (CStages[i].Stage != i) return false;
  return sizeof(CStages) / sizeof(CStages[0]) == fstIdle + 1;
}
static_assert(cfStagesInOrder(), "row i of CStages describes TFaxStage i");

// Modem result codes, with the line end that a complete answer carries.
inline constexpr const char* aOK = "OK\r\n";
inline constexpr const char* aERROR = "ERROR\r\n";
inline constexpr const char* aCONNECT = "CONNECT\r\n";
inline constexpr const char* aNO_CARRIER = "NO CARRIER\r\n";
inline constexpr const char* aFCERROR = "+FCERROR\r\n";

// Stage time-outs in ms (standing in for the T.30 timers).
inline constexpr uint32_t tmFrame = 3000, tmAnswer = 12000, tmOriginate = 30000, tmCarrier = 15000,
                          tmPageEnd = 6000, tmRedo = 9000, tmPageStart = 1000;

}  // namespace corvane::fax
