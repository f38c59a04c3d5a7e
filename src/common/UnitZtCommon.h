// Component foundation: error numbers and their texts, the base classes of
// every component (each instance owns a hidden notification window whose
// procedure is the virtual cfWndProc), and TZtFileStream, a file stream
// that reports failure through an error number instead of raising.
//
// Error numbers: 0 is success; negative numbers are general and file
// failures; positive ones are grouped by component (8-50 sound, 99-163
// telephony, 301-314 fax, 400-440 images and editor, 500-511 serial port,
// 600-607 file transfer, 650-654 file compression). ErrorNumbers.h names
// them.
#pragma once

#include <corvane/common/ErrorNumbers.h>
#include <corvane/platform/core/FileReplacement.h>
#include <corvane/platform/core/Messages.h>
#include <corvane/platform/vcl/Classes.h>
#include <corvane/platform/vcl/Forms.h>
#include <corvane/platform/vcl/ScrollingWinControl.h>
#include <corvane/platform/vcl/Streams.h>

#include <cstdint>
#include <string>

namespace corvane::common {

using corvane::platform::core::HWND;
using corvane::platform::core::TMessage;

// The version every component reports.
inline constexpr const char* CVersion = "2.0 (Build 31)";

// Private messages of the components' hidden windows.
inline constexpr platform::core::UINT WM_ZT_CALLBACK = platform::core::WM_USER + 0x190;        // 0x590
inline constexpr platform::core::UINT WM_ZT_PHONE_CALLBACK = platform::core::WM_USER + 0x191;  // 0x591

// The fixed text of an error number, or "" for a number not in the table.
std::string gfGetErrorMsg(int32_t ErrorNumber);
// On entry a Windows error code, on return the library's error number.
void gfWindowsErrorTreat(int32_t& Error);
// The number for a write that stored fewer bytes than asked, taken from the
// last error: -51 when the disk is full, else -92.
int32_t gfWriteError();

// What both base classes add to their framework base: the hidden window for
// the instance's whole life, Version and GetErrorMsg.
template <class Base>
class TAncestorOf : public Base {
 public:
  explicit TAncestorOf(platform::vcl::TComponent* AOwner) : Base(AOwner) {
    FWindowHandle = platform::core::AllocateHWnd([this](TMessage& m) { cfDispatch(m); });
  }
  ~TAncestorOf() override { platform::core::DeallocateHWnd(FWindowHandle); }

  HWND WindowHandle() const { return FWindowHandle; }
  std::string Version() const { return CVersion; }
  // The value is kept aside and never read back.
  void SetVersion(const std::string& Value) { FVersionStored = Value; }
  std::string GetErrorMsg(int32_t ErrorNumber) const { return gfGetErrorMsg(ErrorNumber); }

 protected:
  // The hidden window's procedure. Components handle their own messages and
  // pass every other one to cfDefaultHandler.
  virtual void cfWndProc(TMessage& Message) { cfDefaultHandler(Message); }
  // Called when cfWndProc lets an exception escape, before the application's
  // handler sees it: a component puts its state right here.
  virtual void cfWndProcFailed() {}
  // Answers a message with the default window procedure.
  void cfDefaultHandler(TMessage& Message) const {
    Message.Result = platform::core::DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
  }
  // True while the component is in design mode.
  bool cfGetDM() const { return this->ComponentState().Contains(platform::vcl::csDesigning); }

 private:
  // A host handler's exception must not unwind through the event loop: it
  // goes to the application's handler and the component carries on.
  void cfDispatch(TMessage& Message) {
    try {
      cfWndProc(Message);
    } catch (...) {
      cfWndProcFailed();
      platform::vcl::Application.HandleException(this);
    }
  }

  HWND FWindowHandle = 0;
  std::string FVersionStored;
};

// Base of the non-visual components.
class TAncestor : public TAncestorOf<platform::vcl::TComponent> {
 public:
  using TAncestorOf::TAncestorOf;
};

class TComponentVCL : public TAncestor {
 public:
  using TAncestor::TAncestor;
  void Loaded() override { TAncestor::Loaded(); }
};

// Base of the visual control; its hidden window is separate from the
// control's own visible window.
class TAncestor2 : public TAncestorOf<platform::vcl::TScrollingWinControl> {
 public:
  using TAncestorOf::TAncestorOf;
};

class TComponentVCL2 : public TAncestor2 {
 public:
  using TAncestor2::TAncestor2;
  void Loaded() override { TAncestor2::Loaded(); }
};

// A file stream over a kernel handle that never raises on opening.
// Mode: 0 read, 1 write, 2 read-write in the low bits; sharing in bits 4-6
// (0x00 compatibility, 0x10 exclusive, 0x20 deny write, 0x30 deny read,
// 0x40 deny none); 0xFFFF creates (or truncates) for read and write, not shared.
class TZtFileStream : public platform::vcl::THandleStream {
 public:
  // Error is 0 on success, else a library number; on failure Handle() is
  // negative and the stream must not be used, only freed.
  TZtFileStream(const std::string& FileName, uint16_t Mode, int32_t& Error);
  ~TZtFileStream() override;

  const std::string& FileName() const { return FFileName; }
  // When true, the file is deleted on destruction if it is empty.
  bool DeleteIfEmpty = false;

 private:
  std::string FFileName;
};

// A file's new content, for every writer of a user's file: written beside
// the file and put in its place whole by Commit (platform/core's
// FileReplacement: synced, mode and owner kept, hard links kept). Destroyed
// or discarded without Commit, it leaves the old file as it was and no
// temporary file.
class TZtReplaceStream : public platform::vcl::THandleStream {
 public:
  // Error is 0, or the number that creating the file would give (-100 for a
  // read-only file, -96 for one held by another process ...); on failure
  // the stream must not be used, only freed.
  TZtReplaceStream(const std::string& FileName, int32_t& Error);
  ~TZtReplaceStream() override;

  const std::string& FileName() const { return FReplacement.FileName(); }
  // Puts the content in place: 0, -51 when the disk is full, else the
  // file error. The stream is closed afterwards either way.
  int32_t Commit();
  void Discard();

 private:
  platform::core::FileReplacement FReplacement;
};

}  // namespace corvane::common
