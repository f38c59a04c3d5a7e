// Password protection of containers: Argon2id key, XChaCha20-Poly1305 pieces.
#include "ZtFileSeal.h"

#include <corvane/common/UnitZtCommon.h>

#include <cstring>

#include "StreamRead.h"

namespace corvane::transfer {

namespace {

constexpr int32_t kAbytes = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr int32_t kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr int32_t kSaltBytes = crypto_pwhash_SALTBYTES;

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// The fuzz build (and only it) derives keys with libsodium's smallest
// limits: an input then costs microseconds instead of a tenth of a second,
// and its containers are of no use anywhere else.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_MIN;
#else
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
#endif

// The key for a password and salt, or false when memory runs short.
bool DeriveKey(const std::string& password, const uint8_t* salt,
               uint8_t (&key)[crypto_secretstream_xchacha20poly1305_KEYBYTES]) {
  return crypto_pwhash(key, sizeof key, password.data(), password.size(), salt, kOpsLimit, kMemLimit,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

}  // namespace

TSealWriter::~TSealWriter() { sodium_memzero(&FState, sizeof FState); }

int32_t TSealWriter::Start(const std::string& Password, uint32_t AvoidPrefix) {
  if (sodium_init() < 0) return errFailed;
  uint8_t salt[kSaltBytes];
  uint32_t prefix;
  do {
    randombytes_buf(salt, sizeof salt);
    prefix = salt[0] | salt[1] << 8 | salt[2] << 16 | static_cast<uint32_t>(salt[3]) << 24;
  } while (prefix == AvoidPrefix);
  uint8_t key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  if (!DeriveKey(Password, salt, key)) return errNoMemory;
  uint8_t header[kHeaderBytes];
  crypto_secretstream_xchacha20poly1305_init_push(&FState, header, key);
  sodium_memzero(key, sizeof key);
  if (FDest.Write(salt, kSaltBytes) != kSaltBytes || FDest.Write(header, kHeaderBytes) != kHeaderBytes)
    return common::gfWriteError();
  FPiece.reserve(kSealPiece);
  return 0;
}

bool TSealWriter::PushPiece(unsigned char tag) {
  std::vector<uint8_t> cipher(FPiece.size() + kAbytes);
  crypto_secretstream_xchacha20poly1305_push(&FState, cipher.data(), nullptr, FPiece.data(), FPiece.size(), nullptr, 0,
                                             tag);
  sodium_memzero(FPiece.data(), FPiece.size());
  FPiece.clear();
  const int32_t n = static_cast<int32_t>(cipher.size());
  return FDest.Write(cipher.data(), n) == n;
}

int32_t TSealWriter::Write(const void* Buffer, int32_t Count) {
  if (FFailed || Count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    const int32_t take = std::min<int32_t>(Count - done, kSealPiece - static_cast<int32_t>(FPiece.size()));
    FPiece.insert(FPiece.end(), p + done, p + done + take);
    done += take;
    if (FPiece.size() == static_cast<size_t>(kSealPiece) &&
        !PushPiece(crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)) {
      FFailed = true;
      return 0;
    }
  }
  FWritten += Count;
  return Count;
}

int64_t TSealWriter::Seek(int64_t Offset, platform::vcl::TSeekOrigin Origin) {
  // Only the position can be asked for: the stream is written front to back.
  return (Offset == 0 && Origin != platform::vcl::soBeginning) ? FWritten : -1;
}

int32_t TSealWriter::Finish() {
  if (FFailed) return errFileCannotWrite;
  if (!PushPiece(crypto_secretstream_xchacha20poly1305_TAG_FINAL)) return common::gfWriteError();
  return 0;
}

TSealReader::~TSealReader() { sodium_memzero(&FState, sizeof FState); }

int32_t TSealReader::Start(const std::string& Password) {
  if (sodium_init() < 0) return errFailed;
  uint8_t salt[kSaltBytes], header[kHeaderBytes];
  const int32_t got = ReadFull(FSource, salt, kSaltBytes);
  if (got < 4) return errCompressFormat;
  if (got < kSaltBytes || ReadFull(FSource, header, kHeaderBytes) != kHeaderBytes) return errCompressPassword;
  uint8_t key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
  if (!DeriveKey(Password, salt, key)) return errNoMemory;
  const int r = crypto_secretstream_xchacha20poly1305_init_pull(&FState, header, key);
  sodium_memzero(key, sizeof key);
  FCipher.resize(kSealPiece + kAbytes);
  return r == 0 ? 0 : errCompressPassword;
}

int32_t TSealReader::Next(std::vector<uint8_t>& Plain) {
  Plain.clear();
  if (FDone) return 0;
  const int32_t got = ReadFull(FSource, FCipher.data(), static_cast<int32_t>(FCipher.size()));
  if (got < kAbytes) return errCompressPassword;
  Plain.resize(got - kAbytes);
  unsigned long long plainLen = 0;
  unsigned char tag = 0;
  if (crypto_secretstream_xchacha20poly1305_pull(&FState, Plain.data(), &plainLen, &tag, FCipher.data(), got, nullptr,
                                                 0) != 0) {
    Plain.clear();
    return errCompressPassword;
  }
  Plain.resize(plainLen);
  if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
    uint8_t extra;
    FDone = true;
    if (FSource.Read(&extra, 1) > 0) return errCompressPassword;  // bytes behind the final piece
  } else if (got < static_cast<int32_t>(FCipher.size())) {
    return errCompressPassword;  // cut short: the final piece is missing
  }
  return 0;
}

}  // namespace corvane::transfer
