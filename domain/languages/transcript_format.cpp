#include "domain/languages/transcript_format.h"

namespace korvello {
namespace {
constexpr std::array<TranscriptFormat, 4> kAll = {TranscriptFormat::plain, TranscriptFormat::frequentTimecodes,
                                                  TranscriptFormat::largeFragments, TranscriptFormat::shortUtterances};
constexpr std::array<std::string_view, 4> kRaw = {"plain", "frequentTimecodes", "largeFragments", "shortUtterances"};
}  // namespace

const std::array<TranscriptFormat, 4>& allTranscriptFormats() { return kAll; }
std::string_view rawValue(TranscriptFormat format) { return kRaw[static_cast<std::size_t>(format)]; }

std::optional<TranscriptFormat> transcriptFormatFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kRaw.size(); ++i)
    if (kRaw[i] == text) return kAll[i];
  return std::nullopt;
}

bool hasTimecodes(TranscriptFormat format) {
  return format == TranscriptFormat::frequentTimecodes || format == TranscriptFormat::largeFragments;
}

TranscriptLayout layout(TranscriptFormat format) {
  return (format == TranscriptFormat::frequentTimecodes || format == TranscriptFormat::shortUtterances)
             ? TranscriptLayout::shortUtterances
             : TranscriptLayout::paragraphs;
}

TranscriptFormat makeTranscriptFormat(TranscriptLayout l, bool timecodes) {
  if (l == TranscriptLayout::paragraphs) return timecodes ? TranscriptFormat::largeFragments : TranscriptFormat::plain;
  return timecodes ? TranscriptFormat::frequentTimecodes : TranscriptFormat::shortUtterances;
}

}  // namespace korvello
