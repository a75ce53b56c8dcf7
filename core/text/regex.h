// ICU regular expressions over UTF-8 text. Patterns use ICU syntax: `\s` is
// any Unicode white space, `\d` any Unicode decimal digit, `.` matches no line
// terminator. Match positions are UTF-8 byte offsets into the searched text.
//
// Immutable after construction and shareable between threads: every search
// uses its own matcher.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace korvello::text {

struct RegexMatch {
  std::size_t begin = 0;  // byte offset of the first matched byte
  std::size_t end = 0;    // byte offset after the last matched byte
  friend bool operator==(const RegexMatch&, const RegexMatch&) = default;
};

class Regex {
public:
  // Throws std::invalid_argument for a pattern that ICU rejects.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // The first match anywhere in the text (anchors in the pattern apply).
  std::optional<RegexMatch> firstMatch(std::string_view utf8) const;
  // True when the pattern matches the whole text.
  bool matchesWhole(std::string_view utf8) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvello::text
