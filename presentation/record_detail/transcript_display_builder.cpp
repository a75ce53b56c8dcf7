/*
 * Turns transcript text into display blocks, and those into one UTF-16 string with style runs.
 * `blocks` cuts the text into lines, parses each as a timed, labelled entry, and either extends
 * the last block or starts a new one; a line that does not parse is kept as text instead of being
 * dropped. `attributedText` then writes the blocks in order, taking each one's joined fragments
 * from `displayText`. Nothing is kept between calls beyond the blocks passed along.
 */
#include "presentation/record_detail/transcript_display_builder.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/text/text.h"
#include "core/text/text_trimming.h"

namespace korvello {

namespace {

// One parsed line, times in seconds. It owns its strings, so `blocks` can move them into a block.
struct DisplayBuilderEntry {
  double startTime = 0;
  double endTime = 0;
  std::string sourceLabel;
  std::string text;
};

bool isDisplayDigit(char c) { return c >= '0' && c <= '9'; }

// "hh:mm:ss" split at ":" into three decimal integers; minutes and seconds
// are not limited to 59.
std::optional<double> displayTimecodeSeconds(std::string_view text) {
  // Empty and non-numeric pieces are skipped without counting; a fourth number or fewer than three
  // gives no value. "01:02:03" gives 3600 + 120 + 3 = 3723.
  long long values[3] = {};
  int count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t i = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
      bool numeric = i < piece.size();
      for (std::size_t j = i; j < piece.size(); ++j) numeric = numeric && isDisplayDigit(piece[j]);
      if (numeric) {
        if (count == 3) return std::nullopt;
        values[count++] = std::stoll(std::string(piece));
      }
    }
    // At the last piece `end` is the text's size, so this steps past it and ends the loop.
    start = end + 1;
  }
  if (count != 3) return std::nullopt;
  return static_cast<double>(values[0] * 3600 + values[1] * 60 + values[2]);
}

// Checks only the shape, not the range: "00:99:00" passes and becomes 5940 seconds.
// `parseDisplayLine` calls it before converting, so `std::stoll` there gets two digits at a time
// and cannot overflow.
bool isTwoDigitTimecode(std::string_view s) {
  return s.size() == 8 && isDisplayDigit(s[0]) && isDisplayDigit(s[1]) && s[2] == ':' && isDisplayDigit(s[3]) &&
         isDisplayDigit(s[4]) && s[5] == ':' && isDisplayDigit(s[6]) && isDisplayDigit(s[7]);
}

// The line pattern "^\[(\d{2}:\d{2}:\d{2}) - (\d{2}:\d{2}:\d{2})\] \[(.+?)\] (.+)$",
// matched by hand: the label is the shortest run before "] " that leaves
// at least one character of text.
std::optional<DisplayBuilderEntry> parseDisplayLine(std::string_view line) {
  constexpr std::size_t kPrefix = 1 + 8 + 3 + 8 + 3;  // "[" time " - " time "] ["
  // The label starts at offset 23, and the shortest match is 27 bytes: one of label, two of "] "
  // and one of text. Checking the size first keeps the fixed offsets below in bounds.
  if (line.size() < kPrefix + 4 || line[0] != '[' || line.substr(9, 3) != " - " || line.substr(20, 3) != "] [") {
    return std::nullopt;
  }
  std::string_view start = line.substr(1, 8);
  std::string_view end = line.substr(12, 8);
  if (!isTwoDigitTimecode(start) || !isTwoDigitTimecode(end)) return std::nullopt;
  // Searching from one past the label's start forces a label of at least one byte. A "]" without a
  // space after it stays part of the label.
  std::size_t close = line.find("] ", kPrefix + 1);
  while (close != std::string_view::npos && close + 2 >= line.size()) close = std::string_view::npos;
  if (close == std::string_view::npos) return std::nullopt;
  std::optional<double> startSeconds = displayTimecodeSeconds(start);
  std::optional<double> endSeconds = displayTimecodeSeconds(end);
  if (!startSeconds || !endSeconds) return std::nullopt;
  // Text of whitespace alone fails the match, so `blocks` treats the whole line, brackets
  // included, as untimed text.
  std::string_view text = trimmingWhitespaceAndNewlines(line.substr(close + 2));
  if (text.empty()) return std::nullopt;
  return DisplayBuilderEntry{*startSeconds, *endSeconds, std::string(line.substr(kPrefix, close - kPrefix)),
                             std::string(text)};
}

// Splits at every line-break character, leaving out empty lines.
std::vector<std::string_view> displayLines(std::string_view text) {
  // The views point into `text`, which has to outlive them.
  std::vector<std::string_view> lines;
  std::size_t lineStart = 0;
  std::size_t i = 0;
  // Moves both the scan position and the next line's start past the break, so a break of several
  // bytes is never split.
  auto cut = [&](std::size_t breakStart, std::size_t breakLength) {
    if (breakStart > lineStart) lines.push_back(text.substr(lineStart, breakStart - lineStart));
    i = breakStart + breakLength;
    lineStart = i;
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      // "\r\n" counts as one break.
      cut(i, i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1);
    } else if (c == '\n' || c == '\v' || c == '\f') {
      cut(i, 1);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      cut(i, 2);  // next line
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      cut(i, 3);  // line and paragraph separators
    } else {
      ++i;
    }
  }
  if (lineStart < text.size()) lines.push_back(text.substr(lineStart));
  return lines;
}

}  // namespace

// Trims each fragment and joins the non-empty ones with single spaces, so line breaks between
// fragments do not show.
std::string TranscriptDisplayBlock::displayText() const {
  std::string joined;
  for (const std::string& fragment : fragments) {
    std::string_view trimmed = trimmingWhitespaceAndNewlines(fragment);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  return joined;
}

std::vector<TranscriptDisplayBlock> TranscriptDisplayBuilder::blocks(std::string_view text) const {
  std::vector<TranscriptDisplayBlock> blocks;
  for (std::string_view line : displayLines(text)) {
    if (std::optional<DisplayBuilderEntry> entry = parseDisplayLine(line)) {
      TranscriptSpeaker speaker = entry->sourceLabel == transcriptSourceMe       ? TranscriptSpeaker::me
                                  : entry->sourceLabel == transcriptSourceOthers ? TranscriptSpeaker::others
                                                                                 : TranscriptSpeaker::unknown;
      // Overlapping lines give a negative gap and merge too. A block ending at 10 and a line
      // starting at 12 have a gap of 2.
      if (!blocks.empty() && blocks.back().speaker == speaker &&
          entry->startTime - blocks.back().endTime <= mergeGapSeconds) {
        // A line lying inside the block must not shorten it: a block ending at 10 still does after
        // a line from 5 to 8.
        blocks.back().endTime = std::max(blocks.back().endTime, entry->endTime);
        blocks.back().fragments.push_back(std::move(entry->text));
      } else {
        blocks.push_back({entry->startTime, entry->endTime, std::move(entry->sourceLabel), speaker,
                          {std::move(entry->text)}});
      }
    } else if (!blocks.empty()) {
      // An untimed line continues the block before it and leaves its times unchanged.
      blocks.back().fragments.emplace_back(line);
    } else {
      // Text ahead of the first timed line gets a block of its own, with zero times and no label.
      blocks.push_back({0, 0, "", TranscriptSpeaker::unknown, {std::string(line)}});
    }
  }
  // Runs after the loop because a block opened by a blank line can still gain text from later
  // lines.
  std::erase_if(blocks, [](const TranscriptDisplayBlock& block) { return block.displayText().empty(); });
  return blocks;
}

StyledDisplayText TranscriptDisplayBuilder::attributedText(const std::vector<TranscriptDisplayBlock>& blocks) {
  StyledDisplayText out;
  auto append = [&out](std::string_view utf8, std::optional<StyledDisplayText::Style> style) {
    std::u16string part = text::toUtf16(utf8);
    if (style && !part.empty()) {
      // The run's location is the output's length before the part is added, so it must be recorded
      // before the append. Location and length count UTF-16 units, not bytes.
      out.runs.push_back({{static_cast<std::int64_t>(out.text.size()), static_cast<std::int64_t>(part.size())}, *style});
    }
    out.text += part;
  };
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const TranscriptDisplayBlock& block = blocks[i];
    if (i > 0) append("\n\n", std::nullopt);
    if (!block.sourceLabel.empty()) {
      append(block.sourceLabel, StyledDisplayText::Style::sourceLabel);
      append(" ", std::nullopt);
    }
    append(timeText(block.startTime) + " - " + timeText(block.endTime), StyledDisplayText::Style::timeRange);
    append("\n", std::nullopt);
    append(block.displayText(), std::nullopt);
  }
  return out;
}

std::string TranscriptDisplayBuilder::timeText(double seconds) {
  // Fractions are dropped, and zero or negative input gives "00:00:00". 3723.9 gives "01:02:03";
  // hours above 99 widen the field.
  long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  return fmt::format("{:02d}:{:02d}:{:02d}", whole / 3600, whole % 3600 / 60, whole % 60);
}

}  // namespace korvello
