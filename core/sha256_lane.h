// SHA-256 advanced one 64-byte block at a time from inside a caller's own
// loop over the same bytes, on processors with the SHA extensions. The
// rounds of a block form one long chain of dependent instructions that
// leaves most of the processor idle; a pass that checks the bytes between
// two blocks runs in that idle time, where after a separate hash of the
// whole text it would cost its full time again.
//
// The same digest as `Sha256`. One thread at a time; plain data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sha256.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvello {

// Whether this processor can run a `Sha256Lane`.
bool sha256LaneAvailable();

struct Sha256Lane {
  // The state as the instructions take it: F, E, B, A, then H, G, D, C.
  alignas(16) std::uint32_t state[8];
  std::uint64_t hashedBytes;

  Sha256Lane() { reset(); }
  void reset();
  // Hashes `count` whole blocks; only where `sha256LaneAvailable()`.
  void blocks(const unsigned char* data, std::size_t count);
  // Ends the hash with the last `size` bytes (fewer than 64).
  Sha256Digest finish(const unsigned char* rest, std::size_t size);

#if defined(__x86_64__)
  // For a caller's loop compiled for the same extensions, which keeps the
  // state in registers between its blocks: load, `rounds` a block at a
  // time, then store with the count of blocks.
  [[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void load(__m128i& abef, __m128i& cdgh) const {
    abef = _mm_load_si128(reinterpret_cast<const __m128i*>(state));
    cdgh = _mm_load_si128(reinterpret_cast<const __m128i*>(state + 4));
  }
  [[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void store(__m128i abef, __m128i cdgh, std::size_t count) {
    _mm_store_si128(reinterpret_cast<__m128i*>(state), abef);
    _mm_store_si128(reinterpret_cast<__m128i*>(state + 4), cdgh);
    hashedBytes += 64 * count;
  }

  [[gnu::target("sha,sse4.1"), gnu::always_inline]] static inline void rounds(__m128i& abef, __m128i& cdgh,
                                                                             const unsigned char* data) {
    alignas(16) static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const __m128i save0 = abef, save1 = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      if (i < 4) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
      } else {
        const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w[i & 3], w[(i - 3) & 3]),
                                          _mm_alignr_epi8(w[(i - 1) & 3], w[(i - 2) & 3], 4));
        w[i & 3] = _mm_sha256msg2_epu32(sum, w[(i - 1) & 3]);
      }
      __m128i message = _mm_add_epi32(w[i & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(k + 4 * i)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, save0);
    cdgh = _mm_add_epi32(cdgh, save1);
  }

  [[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void block(const unsigned char* data) {
    __m128i abef, cdgh;
    load(abef, cdgh);
    rounds(abef, cdgh, data);
    store(abef, cdgh, 1);
  }
#endif
};

}  // namespace korvello
