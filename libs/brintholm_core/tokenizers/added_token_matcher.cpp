/*
 * Cuts a text at added tokens in a single left-to-right pass. The constructor indexes the contents
 * by first byte and in the trie; sections asks longestAt at each candidate position, applies the
 * token's flags and emits the gap and the token. All offsets are bytes, and the helpers step over
 * whole UTF-8 code points when they look at neighbouring characters.
 */
#include "libs/brintholm_core/tokenizers/added_token_matcher.h"

#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "libs/brintholm_core/tokenizers/unicode_scalars.h"

namespace brintholm {

namespace text = korvello::text;

namespace {

// The start of the white-space code point that ends at `end`, or `end`.
std::size_t whiteSpaceBefore(std::string_view s, std::size_t end, std::size_t limit) {
  // Needs end > limit, which the caller's loop condition ensures; otherwise the subtraction could
  // wrap.
  std::size_t begin = end - 1;
  while (begin > limit && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  const std::size_t length = scalars::lengthAt(s, begin);
  // A code point that does not end exactly at `end`, as in malformed UTF-8, is not taken as white
  // space.
  if (begin + length != end || !text::isWhitespaceOrNewline(scalars::valueAt(s, begin, length))) return end;
  return begin;
}

// Whether a letter or digit ends the text before `end` or starts the text at `begin`.
bool letterOrDigitBefore(std::string_view s, std::size_t end) {
  if (end == 0) return false;
  std::size_t begin = end - 1;
  while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  return text::isLetterOrNumber(scalars::valueAt(s, begin, scalars::lengthAt(s, begin)));
}

bool letterOrDigitAt(std::string_view s, std::size_t begin) {
  if (begin >= s.size()) return false;
  return text::isLetterOrNumber(scalars::valueAt(s, begin, scalars::lengthAt(s, begin)));
}

}  // namespace

AddedTokenMatcher::AddedTokenMatcher(std::vector<AddedTokenPattern> tokens) : tokens_(std::move(tokens)) {
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    const std::string& content = tokens_[i].content;
    if (content.empty()) continue;
    firstBytes_[static_cast<unsigned char>(content.front())] = true;
    contents_.insert(content, static_cast<std::int64_t>(i));
  }
}

bool AddedTokenMatcher::longestAt(std::string_view s, std::size_t at, Found& found) const {
  bool any = false;
  // Each report overwrites the last, so the longest wins only because the trie reports shorter
  // prefixes first.
  contents_.forEachPrefix(s, at, [&](std::size_t end, std::int64_t token) {
    found = Found{static_cast<std::size_t>(token), end};
    any = true;
  });
  return any;
}

std::vector<AddedTokenSection> AddedTokenMatcher::sections(std::string_view input) const {
  std::vector<AddedTokenSection> out;
  std::size_t position = 0;  // where the last match ended
  bool matched = false;
  for (std::size_t at = 0; at < input.size();) {
    Found found{};
    if (!firstBytes_[static_cast<unsigned char>(input[at])] || !longestAt(input, at, found)) {
      ++at;
      continue;
    }
    const AddedTokenPattern& token = tokens_[found.token];
    // A refused match leaves position alone, so its text joins the next gap. With a single-word
    // "cat", "concat cat" refuses the match at 3, accepts the one at 7 and emits the gap "concat
    // ".
    if (token.singleWord && (letterOrDigitBefore(input, at) || letterOrDigitAt(input, found.end))) {
      at = found.end;
      continue;
    }
    std::size_t begin = at;
    std::size_t end = found.end;
    // Stops at position, since earlier bytes already belong to the previous match. For "a  <m>"
    // begin moves from 3 to 1, leaving the gap "a".
    if (token.lstrip) {
      for (std::size_t before; begin > position && (before = whiteSpaceBefore(input, begin, position)) != begin;) {
        begin = before;
      }
    }
    if (token.rstrip) {
      while (end < input.size()) {
        const std::size_t length = scalars::lengthAt(input, end);
        if (!text::isWhitespaceOrNewline(scalars::valueAt(input, end, length))) break;
        end += length;
      }
    }
    if (begin > position) out.push_back(AddedTokenSection{std::string(input.substr(position, begin - position)), {}});
    out.push_back(AddedTokenSection{token.content, found.token});
    position = end;
    at = end;
    matched = true;
  }
  // Empty input also ends here and gives one section with empty text.
  if (!matched) return {AddedTokenSection{std::string(input), {}}};
  if (position < input.size()) out.push_back(AddedTokenSection{std::string(input.substr(position)), {}});
  return out;
}

}  // namespace brintholm
