#include "presentation/record_detail/record_duration_text.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace korvello {

std::string durationChipText(double seconds) {
  const double rounded = std::round(seconds);  // halves away from zero
  // 2^63 is the first value out of range; doubles near it are exact.
  if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0) return "--:--:--";
  const std::int64_t total = rounded < 0 ? 0 : static_cast<std::int64_t>(rounded);
  return fmt::format("{:02d}:{:02d}:{:02d}", total / 3600, (total % 3600) / 60, total % 60);
}

double currentRecordDuration(const Uuid& recordID, double storedDuration, bool isBeingRecorded,
                             const std::optional<RecordingSessionDurationSample>& sample) {
  if (!isBeingRecorded) return storedDuration;
  if (sample && sample->recordID == recordID) return sample->duration;
  return 0;
}

}  // namespace korvello
