// A recognized word with its speaker: `SpeakerWordTiming` keeps the whole
// `SpeakerInfo` and has a JSON form (the keys "wordTiming" and "speaker", in
// this order); `WordWithSpeaker` keeps only the speaker's number, absent
// when the word has no single speaker, and feeds the RTTM lines. Plain
// values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/json_fwd.h"
#include "libs/lomarind/models/transcription_result.h"
#include "libs/tessivane/result/speaker_info.h"

namespace tessivane {

struct SpeakerWordTiming {
  lomarind::WordTiming wordTiming;
  SpeakerInfo speaker = SpeakerInfo::noMatch();

  friend bool operator==(const SpeakerWordTiming&, const SpeakerWordTiming&) = default;
};

korvello::OrderedJson toJson(const SpeakerWordTiming& word);
// Fails with korvello::JsonError as its two members' readers do.
SpeakerWordTiming speakerWordTimingFromJson(const korvello::Json& json);

struct WordWithSpeaker {
  lomarind::WordTiming wordTiming;
  std::optional<std::int64_t> speaker;

  friend bool operator==(const WordWithSpeaker&, const WordWithSpeaker&) = default;
};

}  // namespace tessivane

template <>
struct std::hash<tessivane::SpeakerWordTiming> {
  std::size_t operator()(const tessivane::SpeakerWordTiming& word) const noexcept;
};
