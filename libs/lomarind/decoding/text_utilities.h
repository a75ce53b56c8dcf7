// `TextUtilities`: how repetitive a decoded window is. The compression ratio
// is the size of the data divided by the size of its raw DEFLATE stream
// (zlib, level 6, no header or checksum); a decoder stuck in a loop
// compresses well and gets a high ratio.
//
//   TextUtilities::compressionRatio(std::vector<std::int64_t>{1, 2, 3});  // 12 bytes measured
//   TextUtilities::compressionRatio("abc");                                // 3 bytes measured
//
// Never fails: whatever cannot be measured gives +∞, which every threshold
// treats as too repetitive.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lomarind {

struct TextUtilities {
  // Over the ids as 32-bit signed little-endian integers, back to back. An id
  // outside that range cannot be laid out and gives +∞ (with a debug line);
  // no ids give 0 (nothing divided by the stream's two bytes).
  static float compressionRatio(const std::vector<std::int64_t>& tokens);
  // Over the UTF-8 bytes. Empty text gives +∞ at once; bytes that are not
  // UTF-8 give +∞ with the debug line "String encoding error".
  static float compressionRatio(std::string_view text);
};

// The two steps, for tests: the bytes the token overload measures (nothing
// for an id outside 32 bits), and the raw DEFLATE stream of some bytes (or
// zlib's description of its failure).
namespace text_utilities_detail {
std::optional<std::string> tokenBytes(const std::vector<std::int64_t>& tokens);
std::expected<std::string, std::string> rawDeflate(std::string_view bytes);
}  // namespace text_utilities_detail

}  // namespace lomarind
