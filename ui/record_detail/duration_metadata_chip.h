// `DurationMetadataChip`: a record's duration as "HH:MM:SS" in monospaced
// digits. It keeps no duration of its own: it calls its sampling function
// each time it refreshes, so the owner refreshes it when the sampled state
// changes (a new duration sample of the recording, a saved duration).
//
// Main actor only; a thin label over `durationChipText`
// (`presentation/record_detail/record_duration_text.h`).
#pragma once

#include <QLabel>

#include <functional>
#include <optional>
#include <string>

#include "presentation/record_detail/record_duration_text.h"

namespace korvello {

struct RecordDetailDurationSample {
  double duration = 0;
  bool operator==(const RecordDetailDurationSample&) const = default;
};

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
