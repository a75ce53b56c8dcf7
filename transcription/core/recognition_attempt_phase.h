// Which attempt a recognition of a fragment was: the first (`primary`) or
// the retry after an unresolved primary attempt (`recovery`). Stored by raw
// value. Plain value.
#pragma once

#include <optional>
#include <string_view>

namespace korvello {

enum class RecognitionAttemptPhase { primary, recovery };

std::string_view rawValue(RecognitionAttemptPhase phase);
std::optional<RecognitionAttemptPhase> recognitionAttemptPhaseFromRawValue(std::string_view text);

}  // namespace korvello
