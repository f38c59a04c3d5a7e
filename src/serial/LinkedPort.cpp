// ZtSerialPort over a phone call: the port borrows the communications
// handle of the linked phone's connected call, puts the call into
// pass-through mode, and before every I/O checks that the call it opened
// on is still the phone's connected call.
#include "UnitZtSerialPort.h"

#include <corvane/telephony/UnitZtPhone.h>

namespace corvane::serial {

using namespace corvane::platform;

void ZtSerialPort::SetLinkedTo(telephony::ZtPhone* Value) {
  if (Value == FLinkedTo) return;
  if (FLinkedTo) RemoveFreeNotification(FLinkedTo);
  FLinkedTo = Value;
  if (FLinkedTo) FreeNotification(FLinkedTo);
}

void ZtSerialPort::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  common::TComponentVCL::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent && AComponent == FLinkedTo && !cfDestroying()) FLinkedTo = nullptr;
}

int32_t ZtSerialPort::cfOpenLinked() {
  if (!FLinkedTo->IsConnected()) return errCallNotConnected;
  core::HANDLE handle = 0;
  if (int32_t e = FLinkedTo->GetCommHandle(handle)) return e;
  if (int32_t e = FLinkedTo->Passthrough(true)) return e;
  FLinkedCall = FLinkedTo->CallHandle();
  FOpenedOnCall = true;
  // The modem's own line settings, made through the telephony API, stay in
  // force: no comm state is set here.
  return cfCommonSetup(handle, false);
}

// A port opened on a call that has since ended or been replaced closes
// itself; a phone that went away counts as the call's end.
int32_t ZtSerialPort::cfCheckCall() {
  if (FLinkedTo && FLinkedTo->IsConnected() && FLinkedTo->CallHandle() == FLinkedCall) return 0;
  Close();
  return errPortCallClosed;
}

}  // namespace corvane::serial
