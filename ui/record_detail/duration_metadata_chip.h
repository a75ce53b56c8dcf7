// `DurationMetadataChip`: a record's duration as "HH:MM:SS" in monospaced
// digits. It keeps no duration of its own: it calls its sampling function
// each time it refreshes, so the owner refreshes it when the sampled state
// changes (a new duration sample of the recording, a saved duration).
//
// Main actor only; a thin label over `durationChipText` and
// `currentRecordDuration`, which are plain functions.
#pragma once

#include <QLabel>

#include <functional>
#include <optional>
#include <string>

#include "core/uuid.h"
#include "recording/values/recording_session_values.h"

namespace korvello {

struct RecordDetailDurationSample {
  double duration = 0;
  bool operator==(const RecordDetailDurationSample&) const = default;
};

// Rounded to whole seconds (halves away from zero), negative as zero;
// hours are not capped. A duration that is not finite or too large shows
// "--:--:--".
std::string durationChipText(double seconds);

// The duration the detail shows: the stored one while the record is not
// being recorded; else the session's sample for this record, 0 when the
// sample is missing or belongs to another record.
double currentRecordDuration(const Uuid& recordID, double storedDuration, bool isBeingRecorded,
                             const std::optional<RecordingSessionDurationSample>& sample);

class DurationMetadataChip final : public QLabel {
public:
  using Sample = std::function<RecordDetailDurationSample()>;
  explicit DurationMetadataChip(Sample sample, QWidget* parent = nullptr);

  // Samples again and shows the result; the accessible name is the text.
  void refresh();

private:
  Sample sample_;
};

}  // namespace korvello
