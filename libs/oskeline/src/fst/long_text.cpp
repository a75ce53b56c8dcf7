#include "libs/oskeline/src/fst/long_text.h"

#include "libs/oskeline/src/text_routines.h"

namespace oskeline::fst {

namespace {

using text_routines::decode_at;
using text_routines::decode_before;
using text_routines::is_white_space;

bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isAsciiLower(char32_t c) { return c >= 'a' && c <= 'z'; }

// Full stops of the scripts that write none of white space after them.
bool endsSentenceAlone(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }
bool endsSentence(char32_t c) { return c == '.' || c == '!' || c == '?' || c == U'\u0964' || c == U'\u0965'; }

std::size_t whiteSpaceEnd(std::string_view text, std::size_t position) {
  while (position < text.size()) {
    const auto c = decode_at(text, position);
    if (!is_white_space(c.value)) break;
    position += c.size;
  }
  return position;
}

// Whether the full stop before `stop` (and the white space up to `next`)
// ends a sentence: not the stop of an ordinal ("am 3. Mai"), of an initial
// ("U. S.") or of an abbreviation the sentence goes on after ("ca. drei").
bool fullStopEnds(std::string_view text, std::size_t stop, std::size_t next) {
  if (stop == 0) return false;
  const auto before = decode_before(text, stop);
  if (isAsciiDigit(before.value)) return false;
  const std::size_t wordStart = stop - before.size;
  if (wordStart == 0 || is_white_space(decode_before(text, wordStart).value)) return false;
  if (next >= text.size()) return true;
  const char32_t after = decode_at(text, next).value;
  return !isAsciiLower(after) && !isAsciiDigit(after);
}

// Where a sentence ends at or after `from`: the end of its mark and the end
// of the white space after it; {npos, npos} when none does.
std::pair<std::size_t, std::size_t> nextSentenceEnd(std::string_view text, std::size_t from) {
  for (std::size_t position = from; position < text.size();) {
    const auto c = decode_at(text, position);
    const std::size_t end = position + c.size;
    if (endsSentenceAlone(c.value)) return {end, whiteSpaceEnd(text, end)};
    if (c.value == '\n') {
      const std::size_t next = whiteSpaceEnd(text, end);
      return {position, next};
    }
    if (endsSentence(c.value)) {
      const std::size_t next = whiteSpaceEnd(text, end);
      if (next > end && (c.value != '.' || fullStopEnds(text, position, next))) return {end, next};
    }
    position = end;
  }
  return {std::string_view::npos, std::string_view::npos};
}

// Whether the word before `position` is one character: such a word ("a",
// "à") belongs with the next, which a rewrite may need ("a eight").
bool afterOneLetterWord(std::string_view text, std::size_t position) {
  const auto last = decode_before(text, position);
  if (is_white_space(last.value)) return false;
  const std::size_t start = position - last.size;
  return start == 0 || is_white_space(decode_before(text, start).value);
}

// A sentence above the limit: cut at the last white space that leaves a
// piece within it and follows no one-character word, else at its last white
// space, else at the last character boundary within it that splits no run
// of digits.
void cutLongSentence(std::string_view sentence, std::string_view after, std::size_t limit,
                     std::vector<TextPiece>& pieces) {
  while (sentence.size() > limit) {
    std::size_t cut = 0;
    std::size_t anyWhiteSpace = 0;
    std::size_t boundary = 0;
    std::size_t digitSafe = 0;
    for (std::size_t position = 0; position <= limit && position < sentence.size();) {
      const auto c = decode_at(sentence, position);
      if (position > 0) {
        boundary = position;
        if (!isAsciiDigit(c.value) || !isAsciiDigit(decode_before(sentence, position).value)) digitSafe = position;
        if (is_white_space(c.value) && !is_white_space(decode_before(sentence, position).value)) {
          anyWhiteSpace = position;
          if (!afterOneLetterWord(sentence, position)) cut = position;
        }
      }
      position += c.size;
    }
    if (cut == 0) cut = anyWhiteSpace;
    std::size_t resume = cut == 0 ? 0 : whiteSpaceEnd(sentence, cut);
    if (cut == 0) {
      cut = digitSafe != 0 ? digitSafe : boundary;
      resume = cut;
    }
    if (cut == 0) break;  // one character above the limit: left whole
    pieces.push_back({sentence.substr(0, cut), sentence.substr(cut, resume - cut)});
    sentence.remove_prefix(resume);
  }
  pieces.push_back({sentence, after});
}

}  // namespace

std::vector<TextPiece> long_text_pieces(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return {{text, {}}};
  std::vector<TextPiece> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto [end, next] = nextSentenceEnd(text, start);
    if (end == std::string_view::npos) {
      cutLongSentence(text.substr(start), {}, limit, pieces);
      break;
    }
    cutLongSentence(text.substr(start, end - start), text.substr(end, next - end), limit, pieces);
    start = next;
  }
  return pieces;
}

}  // namespace oskeline::fst
