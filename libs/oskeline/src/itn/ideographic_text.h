// What the Japanese and Chinese rewriters share: a text decoded once into
// its characters with the byte offset of each, so that runs are counted in
// characters and the text is cut at bytes (anything a step does not rewrite
// is copied byte for byte), and the writer of grouped digits. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskeline::itn::ideographic {

struct DecodedText {
  std::string_view bytes;
  std::u32string chars;
  // The byte offset of each character, and one more entry: the text's length.
  std::vector<std::size_t> offsets;

  std::size_t size() const { return chars.size(); }
  // The bytes of the characters `from` to `to` (exclusive).
  std::string_view slice(std::size_t from, std::size_t to) const {
    return bytes.substr(offsets[from], offsets[to] - offsets[from]);
  }
  std::u32string_view span(std::size_t from, std::size_t to) const {
    return std::u32string_view(chars).substr(from, to - from);
  }
  // True when `needle` stands at character `at`.
  bool has_at(std::size_t at, std::u32string_view needle) const {
    return at <= chars.size() && std::u32string_view(chars).substr(at).starts_with(needle);
  }
  // The first `needle` at or after `from`, or the text's size.
  std::size_t find(std::u32string_view needle, std::size_t from) const;
  // The start of the longest run of characters passing `test` that ends at
  // `end` and begins no earlier than `floor`.
  template <typename Test>
  std::size_t run_back(std::size_t end, std::size_t floor, Test test) const {
    std::size_t start = end;
    while (start > floor && test(chars[start - 1])) --start;
    return start;
  }
  // The end of the longest run of characters passing `test` from `start`.
  template <typename Test>
  std::size_t run_forward(std::size_t start, Test test) const {
    std::size_t end = start;
    while (end < chars.size() && test(chars[end])) ++end;
    return end;
  }
};

DecodedText decode(std::string_view text);

// The decimal digits with "," between groups of three ("1,005", "-1,500",
// "0"); the magnitude is taken in unsigned arithmetic, so the lowest value
// is written too.
std::string format_with_commas(std::int64_t value);

}  // namespace oskeline::itn::ideographic
