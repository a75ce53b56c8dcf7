// Code points (Unicode scalar values) of UTF-8 text, read in place. The
// tokenizer components cut, count and merge text by code points, as the
// reference library that writes tokenizer files does, never by
// user-perceived characters.
//
// The text is expected to be UTF-8; a byte that starts no well-formed
// sequence counts as one code point of its own (its value is the byte), so a
// walk over malformed text still ends and covers every byte once.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brintholm::scalars {

// The byte length of the code point that starts at `at` (at most what is left).
inline std::size_t lengthAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = lead < 0xF0 ? 3 : 1;
  } else if (lead >= 0xC2) {
    length = 2;
  }
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// The code point of `length` bytes that starts at `at`.
inline char32_t valueAt(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  switch (length) {
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    case 4: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    default: return byte(0);
  }
}

// Calls `each(value, begin, length)` for every code point in order.
template <class Each>
void forEach(std::string_view text, Each each) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = lengthAt(text, at);
    each(valueAt(text, at, length), at, length);
    at += length;
  }
}

inline std::size_t count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); at += lengthAt(text, at)) ++n;
  return n;
}

// Whether every byte is below 0x80, eight at a time: pre-tokenizers and
// normalizers ask it of every word or section to take their ASCII paths.
inline bool isAscii(std::string_view text) {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, text.data() + i, 8);
    any |= block;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

}  // namespace brintholm::scalars
