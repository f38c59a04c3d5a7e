// Reading a stream until a count is reached or it ends.
#pragma once

#include <corvane/platform/vcl/Streams.h>

#include <cstdint>

namespace corvane::transfer {

// Reads up to Count bytes, as many as the stream has; returns how many.
inline int32_t ReadFull(platform::vcl::TStream& Source, void* Buffer, int32_t Count) {
  int32_t got = 0;
  while (got < Count) {
    const int32_t r = Source.Read(static_cast<uint8_t*>(Buffer) + got, Count - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

}  // namespace corvane::transfer
