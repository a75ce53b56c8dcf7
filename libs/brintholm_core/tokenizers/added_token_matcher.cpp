#include "libs/brintholm_core/tokenizers/added_token_matcher.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/text/regex.h"
#include "core/text/text.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

// Byte offsets of the code point boundaries of the white space at the start
// of `s` (0 included), and at its end (the size included).
std::vector<std::size_t> leadingSpaceBoundaries(std::string_view s) {
  std::vector<std::size_t> out{0};
  std::size_t at = 0;
  for (char32_t c : text::toUtf32(s)) {
    if (!text::isWhitespaceOrNewline(c)) break;
    at += text::fromUtf32(std::u32string(1, c)).size();
    out.push_back(at);
  }
  return out;
}

std::vector<std::size_t> trailingSpaceBoundaries(std::string_view s) {
  std::vector<std::size_t> out{s.size()};
  const std::u32string points = text::toUtf32(s);
  std::size_t at = s.size();
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    if (!text::isWhitespaceOrNewline(*it)) break;
    at -= text::fromUtf32(std::u32string(1, *it)).size();
    out.push_back(at);
  }
  return out;
}

}  // namespace

AddedTokenMatcher::AddedTokenMatcher(std::vector<AddedTokenPattern> tokens) : tokens_(std::move(tokens)) {
  std::string alternatives;
  std::string firstCharacters;
  bool canStartAnywhere = false;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const AddedTokenPattern& token = tokens_[i];
    byContent_.emplace(token.content, i);
    if (i > 0) alternatives += '|';
    if (token.lstrip) alternatives += R"(\s*)";
    alternatives += "(?:" + text::escapedRegexPattern(token.content) + ')';
    if (token.rstrip) alternatives += R"(\s*)";
    const std::u32string points = text::toUtf32(token.content);
    if (points.empty()) {
      canStartAnywhere = true;
    } else {
      firstCharacters += fmt::format(R"(\x{{{:X}}})", static_cast<std::uint32_t>(points.front()));
    }
    if (token.lstrip) firstCharacters += R"(\s)";
  }
  if (alternatives.empty()) throw std::invalid_argument("no added tokens");
  // A look-ahead on the possible first characters lets most positions fail at once.
  const std::string pattern =
      canStartAnywhere ? alternatives : "(?=[" + firstCharacters + "])(?:" + alternatives + ")";
  pattern_ = std::make_unique<SearchPattern>(pattern, SearchPattern::Origin::file);
}

std::string_view AddedTokenMatcher::contentOf(std::string_view match) const {
  std::size_t best = tokens_.size();
  for (std::size_t begin : leadingSpaceBoundaries(match)) {
    for (std::size_t end : trailingSpaceBoundaries(match)) {
      if (end < begin) continue;
      auto [first, last] = byContent_.equal_range(std::string(match.substr(begin, end - begin)));
      for (auto it = first; it != last; ++it) {
        const AddedTokenPattern& token = tokens_[it->second];
        if ((begin == 0 || token.lstrip) && (end == match.size() || token.rstrip) && it->second < best) {
          best = it->second;
        }
      }
    }
  }
  // The expression only matches what some token's alternative matches.
  return best < tokens_.size() ? std::string_view(tokens_[best].content) : match;
}

std::vector<std::string> AddedTokenMatcher::sections(std::string_view input) const {
  const auto matches = pattern_->allMatches(input);
  if (matches.empty()) return {std::string(input)};
  std::vector<std::string> out;
  std::size_t position = 0;
  for (const auto& m : matches) {
    if (m.range.begin > position) out.emplace_back(input.substr(position, m.range.begin - position));
    out.emplace_back(contentOf(input.substr(m.range.begin, m.range.end - m.range.begin)));
    position = m.range.end;
  }
  if (position < input.size()) out.emplace_back(input.substr(position));
  return out;
}

}  // namespace brintholm
