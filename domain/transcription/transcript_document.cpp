/*
 * Renders blocks to transcript Markdown and parses them back, with one pair of escaping functions
 * serving both directions. Escaped text has two spaces before each line feed, so two bare line
 * feeds mark a boundary, and the parsers split there before they unescape anything. Decoding goes
 * through blocksFromMarkdown, which tries the parsers in turn until one accepts the document. The
 * timecoded and paragraph parsers end by rendering their blocks again and comparing with the
 * input, so a change to a renderer also changes what they read. Calls share nothing but the
 * regexes, which are built on first use.
 */
#include "domain/transcription/transcript_document.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "core/text/regex.h"
#include "core/text/text.h"

namespace korvello {
namespace {

using Block = TranscriptDocument::Block;

// Covers the characters the formats use as delimiters: with asterisks and square brackets escaped,
// a label or text cannot imitate the "**" or "[HH:MM:SS]" that the parsers look for.
constexpr std::string_view kEscaped = "\\`*_[]<>#|&~";
// Escaping turns "a\n\nb" into "a  \n  \nb", so a text with inner blank lines stays in one piece
// when a document is split here.
constexpr std::string_view kParagraphBreak = "\n\n";
constexpr std::string_view kHardBreak = "  \n";

// Optional white space, then - + = or a number closed by a dot or bracket, as in "12)". The static
// pattern is built once, on the first call, and C++ makes that initialisation thread-safe; the
// other pattern functions rely on this too.
const text::Regex& listMarkerPattern() {
  static const text::Regex pattern(R"(^\s*(?:[-+=]|\d+[.)]))");
  return pattern;
}

// The whole heading line of a large fragment, with or without a label. It checks the shape only:
// 00:99:00 passes here and is refused later by parseTimecode.
const text::Regex& largeHeadingPattern() {
  static const text::Regex pattern(
      R"(^\*\*(.*)\[([0-9]{2,}:[0-9]{2}:[0-9]{2})\] - \[([0-9]{2,}:[0-9]{2}:[0-9]{2})\]\*\*$)");
  return pattern;
}

// Anchored at the end, so the range is found behind whatever label precedes it; the start of the
// match is where the label part ends.
const text::Regex& largeRangePattern() {
  static const text::Regex pattern(R"(\[[0-9]{2,}:[0-9]{2}:[0-9]{2}\] - \[[0-9]{2,}:[0-9]{2}:[0-9]{2}\]$)");
  return pattern;
}

// Recognises a bracketed time range that stands where a speaker label would. Takes exactly two
// hour digits, unlike the heading patterns.
const text::Regex& timeRangeLabelPattern() {
  static const text::Regex pattern(R"(^\d{2}:\d{2}:\d{2} - \d{2}:\d{2}:\d{2}$)");
  return pattern;
}

bool isEscaped(char c) { return kEscaped.find(c) != std::string_view::npos; }

// A line whose first byte is an ASCII character that neither `\s` nor a marker
// can start with never matches the list-marker pattern: skip the regex.
bool mayStartWithListMarker(std::string_view line) {
  if (line.empty()) return false;
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
  unsigned char c = static_cast<unsigned char>(line.front());
  // A non-ASCII first byte may begin a Unicode space or digit, which the pattern also matches, so
  // the regex has to decide.
  if (c >= 0x80) return true;
  return c == ' ' || (c >= '\t' && c <= '\r') || c == '-' || c == '+' || c == '=' || (c >= '0' && c <= '9');
}

std::optional<text::RegexMatch> listMarker(std::string_view line) {
  if (!mayStartWithListMarker(line)) return std::nullopt;
  return listMarkerPattern().firstMatch(line);
}

// Escapes the special characters first, then looks for a list marker in the result. Digits and
// marker characters are not in the escaped set, so the first step cannot hide a marker. For "12)
// x" the match ends at 3 and the backslash goes in at 2, giving "12\) x".
void appendEscapedLine(std::string& out, std::string_view line) {
  // The match counts from the start of this line, while out may already hold earlier lines.
  std::size_t lineStart = out.size();
  for (char c : line) {
    if (isEscaped(c)) out += '\\';
    out += c;
  }
  if (auto match = listMarker(std::string_view(out).substr(lineStart))) {
    // The marker character (- + = . or ")") is ASCII: the match's last byte.
    out.insert(lineStart + match->end - 1, 1, '\\');
  }
}

// Splits at every occurrence of `separator`, left to right, keeping empty pieces.
std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator) {
  // There is at least one piece, even for empty text; "a::" split at ":" gives "a", "" and "". The
  // separator must not be empty, or the search would never advance.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// The search goes on behind each match, so inserted text is not scanned again. As in splitAll, the
// searched text must not be empty.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Byte count of a UTF-8 sequence, read from its first byte. A stray continuation byte counts as 1,
// so the caller still moves forward.
std::size_t codePointLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// substr shortens the length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The body after "<header>\n\n", or absent.
std::optional<std::string_view> bodyAfter(std::string_view text, std::string_view header) {
  // The prefix test must come first, because substr throws when its start lies past the end. A
  // header followed by "\r\n" does not count as followed by the break.
  if (!startsWith(text, header) || text.substr(header.size(), 2) != kParagraphBreak) return std::nullopt;
  return text.substr(header.size() + 2);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// "**" + inner + "**" with more than four characters and no line feed.
bool looksLikeHeading(std::string_view piece) {
  return piece.size() > 4 && startsWith(piece, "**") && endsWith(piece, "**") &&
         piece.find('\n') == std::string_view::npos;
}

// Absent both for a piece that is not a heading and for one whose label is not properly escaped,
// such as a label with a bare asterisk.
std::optional<std::string> headingLabel(std::string_view piece) {
  if (!looksLikeHeading(piece)) return std::nullopt;
  return TranscriptDocument::unescapeMarkdown(piece.substr(2, piece.size() - 4));
}

// Reads "[00:00:05] **Anna:** Hello" as start 5, label "Anna" and text "Hello". The end time stays
// absent because this form does not write it.
std::optional<Block> parseFrequentChunk(std::string_view chunk) {
  if (!startsWith(chunk, "[")) return std::nullopt;
  std::size_t close = chunk.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  // The heading "[HH:MM:SS] " is exactly what parseTimecode accepts between the brackets.
  auto start = TranscriptDocument::parseTimecode(chunk.substr(1, close - 1));
  if (!start) return std::nullopt;
  std::string_view rest = chunk.substr(close + 2);
  Block block;
  block.startTime = start;
  std::string_view textPart = rest;
  // The first match ends the label: "A:** B" is written as "A:\*\* B", so a label cannot close
  // itself early.
  std::size_t labelEnd = rest.find(":** ");
  // When the closing part is missing, the asterisks stay in textPart and unescapeMarkdown refuses
  // them.
  if (startsWith(rest, "**") && labelEnd != std::string_view::npos) {
    auto label = TranscriptDocument::unescapeMarkdown(rest.substr(2, labelEnd - 2));
    if (!label || label->empty()) return std::nullopt;
    block.speakerLabel = std::move(*label);
    textPart = rest.substr(labelEnd + 4);
  }
  auto text = TranscriptDocument::unescapeMarkdown(textPart);
  if (!text || text->empty()) return std::nullopt;
  block.text = std::move(*text);
  return block;
}

std::optional<Block> parseLargeChunk(std::string_view chunk) {
  if (!startsWith(chunk, "**")) return std::nullopt;
  std::size_t split = chunk.find("**\n\n");
  if (split == std::string_view::npos) return std::nullopt;
  // The search took the closing asterisks as part of the separator; they are put back because the
  // pattern describes the complete heading line.
  std::string heading = std::string(chunk.substr(0, split)) + "**";
  std::string_view rest = chunk.substr(split + 4);
  // Also guards the substr below: a match has two asterisks at each end, so the size minus 4
  // cannot wrap around.
  if (!largeHeadingPattern().matchesWhole(heading)) return std::nullopt;
  auto text = TranscriptDocument::unescapeMarkdown(rest);
  if (!text || text->empty()) return std::nullopt;

  std::string_view inner = std::string_view(heading).substr(2, heading.size() - 4);
  auto range = largeRangePattern().firstMatch(inner);
  if (!range) return std::nullopt;
  std::string_view labelPart = inner.substr(0, range->begin);
  std::string_view rangePart = inner.substr(range->begin, range->end - range->begin);
  // "[00:00:05] - [00:00:12]" splits into "[00:00:05" and "00:00:12]"; the outer brackets are cut
  // off before each timecode is parsed.
  auto times = splitAll(rangePart, "] - [");
  if (times.size() != 2) return std::nullopt;
  auto start = TranscriptDocument::parseTimecode(times[0].substr(1));
  auto end = TranscriptDocument::parseTimecode(times[1].substr(0, times[1].size() - 1));
  // Equal times are accepted, an end before the start is not.
  if (!start || !end || *end < *start) return std::nullopt;

  Block block;
  if (!labelPart.empty()) {
    // The renderer puts one space between label and range. Just that one is removed, so a label
    // that itself ends in a space keeps it.
    if (!endsWith(labelPart, " ")) return std::nullopt;
    auto label = TranscriptDocument::unescapeMarkdown(labelPart.substr(0, labelPart.size() - 1));
    if (!label || label->empty()) return std::nullopt;
    block.speakerLabel = std::move(*label);
  }
  block.text = std::move(*text);
  block.startTime = start;
  block.endTime = end;
  return block;
}

// Line feed, vertical tab, form feed, carriage return, next line, and the Unicode line and
// paragraph separators.
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlankLine(std::u32string_view line) {
  for (char32_t c : line)
    if (!text::isHorizontalWhitespace(c)) return false;
  return true;
}

// Also true for empty input, so a speaker line with nothing after its label is refused.
bool isAllWhitespace(std::u32string_view s) {
  for (char32_t c : s)
    if (!text::isWhitespaceOrNewline(c)) return false;
  return true;
}

}  // namespace

// The width of 2 is a minimum, so the hours grow as needed: 359999 gives 99:59:59 and 360000 gives
// 100:00:00.
std::string TranscriptDocument::timecode(std::int64_t seconds) {
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

std::optional<std::int64_t> TranscriptDocument::parseTimecode(std::string_view text) {
  auto pieces = splitAll(text, ":");
  if (pieces.size() != 3) return std::nullopt;
  if (pieces[0].size() < 2 || pieces[1].size() != 2 || pieces[2].size() != 2) return std::nullopt;
  for (auto piece : pieces)
    for (char c : piece)
      if (c < '0' || c > '9') return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t hours = 0;
  for (char c : pieces[0]) {
    int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined behaviour in C++.
    if (hours > (kMax - digit) / 10) return std::nullopt;
    hours = hours * 10 + digit;
  }
  std::int64_t minutes = (pieces[1][0] - '0') * 10 + (pieces[1][1] - '0');
  std::int64_t seconds = (pieces[2][0] - '0') * 10 + (pieces[2][1] - '0');
  if (minutes >= 60 || seconds >= 60) return std::nullopt;
  // The same test for the final sum. 2562047788015215:30:07 is exactly kMax and passes; one second
  // more is refused.
  if (hours > (kMax - minutes * 60 - seconds) / 3600) return std::nullopt;
  return hours * 3600 + minutes * 60 + seconds;
}

std::string TranscriptDocument::escapeMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 4);
  bool first = true;
  // Lines are escaped one by one because a marker counts at the start of each. The break goes
  // between lines, so "end\n", split into "end" and "", becomes "end  \n".
  for (std::string_view line : splitAll(text, "\n")) {
    if (!first) out.append(kHardBreak);
    first = false;
    appendEscapedLine(out, line);
  }
  return out;
}

// Undoes the escaping loosely, then escapes the result again and accepts it only if that gives the
// input. "1. Budget" comes through the loop unchanged, escapes to "1\. Budget" and is therefore
// refused.
std::optional<std::string> TranscriptDocument::unescapeMarkdown(std::string_view text) {
  // Shortcut for text that escaping would leave as it is. It skips the comparison at the end, so
  // it must stay in step with escapeMarkdown.
  bool plain = text.find_first_of(kEscaped) == std::string_view::npos && text.find('\n') == std::string_view::npos &&
               text.find('\r') == std::string_view::npos && !listMarker(text);
  if (plain) return std::string(text);

  // In "a    \nb" only the two spaces next to the line feed belong to the hard break; the other
  // two are the text's own and stay.
  std::string joinedLines = replaceAll(text, kHardBreak, "\n");
  std::string out;
  out.reserve(joinedLines.size());
  for (std::size_t i = 0; i < joinedLines.size();) {
    if (joinedLines[i] != '\\') {
      out += joinedLines[i++];
      continue;
    }
    ++i;  // the escaping backslash is dropped; the next character is literal
    if (i >= joinedLines.size()) return std::nullopt;
    // Capped at the bytes left, so a cut-off sequence at the end is copied without running over.
    std::size_t length = std::min(codePointLength(static_cast<unsigned char>(joinedLines[i])), joinedLines.size() - i);
    out.append(joinedLines, i, length);
    i += length;
  }
  // Finds needless escapes as well as absent ones: "a\b" turns into "ab", which escapes to "ab"
  // and not to the input.
  if (escapeMarkdown(out) != text) return std::nullopt;
  return out;
}

// Each block is compared with the last merged one, so a run of any length folds into one block.
// Blocks without labels stay apart. A merged block keeps the times of the first in its run.
std::vector<Block> TranscriptDocument::mergingConsecutiveSpeakers(const std::vector<Block>& blocks) {
  std::vector<Block> merged;
  merged.reserve(blocks.size());
  for (const Block& block : blocks) {
    if (!merged.empty() && block.speakerLabel && merged.back().speakerLabel &&
        *block.speakerLabel == *merged.back().speakerLabel) {
      merged.back().text += ' ';
      merged.back().text += block.text;
    } else {
      merged.push_back(block);
    }
  }
  return merged;
}

std::string TranscriptDocument::timecodedBlockMarkdown(const Block& block, TranscriptFormat format) {
  switch (format) {
    case TranscriptFormat::frequentTimecodes: {
      if (!block.startTime) throw std::invalid_argument("a frequentTimecodes block needs a start time");
      std::string out = "[" + timecode(*block.startTime) + "] ";
      if (block.speakerLabel) out += "**" + escapeMarkdown(*block.speakerLabel) + ":** ";
      out += escapeMarkdown(block.text);
      return out;
    }
    case TranscriptFormat::largeFragments: {
      if (!block.startTime || !block.endTime) throw std::invalid_argument("a largeFragments block needs both times");
      std::string out = "**";
      if (block.speakerLabel) out += escapeMarkdown(*block.speakerLabel) + " ";
      out += "[" + timecode(*block.startTime) + "] - [" + timecode(*block.endTime) + "]**";
      out.append(kParagraphBreak);
      out += escapeMarkdown(block.text);
      return out;
    }
    case TranscriptFormat::plain:
    case TranscriptFormat::shortUtterances:
      return {};
  }
  return {};
}

// Gives every block its own heading, even when the speaker repeats, so parsePlain can return the
// same blocks.
std::string TranscriptDocument::paragraphMarkdown(const std::vector<Block>& blocks, TranscriptFormat format) {
  if (blocks.empty()) return {};
  std::vector<std::string> parts;
  parts.reserve(blocks.size());
  for (const Block& block : blocks) {
    std::string part;
    if (block.speakerLabel) {
      part = "**" + escapeMarkdown(*block.speakerLabel) + "**";
      part.append(kParagraphBreak);
    }
    part += escapeMarkdown(block.text);
    parts.push_back(std::move(part));
  }
  std::string_view header = format == TranscriptFormat::shortUtterances ? shortUtterancesHeader : plainHeader;
  return std::string(header) + std::string(kParagraphBreak) + joined(parts, kParagraphBreak);
}

std::string TranscriptDocument::markdown(const std::vector<Block>& blocks, TranscriptFormat format) {
  switch (format) {
    case TranscriptFormat::shortUtterances:
      return paragraphMarkdown(blocks, format);
    case TranscriptFormat::frequentTimecodes:
    case TranscriptFormat::largeFragments: {
      if (blocks.empty()) return {};
      std::vector<std::string> parts;
      parts.reserve(blocks.size());
      for (const Block& block : blocks) parts.push_back(timecodedBlockMarkdown(block, format));
      std::string_view header =
          format == TranscriptFormat::frequentTimecodes ? frequentTimecodesHeader : largeFragmentsHeader;
      return std::string(header) + std::string(kParagraphBreak) + joined(parts, kParagraphBreak);
    }
    case TranscriptFormat::plain: {
      // This form has two shapes. With a label present, the header is written and the texts are
      // escaped; with none, the raw texts are joined by blank lines, and the result no longer
      // tells where one block ended.
      std::vector<Block> merged = mergingConsecutiveSpeakers(blocks);
      if (merged.empty()) return {};
      bool anyLabel = false;
      for (const Block& block : merged) anyLabel = anyLabel || block.speakerLabel.has_value();
      std::vector<std::string> parts;
      parts.reserve(merged.size());
      for (const Block& block : merged) {
        std::string part;
        if (block.speakerLabel) {
          part = "**" + escapeMarkdown(*block.speakerLabel) + "**";
          part.append(kParagraphBreak);
        }
        // A single label is enough to escape all texts, because parseLegacyHeader unescapes the
        // unlabelled pieces too.
        part += anyLabel ? escapeMarkdown(block.text) : block.text;
        parts.push_back(std::move(part));
      }
      std::string body = joined(parts, kParagraphBreak);
      if (!anyLabel) return body;
      return std::string(speakerParagraphHeader) + std::string(kParagraphBreak) + body;
    }
  }
  return {};
}

// The header decides the format. One block that does not parse refuses the whole document; there
// is no partial result.
std::optional<std::vector<Block>> TranscriptDocument::parseTimecoded(std::string_view markdown) {
  TranscriptFormat format = TranscriptFormat::frequentTimecodes;
  std::optional<std::string_view> body = bodyAfter(markdown, frequentTimecodesHeader);
  if (!body) {
    body = bodyAfter(markdown, largeFragmentsHeader);
    format = TranscriptFormat::largeFragments;
  }
  if (!body) return std::nullopt;

  std::vector<std::string_view> pieces = splitAll(*body, kParagraphBreak);
  std::vector<Block> blocks;
  if (format == TranscriptFormat::frequentTimecodes) {
    for (std::string_view chunk : pieces) {
      auto block = parseFrequentChunk(chunk);
      if (!block) return std::nullopt;
      blocks.push_back(std::move(*block));
    }
  } else {
    // A fragment spans two pieces, heading and text, because the break inside it looks the same as
    // the break between fragments.
    if (pieces.size() % 2 != 0) return std::nullopt;
    for (std::size_t k = 0; k < pieces.size(); k += 2) {
      std::string chunk = std::string(pieces[k]) + std::string(kParagraphBreak) + std::string(pieces[k + 1]);
      auto block = parseLargeChunk(chunk);
      if (!block) return std::nullopt;
      blocks.push_back(std::move(*block));
    }
  }
  // The parsed blocks carry the times their format needs, so rendering them does not throw.
  if (markdown != TranscriptDocument::markdown(blocks, format)) return std::nullopt;
  return blocks;
}

std::optional<std::vector<Block>> TranscriptDocument::parsePlain(std::string_view markdown) {
  TranscriptFormat format = TranscriptFormat::plain;
  std::optional<std::string_view> body = bodyAfter(markdown, plainHeader);
  if (!body) {
    body = bodyAfter(markdown, shortUtterancesHeader);
    format = TranscriptFormat::shortUtterances;
  }
  if (!body) return std::nullopt;

  std::vector<std::string_view> pieces = splitAll(*body, kParagraphBreak);
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Block block;
    if (auto label = headingLabel(pieces[i])) {
      if (i + 1 >= pieces.size()) return std::nullopt;
      block.speakerLabel = std::move(*label);
      ++i;
    }
    // When the piece after a heading is a heading too, its bare asterisks make unescapeMarkdown
    // refuse it.
    auto text = unescapeMarkdown(pieces[i]);
    if (!text || text->empty()) return std::nullopt;
    block.text = std::move(*text);
    blocks.push_back(std::move(block));
  }
  if (markdown != paragraphMarkdown(blocks, format)) return std::nullopt;
  return blocks;
}

// Reads what markdown writes for plain with labels. It does not compare the whole document by
// rendering it again; it checks piece by piece and merges repeated speakers at the end.
std::optional<std::vector<Block>> TranscriptDocument::parseLegacyHeader(std::string_view markdown) {
  std::optional<std::string_view> body = bodyAfter(markdown, speakerParagraphHeader);
  if (!body) return std::nullopt;
  std::vector<std::string_view> pieces = splitAll(*body, kParagraphBreak);
  std::vector<Block> blocks;
  bool anyLabel = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty()) return std::nullopt;
    Block block;
    if (auto label = headingLabel(pieces[i])) {
      if (i + 1 >= pieces.size()) return std::nullopt;
      std::string_view next = pieces[i + 1];
      if (next.empty() || headingLabel(next)) return std::nullopt;
      auto text = unescapeMarkdown(next);
      if (!text) return std::nullopt;
      block.speakerLabel = std::move(*label);
      block.text = std::move(*text);
      anyLabel = true;
      ++i;
    } else {
      auto text = unescapeMarkdown(pieces[i]);
      if (!text) return std::nullopt;
      block.text = std::move(*text);
    }
    blocks.push_back(std::move(block));
  }
  // The renderer omits this header when no block has a label, so a body without one is not taken
  // for this form.
  if (!anyLabel) return std::nullopt;
  return mergingConsecutiveSpeakers(blocks);
}

// Reads lines such as "[Anna] Hi", one block per line, and refuses the document if one line that
// is not blank has another shape.
std::optional<std::vector<Block>> TranscriptDocument::parseLegacySpeakerLines(std::string_view markdown) {
  // Decoding would replace invalid bytes; this parser must not alter text.
  if (!text::isValidUtf8(markdown)) return std::nullopt;
  std::u32string all = text::toUtf32(markdown);
  std::vector<Block> blocks;
  std::size_t lineStart = 0;
  // Runs one step past the end to close a last line that has no line break. "\r\n" produces an
  // empty line between its two characters, which is skipped as blank.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && !isLineBreak(all[i])) continue;
    std::u32string_view line = std::u32string_view(all).substr(lineStart, i - lineStart);
    lineStart = i + 1;
    if (isBlankLine(line)) continue;
    std::size_t close = line.find(U"] ");
    // front() is valid here because empty lines were skipped as blank.
    if (line.front() != U'[' || close == std::u32string_view::npos) return std::nullopt;
    std::u32string_view label = line.substr(1, close - 1);
    std::u32string_view rest = line.substr(close + 2);
    if (label.empty() || label.find_first_of(U"[]") != std::u32string_view::npos) return std::nullopt;
    if (text::isWhitespaceOrNewline(label.front()) || text::isWhitespaceOrNewline(label.back())) return std::nullopt;
    std::string labelText = text::fromUtf32(label);
    if (timeRangeLabelPattern().matchesWhole(labelText)) return std::nullopt;
    if (isAllWhitespace(rest)) return std::nullopt;
    blocks.push_back(Block{std::move(labelText), text::fromUtf32(rest), std::nullopt, std::nullopt});
  }
  if (blocks.empty()) return std::nullopt;
  return mergingConsecutiveSpeakers(blocks);
}

// The start of the text keeps the parsers apart: the first three need their own headers, the last
// a bracket at the start of its first line that is not blank.
std::vector<Block> TranscriptDocument::blocksFromMarkdown(std::string_view markdown) {
  if (auto blocks = parseTimecoded(markdown)) return std::move(*blocks);
  if (auto blocks = parsePlain(markdown)) return std::move(*blocks);
  if (auto blocks = parseLegacyHeader(markdown)) return std::move(*blocks);
  if (auto blocks = parseLegacySpeakerLines(markdown)) return std::move(*blocks);
  // Without this check, empty text would become one block with an empty text.
  if (markdown.empty()) return {};
  return {Block{std::nullopt, std::string(markdown), std::nullopt, std::nullopt}};
}

}  // namespace korvello
