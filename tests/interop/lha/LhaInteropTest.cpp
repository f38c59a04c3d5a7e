// Our -lh5- streams against the LHA programs: streams we write, put in a
// level-0 archive, extract byte-exact with lhasa; the -lh5- streams of
// archives that jlha makes decode byte-exact with our coder.
#include <corvane/transfer/lh5/Lh5Coder.h>

#include <gtest/gtest.h>

#include "Lh5Corpus.h"
#include "TestSupport.h"

namespace {

using corvane::platform::vcl::TMemoryStream;
using corvane::test::HaveProgram;
using corvane::test::ReadFileBytes;
using corvane::test::RunCommand;
using corvane::test::TempDir;
using corvane::test::WriteFileBytes;
using corvane::transfer::TLh5Coder;

std::string LE(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}
uint32_t ReadLE(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// CRC-16 of LHA headers (polynomial 0x8005, bit-reversed, initial 0).
uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

std::string Encode(const std::string& data) {
  TMemoryStream in, out;
  if (!data.empty()) in.Write(data.data(), static_cast<int32_t>(data.size()));
  in.SetPosition(0);
  EXPECT_EQ(TLh5Coder::Encode(in, static_cast<uint32_t>(data.size()), out), 0);
  return std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// A level-0 archive of one member: header, stream, end mark.
std::string LevelZeroArchive(const std::string& name, const std::string& data, const std::string& stream) {
  std::string h = "-lh5-" + LE(static_cast<uint32_t>(stream.size()), 4) + LE(static_cast<uint32_t>(data.size()), 4) +
                  LE(0x50210000, 4) /* 2020-01-01 00:00 */ + std::string("\x20\x00", 2) +
                  static_cast<char>(name.size()) + name + LE(Crc16(data), 2);
  uint8_t sum = 0;
  for (unsigned char c : h) sum = static_cast<uint8_t>(sum + c);
  return static_cast<char>(h.size()) + std::string(1, static_cast<char>(sum)) + h + stream + std::string(1, '\0');
}

TEST(LhaInterop, LhasaExtractsOurStreams) {
  ASSERT_TRUE(HaveProgram("lhasa")) << "lhasa is not installed (package lhasa)";
  TempDir dir;
  for (const auto& f : corvane::test::Lh5Corpus(true)) {
    SCOPED_TRACE(f.name);
    const std::string archive = dir.File(f.name + ".lzh");
    WriteFileBytes(archive, LevelZeroArchive(f.name, f.data, Encode(f.data)));
    std::string out;
    ASSERT_EQ(RunCommand("cd " + dir.Path() + " && lhasa xfq " + archive + " 2>&1", &out), 0) << out;
    EXPECT_TRUE(ReadFileBytes(dir.File(f.name)) == f.data);
    ASSERT_EQ(RunCommand("lhasa tq " + archive + " 2>&1", &out), 0) << out;
  }
}

TEST(LhaInterop, OurCoderDecodesJlhaStreams) {
  ASSERT_TRUE(HaveProgram("jlha")) << "jlha is not installed (package jlha-utils)";
  TempDir dir;
  int decoded = 0;
  for (const auto& f : corvane::test::Lh5Corpus(true)) {
    SCOPED_TRACE(f.name);
    WriteFileBytes(dir.File(f.name), f.data);
    std::string out;
    ASSERT_EQ(RunCommand("cd " + dir.Path() + " && jlha c0o5q " + f.name + ".lzh " + f.name + " 2>&1", &out), 0) << out;
    const std::string a = ReadFileBytes(dir.File(f.name + ".lzh"));
    ASSERT_GT(a.size(), 24u);
    const size_t headerEnd = 2 + static_cast<uint8_t>(a[0]);
    const std::string method = a.substr(2, 5);
    const uint32_t packed = ReadLE(a, 7, 4), size = ReadLE(a, 11, 4);
    ASSERT_EQ(size, f.data.size());
    ASSERT_LE(headerEnd + packed, a.size());
    // jlha stores what does not compress.
    if (!f.compressible) {
      EXPECT_TRUE(method == "-lh0-" || method == "-lh5-") << method;
      if (method == "-lh0-") continue;
    }
    ASSERT_EQ(method, "-lh5-");
    TMemoryStream in, back;
    in.Write(a.data() + headerEnd, static_cast<int32_t>(packed));
    in.SetPosition(0);
    ASSERT_EQ(TLh5Coder::Decode(in, packed, size, back), 0);
    EXPECT_TRUE(std::string(static_cast<const char*>(back.Memory()), static_cast<size_t>(back.Size())) == f.data);
    ++decoded;
  }
  EXPECT_GE(decoded, 4);
}

}  // namespace
