// The transcript Markdown of a record in its four formats (and the older
// speaker-paragraph and speaker-line forms, read only): blocks to Markdown and
// back. Parsers of the current formats accept only canonical text, the text
// that rendering the parsed blocks reproduces byte for byte; anything else
// falls back so that no transcript text is ever lost or altered by parsing.
//
// Escaping, splitting and counting work on code points; every document written
// here parses back to the same blocks (texts without a final line feed).
// Stateless: every function is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/languages/transcript_format.h"

namespace korvello {

class TranscriptDocument {
public:
  struct Block {
    std::optional<std::string> speakerLabel;
    std::string text;                       // may contain line feeds
    std::optional<std::int64_t> startTime;  // whole seconds
    std::optional<std::int64_t> endTime;

    friend bool operator==(const Block&, const Block&) = default;
  };

  static constexpr std::string_view frequentTimecodesHeader = "<!-- Korvello transcript format=frequentTimecodes -->";
  static constexpr std::string_view largeFragmentsHeader = "<!-- Korvello transcript format=largeFragments -->";
  static constexpr std::string_view plainHeader = "<!-- Korvello transcript format=plain -->";
  static constexpr std::string_view shortUtterancesHeader = "<!-- Korvello transcript format=shortUtterances -->";
  static constexpr std::string_view speakerParagraphHeader = "<!-- Korvello transcript -->";

  TranscriptDocument() = delete;

  // `frequentTimecodes`/`largeFragments`: header and timecoded blocks;
  // `shortUtterances`: the paragraph form; `plain`: the speaker-paragraph form
  // (consecutive speakers merged). Empty text for no blocks. A block without
  // the times its timecoded format needs throws std::invalid_argument.
  static std::string markdown(const std::vector<Block>& blocks, TranscriptFormat format);
  // The paragraph forms: `shortUtterances` header for that format, `plain` otherwise.
  static std::string paragraphMarkdown(const std::vector<Block>& blocks, TranscriptFormat format);
  // One block in `frequentTimecodes` or `largeFragments` form; empty text for other formats.
  static std::string timecodedBlockMarkdown(const Block& block, TranscriptFormat format);

  // Tries every parser in turn; else no blocks for empty text, or one block
  // holding the whole text unchanged.
  static std::vector<Block> blocksFromMarkdown(std::string_view markdown);
  static std::optional<std::vector<Block>> parseTimecoded(std::string_view markdown);
  static std::optional<std::vector<Block>> parsePlain(std::string_view markdown);
  static std::optional<std::vector<Block>> parseLegacyHeader(std::string_view markdown);
  static std::optional<std::vector<Block>> parseLegacySpeakerLines(std::string_view markdown);

  // Backslash before the twelve special characters and before a list marker
  // at a line start; line feeds become hard breaks (two spaces, line feed).
  static std::string escapeMarkdown(std::string_view text);
  // The exact inverse of escapeMarkdown, or absent for text it would not produce.
  static std::optional<std::string> unescapeMarkdown(std::string_view text);

  // "HH:MM:SS" with at least two hour digits.
  static std::string timecode(std::int64_t seconds);
  static std::optional<std::int64_t> parseTimecode(std::string_view text);

  // Appends a block to the previous one (one space between the texts) when
  // both carry the same present label.
  static std::vector<Block> mergingConsecutiveSpeakers(const std::vector<Block>& blocks);
};

}  // namespace korvello
