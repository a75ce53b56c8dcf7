// Why speaker attribution of a record is unavailable. Plain value.
#pragma once

namespace korvello {

enum class RecordSpeakerAttributionReason { alignmentFailed, diarizationFailed };

}  // namespace korvello
