#include "libs/oskeline/src/sentence_pieces.h"

#include "libs/oskeline/src/text_routines.h"

#include <algorithm>
#include <optional>

namespace oskeline {

namespace {

using text_routines::CodePoint;
using text_routines::decode_at;

constexpr std::string_view kNoSeparator = "";
constexpr std::string_view kSpace = " ";

// Edge punctuation: cut off the ends of a chunk.
// The Devanagari danda ends a Hindi sentence as a full stop does.
constexpr std::u32string_view kEdgePunctuation = U"!\"(),.:;?[]`{}\u0964\u0965";
// Inner split characters: pieces of their own inside a chunk.
constexpr std::u32string_view kInnerSplits = U"!'()?[]{}\u00A7\u2013";
// Closing marks: a piece right after one gets a space before a letter or digit.
constexpr std::u32string_view kClosingMarks = U"!)?]}\u2013";

bool isEdgePunctuation(char32_t c) { return kEdgePunctuation.find(c) != std::u32string_view::npos; }
bool isInnerSplit(char32_t c) { return kInnerSplits.find(c) != std::u32string_view::npos; }
bool isClosingMark(char32_t c) { return kClosingMarks.find(c) != std::u32string_view::npos; }

bool isIdeographic(char32_t c) { return text_routines::is_ideographic(c); }

bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A piece of a text written without spaces ("价格是¥12.34") is cut so that
// the rules see its numbers: each ideographic character stands alone, and
// the other runs are cut where digits begin or end. The cuts have no
// separator, so the text comes back as it was.
void appendCutPiece(std::string text, std::string_view separator, std::vector<Pretoken>& pieces) {
  bool ideographic = false;
  for (std::size_t position = 0; position < text.size() && !ideographic;) {
    const CodePoint c = decode_at(text, position);
    ideographic = isIdeographic(c.value);
    position += c.size;
  }
  if (!ideographic) {
    pieces.push_back({std::move(text), separator});
    return;
  }
  std::size_t start = 0;
  std::optional<char32_t> previous;
  // A code ("KX-350") is one piece: Latin letters, then groups of letters
  // and digits after hyphens. Its hyphen is no minus.
  enum class Code { none, letters, hyphen, group } code = Code::none;
  for (std::size_t position = 0; position < text.size();) {
    const CodePoint c = decode_at(text, position);
    const bool letter = (c.value >= U'a' && c.value <= U'z') || (c.value >= U'A' && c.value <= U'Z');
    const bool alphanumeric = letter || isAsciiDigit(c.value);
    const Code was = code;
    if (letter && (!previous || isIdeographic(*previous) || was == Code::letters)) {
      code = Code::letters;
    } else if (c.value == U'-' && (was == Code::letters || was == Code::group)) {
      code = Code::hyphen;
    } else if (alphanumeric && (was == Code::hyphen || was == Code::group)) {
      code = Code::group;
    } else {
      code = Code::none;
    }
    const bool inCode = code == Code::group && (was == Code::hyphen || was == Code::group);
    const bool cut = previous && !inCode &&
                     (isIdeographic(c.value) || isIdeographic(*previous) ||
                      isAsciiDigit(c.value) != isAsciiDigit(*previous));
    if (cut) {
      pieces.push_back({text.substr(start, position - start), separator});
      separator = kNoSeparator;
      start = position;
    }
    previous = c.value;
    position += c.size;
  }
  pieces.push_back({text.substr(start), separator});
}

struct ChunkCharacter {
  std::size_t offset;
  std::size_t size;
  char32_t value;
};

void pretokenizeChunk(std::string_view chunk, std::string_view chunkSeparator, std::vector<Pretoken>& pieces) {
  std::vector<ChunkCharacter> chars;
  for (std::size_t position = 0; position < chunk.size();) {
    const CodePoint c = decode_at(chunk, position);
    chars.push_back({position, c.size, c.value});
    position += c.size;
  }
  auto textOf = [&](std::size_t from, std::size_t to) {
    const std::size_t begin = chars[from].offset;
    const std::size_t end = to < chars.size() ? chars[to].offset : chunk.size();
    return std::string(chunk.substr(begin, end - begin));
  };
  std::string_view separator = chunkSeparator;
  auto emit = [&](std::string text) {
    appendCutPiece(std::move(text), separator, pieces);
    separator = kNoSeparator;
  };

  const std::size_t n = chars.size();
  std::size_t d = 0;
  while (d < n && isEdgePunctuation(chars[d].value)) ++d;
  if (d == n) {
    for (std::size_t i = 0; i < n; ++i) emit(textOf(i, i + 1));
    return;
  }
  std::size_t e = n;
  while (e > d && isEdgePunctuation(chars[e - 1].value)) --e;
  for (std::size_t i = 0; i < d; ++i) emit(textOf(i, i + 1));
  std::size_t runStart = d;
  for (std::size_t i = d; i < e; ++i) {
    if (!isInnerSplit(chars[i].value)) continue;
    if (i > runStart) emit(textOf(runStart, i));
    emit(textOf(i, i + 1));
    runStart = i + 1;
  }
  if (e > runStart) emit(textOf(runStart, e));
  for (std::size_t i = e; i < n; ++i) emit(textOf(i, i + 1));
}

bool startsWithAsciiAlphanumeric(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool endsWithAsciiAlphanumeric(std::string_view text) {
  return !text.empty() && startsWithAsciiAlphanumeric(text.substr(text.size() - 1));
}

}  // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
  std::vector<Pretoken> pieces;
  const std::vector<std::string_view> chunks = text_routines::split_white_space(text);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    pretokenizeChunk(chunks[i], i == 0 ? kNoSeparator : kSpace, pieces);
  }
  return pieces;
}

void append_pretoken(std::string& output, std::string_view separator, std::string_view text) {
  if (!separator.empty()) {
    output += separator;
  } else if (!output.empty() && isClosingMark(text_routines::decode_before(output, output.size()).value) &&
             startsWithAsciiAlphanumeric(text)) {
    output += ' ';
  }
  output += text;
}

std::string span_search(std::string_view text, std::size_t limit, const SpanClassifier& classify) {
  const std::vector<Pretoken> pieces = pretokenize(text);
  const std::size_t n = pieces.size();
  const std::size_t span = std::clamp<std::size_t>(limit, 1, kMaxSpanPieces);
  std::string output;
  // The text of the longest span at a position; every shorter span's text
  // is a prefix of it, so each position builds its text once.
  std::string spanText;
  std::vector<std::size_t> ends;   // ends[k]: the length of the text of k + 1 pieces
  std::vector<std::size_t> words;  // words[k]: its word count
  std::string preceding;
  std::size_t i = 0;
  bool lastWasRewrite = false;
  while (i < n) {
    const std::size_t last = std::min(i + span, n);
    spanText = pieces[i].text;
    ends.assign(1, spanText.size());
    words.assign(1, 1);
    for (std::size_t k = i + 1; k < last; ++k) {
      spanText += pieces[k].separator;
      spanText += pieces[k].text;
      ends.push_back(spanText.size());
      words.push_back(words.back() + (pieces[k].separator.empty() ? 0 : 1));
    }
    // The pieces after the longest span, so that each span can be shown
    // what follows it.
    for (std::size_t k = last; k < std::min(last + kFollowingPieces, n); ++k) {
      spanText += pieces[k].separator;
      spanText += pieces[k].text;
      ends.push_back(spanText.size());
    }
    // The pieces before the span as the text has them, rewritten or not.
    preceding.clear();
    for (std::size_t k = i - std::min(i, kFollowingPieces); k < i; ++k) {
      if (!preceding.empty()) preceding += pieces[k].separator;
      preceding += pieces[k].text;
    }
    std::optional<std::string> rewrite;
    std::size_t end = i + 1;
    // Longest first: the first answer taken at a position is the one kept,
    // since no shorter span can cover more pieces.
    for (std::size_t j = last; j > i && !rewrite; --j) {
      const std::string_view candidate = std::string_view(spanText).substr(0, ends[j - i - 1]);
      const std::size_t followingEnd = ends[std::min(j + kFollowingPieces, n) - i - 1];
      const std::string_view following =
          std::string_view(spanText).substr(candidate.size(), followingEnd - candidate.size());
      std::optional<SpanAnswer> answer = classify(candidate, words[j - i - 1], following, preceding);
      if (!answer) continue;
      const std::string_view trimmed = text_routines::trim(answer->text);
      if (trimmed.empty() || trimmed == candidate) continue;
      rewrite = std::move(answer->text);
      end = j;
    }
    const std::string_view text = rewrite ? std::string_view(*rewrite) : std::string_view(pieces[i].text);
    // Two readings, or a reading and a Latin word, cut apart from a text
    // written without spaces would run together ("ba yue" "san shi er").
    if (pieces[i].separator.empty() && (rewrite || lastWasRewrite) && !output.empty() &&
        startsWithAsciiAlphanumeric(text) && endsWithAsciiAlphanumeric(output)) {
      output += ' ';
    }
    append_pretoken(output, pieces[i].separator, text);
    lastWasRewrite = rewrite.has_value();
    i = rewrite ? end : i + 1;
  }
  return output;
}

}  // namespace oskeline
