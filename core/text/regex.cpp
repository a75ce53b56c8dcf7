/*
 * Wraps a compiled ICU pattern and runs each search through withMatcher(), which opens the UTF-8
 * text, builds a matcher for that one call and tears both down again. The compiled pattern is the
 * only thing searches share, and they only read it. Match positions go through groupMatch() into
 * plain byte ranges, so results hold no ICU state but mean something only together with the text
 * searched. Replacement is built on top: allMatches() collects the ranges, then the template is
 * expanded for each.
 */
#include "core/text/regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <stdexcept>
#include <string>

namespace korvello::text {

struct Regex::Impl {
  // Case folding is fixed when the pattern is compiled, while the time limit has to be set on
  // every new matcher, which is why the options are kept beside the pattern.
  std::unique_ptr<icu::RegexPattern> pattern;
  RegexOptions options;
};

namespace {

// Runs `body` with a matcher over a UTF-8 UText, so native indices are byte offsets.
template <class Body>
auto withMatcher(const icu::RegexPattern& pattern, std::string_view utf8, Body body) {
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not open the text for matching");
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_FAILURE(status)) {
    utext_close(text);
    throw std::runtime_error("ICU could not create a matcher");
  }
  matcher->reset(text);
  auto result = body(*matcher);
  // The matcher reads through the text, so it goes first and the text is closed after it. The
  // result must therefore hold offsets or copies, nothing that points into the matcher.
  matcher.reset();
  utext_close(text);
  return result;
}

// Expects a matcher whose last find succeeded. On an ICU error it returns early with groups only
// partly filled, so callers test the status before using the result.
RegexGroupMatch groupMatch(icu::RegexMatcher& m, UErrorCode& status) {
  RegexGroupMatch match;
  const int32_t count = m.groupCount();
  match.groups.reserve(static_cast<std::size_t>(count) + 1);
  for (int32_t g = 0; g <= count; ++g) {
    const int64_t begin = m.start64(g, status);
    const int64_t end = m.end64(g, status);
    if (U_FAILURE(status)) return match;
    // ICU reports -1 for a group that took no part; an empty optional keeps that apart from a
    // group that matched an empty range.
    if (begin < 0) {
      match.groups.emplace_back();
    } else {
      match.groups.push_back(RegexMatch{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
    }
  }
  match.range = match.groups[0].value_or(RegexMatch{});
  return match;
}

void applyTimeLimit(icu::RegexMatcher& m, const RegexOptions& options) {
  if (options.timeLimit <= 0) return;
  UErrorCode status = U_ZERO_ERROR;
  m.setTimeLimit(options.timeLimit, status);
}

}  // namespace

RegexMatch RegexGroupMatch::highestParticipatingGroup() const {
  // The test compares before it decrements: with three entries g visits 2, then 1, and stops
  // before entry 0, the whole match.
  for (std::size_t g = groups.size(); g-- > 1;) {
    if (groups[g]) return *groups[g];
  }
  return range;
}

Regex::Regex(std::string_view pattern, RegexOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  impl_->pattern.reset(icu::RegexPattern::compile(
      source, options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status)) throw std::invalid_argument("invalid regular expression: " + std::string(pattern));
}

// The destructor and moves are defined here because unique_ptr needs the complete Impl to destroy
// it. A moved-from Regex has no Impl, so it may only be assigned to or destroyed.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::firstMatch(std::string_view utf8) const {
  return withMatcher(*impl_->pattern, utf8, [](icu::RegexMatcher& m) -> std::optional<RegexMatch> {
    UErrorCode status = U_ZERO_ERROR;
    if (!m.find(status) || U_FAILURE(status)) return std::nullopt;
    int64_t begin = m.start64(status);
    int64_t end = m.end64(status);
    if (U_FAILURE(status)) return std::nullopt;
    return RegexMatch{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
  });
}

bool Regex::matchesWhole(std::string_view utf8) const {
  return withMatcher(*impl_->pattern, utf8, [](icu::RegexMatcher& m) {
    UErrorCode status = U_ZERO_ERROR;
    // Unlike find(), matches() succeeds only if the match spans the entire input, so the pattern
    // needs no anchors of its own. An ICU error counts as no match.
    bool matched = m.matches(status);
    return matched && U_SUCCESS(status);
  });
}

std::size_t Regex::groupCount() const {
  UErrorCode status = U_ZERO_ERROR;
  // The count is read from a matcher without any text, since it depends on the pattern alone.
  // Group 0 is not counted: "(a)(b)" gives 2.
  std::unique_ptr<icu::RegexMatcher> matcher(impl_->pattern->matcher(status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU could not create a matcher");
  return static_cast<std::size_t>(matcher->groupCount());
}

std::optional<RegexGroupMatch> Regex::findFrom(std::string_view utf8, std::size_t from, bool& timedOut) const {
  timedOut = false;
  // An offset equal to the size is allowed, because an empty match can still be found at the very
  // end.
  if (from > utf8.size()) return std::nullopt;
  return withMatcher(*impl_->pattern, utf8, [&](icu::RegexMatcher& m) -> std::optional<RegexGroupMatch> {
    applyTimeLimit(m, impl_->options);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m.find(static_cast<int64_t>(from), status);
    // A time-out is itself a failure status, so it has to be recognized before the general check
    // below turns it into a plain "no match".
    if (status == U_REGEX_TIME_OUT) {
      timedOut = true;
      return std::nullopt;
    }
    if (!found || U_FAILURE(status)) return std::nullopt;
    RegexGroupMatch match = groupMatch(m, status);
    if (U_FAILURE(status)) return std::nullopt;
    return match;
  });
}

RegexSearch Regex::allMatches(std::string_view utf8) const {
  return withMatcher(*impl_->pattern, utf8, [&](icu::RegexMatcher& m) {
    applyTimeLimit(m, impl_->options);
    RegexSearch search;
    for (;;) {
      // Every round starts from a clean status, since ICU calls do nothing when handed one that
      // already failed.
      UErrorCode status = U_ZERO_ERROR;
      const bool found = m.find(status);
      if (status == U_REGEX_TIME_OUT) {
        search.timedOut = true;
        break;
      }
      if (!found || U_FAILURE(status)) break;
      RegexGroupMatch match = groupMatch(m, status);
      if (U_FAILURE(status)) break;
      search.matches.push_back(std::move(match));
    }
    return search;
  });
}

RegexReplacement Regex::replacingMatches(std::string_view utf8, std::string_view replacementTemplate) const {
  RegexSearch search = allMatches(utf8);
  RegexReplacement result;
  result.timedOut = search.timedOut;
  // End of the previous match. This relies on matches being in order and not overlapping: for
  // [0,2) and [3,5) in "ab cd" the gaps copied are "", " " and the tail "".
  std::size_t last = 0;
  for (const RegexGroupMatch& match : search.matches) {
    result.text.append(utf8.substr(last, match.range.begin - last));
    result.text += expandedReplacementTemplate(utf8, match, replacementTemplate);
    last = match.range.end;
  }
  result.text.append(utf8.substr(last));
  return result;
}

// Returns a view into `utf8`, so that text must outlive the result. A group number past the last
// one gives an empty view too.
std::string_view groupText(std::string_view utf8, const RegexGroupMatch& match, std::size_t group) {
  if (group >= match.groups.size() || !match.groups[group]) return {};
  const RegexMatch& range = *match.groups[group];
  return utf8.substr(range.begin, range.end - range.begin);
}

std::string escapedRegexPattern(std::string_view literal) {
  static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    // The special characters are all ASCII, and bytes of multi-byte UTF-8 characters are 0x80 or
    // above, so comparing byte by byte never splits a character.
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string expandedReplacementTemplate(std::string_view utf8, const RegexGroupMatch& match,
                                        std::string_view replacementTemplate) {
  const std::size_t groupCount = match.groups.empty() ? 0 : match.groups.size() - 1;
  std::string out;
  for (std::size_t i = 0; i < replacementTemplate.size(); ++i) {
    const char c = replacementTemplate[i];
    if (c == '\\') {
      // The escaped byte is skipped as well, so "\$1" yields "$1" and not group 1. A lone
      // backslash at the end of the template is dropped.
      if (i + 1 < replacementTemplate.size()) out += replacementTemplate[++i];
      continue;
    }
    const bool digitFollows = i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] >= '0' &&
                              replacementTemplate[i + 1] <= '9';
    if (c != '$' || !digitFollows) {
      out += c;
      continue;
    }
    std::size_t group = static_cast<std::size_t>(replacementTemplate[++i] - '0');
    while (i + 1 < replacementTemplate.size() && replacementTemplate[i + 1] >= '0' &&
           replacementTemplate[i + 1] <= '9') {
      // Another digit is taken only while the number still names a group. With 2 groups, "$12"
      // stops at 1 because 12 > 2, and the "2" is then copied as text; with 12 groups it is group
      // 12.
      const std::size_t longer = group * 10 + static_cast<std::size_t>(replacementTemplate[i + 1] - '0');
      if (longer > groupCount) break;
      group = longer;
      ++i;
    }
    // A number that names no group, such as "$9" with 2 groups, is consumed and writes nothing.
    if (group <= groupCount && match.groups[group]) {
      const RegexMatch& r = *match.groups[group];
      out.append(utf8.substr(r.begin, r.end - r.begin));
    }
  }
  return out;
}

}  // namespace korvello::text
