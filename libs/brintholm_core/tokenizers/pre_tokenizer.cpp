#include "libs/brintholm_core/tokenizers/pre_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "core/text/unicode_forms.h"
#include "libs/brintholm_core/brintholm_core_error.h"
#include "libs/brintholm_core/logging.h"
#include "libs/brintholm_core/tokenizers/bpe_tokenizer.h"
#include "libs/brintholm_core/tokenizers/normalizer.h"
#include "libs/brintholm_core/tokenizers/unicode_scalars.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

const SearchPattern& byteLevelPattern() {
  static const SearchPattern pattern(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)",
                                     SearchPattern::Origin::fixed);
  return pattern;
}

// What the byte-level pattern takes of a code point.
enum class PointKind : std::uint8_t { letter, number, space, other };

PointKind computedPointKind(char32_t c) {
  if (text::isWhiteSpace(c)) return PointKind::space;
  if (text::isLetter(c)) return PointKind::letter;
  return text::isNumber(c) ? PointKind::number : PointKind::other;
}

const std::array<PointKind, 128>& asciiPointKinds() {
  static const auto ascii = [] {
    std::array<PointKind, 128> kinds{};
    for (char32_t a = 0; a < 128; ++a) kinds[a] = computedPointKind(a);
    return kinds;
  }();
  return ascii;
}

PointKind pointKind(char32_t c) { return c < 128 ? asciiPointKinds()[c] : computedPointKind(c); }

// A code point of the text: where it begins, and what the patterns take it for.
struct KindPoint {
  std::size_t begin;
  char32_t value;
  PointKind kind;
  static PointKind of(char32_t c) { return pointKind(c); }
  static const std::array<PointKind, 128>& ascii() { return asciiPointKinds(); }
};

// The code points of ASCII text are its bytes: the cuts below read them in
// place, where other text is decoded into a list of its code points first.
using scalars::isAscii;

template <class Point>
struct AsciiPoints {
  std::string_view t;
  const decltype(Point::ascii())& table = Point::ascii();
  std::size_t size() const { return t.size(); }
  Point operator[](std::size_t i) const {
    const auto c = static_cast<unsigned char>(t[i]);
    return Point{i, c, table[c]};
  }
};

// Valid UTF-8 only; one list per kind of point and thread, reused.
template <class Point>
const std::vector<Point>& decodedPoints(std::string_view t) {
  thread_local std::vector<Point> points;
  points.clear();
  points.reserve(t.size());
  scalars::forEach(t, [&](char32_t c, std::size_t begin, std::size_t) { points.push_back({begin, c, Point::of(c)}); });
  return points;
}

// The matches of the byte-level pattern, found as ICU finds them (its
// alternatives in order, each greedy) but without it: every byte-level
// tokenizer cuts all its text with this pattern, and ICU's search, with its
// conversion to UTF-16 and a groups list per match, took a fifth of their
// encoding time. Malformed UTF-8 goes to ICU, which reads it its own way.
template <class Points>
void byteLevelCuts(std::string_view t, const Points& points, std::vector<TextRange>& pieces) {
  const std::size_t n = points.size();
  const auto valueAt = [&](std::size_t i) { return i < n ? points[i].value : U'\0'; };
  const auto runOf = [&](std::size_t i, PointKind kind) {
    while (i < n && points[i].kind == kind) ++i;
    return i;
  };
  for (std::size_t i = 0; i < n;) {
    const char32_t c = points[i].value;
    std::size_t end = i;
    if (c == U'\'') {
      const char32_t next = valueAt(i + 1);
      const char32_t after = valueAt(i + 2);
      if (next == U's' || next == U't' || next == U'm' || next == U'd') {
        end = i + 2;
      } else if ((next == U'r' && after == U'e') || (next == U'v' && after == U'e') || (next == U'l' && after == U'l')) {
        end = i + 3;
      }
    }
    // " ?" then a run of letters, of numbers or of the rest: with the space
    // when one follows it, else from the code point itself (which cannot
    // then be the space).
    const std::size_t from = c == U' ' && i + 1 < n ? i + 1 : i;
    for (PointKind kind : {PointKind::letter, PointKind::number, PointKind::other}) {
      if (end == i && points[from].kind == kind) end = runOf(from, kind);
    }
    if (end == i) {
      // White space: "\s+(?!\S)" leaves the last one for the word after
      // it, unless that is all there is ("\s+").
      const std::size_t run = runOf(i, PointKind::space);
      end = run < n && run - i > 1 ? run - 1 : run;
    }
    const std::size_t stop = end < n ? points[end].begin : t.size();
    pieces.push_back(TextRange{points[i].begin, stop});
    i = end;
  }
}

void byteLevelRanges(std::string_view t, std::vector<TextRange>& pieces) {
  pieces.clear();
  if (isAscii(t)) return byteLevelCuts(t, AsciiPoints<KindPoint>{t}, pieces);
  if (!text::isValidUtf8(t)) {
    pieces = ranges(t, byteLevelPattern());
    return;
  }
  byteLevelCuts(t, decodedPoints<KindPoint>(t), pieces);
}

// The split pattern of the llama3 family, and that of the qwen family, which
// takes numbers one at a time rather than up to three.
constexpr std::string_view kWordSplitPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
constexpr std::string_view kWordSplitPatternSingleDigits =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// The split pattern of the gpt4o family: words of one case run, each
// with the contraction after it, numbers up to three, and "/" kept with
// the line breaks after punctuation.
constexpr std::string_view kCasedWordSplitPattern =
    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?|[^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
// The three split patterns of the deepseek family, one after the other:
// numbers up to three, runs of ideographs and kana, then words. Its files
// hold the ideographs and the line breaks as the characters themselves.
constexpr std::string_view kNumbersSplitPattern = R"(\p{N}{1,3})";
constexpr std::string_view kIdeographSplitPattern = "[\u4e00-\u9fa5\u3040-\u309f\u30a0-\u30ff]+";
constexpr std::string_view kPunctuatedWordSplitPattern =
    "[!\"#$%&'()*+,\\-./:;<=>?@\\[\\\\\\]^_`{|}~][A-Za-z]+|[^\r\n\\p{L}\\p{P}\\p{S}]?[\\p{L}\\p{M}]+| "
    "?[\\p{P}\\p{S}]+[\r\n]*|\\s*[\r\n]+|\\s+(?!\\S)|\\s+";

enum class OwnSplit : std::uint8_t { none, words, wordsSingleDigits, casedWords, numbers, ideographs, punctuatedWords };

OwnSplit ownSplitOf(std::string_view pattern) {
  if (pattern == kWordSplitPattern) return OwnSplit::words;
  if (pattern == kWordSplitPatternSingleDigits) return OwnSplit::wordsSingleDigits;
  if (pattern == kCasedWordSplitPattern) return OwnSplit::casedWords;
  if (pattern == kNumbersSplitPattern) return OwnSplit::numbers;
  if (pattern == kIdeographSplitPattern) return OwnSplit::ideographs;
  if (pattern == kPunctuatedWordSplitPattern) return OwnSplit::punctuatedWords;
  return OwnSplit::none;
}

// The matches of a recognized split pattern in valid UTF-8, found as ICU
// finds them (its alternatives in order, each greedy, backtracking where it
// must), for the same reason as the byte-level pieces: ICU's search was a
// fifth of these tokenizers' encoding time. Every code point starts some
// alternative, so the matches cover the text.
template <class Points>
void wordSplitCuts(std::string_view t, const Points& points, std::size_t numbers, std::vector<TextRange>& matches) {
  const std::size_t n = points.size();
  const auto valueAt = [&](std::size_t i) { return i < n ? points[i].value : U'\0'; };
  const auto kindAt = [&](std::size_t i) { return i < n ? points[i].kind : PointKind::space; };
  const auto runOf = [&](std::size_t i, PointKind kind) {
    while (i < n && points[i].kind == kind) ++i;
    return i;
  };
  const auto isBreak = [](char32_t c) { return c == U'\r' || c == U'\n'; };
  // Case-insensitive as ICU compares: by simple case folding, under which
  // the long s is an s.
  const auto folded = [](char32_t c) -> char32_t {
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    return c == U'\u017F' ? U's' : c;
  };
  for (std::size_t i = 0; i < n;) {
    const char32_t c = points[i].value;
    const PointKind kind = points[i].kind;
    std::size_t end = i;
    if (c == U'\'') {
      const char32_t next = folded(valueAt(i + 1));
      const char32_t after = folded(valueAt(i + 2));
      if (next == U's' || next == U't' || next == U'm' || next == U'd') {
        end = i + 2;
      } else if ((next == U'r' && after == U'e') || (next == U'v' && after == U'e') || (next == U'l' && after == U'l')) {
        end = i + 3;
      }
    }
    // Letters, after one code point that is no line break, letter or number.
    if (end == i) {
      if (kind == PointKind::letter) {
        end = runOf(i, PointKind::letter);
      } else if (kind != PointKind::number && !isBreak(c) && kindAt(i + 1) == PointKind::letter) {
        end = runOf(i + 1, PointKind::letter);
      }
    }
    if (end == i && kind == PointKind::number) end = std::min(runOf(i, PointKind::number), i + numbers);
    // " ?" then the rest, then line breaks.
    if (end == i) {
      const std::size_t from = c == U' ' && kindAt(i + 1) == PointKind::other ? i + 1 : i;
      if (points[from].kind == PointKind::other) {
        end = runOf(from, PointKind::other);
        while (end < n && isBreak(points[end].value)) ++end;
      }
    }
    if (end == i) {
      // White space: up to its last line break ("\s*[\r\n]+"); else all but
      // the last before a word ("\s+(?!\S)"), or all ("\s+").
      const std::size_t run = runOf(i, PointKind::space);
      std::size_t lastBreak = run;
      for (std::size_t k = run; k > i; --k) {
        if (isBreak(points[k - 1].value)) {
          lastBreak = k - 1;
          break;
        }
      }
      end = lastBreak < run ? lastBreak + 1 : run < n && run - i > 1 ? run - 1 : run;
    }
    matches.push_back(TextRange{points[i].begin, end < n ? points[end].begin : t.size()});
    i = end;
  }
}

void wordSplitRanges(std::string_view t, bool ascii, std::size_t numbers, std::vector<TextRange>& matches) {
  matches.clear();
  if (ascii) return wordSplitCuts(t, AsciiPoints<KindPoint>{t}, numbers, matches);
  wordSplitCuts(t, decodedPoints<KindPoint>(t), numbers, matches);
}

// The general categories and line breaks that the gpt4o and deepseek
// patterns' classes look at, one bit each.
namespace classes {
constexpr std::uint16_t space = 1;       // White_Space, as the files' "\s"
constexpr std::uint16_t upper = 2;       // Lu, Lt
constexpr std::uint16_t lower = 4;       // Ll
constexpr std::uint16_t otherLetter = 8; // Lm, Lo
constexpr std::uint16_t mark = 16;
constexpr std::uint16_t number = 32;
constexpr std::uint16_t punctuation = 64;
constexpr std::uint16_t symbol = 128;
constexpr std::uint16_t lineBreak = 256;  // \r, \n
constexpr std::uint16_t letter = upper | lower | otherLetter;
}  // namespace classes

std::uint16_t computedClasses(char32_t p) {
  std::uint16_t out = 0;
  if (text::isWhiteSpace(p)) out |= classes::space;
  if (p == U'\r' || p == U'\n') out |= classes::lineBreak;
  if (text::isLetter(p)) {
    out |= text::isUppercaseOrTitlecaseLetter(p) ? classes::upper
           : text::isLowercaseLetter(p)         ? classes::lower
                                                : classes::otherLetter;
  }
  if (text::isMark(p)) out |= classes::mark;
  if (text::isNumber(p)) out |= classes::number;
  if (text::isPunctuation(p)) out |= classes::punctuation;
  if (text::isSymbol(p)) out |= classes::symbol;
  return out;
}

const std::array<std::uint16_t, 128>& asciiClasses() {
  static const auto ascii = [] {
    std::array<std::uint16_t, 128> out{};
    for (char32_t a = 0; a < 128; ++a) out[a] = computedClasses(a);
    return out;
  }();
  return ascii;
}

std::uint16_t classesOf(char32_t c) { return c < 128 ? asciiClasses()[c] : computedClasses(c); }

struct ClassPoint {
  std::size_t begin;
  char32_t value;
  std::uint16_t classes;
  static std::uint16_t of(char32_t c) { return classesOf(c); }
  static const std::array<std::uint16_t, 128>& ascii() { return asciiClasses(); }
};

// The matches of the gpt4o and deepseek patterns in valid UTF-8, found as
// ICU finds them, for the reason of the word patterns above. Unlike those,
// the deepseek patterns leave code points unmatched.
template <class Points>
void classSplitCuts(std::string_view t, const Points& points, OwnSplit which, std::vector<TextRange>& matches) {
  const std::size_t n = points.size();
  constexpr std::size_t none = std::string_view::npos;
  const auto has = [&](std::size_t i, std::uint16_t mask) { return i < n && (points[i].classes & mask) != 0; };
  const auto valueAt = [&](std::size_t i) { return i < n ? points[i].value : U'\0'; };
  const auto runOf = [&](std::size_t i, const auto& in) {
    while (i < n && in(i)) ++i;
    return i;
  };
  const auto folded = [](char32_t c) -> char32_t {
    if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
    return c == U'\u017F' ? U's' : c;
  };
  // "(?i:'s|'t|'re|'ve|'m|'ll|'d)" at i: the code points it takes.
  const auto contraction = [&](std::size_t i) -> std::size_t {
    if (valueAt(i) != U'\'') return 0;
    const char32_t next = folded(valueAt(i + 1));
    const char32_t after = folded(valueAt(i + 2));
    if (next == U's' || next == U't' || next == U'm' || next == U'd') return 2;
    if ((next == U'r' && after == U'e') || (next == U'v' && after == U'e') || (next == U'l' && after == U'l')) return 3;
    return 0;
  };
  // "\s*[\r\n]+|\s+(?!\S)|\s+" at i, which is white space.
  const auto spaces = [&](std::size_t i) {
    const std::size_t run = runOf(i, [&](std::size_t k) { return has(k, classes::space); });
    std::size_t lastBreak = run;
    for (std::size_t k = run; k > i; --k) {
      if (has(k - 1, classes::lineBreak)) {
        lastBreak = k - 1;
        break;
      }
    }
    return lastBreak < run ? lastBreak + 1 : run < n && run - i > 1 ? run - 1 : run;
  };
  constexpr std::uint16_t upperSet = classes::upper | classes::otherLetter | classes::mark;
  constexpr std::uint16_t lowerSet = classes::lower | classes::otherLetter | classes::mark;
  const auto inUpper = [&](std::size_t k) { return has(k, upperSet); };
  const auto inLower = [&](std::size_t k) { return has(k, lowerSet); };
  const auto numberAt = [&](std::size_t k) { return has(k, classes::number); };
  // "[upper]*[lower]+" from s: when no lower-case letter ends the greedy
  // upper run, it gives back code points until one in both sets is last.
  const auto casedRun = [&](std::size_t s) -> std::size_t {
    const std::size_t j = runOf(s, inUpper);
    if (has(j, classes::lower)) return runOf(j, inLower);
    for (std::size_t m = j; m > s; --m) {
      if (has(m - 1, classes::otherLetter | classes::mark)) return m;
    }
    return none;
  };
  // "[upper]+[lower]*" from s.
  const auto upperRun = [&](std::size_t s) -> std::size_t {
    const std::size_t j = runOf(s, inUpper);
    return j == s ? none : runOf(j, inLower);
  };
  for (std::size_t i = 0; i < n;) {
    const char32_t c = points[i].value;
    std::size_t end = none;
    switch (which) {
      case OwnSplit::casedWords: {
        const bool prefix = !has(i, classes::letter | classes::number | classes::lineBreak);
        if (prefix) end = casedRun(i + 1);
        if (end == none) end = casedRun(i);
        if (end == none && prefix) end = upperRun(i + 1);
        if (end == none) end = upperRun(i);
        if (end != none) {
          end += contraction(end);
          break;
        }
        if (numberAt(i)) {
          end = std::min(runOf(i, numberAt), i + 3);
          break;
        }
        const auto rest = [&](std::size_t k) {
          return k < n && !has(k, classes::space | classes::letter | classes::number);
        };
        const std::size_t from = c == U' ' && rest(i + 1) ? i + 1 : i;
        if (rest(from)) {
          const auto trailing = [&](std::size_t k) { return has(k, classes::lineBreak) || valueAt(k) == U'/'; };
          end = runOf(runOf(from, rest), trailing);
          break;
        }
        if (has(i, classes::space)) end = spaces(i);
        break;
      }
      case OwnSplit::numbers:
        if (numberAt(i)) end = std::min(runOf(i, numberAt), i + 3);
        break;
      case OwnSplit::ideographs: {
        const auto ideograph = [&](std::size_t k) {
          const char32_t p = valueAt(k);
          return (p >= U'\u4E00' && p <= U'\u9FA5') || (p >= U'\u3040' && p <= U'\u309F') ||
                 (p >= U'\u30A0' && p <= U'\u30FF');
        };
        if (ideograph(i)) end = runOf(i, ideograph);
        break;
      }
      case OwnSplit::punctuatedWords: {
        const auto asciiLetter = [&](std::size_t k) {
          const char32_t p = valueAt(k);
          return (p >= U'a' && p <= U'z') || (p >= U'A' && p <= U'Z');
        };
        const bool asciiPunctuation = c < 128 && c > U' ' && c != 127 && !asciiLetter(i) && !(c >= U'0' && c <= U'9');
        if (asciiPunctuation && asciiLetter(i + 1)) {
          end = runOf(i + 1, asciiLetter);
          break;
        }
        const auto letterOrMark = [&](std::size_t k) { return has(k, classes::letter | classes::mark); };
        const bool prefix = !has(i, classes::lineBreak | classes::letter | classes::punctuation | classes::symbol);
        if (prefix && letterOrMark(i + 1)) {
          end = runOf(i + 1, letterOrMark);
          break;
        }
        if (letterOrMark(i)) {
          end = runOf(i, letterOrMark);
          break;
        }
        const auto signs = [&](std::size_t k) { return has(k, classes::punctuation | classes::symbol); };
        const std::size_t from = c == U' ' && signs(i + 1) ? i + 1 : i;
        if (signs(from)) {
          end = runOf(runOf(from, signs), [&](std::size_t k) { return has(k, classes::lineBreak); });
          break;
        }
        if (has(i, classes::space)) end = spaces(i);
        break;
      }
      default: break;
    }
    if (end == none) {
      ++i;
      continue;
    }
    matches.push_back(TextRange{points[i].begin, end < n ? points[end].begin : t.size()});
    i = end;
  }
}

void classSplitRanges(std::string_view t, bool ascii, OwnSplit which, std::vector<TextRange>& matches) {
  matches.clear();
  if (ascii) {
    // The deepseek family runs its number and ideograph splits over all its
    // text first, where most ASCII words have nothing for them.
    if (which == OwnSplit::ideographs) return;
    if (which == OwnSplit::numbers && std::none_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return;
    }
    return classSplitCuts(t, AsciiPoints<ClassPoint>{t}, which, matches);
  }
  classSplitCuts(t, decodedPoints<ClassPoint>(t), which, matches);
}

const SearchPattern& wordsPattern() {
  static const SearchPattern pattern(R"(\w+|[^\w\s]+)", SearchPattern::Origin::fixed);
  return pattern;
}

std::shared_ptr<const SearchPattern> filePattern(const std::string& source) {
  try {
    return std::make_shared<const SearchPattern>(source, SearchPattern::Origin::file);
  } catch (const std::invalid_argument&) {
    // A search with a pattern that does not compile finds nothing.
    Logging::error("Pattern does not compile and will match nothing:", source);
    return nullptr;
  }
}

bool isNumericCodePoint(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return text::generalCategory(c).front() == 'N';
}

// Each code point for which `matches` holds is a match of its own.
template <class Predicate>
void codePointMatches(std::string_view s, Predicate matches, std::vector<TextRange>& out) {
  out.clear();
  scalars::forEach(s, [&](char32_t c, std::size_t begin, std::size_t length) {
    if (matches(c)) out.push_back(TextRange{begin, begin + length});
  });
}

std::optional<SplitBehavior> behaviorNamed(const std::optional<std::string>& name) {
  if (name == "Removed") return SplitBehavior::removed;
  if (name == "Isolated") return SplitBehavior::isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::mergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::mergedWithNext;
  if (name == "Contiguous") return SplitBehavior::contiguous;
  return std::nullopt;
}

}  // namespace

bool isPunctuationCodePoint(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126) ||
         (c >= 0x80 && text::isPunctuation(c));
}

namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
  bool match;
};

// The non-empty pieces of `s` cut at `matches`, as byte ranges.
void piecesWithBehavior(std::string_view s, const std::vector<TextRange>& matches, SplitBehavior behavior,
                        bool invert, std::vector<Span>& pieces) {
  // The text as gaps and matches in order; an empty match still divides a gap.
  thread_local std::vector<Span> spans;
  spans.clear();
  pieces.clear();
  std::size_t position = 0;
  for (const TextRange& m : matches) {
    if (m.begin < position) continue;
    if (m.begin > position) spans.push_back(Span{position, m.begin, invert});
    spans.push_back(Span{m.begin, m.end, !invert});
    position = m.end;
  }
  if (position < s.size()) spans.push_back(Span{position, s.size(), invert});

  bool previousMatch = false;
  switch (behavior) {
    case SplitBehavior::removed:
      for (const Span& span : spans) {
        if (!span.match) pieces.push_back(span);
      }
      break;
    case SplitBehavior::isolated: pieces.assign(spans.begin(), spans.end()); break;
    case SplitBehavior::mergedWithPrevious:
      for (const Span& span : spans) {
        if (span.match && !previousMatch && !pieces.empty()) {
          pieces.back().end = span.end;
        } else {
          pieces.push_back(span);
        }
        previousMatch = span.match;
      }
      break;
    case SplitBehavior::mergedWithNext:
      for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        if (it->match && !previousMatch && !pieces.empty()) {
          pieces.back().begin = it->begin;
        } else {
          pieces.push_back(*it);
        }
        previousMatch = it->match;
      }
      std::reverse(pieces.begin(), pieces.end());
      break;
    case SplitBehavior::contiguous:
      for (const Span& span : spans) {
        if (span.match == previousMatch && !pieces.empty()) {
          pieces.back().end = span.end;
        } else {
          pieces.push_back(span);
        }
        previousMatch = span.match;
      }
      break;
  }
  std::erase_if(pieces, [](const Span& piece) { return piece.end <= piece.begin; });
}

void cutWithBehavior(std::string_view s, const std::vector<TextRange>& matches, SplitBehavior behavior, bool invert,
                     PreTokenizedWords& words) {
  // Without a match the text is one gap: kept whole, unless it counts as
  // the match and is removed.
  if (matches.empty()) {
    if (!s.empty() && !(invert && behavior == SplitBehavior::removed)) words.add(s);
    return;
  }
  // Isolated pieces are the gaps and matches themselves, as most split
  // patterns cut: written straight out, with no list of spans between.
  if (behavior == SplitBehavior::isolated) {
    std::size_t position = 0;
    for (const TextRange& m : matches) {
      if (m.begin < position) continue;
      if (m.begin > position) words.add(s.substr(position, m.begin - position));
      if (m.end > m.begin) words.add(s.substr(m.begin, m.end - m.begin));
      position = m.end;
    }
    if (position < s.size()) words.add(s.substr(position));
    return;
  }
  thread_local std::vector<Span> pieces;
  piecesWithBehavior(s, matches, behavior, invert, pieces);
  for (const Span& piece : pieces) words.add(s.substr(piece.begin, piece.end - piece.begin));
}

}  // namespace

std::vector<std::string> PreTokenizedWords::strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

std::vector<std::string> splitWithBehavior(std::string_view s, const std::vector<TextRange>& matches,
                                           SplitBehavior behavior, bool invert) {
  PreTokenizedWords words;
  cutWithBehavior(s, matches, behavior, invert, words);
  return words.strings();
}

const PreTokenizerOptions& sectionOptions(bool first) {
  static const PreTokenizerOptions none;
  static const PreTokenizerOptions firstOnly{PreTokenizerOption::firstSection};
  return first ? firstOnly : none;
}

std::vector<std::string> PreTokenizer::preTokenize(const std::string& text, const PreTokenizerOptions& options) const {
  PreTokenizedWords words;
  cut(text, options, words);
  return words.strings();
}

std::vector<std::string> PreTokenizer::preTokenize(const std::vector<std::string>& texts,
                                                   const PreTokenizerOptions& options) const {
  std::vector<std::string> out;
  PreTokenizedWords words;
  for (const std::string& t : texts) {
    words.clear();
    cut(t, options, words);
    for (std::size_t i = 0; i < words.size(); ++i) out.emplace_back(words[i]);
  }
  return out;
}

void BertPreTokenizer::cut(std::string_view t, const PreTokenizerOptions&, PreTokenizedWords& words) const {
  thread_local std::vector<TextRange> matches;
  thread_local std::vector<Span> unspaced;
  codePointMatches(t, text::isWhitespaceOrNewline, matches);
  piecesWithBehavior(t, matches, SplitBehavior::removed, false, unspaced);
  for (const Span& span : unspaced) {
    const std::string_view word = t.substr(span.begin, span.end - span.begin);
    codePointMatches(word, isPunctuationCodePoint, matches);
    cutWithBehavior(word, matches, SplitBehavior::isolated, false, words);
  }
}

PreTokenizerSequence::PreTokenizerSequence(const Config& config) {
  const auto elements = config.child("pretokenizers").asArray();
  if (!elements) throw BrintholmCoreError::invalidConfiguration("No pretokenizers in Sequence");
  for (const Config& element : *elements) {
    if (auto member = PreTokenizerFactory::fromConfig(element)) preTokenizers_.push_back(std::move(member));
  }
}

void PreTokenizerSequence::cut(std::string_view t, const PreTokenizerOptions& options,
                               PreTokenizedWords& words) const {
  if (preTokenizers_.empty()) {
    words.add(t);
    return;
  }
  // Two buffers per depth, kept by the thread: a Sequence within a Sequence
  // must not write into the words its parent is still reading.
  thread_local std::vector<std::unique_ptr<std::array<PreTokenizedWords, 2>>> buffers;
  thread_local std::size_t depth = 0;
  if (buffers.size() <= depth) buffers.push_back(std::make_unique<std::array<PreTokenizedWords, 2>>());
  std::array<PreTokenizedWords, 2>& own = *buffers[depth];
  ++depth;
  struct Leave {
    std::size_t& depth;
    ~Leave() { --depth; }
  } leave{depth};

  // Only a word that still starts where the section starts is first: after
  // a split at white space, " a b" has no first word for a "first" prepend
  // scheme, as the reference tells by the words' offsets.
  bool firstAtStart = options.contains(PreTokenizerOption::firstSection);
  const PreTokenizedWords* from = nullptr;
  for (std::size_t m = 0; m < preTokenizers_.size(); ++m) {
    const PreTokenizer& member = *preTokenizers_[m];
    PreTokenizedWords& into = m + 1 == preTokenizers_.size() ? words : own[m % 2];
    if (&into != &words) into.clear();
    const std::size_t count = from ? from->size() : 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view word = from ? (*from)[i] : t;
      const std::size_t before = into.size();
      member.cut(word, sectionOptions(i == 0 && firstAtStart), into);
      if (i == 0) firstAtStart = firstAtStart && into.size() > before && word.starts_with(into[before]);
    }
    from = &into;
  }
}

WhitespacePreTokenizer::WhitespacePreTokenizer(bool splitOnly) : splitOnly_(splitOnly) {}

void WhitespacePreTokenizer::cut(std::string_view t, const PreTokenizerOptions&, PreTokenizedWords& words) const {
  if (splitOnly_) {
    thread_local std::vector<TextRange> matches;
    codePointMatches(t, text::isWhitespaceOrNewline, matches);
    cutWithBehavior(t, matches, SplitBehavior::removed, false, words);
    return;
  }
  for (const std::string& piece : matchedPieces(t, wordsPattern())) words.add(piece);
}

MetaspacePreTokenizer::MetaspacePreTokenizer(const Config& config)
    : addPrefixSpace_(config.child("addPrefixSpace").asBool().value_or(false)),
      replacement_(config.child("replacement").asString().value_or(" ")),
      stringReplacement_(config.child("strRep").asString().value_or(replacement_)),
      prependScheme_(prependSchemeOf(config)),
      split_(config.child("split").asBool().value_or(true)) {}

MetaspacePreTokenizer::PrependScheme MetaspacePreTokenizer::prependSchemeOf(const Config& config) {
  // Files of the current layout name the scheme alone; older ones only say
  // whether to add the prefix, which then means always or never.
  if (auto scheme = config.child("prependScheme").asString()) {
    if (*scheme == "first") return PrependScheme::first;
    if (*scheme == "never") return PrependScheme::never;
    return PrependScheme::always;
  }
  return config.child("addPrefixSpace").asBool() == false ? PrependScheme::never : PrependScheme::always;
}

void MetaspacePreTokenizer::cut(std::string_view t, const PreTokenizerOptions& options,
                                PreTokenizedWords& words) const {
  thread_local std::string whole;
  whole.clear();
  for (const char c : t) {
    if (c == ' ') {
      whole += stringReplacement_;
    } else {
      whole += c;
    }
  }
  if (!whole.starts_with(replacement_) &&
      (prependScheme_ == PrependScheme::always ||
       (prependScheme_ == PrependScheme::first && options.contains(PreTokenizerOption::firstSection)))) {
    whole.insert(0, stringReplacement_);
  }
  if (!split_) {
    if (!whole.empty()) words.add(whole);
    return;
  }
  cutWithBehavior(whole, rangesOfPlainText(whole, replacement_), SplitBehavior::mergedWithNext, false, words);
}

ByteLevelPreTokenizer::ByteLevelPreTokenizer(const Config& config)
    : addPrefixSpace_(config.child("addPrefixSpace").asBool().value_or(false)),
      trimOffsets_(config.child("trimOffsets").asBool().value_or(true)),
      useRegex_(config.child("useRegex").asBool().value_or(true)) {}

namespace {

// The bytes as the byte-level characters, each one or two bytes of UTF-8
// written straight onto the end of `to`.
void appendByteLevelCharacters(std::string_view bytes, std::string& to) {
  static const auto characters = [] {
    std::array<std::array<char, 3>, 256> out{};
    const auto& table = byteToCharacter();
    for (std::size_t b = 0; b < 256; ++b) {
      out[b][0] = static_cast<char>(table[b].size());
      for (std::size_t i = 0; i < table[b].size(); ++i) out[b][i + 1] = table[b][i];
    }
    return out;
  }();
  const std::size_t start = to.size();
  to.resize(start + 2 * bytes.size());
  char* at = to.data() + start;
  for (const char byte : bytes) {
    const auto& character = characters[static_cast<unsigned char>(byte)];
    at[0] = character[1];
    at[1] = character[2];
    at += character[0];
  }
  to.resize(static_cast<std::size_t>(at - to.data()));
}

}  // namespace

void ByteLevelPreTokenizer::cut(std::string_view input, const PreTokenizerOptions&, PreTokenizedWords& words) const {
  // One space in front of the text it is given, unless it starts with one;
  // the pieces the pattern then cuts get none of their own.
  std::string_view t = input;
  thread_local std::string prefixed;
  if (addPrefixSpace_ && !input.starts_with(' ')) {
    prefixed.assign(1, ' ');
    prefixed.append(input);
    t = prefixed;
  }
  if (!useRegex_) {
    appendByteLevelCharacters(t, words.text());
    words.closeWord();
    return;
  }
  thread_local std::vector<TextRange> pieces;
  byteLevelRanges(t, pieces);
  for (const TextRange& piece : pieces) {
    appendByteLevelCharacters(t.substr(piece.begin, piece.end - piece.begin), words.text());
    words.closeWord();
  }
}

PunctuationPreTokenizer::PunctuationPreTokenizer(const Config& config)
    : behavior_(behaviorNamed(config.child("behavior").asString()).value_or(SplitBehavior::isolated)) {}

void PunctuationPreTokenizer::cut(std::string_view t, const PreTokenizerOptions&, PreTokenizedWords& words) const {
  thread_local std::vector<TextRange> matches;
  codePointMatches(t, isPunctuationCodePoint, matches);
  cutWithBehavior(t, matches, behavior_, false, words);
}

DigitsPreTokenizer::DigitsPreTokenizer(const Config& config)
    : individualDigits_(config.child("individualDigits").asBool().value_or(false)) {}

void DigitsPreTokenizer::cut(std::string_view t, const PreTokenizerOptions&, PreTokenizedWords& words) const {
  thread_local std::vector<TextRange> matches;
  codePointMatches(t, isNumericCodePoint, matches);
  cutWithBehavior(t, matches, individualDigits_ ? SplitBehavior::isolated : SplitBehavior::contiguous, false, words);
}

SplitPreTokenizer::SplitPreTokenizer(const Config& config)
    : invert_(config.child("invert").asBool().value_or(false)) {
  const Config pattern = config.child("pattern");
  if (auto plain = pattern.child("String").asString()) {
    plain_ = std::move(plain);
  } else if (auto regex = pattern.child("Regex").asString()) {
    regexGiven_ = true;
    regex_ = filePattern(*regex);
    if (regex_) ownSplit_ = static_cast<std::uint8_t>(ownSplitOf(*regex));
  }
  behavior_ = behaviorNamed(config.child("behavior").asString());
}

void SplitPreTokenizer::cut(std::string_view t, const PreTokenizerOptions&, PreTokenizedWords& words) const {
  if (plain_) {
    // Without a behavior a plain pattern's occurrences are pieces of their
    // own, or with `invert` dropped.
    const SplitBehavior behavior = behavior_.value_or(invert_ ? SplitBehavior::removed : SplitBehavior::isolated);
    cutWithBehavior(t, rangesOfPlainText(t, *plain_), behavior, behavior_ ? invert_ : false, words);
    return;
  }
  if (regex_) {
    // Malformed UTF-8 goes to ICU, which reads it its own way.
    const auto own = static_cast<OwnSplit>(ownSplit_);
    thread_local std::vector<TextRange> matches;
    const bool ascii = own != OwnSplit::none && isAscii(t);
    if (own == OwnSplit::none || (!ascii && !text::isValidUtf8(t))) {
      matches = ranges(t, *regex_);
    } else if (own == OwnSplit::words || own == OwnSplit::wordsSingleDigits) {
      wordSplitRanges(t, ascii, own == OwnSplit::words ? 3 : 1, matches);
    } else {
      classSplitRanges(t, ascii, own, matches);
    }
    cutWithBehavior(t, matches, behavior_.value_or(SplitBehavior::isolated), behavior_ ? invert_ : false, words);
    return;
  }
  if (!(regexGiven_ && t.empty())) words.add(t);
}

std::unique_ptr<PreTokenizer> PreTokenizerFactory::fromConfig(const Config& config) {
  const auto type = config.child("type").asString();
  if (!type) return nullptr;
  const std::string& t = *type;
  if (t == "Sequence") return std::make_unique<PreTokenizerSequence>(config);
  if (t == "ByteLevel") return std::make_unique<ByteLevelPreTokenizer>(config);
  if (t == "Punctuation") return std::make_unique<PunctuationPreTokenizer>(config);
  if (t == "Digits") return std::make_unique<DigitsPreTokenizer>(config);
  if (t == "Split") return std::make_unique<SplitPreTokenizer>(config);
  if (t == "Whitespace") return std::make_unique<WhitespacePreTokenizer>(false);
  if (t == "WhitespaceSplit") return std::make_unique<WhitespacePreTokenizer>(true);
  if (t == "Metaspace") return std::make_unique<MetaspacePreTokenizer>(config);
  if (t == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  throw BrintholmCoreError::invalidConfiguration("Unsupported PreTokenizer type: " + t);
}

}  // namespace brintholm
