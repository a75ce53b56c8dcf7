// A record's duration as the record detail shows it: the "HH:MM:SS" text of
// its duration chip, and which duration to show while the record may be
// being recorded.
//
// Plain functions of their arguments; callable from any thread.
#pragma once

#include <optional>
#include <string>

#include "core/uuid.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

// Rounded to whole seconds (halves away from zero), negative as zero;
// hours are not capped. A duration that is not finite or too large shows
// "--:--:--".
std::string durationChipText(double seconds);

// The duration the detail shows: the stored one while the record is not
// being recorded; else the session's sample for this record, 0 when the
// sample is missing or belongs to another record.
double currentRecordDuration(const Uuid& recordID, double storedDuration, bool isBeingRecorded,
                             const std::optional<RecordingSessionDurationSample>& sample);

}  // namespace korvello
