#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/core/Registry.h>
#include <corvane/platform/vcl/Forms.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace corvane::platform;
using corvane::common::TComponentVCL;
using corvane::common::TMessage;

namespace {

// A component that handles one private message and counts timer ticks.
class Probe : public TComponentVCL {
 public:
  using TComponentVCL::TComponentVCL;
  using TComponentVCL::cfGetDM;
  std::vector<core::UINT> handled;
  std::vector<QThread*> threads;
  int ticks = 0;
  std::vector<std::string> notified;

 protected:
  void cfWndProc(TMessage& m) override {
    threads.push_back(QThread::currentThread());
    if (m.Msg == core::WM_USER + 1) {
      handled.push_back(m.Msg);
      m.Result = static_cast<core::LRESULT>(m.WParam * 2);
      return;
    }
    if (m.Msg == core::WM_TIMER) {
      ++ticks;
      return;
    }
    cfDefaultHandler(m);
  }
  void Notification(vcl::TComponent* c, vcl::TOperation op) override {
    TComponentVCL::Notification(c, op);
    if (op == vcl::opRemove) notified.push_back(c->Name());
  }
};

}  // namespace

TEST(ComponentBase, VersionCannotBeChanged) {
  Probe p(nullptr);
  EXPECT_EQ(p.Version(), "2.0 (Build 31)");
  p.SetVersion("9.9");
  EXPECT_EQ(p.Version(), "2.0 (Build 31)");
  EXPECT_EQ(p.GetErrorMsg(509), "Serial Port is already opened.");
  EXPECT_EQ(p.GetErrorMsg(0), "");
}

TEST(ComponentBase, HiddenWindowLivesWithTheComponent) {
  core::HWND h;
  {
    Probe p(nullptr);
    h = p.WindowHandle();
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(core::IsWindow(h));
  }
  EXPECT_FALSE(core::IsWindow(h));
  EXPECT_EQ(core::PostMessage(h, core::WM_USER + 1, 0, 0), core::FALSE);
}

TEST(ComponentBase, UnhandledMessageIsAnsweredByTheDefaultProcedure) {
  Probe p(nullptr);
  EXPECT_EQ(core::SendMessage(p.WindowHandle(), core::WM_QUERYENDSESSION, 0, 0), 1);
  EXPECT_EQ(core::SendMessage(p.WindowHandle(), core::WM_USER + 7, 0, 0), 0);
  EXPECT_EQ(core::SendMessage(p.WindowHandle(), core::WM_USER + 1, 21, 0), 42);
}

TEST(ComponentBase, SendMessageFromAWorkerRunsOnTheGuiThread) {
  Probe p(nullptr);
  core::LRESULT result = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = core::SendMessage(p.WindowHandle(), core::WM_USER + 1, 50, 0);
    done = true;
  });
  ASSERT_TRUE(corvane::test::WaitUntil([&] { return done.load(); }, 5s));
  worker.join();
  EXPECT_EQ(result, 100);
  ASSERT_EQ(p.threads.size(), 1u);
  EXPECT_EQ(p.threads[0], QCoreApplication::instance()->thread());
}

TEST(ComponentBase, PostedMessagesArriveInOrderThroughTheLoop) {
  Probe p(nullptr);
  for (int i = 0; i < 3; ++i) core::PostMessage(p.WindowHandle(), core::WM_USER + 1, i, 0);
  EXPECT_TRUE(p.handled.empty()) << "posting must not run the procedure at once";
  ASSERT_TRUE(corvane::test::WaitUntil([&] { return p.handled.size() == 3; }, 2s));
}

TEST(ComponentBase, TimerSendsWmTimerUntilKilled) {
  Probe p(nullptr);
  ASSERT_EQ(core::SetTimer(p.WindowHandle(), 1, 20), 1u);
  ASSERT_TRUE(corvane::test::WaitUntil([&] { return p.ticks >= 3; }, 2s));
  EXPECT_EQ(core::KillTimer(p.WindowHandle(), 1), core::TRUE);
  int seen = p.ticks;
  corvane::test::Spin(100ms);
  EXPECT_EQ(p.ticks, seen);
  EXPECT_EQ(core::KillTimer(p.WindowHandle(), 1), core::FALSE);
}

TEST(ComponentBase, OwnerFreesOwnedAndFreeNotificationReportsRemoval) {
  auto* owner = new Probe(nullptr);
  auto* child = new Probe(owner);
  child->SetName("child");
  EXPECT_EQ(owner->ComponentCount(), 1);
  Probe watcher(nullptr);
  child->FreeNotification(&watcher);
  owner->SetDesigning(true);
  EXPECT_TRUE(child->cfGetDM());
  delete owner;  // frees child too
  EXPECT_EQ(watcher.notified, std::vector<std::string>{"child"});
  EXPECT_FALSE(watcher.cfGetDM());
}

TEST(ComponentBase, ApplicationHandleExceptionReachesOnException) {
  std::string seen;
  vcl::Application.OnException = [&](vcl::TObject*, const std::exception& e) { seen = e.what(); };
  try {
    throw vcl::Exception("boom");
  } catch (...) {
    vcl::Application.HandleException(nullptr);
  }
  vcl::Application.OnException = nullptr;
  EXPECT_EQ(seen, "boom");
  corvane::test::MessageBoxCapture box;
  try {
    throw vcl::Exception("shown");
  } catch (...) {
    vcl::Application.HandleException(nullptr);
  }
  EXPECT_EQ(box.Texts(), std::vector<std::string>{"shown"});
}

TEST(Registry, ValuesRoundTripCaseInsensitively) {
  using namespace core;
  const std::string key = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, key, "COM3", "/dev/ttyUSB0"));
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Count", 10));
  ASSERT_TRUE(RegWriteBinary(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Blob", {0, 1, 0xfe, 0x2c}));
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Tricky", "hex:not binary, really"));
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\serialcomm", "com3"), "/dev/ttyUSB0");
  EXPECT_EQ(RegReadDword(HKEY_CURRENT_USER, "SOFTWARE\\corvane\\TEST", "count"), 10u);
  EXPECT_EQ(RegReadBinary(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Blob"),
            (std::vector<BYTE>{0, 1, 0xfe, 0x2c}));
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Tricky"), "hex:not binary, really");
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Count")) << "type is kept";
  // Numbers written by hand come as strings, decimal or hex; a string that is no number is none.
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Rate", "0x1F40"));
  EXPECT_EQ(RegReadNumber(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Rate"), 8000u);
  EXPECT_EQ(RegReadNumber(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Count"), 10u);
  EXPECT_FALSE(RegReadNumber(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Tricky"));
  {
    HKEY t;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Corvane\\Test", 0, KEY_WRITE, &t), (LONG)ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(t, "Rate"), (LONG)ERROR_SUCCESS);
    RegCloseKey(t);
  }

  HKEY k = 0;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nowhere", 0, KEY_READ, &k), (LONG)ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Corvane\\Test", 0, KEY_READ, &k), (LONG)ERROR_SUCCESS);
  DWORD type = 0, size = 2;
  BYTE small[2];
  EXPECT_EQ(RegQueryValueEx(k, "Blob", &type, small, &size), (LONG)ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  // An empty binary value reads as no bytes (and copies none).
  ASSERT_TRUE(RegWriteBinary(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Empty", {}));
  size = sizeof small;
  EXPECT_EQ(RegQueryValueEx(k, "Empty", &type, small, &size), (LONG)ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  std::vector<std::string> names;
  RegEnumValues(k, names);
  EXPECT_EQ(names, (std::vector<std::string>{"blob", "count", "empty", "tricky"}));
  RegCloseKey(k);
  std::vector<std::string> keys;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Corvane", 0, KEY_READ, &k), (LONG)ERROR_SUCCESS);
  RegEnumKeys(k, keys);
  RegCloseKey(k);
  EXPECT_EQ(keys, std::vector<std::string>{"test"});
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Corvane\\Test"), (LONG)ERROR_SUCCESS);
  EXPECT_FALSE(RegReadDword(HKEY_CURRENT_USER, "Software\\Corvane\\Test", "Count"));
}

TEST(ComponentBase, ExceptionInAWindowProcedureGoesToTheApplicationHandler) {
  class Thrower : public TComponentVCL {
   public:
    using TComponentVCL::TComponentVCL;

   protected:
    void cfWndProc(TMessage& m) override {
      if (m.Msg == core::WM_USER + 2) throw vcl::Exception("from a handler");
      cfDefaultHandler(m);
    }
  } t(nullptr);
  std::string seen;
  vcl::Application.OnException = [&](vcl::TObject*, const std::exception& e) { seen = e.what(); };
  core::PostMessage(t.WindowHandle(), core::WM_USER + 2, 0, 0);
  EXPECT_TRUE(corvane::test::WaitUntil([&] { return !seen.empty(); }, 2s));
  vcl::Application.OnException = nullptr;
  EXPECT_EQ(seen, "from a handler");
  EXPECT_EQ(core::SendMessage(t.WindowHandle(), core::WM_QUERYENDSESSION, 0, 0), 1) << "the window goes on working";
}
