// Text matching for the meeting search: a search form that ignores letter
// case, diacritics and character width and treats composed and decomposed
// characters alike (no locale), with the way back from a match in the folded
// form to the original text; the query's terms; and excerpts counted in
// user-perceived characters. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvello::mcp {

// Whether every byte is below 0x80 (such text is valid UTF-8, and its search
// form is its ASCII lower-case form).
bool isAscii(std::string_view text);

// The search form of a text (UTF-8 in and out).
std::string searchForm(std::string_view utf8);

// A text in search form that remembers, for every byte of the form, where the
// character that produced it starts in the original. Immutable once built.
class FoldedText {
public:
  explicit FoldedText(std::string_view original);
  // Byte offset in the original of the first occurrence of `term` (given in
  // search form); nothing when it does not occur or is empty.
  std::optional<std::size_t> find(std::string_view foldedTerm) const;
  bool contains(std::string_view foldedTerm) const { return find(foldedTerm).has_value(); }

private:
  std::string folded_;
  std::vector<std::uint32_t> origin_;  // empty when the form maps byte for byte
};

// The query cut at user-perceived characters whose first code point has the
// White_Space property; empty pieces dropped.
std::vector<std::string> queryTerms(std::string_view query);

// Up to 350 user-perceived characters starting 80 characters before the one
// that holds `byteOffset` (or at the start of the text).
std::string excerptAround(std::string_view text, std::size_t byteOffset);

}  // namespace korvello::mcp
