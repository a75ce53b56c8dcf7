// ICU regular expressions over UTF-8 text. Patterns use ICU syntax: `\s` is
// any Unicode white space, `\d` any Unicode decimal digit, `.` matches no line
// terminator. Match positions are UTF-8 byte offsets into the searched text.
//
// Every pattern that outside text reaches is one of two kinds. A pattern of
// our own matches in linear time by construction: no repetition can be tried
// again from every character of a long run (a run of digits, say, is entered
// only at its first one, `(?<![0-9])[0-9]++`, and possessive repetitions give
// nothing back), or the match is a hand-written scanner. A pattern read from
// a file can backtrack for hours: give it a time limit (ICU's match-time
// units; 1,000 stops a runaway match within a fraction of a second). A search
// that runs out of time finds nothing from there on and says so, so the
// caller can report it.
//
//   Regex words(R"(\p{L}+)", {.timeLimit = 1000});
//   RegexSearch all = words.allMatches("ab cd");       // [0,2) [3,5)
//   words.replacingMatches("ab cd", "<$0>").text;      // "<ab> <cd>"
//
// Immutable after construction and shareable between threads: every search
// uses its own matcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvello::text {

struct RegexMatch {
  std::size_t begin = 0;  // byte offset of the first matched byte
  std::size_t end = 0;    // byte offset after the last matched byte
  friend bool operator==(const RegexMatch&, const RegexMatch&) = default;
};

// One match with its capture groups; `groups[0]` is the whole match, a group
// that took no part in the match is empty.
struct RegexGroupMatch {
  RegexMatch range;
  std::vector<std::optional<RegexMatch>> groups;
  // The highest-numbered group that took part, else the whole match.
  RegexMatch highestParticipatingGroup() const;
};

struct RegexSearch {
  std::vector<RegexGroupMatch> matches;
  bool timedOut = false;  // the matches stop where the time ran out
};

struct RegexReplacement {
  std::string text;
  bool timedOut = false;  // the text after the last match found is kept unchanged
};

struct RegexOptions {
  std::int32_t timeLimit = 0;  // per search, in ICU match-time units; 0 is no limit
  bool caseInsensitive = false;  // Unicode simple case folding
};

class Regex {
public:
  // Throws std::invalid_argument for a pattern that ICU rejects.
  explicit Regex(std::string_view pattern, RegexOptions options = {});
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // The first match anywhere in the text (anchors in the pattern apply).
  std::optional<RegexMatch> firstMatch(std::string_view utf8) const;
  // True when the pattern matches the whole text.
  bool matchesWhole(std::string_view utf8) const;

  std::size_t groupCount() const;
  // The first match that starts at or after the byte offset `from` (a code
  // point boundary); look-behind still sees the text before it. Sets
  // `timedOut` and gives nothing when the time limit runs out.
  std::optional<RegexGroupMatch> findFrom(std::string_view utf8, std::size_t from, bool& timedOut) const;
  // Every match left to right without overlap; after an empty match the
  // search goes on one code point further.
  RegexSearch allMatches(std::string_view utf8) const;
  // Every match replaced by the template: "$n" is group n (as many digits as
  // name an existing group; a group that took no part gives nothing), a
  // backslash takes the next character literally, any other "$" is itself.
  RegexReplacement replacingMatches(std::string_view utf8, std::string_view replacementTemplate) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The text of group `group` of a match; "" for a group that took no part.
std::string_view groupText(std::string_view utf8, const RegexGroupMatch& match, std::size_t group);

// The text with every character that a pattern treats specially escaped, so
// the result matches the text literally.
std::string escapedRegexPattern(std::string_view literal);

// The template of `Regex::replacingMatches` filled in for one match of `utf8`.
std::string expandedReplacementTemplate(std::string_view utf8, const RegexGroupMatch& match,
                                        std::string_view replacementTemplate);

}  // namespace korvello::text
