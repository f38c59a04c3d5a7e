// The sound of calls: soft modems that talk to each other across a
// connected call, driven through their pseudo-terminals as a fax program
// drives a modem.
#include "TapiFixture.h"
#include "TestSupport.h"

#include <corvane/platform/core/Handles.h>
#include <corvane/platform/tapi/CallAudio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

constexpr char DLE = 0x10, ETX = 0x03;

// The program's end of a line's modem.
class ModemPort {
 public:
  explicit ModemPort(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~ModemPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += size_t(n);
      else Spin(5ms);
    }
  }
  // Reads until `text` has come; everything before it is returned in *before.
  bool Expect(const std::string& text, std::chrono::milliseconds timeout = 10s, std::string* before = nullptr) {
    bool found = WaitUntil(
        [&] {
          char buf[512];
          ssize_t n;
          while ((n = ::read(fd_, buf, sizeof(buf))) > 0) got_.append(buf, size_t(n));
          return got_.find(text) != std::string::npos;
        },
        timeout);
    if (!found) {
      ADD_FAILURE() << "modem never said \"" << text << "\"; it said \"" << got_ << "\"";
      return false;
    }
    size_t at = got_.find(text);
    if (before) *before = got_.substr(0, at);
    got_.erase(0, at + text.size());
    return true;
  }
  // Reads DLE-stuffed data up to the closing DLE ETX; the data unstuffed.
  bool ReadData(std::string& data, std::chrono::milliseconds timeout = 15s) {
    bool done = false;
    bool found = WaitUntil(
        [&] {
          char buf[512];
          ssize_t n;
          while ((n = ::read(fd_, buf, sizeof(buf))) > 0) got_.append(buf, size_t(n));
          data.clear();
          for (size_t i = 0; i + 1 < got_.size(); ++i) {
            if (got_[i] != DLE) {
              data += got_[i];
              continue;
            }
            if (got_[i + 1] == ETX) {
              got_.erase(0, i + 2);
              return done = true;
            }
            data += got_[++i];  // DLE DLE, or DLE and what it shields
          }
          return false;
        },
        timeout);
    if (!found || !done) ADD_FAILURE() << "no DLE ETX after \"" << got_ << "\"";
    return found && done;
  }
  // Like Expect, but not finding the text is an answer, not a failure.
  bool Poll(const std::string& text, std::chrono::milliseconds timeout) {
    bool found = WaitUntil(
        [&] {
          char buf[512];
          ssize_t n;
          while ((n = ::read(fd_, buf, sizeof(buf))) > 0) got_.append(buf, size_t(n));
          return got_.find(text) != std::string::npos;
        },
        timeout);
    if (found) got_.erase(0, got_.find(text) + text.size());
    return found;
  }
  // A command and its final answer.
  bool Command(const std::string& at, const std::string& answer) {
    Send(at + "\r");
    return Expect(answer);
  }

 private:
  int fd_;
  std::string got_;
};

class MediaTest : public TapiTest {
 protected:
  void SetUp() override {
    TapiTest::SetUp();
    a_ = std::make_unique<Party>("100");
    b_ = std::make_unique<Party>("200");
    a_->OpenLine("100");
    b_->OpenLine("200");
    ASSERT_EQ(a_->MakeCall("200"), 0);
    ASSERT_TRUE(b_->WaitFor("RINGING 1"));
    ASSERT_EQ(b_->Answer(), 0);
    ASSERT_TRUE(a_->WaitFor("CALLSTATE CONNECTED"));
  }
  void TearDown() override {
    b_.reset();
    a_.reset();
    TapiTest::TearDown();
  }
  static std::string ModemPath(Party& p) { return ModemPathOf(p); }

 public:
  // The modem path that lineGetID gives for the party's call.
  static std::string ModemPathOf(Party& p) {
    std::vector<BYTE> buf(256);
    auto* v = reinterpret_cast<VARSTRING*>(buf.data());
    v->dwTotalSize = DWORD(buf.size());
    EXPECT_EQ(lineGetID(0, 0, p.call, LINECALLSELECT_CALL, v, "comm/datamodem"), 0);
    EXPECT_GT(v->dwStringSize, 5u);
    DWORD handle;
    std::memcpy(&handle, buf.data() + v->dwStringOffset, 4);
    EXPECT_EQ(platform::core::CloseHandle(platform::core::HANDLE(handle)), platform::core::TRUE);
    return reinterpret_cast<const char*>(buf.data()) + v->dwStringOffset + 4;
  }
  std::unique_ptr<Party> a_, b_;
};

// Frames go to the modem with DLE doubled and DLE ETX at the end.
std::string Stuffed(const std::string& data) {
  std::string out;
  for (char c : data) {
    out += c;
    if (c == DLE) out += DLE;
  }
  return out + DLE + ETX;
}

// Both modems go online as a fax call starts: the answering one sends its
// answer tone and then a final HDLC frame (a DIS) at 300 bit/s, which the
// calling one receives with its two FCS bytes.
void GoOnline(ModemPort& caller, ModemPort& answerer) {
  ASSERT_TRUE(caller.ok() && answerer.ok());
  for (ModemPort* m : {&caller, &answerer}) {
    ASSERT_TRUE(m->Command("ATE0", "OK\r\n"));
    ASSERT_TRUE(m->Command("AT+FCLASS=1", "OK\r\n"));
  }
  answerer.Send("ATA\r");
  caller.Send("ATD\r");
  ASSERT_TRUE(answerer.Expect("CONNECT\r\n"));
  ASSERT_TRUE(caller.Expect("CONNECT\r\n"));
  const std::string dis("\xFF\x13\x80\x00\xCE\xF4\x80\x80\x81\x80\x80\x80\x18", 13);
  answerer.Send(Stuffed(dis));
  std::string frame;
  ASSERT_TRUE(caller.ReadData(frame));
  ASSERT_EQ(frame.size(), dis.size() + 2) << "the frame and its two FCS bytes";
  EXPECT_EQ(frame.substr(0, dis.size()), dis);
  EXPECT_TRUE(caller.Expect("OK\r\n"));
  EXPECT_TRUE(answerer.Expect("OK\r\n"));
}

TEST_F(MediaTest, SoftModemsExchangeHdlcFramesAt300BitPerSecond) {
  ModemPort caller(ModemPath(*a_)), answerer(ModemPath(*b_));
  GoOnline(caller, answerer);
  std::string frame;

  // And the other way, each side commanded as a sender or receiver.
  answerer.Send("AT+FRH=3\r");
  caller.Send("AT+FTH=3\r");
  ASSERT_TRUE(caller.Expect("CONNECT\r\n"));
  const std::string dcs("\xFF\x13\x83\x00\xC6\x80\x80\x80\x80\x01\x10", 11);  // a DLE inside
  caller.Send(Stuffed(dcs));
  ASSERT_TRUE(answerer.Expect("CONNECT\r\n"));
  ASSERT_TRUE(answerer.ReadData(frame));
  ASSERT_EQ(frame.size(), dcs.size() + 2);
  EXPECT_EQ(frame.substr(0, dcs.size()), dcs);
  EXPECT_TRUE(answerer.Expect("OK\r\n"));
  EXPECT_TRUE(caller.Expect("OK\r\n"));
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// A training check at one rate of the modem's table, byte-exact: the
// sender's +FTM data arrives unchanged at the receiver's +FRM. Short
// V.17 trains follow a long one at the same rate, as in a fax call.
struct Training {
  int rate;      // +FTM/+FRM value
  int longFirst;  // the long train that must come before, or 0
  int bitRate;
};

class TrainingTest : public MediaTest, public ::testing::WithParamInterface<Training> {
 protected:
  static void Check(ModemPort& tx, ModemPort& rx, int rate, int bitRate, bool shortTrain) {
    SCOPED_TRACE(rate);
    const std::string data(size_t(bitRate * 3 / 16), '\0');  // 1.5 s of zeros, as T.30 sends it
    rx.Send("AT+FRM=" + std::to_string(rate) + "\r");
    Spin(100ms);
    tx.Send("AT+FTM=" + std::to_string(rate) + "\r");
    ASSERT_TRUE(tx.Expect("CONNECT\r\n"));
    tx.Send(Stuffed(data));
    ASSERT_TRUE(rx.Expect("CONNECT\r\n"));
    std::string got;
    ASSERT_TRUE(rx.ReadData(got));
    EXPECT_TRUE(tx.Expect("OK\r\n"));
    EXPECT_TRUE(rx.Expect("NO CARRIER\r\n"));
    // The check arrives as sent; a modem adds a few bytes of noise as the
    // carrier goes, and after a short train spandsp's V.17 receiver may
    // give one byte of training residue first (a stray one bit).
    size_t lead = shortTrain && !got.empty() && got[0] != '\0' ? 1 : 0;
    size_t zeros = got.find_first_not_of('\0', lead);
    if (zeros == std::string::npos) zeros = got.size();
    EXPECT_GE(zeros - lead, data.size() - lead);
    EXPECT_LE(got.size(), data.size() + bitRate / 8 / 20) << "more than 50 ms of noise after the data";
  }
};

TEST_P(TrainingTest, TrainingCheckArrivesByteExact) {
  ModemPort tx(ModemPath(*a_)), rx(ModemPath(*b_));
  GoOnline(tx, rx);
  ASSERT_TRUE(tx.Command("AT+FTM=?", "24,48,72,73,74,96,97,98,121,122,145,146\r\n\r\nOK\r\n"));
  const Training& t = GetParam();
  if (t.longFirst) Check(tx, rx, t.longFirst, t.bitRate, false);
  Check(tx, rx, t.rate, t.bitRate, t.longFirst != 0);
}

INSTANTIATE_TEST_SUITE_P(EveryRate, TrainingTest,
                         ::testing::Values(Training{24, 0, 2400}, Training{48, 0, 4800}, Training{72, 0, 7200},
                                           Training{73, 0, 7200}, Training{74, 73, 7200}, Training{96, 0, 9600},
                                           Training{97, 0, 9600}, Training{98, 97, 9600}, Training{121, 0, 12000},
                                           Training{122, 121, 12000}, Training{145, 0, 14400},
                                           Training{146, 145, 14400}),
                         [](const auto& info) { return "Rate" + std::to_string(info.param.rate); });

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST_F(MediaTest, AnsweringFaxModemIsReportedAsAFaxToneWhileMonitored) {
  ASSERT_EQ(a_->Call([&] { return lineMonitorMedia(a_->call, LINEMEDIAMODE_G3FAX); }), 0);
  ModemPort fax(ModemPath(*b_));
  ASSERT_TRUE(fax.Command("AT+FCLASS=1", "OK\r\n"));
  fax.Send("ATA\r");
  EXPECT_TRUE(a_->WaitFor("MEDIA 32"));
  EXPECT_EQ(std::count(a_->log.begin(), a_->log.end(), "MEDIA 32"), 1) << "one report per call";
}

// Loss and noise on the receiving line: V.17 at 14400 bit/s cannot train, V.27ter at
// 4800 bit/s still can, so the fallback of a fax call can be provoked.
class NoisyLineTest : public TapiTest {
 protected:
  void TearDown() override {
    ExchangeAudio().SetNoise("200", 0);
    ExchangeAudio().SetAttenuation("200", 0);
    TapiTest::TearDown();
  }
  // The longest run of zeros the receiver got from a 1.5 s check at `rate`.
  static size_t CheckAt(int rate, int bitRate) {
    Party a("100"), b("200");
    a.OpenLine("100");
    b.OpenLine("200");
    EXPECT_EQ(a.MakeCall("200"), 0);
    EXPECT_TRUE(b.WaitFor("RINGING 1"));
    EXPECT_EQ(b.Answer(), 0);
    EXPECT_TRUE(a.WaitFor("CALLSTATE CONNECTED"));
    ModemPort tx(MediaTest::ModemPathOf(a)), rx(MediaTest::ModemPathOf(b));
    GoOnline(tx, rx);
    // 24 dB of loss and noise at -56 dBm0: about 18 dB of signal to noise,
    // with the noise below the level at which the receivers sense a carrier.
    ExchangeAudio().SetAttenuation("200", 24);
    ExchangeAudio().SetNoise("200", -56);
    rx.Send("AT+FRM=" + std::to_string(rate) + "\r");
    Spin(100ms);
    tx.Send("AT+FTM=" + std::to_string(rate) + "\r");
    EXPECT_TRUE(tx.Expect("CONNECT\r\n"));
    tx.Send(Stuffed(std::string(size_t(bitRate * 3 / 16), '\0')));
    EXPECT_TRUE(tx.Expect("OK\r\n"));
    std::string got;
    if (!rx.Poll("CONNECT\r\n", 3s) || !rx.ReadData(got, 5s)) return 0;
    size_t best = 0, run = 0;
    for (char c : got) best = std::max(best, run = c ? 0 : run + 1);
    return best;
  }
};

TEST_F(NoisyLineTest, HighRateFailsToTrainWhereALowOnePasses) {
  EXPECT_GE(CheckAt(48, 4800), size_t(4800 / 8)) << "a second of zeros at 4800 bit/s";
  EXPECT_LT(CheckAt(145, 14400), size_t(14400 / 8)) << "not a second of zeros at 14400 bit/s";
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// A program outside the process on an external modem port (played here by
// the test on the port's path) and a telephony application on line 200.
class PortTest : public TapiTest {
 protected:
  void SetUp() override {
    TapiTest::SetUp();
    ExchangeLineConfig port = Line("100");
    port.port = dir_.File("modem");
    ASSERT_TRUE(Exchange().Configure({port, Line("200")}));
  }
  TempDir dir_;
};

TEST_F(PortTest, ProgramOnAPortDialsAnswersAndHangsUp) {
  Party app("200");
  app.OpenLine("200");
  ModemPort program(dir_.File("modem"));
  ASSERT_TRUE(program.ok()) << "no port at " << dir_.File("modem");
  ASSERT_TRUE(program.Command("AT+FCLASS=1", "OK\r\n"));
  ASSERT_TRUE(program.Command("ATDT999", "NO ANSWER\r\n")) << "an unknown number";

  program.Send("ATDT200\r");
  ASSERT_TRUE(app.WaitFor("CALLSTATE OFFERING owner"));
  LINECALLINFO* info = app.CallInfo();
  EXPECT_STREQ(reinterpret_cast<const char*>(info) + info->dwCallerIDOffset, "100");
  ASSERT_EQ(app.Answer(), 0);
  ModemPort appModem(MediaTest::ModemPathOf(app));
  ASSERT_TRUE(appModem.Command("AT+FCLASS=1", "OK\r\n"));
  appModem.Send("ATA\r");
  EXPECT_TRUE(appModem.Expect("CONNECT\r\n"));
  EXPECT_TRUE(program.Expect("CONNECT\r\n")) << "the calling modem hears the answering one";
  program.Send("\r");  // any character ends the reception
  EXPECT_TRUE(program.Expect("OK\r\n"));
  EXPECT_TRUE(program.Command("ATH", "OK\r\n"));
  EXPECT_TRUE(app.WaitFor("CALLSTATE DISCONNECTED mode 1"));
  ASSERT_EQ(app.Drop(), 0);
  app.Deallocate();

  // And called: RING on the port, ATA answers.
  app.log.clear();
  ASSERT_EQ(app.MakeCall("100"), 0);
  EXPECT_TRUE(program.Expect("RING\r\n"));
  program.Send("ATA\r");
  EXPECT_TRUE(app.WaitFor("CALLSTATE CONNECTED"));
  ASSERT_EQ(app.Drop(), 0);
  EXPECT_TRUE(program.Expect("NO CARRIER\r\n"));
}

TEST(ExchangeTool, RefusesAMalformedLine) {
  std::string out;
  EXPECT_EQ(RunCommand(std::string(CORVANE_BINARY_DIR) + "/tools/corvane/corvane exchange --line 100 2>&1", &out),
            2);
  EXPECT_NE(out.find("NUMBER=PATH"), std::string::npos) << out;
}

}  // namespace
}  // namespace corvane::test
