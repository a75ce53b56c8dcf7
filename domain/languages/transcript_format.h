// How a transcript is laid out in its Markdown file: a layout and the presence
// of timecodes; each combination is one format. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvello {

enum class TranscriptFormat { plain, frequentTimecodes, largeFragments, shortUtterances };

enum class TranscriptLayout { paragraphs, shortUtterances };  // `TranscriptFormat.Layout`

const std::array<TranscriptFormat, 4>& allTranscriptFormats();
std::string_view rawValue(TranscriptFormat format);
std::optional<TranscriptFormat> transcriptFormatFromRawValue(std::string_view text);
bool hasTimecodes(TranscriptFormat format);
TranscriptLayout layout(TranscriptFormat format);
TranscriptFormat makeTranscriptFormat(TranscriptLayout layout, bool hasTimecodes);

}  // namespace korvello
