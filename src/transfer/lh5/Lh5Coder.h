// The -lh5- coder of LHA archives: LZ77 over an 8 KiB sliding dictionary,
// with the literals and match lengths (one 510-symbol alphabet) and the
// match distance classes (14 symbols) coded with static Huffman codes that
// are rebuilt for every block and sent, as canonical code lengths, at the
// start of the block.
//
// Compress writes the input's byte count as a 32-bit little-endian value and
// then the stream; Expand reads both back. Neither keeps state between calls:
// every call allocates its own working storage, so operations may nest.
//
// The decoder accepts any byte string: a damaged stream ends with 650 (a bad
// size field) or 651 (invalid code lengths, a match before the start of the
// output, a stream that runs dry where a block should begin), never with a
// crash, a hang or an allocation that depends on the input.
#pragma once

#include <corvane/platform/vcl/Streams.h>

#include <cstdint>
#include <functional>

namespace corvane::transfer {

// Called after each piece of input read (coding) or of output written
// (decoding) with the number of bytes moved so far and the number of bytes
// the operation moves in all. A non-zero result ends the operation with
// that number (654 when the user stopped it).
using TLh5ProgressHook = std::function<int32_t(uint64_t BytesDone, uint64_t BytesTotal)>;

class TLh5Coder {
 public:
  // The bytes from Source's position to its end: their count (32-bit LE),
  // then their -lh5- stream. 0, 654 (or another number from Hook), -92 (-51 on a full disk) when
  // Dest takes fewer bytes than written, 650 for a source over 2 GiB.
  static int32_t Compress(platform::vcl::TStream& Source, platform::vcl::TStream& Dest,
                          const TLh5ProgressHook& Hook = {});
  // Reads the count and decodes exactly that many bytes to Dest:
  // 0, 650, 651, -92 (-51 on a full disk) or the number from Hook.
  static int32_t Expand(platform::vcl::TStream& Source, platform::vcl::TStream& Dest,
                        const TLh5ProgressHook& Hook = {});

  // The bare stream of Size bytes read from Source, without the count.
  static int32_t Encode(platform::vcl::TStream& Source, uint32_t Size, platform::vcl::TStream& Dest,
                        const TLh5ProgressHook& Hook = {});
  // Decodes Size bytes from a bare stream of CompressedSize bytes (bytes
  // after them read as 0, as do missing ones).
  static int32_t Decode(platform::vcl::TStream& Source, uint64_t CompressedSize, uint32_t Size,
                        platform::vcl::TStream& Dest, const TLh5ProgressHook& Hook = {});
};

}  // namespace corvane::transfer
