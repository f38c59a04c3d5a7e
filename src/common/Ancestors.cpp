// The component base classes and their hidden windows.
#include "UnitZtCommon.h"

namespace corvane::common {

using namespace corvane::platform;

// The window's messages reach cfWndProc through a lambda holding this object's address, and go on
// to cfDefaultHandler, which stores DefWindowProc's result in the message. TAncestor2 repeats this
// on a scrolling control.
TAncestor::TAncestor(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FWindowHandle = core::AllocateHWnd([this](TMessage& m) { cfWndProc(m); });
}

// The window must go with the object, since its lambda would otherwise call into a destroyed one.
TAncestor::~TAncestor() { core::DeallocateHWnd(FWindowHandle); }

void TAncestor::cfWndProc(TMessage& Message) { cfDefaultHandler(Message); }

void TAncestor::cfDefaultHandler(TMessage& Message) const {
  Message.Result = core::DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
}

TAncestor2::TAncestor2(vcl::TComponent* AOwner) : vcl::TScrollingWinControl(AOwner) {
  FWindowHandle = core::AllocateHWnd([this](TMessage& m) { cfWndProc(m); });
}

TAncestor2::~TAncestor2() { core::DeallocateHWnd(FWindowHandle); }

void TAncestor2::cfWndProc(TMessage& Message) { cfDefaultHandler(Message); }

void TAncestor2::cfDefaultHandler(TMessage& Message) const {
  Message.Result = core::DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
}

}  // namespace corvane::common
