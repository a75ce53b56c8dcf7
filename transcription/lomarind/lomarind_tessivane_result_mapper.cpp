/*
 * Turns a transcription into the full-audio result by cleaning its texts and, where attributed
 * blocks are given, naming their speakers. `normalizedText` splits at line breaks and passes each
 * line to `collapsedWhitespace`, which works on code points. Both `map` overloads clean the plain
 * text with the first and block texts with the second, so a line break survives in the plain text
 * but becomes a space inside a block. Speaker numbers live in locals of the call.
 */
#include "transcription/lomarind/lomarind_tessivane_result_mapper.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/text/text.h"
#include "domain/settings/string_format.h"

namespace korvello {
namespace {

// The newline character set: U+000A … U+000D, U+0085, U+2028, U+2029.
bool isResultMapperNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string LomarindTessivaneSpeakerLabelFormatter::label(std::int64_t number, const AppStrings& strings) {
  return formatString(strings.text(StringKey::anonymousSpeakerLabel), {std::max<std::int64_t>(number, 1)}, "");
}

LomarindTessivaneSpeakerLabelFormatter LomarindTessivaneSpeakerLabelFormatter::current(
    std::function<AppStrings()> currentStrings) {
  // The closure owns `currentStrings`, so whatever that function refers to must live as long as
  // the formatter.
  return {[currentStrings = std::move(currentStrings)](std::int64_t number) { return label(number, currentStrings()); }};
}

std::string LomarindTessivaneResultMapper::collapsedWhitespace(std::string_view text) {
  const std::u32string characters = text::toUtf32(text);
  std::u32string collapsed;
  bool pendingSpace = false;
  for (char32_t c : characters) {
    if (text::isWhitespaceOrNewline(c)) {
      // The space is held back until another character follows, so trailing white space adds
      // nothing; leading white space sets no flag because `collapsed` is still empty. " a  b "
      // gives "a b".
      pendingSpace = !collapsed.empty();
      continue;
    }
    if (pendingSpace) collapsed += U' ';
    pendingSpace = false;
    collapsed += c;
  }
  return text::fromUtf32(collapsed);
}

std::string LomarindTessivaneResultMapper::normalizedText(std::string_view text) {
  const std::u32string characters = text::toUtf32(text);
  std::string normalized;
  std::size_t lineStart = 0;
  // Runs one step past the end so that the last line is closed without a line break: "a\nb" has
  // three characters and yields lines at i = 1 and i = 3.
  for (std::size_t i = 0; i <= characters.size(); ++i) {
    if (i < characters.size() && !isResultMapperNewline(characters[i])) continue;
    const std::string line =
        collapsedWhitespace(text::fromUtf32(std::u32string_view(characters).substr(lineStart, i - lineStart)));
    lineStart = i + 1;
    // A carriage return and line feed pair leaves an empty line between its two characters;
    // dropping it here makes the pair act as one break.
    if (line.empty()) continue;
    if (!normalized.empty()) normalized += '\n';
    normalized += line;
  }
  return normalized;
}

FullAudioTranscriptionResult LomarindTessivaneResultMapper::map(
    const LomarindTessivaneTranscription& transcription,
    const std::vector<LomarindTessivaneAttributedBlock>& attributedBlocks) const {
  std::map<std::int64_t, std::string> labels;
  std::int64_t nextSpeakerNumber = 1;
  std::vector<FullAudioTranscriptBlock> blocks;
  for (const LomarindTessivaneAttributedBlock& block : attributedBlocks) {
    std::string text = collapsedWhitespace(block.text);
    // Skipped before the speaker lookup, so a speaker uses up a number only with a block that is
    // kept.
    if (text.empty()) continue;
    std::optional<std::string> speaker;
    if (block.speakerID) {
      auto found = labels.find(*block.speakerID);
      if (found == labels.end()) {
        // The label is made once per speaker and reused, which keeps it the same within a result.
        // IDs 4, 4, 9, 4 become numbers 1, 1, 2, 1.
        found = labels.emplace(*block.speakerID, speakerLabelFormatter.formatter(std::max<std::int64_t>(nextSpeakerNumber, 1)))
                    .first;
        ++nextSpeakerNumber;
      }
      speaker = found->second;
    }
    blocks.push_back({std::move(text), block.startTime, block.endTime, std::move(speaker)});
  }
  return {normalizedText(transcription.plainText), std::move(blocks), FullAudioAttributionOutcome::available()};
}

FullAudioTranscriptionResult LomarindTessivaneResultMapper::map(const LomarindTessivaneTranscription& transcription,
                                                                const FullAudioAttributionOutcome& attribution) const {
  std::vector<FullAudioTranscriptBlock> blocks;
  for (const FullAudioTranscriptBlock& block : transcription.asrBlocks) {
    // Tests the cleaned text, so a block of white space alone is dropped too.
    std::string text = collapsedWhitespace(block.text);
    if (!text.empty()) blocks.push_back({std::move(text), block.startTime, block.endTime, std::nullopt});
  }
  return {normalizedText(transcription.plainText), std::move(blocks), attribution};
}

}  // namespace korvello
