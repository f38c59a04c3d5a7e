// Password protection of compressed containers.
//
// A protected container keeps its first byte (the format tag) in the clear;
// every byte after it is encrypted and authenticated:
//
//   offset 1    16 bytes   Argon2id salt (random; its first four bytes never
//                          equal the check value of a plain container)
//   offset 17   24 bytes   header of an XChaCha20-Poly1305 secret stream
//   offset 41   pieces     each piece is 61440 bytes of the plain container
//                          (from its offset 1 on) followed by 17 bytes of
//                          tag and MAC; the last piece is shorter or empty
//                          and carries the final tag
//
// The key comes from the password and the salt with libsodium's
// crypto_pwhash (Argon2id 1.3, interactive limits). A wrong password, a
// missing final piece, bytes behind it or any altered byte fail the
// authentication of some piece.
#pragma once

#include <corvane/platform/vcl/Streams.h>

#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::transfer {

inline constexpr int32_t kSealPiece = 61440;

// Encrypts what is written to it into Dest, one piece at a time.
class TSealWriter : public platform::vcl::TStream {
 public:
  explicit TSealWriter(platform::vcl::TStream& Dest) : FDest(Dest) {}
  ~TSealWriter() override;
  // Writes salt and stream header: 0, -50 (no memory for the key), -51 (full disk) or -92.
  // AvoidPrefix is the value the salt must not begin with.
  int32_t Start(const std::string& Password, uint32_t AvoidPrefix);
  // Seals what is buffered as the final piece: 0, -51 or -92.
  int32_t Finish();

  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, platform::vcl::TSeekOrigin Origin) override;

 private:
  bool PushPiece(unsigned char tag);

  platform::vcl::TStream& FDest;
  crypto_secretstream_xchacha20poly1305_state FState{};
  std::vector<uint8_t> FPiece;
  int64_t FWritten = 0;
  bool FFailed = false;
};

// Reads the pieces of a protected container, from its offset 1 on.
class TSealReader {
 public:
  explicit TSealReader(platform::vcl::TStream& Source) : FSource(Source) {}
  ~TSealReader();
  // Reads salt and header and derives the key: 0, 650 when the file ends
  // before 4 bytes, 652 when it is too short to be protected, -50 when the
  // key cannot be derived for lack of memory.
  int32_t Start(const std::string& Password);
  // The next piece's plain bytes: 0, or 652 when it fails to authenticate,
  // the container is cut short or has bytes after its final piece.
  int32_t Next(std::vector<uint8_t>& Plain);
  bool Done() const { return FDone; }

 private:
  platform::vcl::TStream& FSource;
  crypto_secretstream_xchacha20poly1305_state FState{};
  std::vector<uint8_t> FCipher;
  bool FDone = false;
};

}  // namespace corvane::transfer
