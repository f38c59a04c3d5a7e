#include <corvane/platform/tapi/media/MediaEngine.h>
#include <corvane/platform/tapi/media/SoftModem.h>

#include <gtest/gtest.h>

#include "ModemDriver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace corvane::platform::tapi::media;
using corvane::test::ModemDriver;

namespace {

std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}

// Two soft modems and the smallest network that joins them: A dials, B rings
// and answers.
struct ModemPair {
  MediaEngine engine;
  std::shared_ptr<SoftModem> a = std::make_shared<SoftModem>();
  std::shared_ptr<SoftModem> b = std::make_shared<SoftModem>();
  MediaEngine::Id ia = engine.Add(a), ib = engine.Add(b);
  ModemDriver da{a->SlavePath()}, db{b->SlavePath()};

  explicit ModemPair(const Impairment& noiseAtA = {}) {
    a->SetControlHandler([this](const SoftModem::Control& c) {
      if (c.op == SoftModem::opCall) {
        engine.Connect(ia, ib);
        b->CallEvent(SoftModem::ceAlerting);
      }
    });
    b->SetControlHandler([this](const SoftModem::Control& c) {
      if (c.op == SoftModem::opAnswer) {
        b->CallEvent(SoftModem::ceAnswered);
        a->CallEvent(SoftModem::ceConnected);
      }
    });
    engine.SetImpairment(ia, noiseAtA);
    engine.SetImpairment(ib, noiseAtA);
  }
  ~ModemPair() {
    engine.Remove(ia);
    engine.Remove(ib);
    engine.Flush();
  }
};

// One modem on its own, with echo off.
struct LoneModem {
  MediaEngine engine;
  std::shared_ptr<SoftModem> m = std::make_shared<SoftModem>();
  MediaEngine::Id id = engine.Add(m);
  ModemDriver d{m->SlavePath()};
  bool Ready() { return d.Ok() && d.Reply("ATE0\r").find("OK\r\n") != std::string::npos; }
};

}  // namespace

TEST(SoftModem, AnswersAtCommandsLikeAModem) {
  LoneModem lone;
  ASSERT_TRUE(lone.Ready());
  ModemDriver& d = lone.d;
  struct Row {
    const char* command;
    const char* reply;
  } rows[] = {
      {"AT\r", "\r\nOK\r\n"},
      {"ATX3\r", "\r\nOK\r\n"},
      {"AT+FCLASS=1\r", "\r\nOK\r\n"},
      {"AT+FCLASS?\r", "\r\n1\r\n\r\nOK\r\n"},
      {"AT+FTM=?\r", "\r\n24,48,72,73,74,96,97,98,121,122,145,146\r\n\r\nOK\r\n"},
      {"AT+FRH=?\r", "\r\n3\r\n\r\nOK\r\n"},
      {"AT+FTM=13\r", "\r\nERROR\r\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(d.Reply(r.command), r.reply) << r.command;
}

// Command lines that spandsp's AT interpreter cannot take (one hangs the
// media thread, one overflows its stack) are refused with ERROR (the last
// piece of a row; the ones before are answered as usual), and the modem
// answers the next command as before.
TEST(SoftModem, RefusesCommandLinesItsInterpreterCannotTake) {
  const std::string digits(150, '5');
  const std::vector<std::vector<std::string>> rows = {
      {"AT+VAC\r"},
      {"at + v a c=1\r"},
      {"\xC1\xD4+VAC\r"},   // "AT" with the high bit set
      {"AT+VAX\x08" "C\r"},  // a typing mistake mended with a backspace
      {"AT+FCLASS=1\r", "ATD" + digits + "\r"},
      {"AT+FCLASS=1\r", "AT\xE4" + digits + "\r"},  // "\xE4" reads as "d"
      {"AT" + std::string(400, 'X') + "\r"},
  };
  for (const auto& pieces : rows) {
    LoneModem lone;
    ASSERT_TRUE(lone.Ready());
    ModemDriver& d = lone.d;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(d.Reply(pieces[i]), "\r\nOK\r\n") << pieces[i];
    EXPECT_EQ(d.Reply(pieces.back()), "\r\nERROR\r\n") << Hex(pieces.back());
    EXPECT_EQ(d.Reply("AT\r"), "\r\nOK\r\n") << Hex(pieces.back());
  }
}

TEST(SoftModem, CallExchangesAnHdlcFrameAtV21) {
  ModemPair p;
  for (auto* d : {&p.da, &p.db}) {
    ASSERT_NE(d->Command("ATE0\r", "OK\r\n", 2s).find("OK"), std::string::npos);
    ASSERT_EQ(d->Command("AT+FCLASS=1\r", "OK\r\n", 2s), "\r\nOK\r\n");
  }
  p.da.Send("ATD\r");
  ASSERT_NE(p.db.ReadUntil("RING", 3s).find("RING"), std::string::npos);
  std::string b = p.db.Command("ATA\r", "CONNECT\r\n", 10s);
  ASSERT_NE(b.find("CONNECT"), std::string::npos) << b;
  std::string a = p.da.ReadUntil("CONNECT\r\n", 10s);
  ASSERT_NE(a.find("CONNECT"), std::string::npos) << a;
  // A final frame (control 0x13): address, control, FCF and a few bytes, with a
  // DLE that must be doubled on the serial side.
  const std::string frame = std::string("\xFF\x13\x80\x00\x10\x46\x20", 7);
  std::string shielded;
  for (char c : frame) {
    shielded += c;
    if (c == '\x10') shielded += '\x10';
  }
  p.db.Send(shielded + "\x10\x03");
  EXPECT_NE(p.db.ReadUntil("OK\r\n", 10s).find("OK"), std::string::npos);
  std::string got = p.da.ReadUntil("\x10\x03", 10s);
  ASSERT_GE(got.size(), shielded.size() + 2 + 2) << Hex(got);
  EXPECT_EQ(got.substr(0, shielded.size()), shielded) << Hex(got);
  EXPECT_NE(p.da.ReadUntil("OK\r\n", 5s).find("OK"), std::string::npos);
}

namespace {
// Connects the pair as caller A and answerer B, both in Class 1, and lets
// the answerer's first V.21 transmission end, so both are in command state.
void ConnectFax(ModemPair& p) {
  for (auto* d : {&p.da, &p.db}) {
    ASSERT_NE(d->Reply("ATE0\r").find("OK"), std::string::npos);
    ASSERT_EQ(d->Reply("AT+FCLASS=1\r"), "\r\nOK\r\n");
  }
  p.da.Send("ATD\r");
  ASSERT_NE(p.db.ReadUntil("RING", 3s).find("RING"), std::string::npos);
  ASSERT_NE(p.db.Reply("ATA\r", 10s).find("CONNECT"), std::string::npos);
  ASSERT_NE(p.da.ReadUntil("CONNECT\r\n", 10s).find("CONNECT"), std::string::npos);
  p.db.Send(std::string("\xFF\x13\x80\x00\x46\x20", 6) + "\x10\x03");
  ASSERT_NE(p.db.ReadUntil("OK\r\n", 10s).find("OK"), std::string::npos);
  std::string a = p.da.ReadUntil("OK\r\n", 10s);
  ASSERT_NE(a.find("OK"), std::string::npos) << Hex(a);
}

std::string Unshield(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x10' && i + 1 < s.size()) {
      if (s[i + 1] == '\x10') out += '\x10';
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}
}  // namespace

TEST(SoftModem, TrainingCheckPassesAtEveryRate) {
  ModemPair p;
  ConnectFax(p);
  uint32_t seed = 12345;
  for (int rate : {24, 48, 72, 73, 74, 96, 97, 98, 121, 122, 145, 146}) {
    SCOPED_TRACE(rate);
    // 0.3 s of data at the carrier's bit rate.
    const size_t n = static_cast<size_t>(rate) * 100 * 3 / 80;
    std::string data, shielded;
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      char c = static_cast<char>(seed >> 24);
      data += c;
      shielded += c;
      if (c == '\x10') shielded += '\x10';
    }
    p.db.Send("AT+FRM=" + std::to_string(rate) + "\r");
    ASSERT_NE(p.da.Reply("AT+FTM=" + std::to_string(rate) + "\r", 5s).find("CONNECT"), std::string::npos);
    p.da.Send(shielded + "\x10\x03");
    std::string conn = p.db.ReadUntil("CONNECT\r\n", 5s);
    ASSERT_NE(conn.find("CONNECT"), std::string::npos) << Hex(conn) << " A: " << p.da.ReadUntil("OK\r\n", 10s) << " B: " << Hex(p.db.ReadUntil("zzzz", 3s));
    std::string got = p.db.ReadUntil("\x10\x03", 10s);
    EXPECT_NE(p.da.ReadUntil("OK\r\n", 10s).find("OK"), std::string::npos);
    EXPECT_NE(p.db.ReadUntil("NO CARRIER\r\n", 5s).find("NO CARRIER"), std::string::npos);
    std::string received = Unshield(got.substr(0, got.size() - 2));
    EXPECT_NE(received.find(data), std::string::npos)
        << "sent " << data.size() << " bytes, received " << received.size();
    // The receiver answers on V.21 (CFR), as after every training check.
    p.da.Send("AT+FRH=3\r");
    ASSERT_NE(p.db.Reply("AT+FTH=3\r", 5s).find("CONNECT"), std::string::npos);
    p.db.Send(std::string("\xFF\x13\x84", 3) + "\x10\x03");
    EXPECT_NE(p.db.ReadUntil("OK\r\n", 5s).find("OK"), std::string::npos);
    EXPECT_NE(p.da.ReadUntil("OK\r\n", 5s).find("OK"), std::string::npos);
  }
}

TEST(SoftModem, NoiseMakesFastTrainingFailWhileSlowPasses) {
  Impairment noise;
  noise.noise = true;
  // A long, noisy line: the signal arrives 20 dB down over noise that stays
  // under the modems' carrier-detect threshold (about 14 dB signal to noise).
  noise.noiseDbm0 = -48.0f;
  noise.attenuationDb = 20.0f;
  ModemPair p(noise);
  ConnectFax(p);
  auto train = [&](int rate) {
    const std::string zeros(static_cast<size_t>(rate) * 100 * 3 / 80, '\0');
    p.db.Send("AT+FRM=" + std::to_string(rate) + "\r");
    std::string c = p.da.Reply("AT+FTM=" + std::to_string(rate) + "\r", 5s);
    if (c.find("CONNECT") == std::string::npos) return std::string("no CONNECT from the sender");
    p.da.Send(zeros + "\x10\x03");
    p.da.ReadUntil("OK\r\n", 10s);
    std::string r = p.db.ReadUntil("CONNECT\r\n", 4s);
    if (r.find("CONNECT") == std::string::npos) {
      p.db.Send("\x18");  // any character ends the wait for a carrier
      p.db.ReadUntil("OK\r\n", 3s);
      return std::string("no carrier");
    }
    std::string data = p.db.ReadUntil("\x10\x03", 10s);
    p.db.ReadUntil("NO CARRIER\r\n", 5s);
    // A clean check is a run of zeros as long as most of what was sent.
    size_t run = 0, best = 0;
    for (char ch : data) best = std::max(best, run = ch == '\0' ? run + 1 : 0);
    // The answer on V.21 keeps both sides in step for the next round.
    p.da.Send("AT+FRH=3\r");
    p.db.Reply("AT+FTH=3\r", 5s);
    p.db.Send(std::string("\xFF\x13\x84", 3) + "\x10\x03");
    p.db.ReadUntil("OK\r\n", 5s);
    p.da.ReadUntil("OK\r\n", 5s);
    return best * 10 >= zeros.size() * 8 ? std::string("ok") : "damaged: longest run " + std::to_string(best);
  };
  EXPECT_EQ(train(48), "ok");
  EXPECT_NE(train(145), "ok");
}

TEST(SoftModem, OverlongHdlcFrameLeavesBothModemsWorking) {
  ModemPair p;
  ConnectFax(p);
  p.da.Send("AT+FRH=3\r");
  ASSERT_NE(p.db.Reply("AT+FTH=3\r", 5s).find("CONNECT"), std::string::npos);
  // A final frame far longer than any T.30 frame and full of DLE bytes
  // (DLE pairs and DLE SUB), sent without waiting for anything.
  std::string frame("\xFF\x13\x80", 3);
  for (int i = 0; i < 600; ++i) frame += "A\x10\x10\x10\x1A"[i % 5];
  p.db.Send(frame + "\x10\x03");
  // The sender sends what it can take of the frame and goes on as usual;
  // the receiver hands over what fits and calls the frame bad.
  EXPECT_NE(p.db.ReadUntil("OK\r\n", 20s).find("OK"), std::string::npos);
  std::string heard = p.da.ReadUntil("ERROR\r\n", 5s);
  EXPECT_NE(heard.find(std::string("\xFF\x13\x80\x41\x10\x10\x10\x10\x10\x10\x41", 11)), std::string::npos)
      << Hex(heard);
  EXPECT_NE(heard.find("\x10\x03\r\nERROR\r\n"), std::string::npos) << Hex(heard);
  for (auto* d : {&p.da, &p.db}) EXPECT_EQ(d->Reply("AT\r", 2s), "\r\nOK\r\n");
  // A frame of normal length still goes through whole afterwards.
  const std::string normal("\xFF\x13\x84\x10\x10\x42", 6);
  p.da.Send("AT+FRH=3\r");
  ASSERT_NE(p.db.Reply("AT+FTH=3\r", 5s).find("CONNECT"), std::string::npos);
  p.db.Send(normal + "\x10\x03");
  EXPECT_NE(p.db.ReadUntil("OK\r\n", 5s).find("OK"), std::string::npos);
  std::string got = p.da.ReadUntil("OK\r\n", 5s);
  EXPECT_NE(got.find(normal), std::string::npos) << Hex(got);
  EXPECT_EQ(got.find("ERROR"), std::string::npos) << Hex(got);
}

// Random Class 1 commands, frames and data at both modems without waiting
// for replies; run by hand (STRESS_S=seconds) under the sanitizers.
TEST(SoftModem, DISABLED_StressRandomCommands) {
  ModemPair p;
  ConnectFax(p);
  const char* cmds[] = {"AT\r", "AT+FRH=3\r", "AT+FTH=3\r", "AT+FRM=96\r", "AT+FRM=146\r", "AT+FTM=96\r",
                        "AT+FTM=145\r", "AT+FTS=8\r", "ATA\r", "ATD\r", "\r", "ATH\r", "AT+FCLASS=1\r",
                        // the voice and data sides
                        "AT+FCLASS=8\r", "AT+FCLASS=0\r", "AT+VSM=?\r", "AT+VSM=133,8000\r", "AT+VSM=131\r",
                        "AT+VSM=99999999999\r", "AT+VTX\r", "AT+VRX\r", "ATD2;\r", "ATD;\r", "ATD2\r", "ATO\r",
                        "+++", "\x10!", "\x10\x18", "AT+VTS=1,2\r"};
  constexpr int named = int(sizeof cmds / sizeof cmds[0]);
  std::mt19937 rng(std::random_device{}());
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::getenv("STRESS_S") ? atoi(getenv("STRESS_S")) : 60);
  while (std::chrono::steady_clock::now() < end) {
    ModemDriver& d = rng() % 2 ? p.da : p.db;
    const char* side = &d == &p.da ? "A" : "B";
    int k = int(rng() % (named + 3));
    std::string what;
    if (k < named) what = cmds[k];
    else if (k == named) what = std::string("\xFF\x13\x80\x00\x46\x20\x10\x03", 8);
    else if (k == named + 1) what = std::string(rng() % 2000, char(rng()));
    else what = "\x10\x03";
    fprintf(stderr, "%s %s\n", side,
            k < named ? cmds[k] : (k == named ? "<frame>" : k == named + 1 ? "<data>" : "<dle etx>"));
    d.Send(what);
    if (&d == &p.da) d.ReadUntil("\x01\x02never", std::chrono::milliseconds(rng() % 300));
    else std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
  }
}

// A program that writes page data faster than the line carries it and pays
// no heed to flow control (a pseudo-terminal has no CTS line): the modem
// takes no more than its buffer holds and leaves the rest waiting in the
// port, so every byte arrives and the modem goes on working. The data
// comes while the modem still trains and nothing drains its buffer: half
// of the buffer first, then (with the media thread held while it is
// written) more than the rest, so that the modem finds it at once.
TEST(SoftModem, PageDataFasterThanTheLineArrivesWhole) {
  ModemPair p;
  ConnectFax(p);
  // Without DLE bytes every byte sent is a byte in the modem's buffer,
  // so whole reads fill it to the brim, the case it handled worst.
  std::string data;
  uint32_t seed = 777;
  for (size_t i = 0; i < 7000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const char c = static_cast<char>(seed >> 24);
    data += c == '\x10' ? '\x11' : c;
  }
  p.db.Send("AT+FRM=145\r");
  ASSERT_NE(p.da.Reply("AT+FTM=145\r", 5s).find("CONNECT"), std::string::npos);
  p.da.Send(data.substr(0, 2048));
  std::this_thread::sleep_for(200ms);
  std::atomic<bool> held{false}, release{false};
  p.engine.Post([&] {
    held = true;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!release && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  p.da.Send(data.substr(2048) + "\x10\x03");
  release = true;
  ASSERT_NE(p.db.ReadUntil("CONNECT\r\n", 5s).find("CONNECT"), std::string::npos);
  // A plain search would take a shielded DLE followed by a data byte 3
  // for DLE ETX: the reception ends at the last one before NO CARRIER.
  const std::string got = p.db.ReadUntil("NO CARRIER\r\n", 20s);
  EXPECT_NE(p.da.ReadUntil("OK\r\n", 10s).find("OK"), std::string::npos);
  ASSERT_NE(got.rfind("\x10\x03"), std::string::npos);
  const std::string received = Unshield(got.substr(0, got.rfind("\x10\x03")));
  EXPECT_NE(received.find(data), std::string::npos) << "sent " << data.size() << " bytes, received " << received.size();
  for (auto* d : {&p.da, &p.db}) EXPECT_EQ(d->Reply("AT\r", 2s), "\r\nOK\r\n");
}
