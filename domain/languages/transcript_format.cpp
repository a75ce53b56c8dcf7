/*
 * Converts a transcript format to and from its stored text, and to and from its pair of layout and
 * timecodes. The text side uses two parallel tables, the pair side plain conditions, and both must
 * cover the same four formats.
 */
#include "domain/languages/transcript_format.h"

namespace korvello {
namespace {
constexpr std::array<TranscriptFormat, 4> kAllFormats = {TranscriptFormat::plain, TranscriptFormat::frequentTimecodes,
                                                  TranscriptFormat::largeFragments, TranscriptFormat::shortUtterances};
// Indexed by the enum's numeric value and paired by position with kAllFormats, so all three orders
// must agree; a format inserted in the middle of one shifts the texts of the others.
constexpr std::array<std::string_view, 4> kRawFormats = {"plain", "frequentTimecodes", "largeFragments", "shortUtterances"};
}  // namespace

const std::array<TranscriptFormat, 4>& allTranscriptFormats() { return kAllFormats; }
std::string_view rawValue(TranscriptFormat format) { return kRawFormats[static_cast<std::size_t>(format)]; }

std::optional<TranscriptFormat> transcriptFormatFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kRawFormats.size(); ++i)
    if (kRawFormats[i] == text) return kAllFormats[i];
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

// Inverse of layout() and hasTimecodes(): paragraphs with timecodes gives largeFragments, and
// reading that back gives the same pair.
TranscriptFormat makeTranscriptFormat(TranscriptLayout l, bool timecodes) {
  if (l == TranscriptLayout::paragraphs) return timecodes ? TranscriptFormat::largeFragments : TranscriptFormat::plain;
  return timecodes ? TranscriptFormat::frequentTimecodes : TranscriptFormat::shortUtterances;
}

}  // namespace korvello
