/*
 * Small helpers for names, text, numbers and paths, the largest of which cuts a text back to a
 * natural stopping point. The text functions work on grapheme clusters, not bytes: `Characters`
 * maps character indexes to byte offsets, so a cut never splits a visible character.
 * `lastNaturalBoundary` builds on it and tries sentence ends, then clause separators, then the
 * last space, accepting the first prefix that encodes to enough tokens.
 */
#include "libs/brintholm_core/extensions.h"

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/text/text.h"
#include "core/text/utf16_text.h"

namespace brintholm {
namespace {

constexpr std::array<std::string_view, 7> kSentenceTerminators = {".", "!", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F"};
constexpr std::array<std::string_view, 5> kClauseSeparators = {",", ";", ":", "-", "\u2013"};
constexpr std::array<std::string_view, 9> kClosingMarks = {"\"", "'", "\u201D", "\u2019", ")", "]", "}", "\u00BB", "\u300D"};

template <std::size_t N>
bool isIn(const std::array<std::string_view, N>& set, std::string_view character) {
  return std::find(set.begin(), set.end(), character) != set.end();
}

char32_t firstScalar(std::string_view character) {
  // Four bytes are enough for any one UTF-8 scalar, and only the first is used, so a long cluster
  // isn't converted whole. A CR LF pair, which is one cluster, is therefore judged by its CR.
  const std::u32string scalars = korvello::text::toUtf32(character.substr(0, std::min<std::size_t>(4, character.size())));
  return scalars.empty() ? 0 : scalars.front();
}

bool isWhitespace(std::string_view character) { return korvello::text::isWhitespaceOrNewline(firstScalar(character)); }

bool isLineBreak(std::string_view character) {
  const char32_t c = firstScalar(character);
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The text's characters (grapheme clusters) with their byte offsets.
struct Characters {
  explicit Characters(std::string_view text) : text(text), bounds(korvello::text::graphemeBoundaries(text)) {}
  // `bounds` holds the start of each character plus the end of the text, one entry more than there
  // are characters. It must not be empty, or the subtraction would wrap.
  std::size_t size() const { return bounds.size() - 1; }
  std::string_view at(std::size_t i) const { return text.substr(bounds[i], bounds[i + 1] - bounds[i]); }
  // The character index that starts at a byte offset on a character boundary.
  std::size_t indexOfByte(std::size_t byte) const {
    return static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), byte) - bounds.begin());
  }
  // A view, so the text passed in must outlive this object.
  std::string_view text;
  std::vector<std::size_t> bounds;
};

std::string_view trimmedWhitespace(std::string_view text) {
  const Characters chars(text);
  std::size_t first = 0, last = chars.size();
  while (first < last && isWhitespace(chars.at(first))) ++first;
  while (last > first && isWhitespace(chars.at(last - 1))) --last;
  return text.substr(chars.bounds[first], chars.bounds[last] - chars.bounds[first]);
}

// A sentence ending the text counts only when it ends with a line break after
// its last mark, or with a terminator before its closing marks and blanks.
bool isCompleteSentence(const Characters& chars, std::size_t start, std::size_t end) {
  // Walks back over blanks and closing marks to the last character that is neither. For `He
  // left.") ` that is the full stop, so the sentence is complete; `He left` is not, unless a line
  // break follows it. A stretch of blanks alone leaves `coreEnd` at `start` and counts only if it
  // holds a line break.
  std::size_t coreEnd = start;
  for (std::size_t i = end; i > start; --i) {
    const auto c = chars.at(i - 1);
    if (!isWhitespace(c) && !isIn(kClosingMarks, c)) {
      coreEnd = i;
      break;
    }
  }
  for (std::size_t i = coreEnd; i < end; ++i) {
    if (isLineBreak(chars.at(i))) return true;
  }
  return coreEnd > start && isIn(kSentenceTerminators, chars.at(coreEnd - 1));
}

}  // namespace

std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& glob) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    // With no flags, `*` also matches a slash, so `*.json` accepts `a/b.json`.
    if (::fnmatch(glob.c_str(), name.c_str(), 0) == 0) out.push_back(name);
  }
  return out;
}

std::string trimmingFromEnd(std::string_view text, std::string_view character, int upto) {
  if (upto < 1 || text.empty()) return std::string(text);
  const Characters chars(text);
  std::size_t end = chars.size();
  // Compares whole characters and stops at the first that differs: `a...` with `.` and an `upto`
  // of 2 gives `a.`.
  for (int removed = 0; removed < upto && end > 0 && chars.at(end - 1) == character; ++removed) --end;
  return std::string(text.substr(0, chars.bounds[end]));
}

float rounded(float value, int places) {
  const float scale = std::pow(10.0f, static_cast<float>(places));
  // 3.14159 to 2 places becomes 314.159, then 314, then 3.14. Halves round away from zero.
  return std::round(value * scale) / scale;
}

std::string resolveAbsolutePath(const std::string& path) {
  std::string expanded = path;
  // Only the caller's own home is expanded; `~name/x` is treated as a relative path.
  if (path == "~" || path.starts_with("~/")) {
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) {
      home = env;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
      home = entry->pw_dir;
    }
    if (!home.empty()) {
      while (home.size() > 1 && home.back() == '/') home.pop_back();
      // `substr(1)` keeps the slash after the tilde, which is why trailing slashes were stripped
      // from `home`: `/home/u/` and `~/x` give `/home/u/x`.
      expanded = home + path.substr(1);
    }
  }
  if (expanded.starts_with("/")) return expanded;
  std::string cwd;
  if (char* buffer = ::getcwd(nullptr, 0)) {
    cwd = buffer;
    // Given a null buffer, `getcwd` allocates the result with `malloc`, so it is released here.
    std::free(buffer);
  }
  if (expanded.empty()) return cwd;
  if (!cwd.ends_with('/')) cwd += '/';
  // Joins the text only; `..` parts and symbolic links stay unresolved.
  return cwd + expanded;
}

std::optional<std::string> lastNaturalBoundary(std::string_view text, std::int64_t minTokenCount,
                                               const TokenEncoder& encode) {
  auto longEnough = [&](std::string_view candidate) {
    // Blanks at the ends don't count towards the minimum, yet the returned prefix keeps them.
    return static_cast<std::int64_t>(encode(trimmedWhitespace(candidate)).size()) >= minTokenCount;
  };
  const Characters chars(text);

  // Sentences, from the last to the first.
  const auto breaks = korvello::text::sentenceBoundaries(text, korvello::text::processLocaleID());
  for (std::size_t s = breaks.size(); s >= 2; --s) {
    const std::size_t startByte = breaks[s - 2], endByte = breaks[s - 1];
    // Only the last sentence can be unfinished, since an earlier one is followed by another. In
    // `One. Two. Thr` the tail is skipped and the prefix up to the start of `Thr` is tried next.
    if (s == breaks.size() &&
        !isCompleteSentence(chars, chars.indexOfByte(startByte), chars.indexOfByte(endByte))) {
      continue;
    }
    const std::string_view candidate = text.substr(0, endByte);
    if (longEnough(candidate)) return std::string(candidate);
  }

  // Clause separators followed by a blank or the end.
  for (std::size_t i = chars.size(); i >= 1; --i) {
    if (!isIn(kClauseSeparators, chars.at(i - 1))) continue;
    // Skips separators inside a word or number, such as the comma in `3,5` or the hyphen in
    // `well-known`.
    if (i != chars.size() && !isWhitespace(chars.at(i))) continue;
    const std::string_view candidate = text.substr(0, chars.bounds[i]);
    if (longEnough(candidate)) return std::string(candidate);
  }

  // Before the last space.
  if (const auto space = text.rfind(' '); space != std::string_view::npos) {
    // The space itself is left out, and no earlier space is tried if this prefix is too short.
    const std::string_view candidate = text.substr(0, space);
    if (longEnough(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

}  // namespace brintholm
