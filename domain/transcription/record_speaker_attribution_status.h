// Whether a record's speaker data carries attributed speakers. Plain value.
#pragma once

namespace korvello {

enum class RecordSpeakerAttributionStatus { available, unavailable };

}  // namespace korvello
