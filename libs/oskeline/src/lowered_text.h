// A lower-cased copy of typed text that remembers where each of its bytes
// came from, for rules that match on the lower-cased copy but copy parts of
// the text as it was typed. Full lower-casing changes lengths ("ẞ" 3 bytes
// becomes "ß" 2, "İ" 2 becomes "i̇" 3), so positions found in the copy are
// turned into typed positions through the map, never used as they are.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline {

struct LoweredText {
  // The typed text lowered character by character (the full Unicode
  // mapping in the root locale).
  std::string lowered;
  // For each byte of `lowered`: the typed offsets where the character it
  // was lowered from starts and ends.
  std::vector<std::size_t> typed_start;
  std::vector<std::size_t> typed_end;

  // The typed offset where a part of `lowered` beginning at `position`
  // begins: the start of the typed character of that byte (the typed length
  // at the end).
  std::size_t typed_begin_of(std::size_t position) const;
  // The typed offset where a part of `lowered` ending at `position` ends:
  // the end of the typed character of the byte before (0 at the start).
  std::size_t typed_end_of(std::size_t position) const;

  std::size_t typed_size = 0;
};

LoweredText lower_keeping_offsets(std::string_view typed);

}  // namespace oskeline
