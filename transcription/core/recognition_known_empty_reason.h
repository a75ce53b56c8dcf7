// Why a fragment is accepted as holding nothing to transcribe: its samples
// are all zero (`zeroPCM`) or no speech was found (`noSpeech`). Stored by raw
// value. Plain value.
#pragma once

#include <optional>
#include <string_view>

namespace korvello {

enum class RecognitionKnownEmptyReason { zeroPCM, noSpeech };

std::string_view rawValue(RecognitionKnownEmptyReason reason);
std::optional<RecognitionKnownEmptyReason> recognitionKnownEmptyReasonFromRawValue(std::string_view text);

}  // namespace korvello
