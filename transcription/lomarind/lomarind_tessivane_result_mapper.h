// The last step of a whole-file run of the Lomarind + Tessivane engine: the
// runtime's transcription (`LomarindTessivaneTranscription`) becomes the
// engine interface's full-audio result, with white space cleaned, blocks
// without text dropped and each diarized speaker labelled by order of first
// appearance ("Speaker 1", "Speaker 2", ...) through
// `LomarindTessivaneSpeakerLabelFormatter`.
//
//   LomarindTessivaneResultMapper mapper{LomarindTessivaneSpeakerLabelFormatter::current(currentStrings)};
//   FullAudioTranscriptionResult result = mapper.map(transcription, attributedBlocks);
//
// Plain values; every call starts its numbering afresh. Neither mapping fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/settings/app_strings.h"
#include "domain/transcription/full_audio_attribution_outcome.h"
#include "domain/transcription/full_audio_transcript_block.h"
#include "domain/transcription/full_audio_transcription_result.h"
#include "transcription/lomarind/lomarind_tessivane_attributed_block.h"

namespace korvello {

struct LomarindTessivaneTranscription {
  std::string plainText;                     // may hold line breaks and runs of spaces
  std::optional<std::string> nativeResults;  // bytes of the encoded recognizer results
  std::vector<FullAudioTranscriptBlock> asrBlocks;

  friend bool operator==(const LomarindTessivaneTranscription&, const LomarindTessivaneTranscription&) = default;
};

struct LomarindTessivaneSpeakerLabelFormatter {
  std::function<std::string(std::int64_t)> formatter;

  // The "anonymousSpeakerLabel" text filled with max(number, 1), with no locale.
  static std::string label(std::int64_t number, const AppStrings& strings);
  // Labels in the texts `currentStrings` gives at each call, so that a change
  // of interface language reaches the next label.
  static LomarindTessivaneSpeakerLabelFormatter current(std::function<AppStrings()> currentStrings);
};

struct LomarindTessivaneResultMapper {
  LomarindTessivaneSpeakerLabelFormatter speakerLabelFormatter;

  // Blocks with speaker labels; the outcome is `available`.
  FullAudioTranscriptionResult map(const LomarindTessivaneTranscription& transcription,
                                   const std::vector<LomarindTessivaneAttributedBlock>& attributedBlocks) const;
  // The transcription's own blocks without speakers, with `attribution` as given.
  FullAudioTranscriptionResult map(const LomarindTessivaneTranscription& transcription,
                                   const FullAudioAttributionOutcome& attribution) const;

  // Each line's white space collapsed to single spaces, empty lines dropped,
  // the lines joined by one line feed.
  static std::string normalizedText(std::string_view text);
  // The pieces between runs of Unicode white space, joined by one space.
  static std::string collapsedWhitespace(std::string_view text);
};

}  // namespace korvello
