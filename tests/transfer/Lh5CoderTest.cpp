// The -lh5- coder: exact streams for the smallest inputs, round trips,
// decoding by liblhasa, and damaged streams.
#include <corvane/transfer/lh5/Lh5Coder.h>

#include <gtest/gtest.h>
#include <lha_decoder.h>

#include <random>

#include "Lh5Corpus.h"

namespace {

using corvane::platform::vcl::TMemoryStream;
using corvane::transfer::TLh5Coder;

TMemoryStream FromString(const std::string& s) {
  TMemoryStream m;
  if (!s.empty()) m.Write(s.data(), static_cast<int32_t>(s.size()));
  m.SetPosition(0);
  return m;
}

std::string ToString(TMemoryStream& m) {
  return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// Size field and stream, as Compress writes them.
std::string Compress(const std::string& data) {
  TMemoryStream in = FromString(data), out;
  EXPECT_EQ(TLh5Coder::Compress(in, out), 0);
  return ToString(out);
}

int32_t Expand(const std::string& packed, std::string& data) {
  TMemoryStream in = FromString(packed), out;
  const int32_t e = TLh5Coder::Expand(in, out);
  data = ToString(out);
  return e;
}

// liblhasa's own -lh5- decoder over a bare stream.
std::string DecodeWithLhasa(const std::string& stream, size_t size) {
  struct Source {
    const std::string* data;
    size_t pos = 0;
  } src{&stream};
  auto read = [](void* buf, size_t len, void* user) -> size_t {
    auto* s = static_cast<Source*>(user);
    const size_t n = std::min(len, s->data->size() - s->pos);
    memcpy(buf, s->data->data() + s->pos, n);
    s->pos += n;
    return n;
  };
  char name[] = "-lh5-";
  LHADecoder* decoder = lha_decoder_new(lha_decoder_for_name(name), read, &src, size);
  EXPECT_NE(decoder, nullptr);
  std::string out(size, '\0');
  size_t done = 0;
  while (decoder && done < size) {
    const size_t n = lha_decoder_read(decoder, reinterpret_cast<uint8_t*>(out.data()) + done, size - done);
    if (n == 0) break;
    done += n;
  }
  if (decoder) lha_decoder_free(decoder);
  out.resize(done);
  return out;
}

std::string Bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

TEST(TLh5Coder, SmallestInputsGiveTheDefinedStreams) {
  // Empty: size 0, a block of 0 codes with the one-symbol forms of all three
  // alphabets, seven padding bits: 52 + 7 bits, 7 whole bytes.
  EXPECT_EQ(Compress(""), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Two equal bytes: 2 codes, the literal 'A' (0x41) as the only C symbol, no
  // bits for the literals themselves.
  EXPECT_EQ(Compress("AA"), Bytes({2, 0, 0, 0, 0x00, 0x02, 0x00, 0x00, 0x04, 0x10, 0x00}));
}

TEST(TLh5Coder, EqualBytesBecomeOneLiteralAndMatchesAtDistanceOne) {
  const std::string packed = Compress(std::string(10000, 'z'));
  // A literal and 40 matches of at most 256 bytes: a few bytes of codes.
  EXPECT_LT(packed.size(), 40u);
  std::string back;
  ASSERT_EQ(Expand(packed, back), 0);
  EXPECT_EQ(back, std::string(10000, 'z'));
}

TEST(TLh5Coder, CorpusRoundTripsAndLhasaDecodesOurStreams) {
  auto corpus = corvane::test::Lh5Corpus(false);
  corpus.push_back({"twobytes", "qq", true});
  // Zero bytes at the start must not match the empty dictionary before it.
  corpus.push_back({"zeros3", std::string(3, '\0'), false});
  corpus.push_back({"zeros5000", std::string(5000, '\0'), true});
  corpus.push_back({"generated", corvane::test::GeneratedText(3 << 20, 7), true});
  // Long runs of one byte between text: matches of 256 across block ends.
  corpus.push_back({"runs", corvane::test::LicenseText().substr(0, 50000) + std::string(70000, '\0') + "tail", true});
  for (const auto& file : corpus) {
    SCOPED_TRACE(file.name);
    const std::string packed = Compress(file.data);
    ASSERT_GE(packed.size(), 4u);
    std::string back;
    ASSERT_EQ(Expand(packed, back), 0);
    EXPECT_TRUE(back == file.data);
    EXPECT_TRUE(DecodeWithLhasa(packed.substr(4), file.data.size()) == file.data);
    if (file.compressible && file.data.size() > 1000) {
      EXPECT_LT(packed.size(), file.data.size() / 2);
    }
  }
}

// Hand-made streams: 4-byte size, then the bits of one block.
class TBits {
 public:
  TBits& Put(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
    return *this;
  }
  std::string Stream(uint32_t size) const {
    std::string s = Bytes({uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | (i + k < bits_.size() ? bits_[i + k] : 0));
      s += static_cast<char>(b);
    }
    return s;
  }

 private:
  std::vector<int> bits_;
};

TEST(TLh5Coder, DamagedStreamsAreRejected) {
  struct Case {
    const char* what;
    std::string stream;
    int32_t error;
  };
  const Case cases[] = {
      {"size field short", Bytes({1, 0}), 650},
      {"size negative", Bytes({0, 0, 0, 0x80, 0, 0}), 650},
      // count 1, T: only symbol 3 (length 1), C: n = 1, so one code of length 1.
      {"incomplete C lengths", TBits().Put(16, 1).Put(5, 0).Put(5, 3).Put(9, 1).Put(4, 0).Put(4, 0).Stream(1), 651},
      {"T symbol out of range", TBits().Put(16, 1).Put(5, 0).Put(5, 25).Stream(1), 651},
      {"C symbol out of range", TBits().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 511).Stream(1), 651},
      {"too many T lengths", TBits().Put(16, 1).Put(5, 25).Stream(1), 651},
      // T lengths 1,1 for symbols 0 and 1 plus an over-subscribing third.
      {"over-subscribed T lengths", TBits().Put(16, 1).Put(5, 3).Put(3, 1).Put(3, 1).Put(3, 1).Put(2, 0).Stream(1),
       651},
      // The only C symbol is a match of 3 and nothing has been decoded yet.
      {"match before the start",
       TBits().Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 256).Put(4, 0).Put(4, 0).Stream(3), 651},
      // A declared size with no data behind it: blocks of 0 codes forever.
      {"stream runs dry", Bytes({0x10, 0x27, 0, 0}), 651},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(Expand(c.stream, out), c.error);
  }
}

TEST(TLh5Coder, AnyByteStringEndsWithAResult) {
  const std::string good = Compress(corvane::test::LicenseText().substr(0, 40000));
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    if (round % 2) {
      // A valid stream with a few bytes changed or cut short.
      s = good.substr(0, 4 + rng() % (good.size() - 4));
      for (int k = 0; k < 3; ++k) s[4 + rng() % (s.size() - 4)] = static_cast<char>(rng());
    } else {
      s = corvane::test::RandomBytes(rng() % 300, rng());
      if (s.size() >= 4) s[3] = static_cast<char>(s[3] & 0x03);  // at most 64 MiB to decode
    }
    std::string out;
    const int32_t e = Expand(s, out);
    ASSERT_TRUE(e == 0 || e == 650 || e == 651) << e;
    if (e == 0 && s.size() >= 4) {
      const uint32_t size = uint8_t(s[0]) | uint8_t(s[1]) << 8 | uint8_t(s[2]) << 16 | uint32_t(uint8_t(s[3])) << 24;
      EXPECT_EQ(out.size(), size);
    }
  }
}

}  // namespace
