#include "ui/record_detail/duration_metadata_chip.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <QFontDatabase>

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

DurationMetadataChip::DurationMetadataChip(Sample sample, QWidget* parent) : QLabel(parent), sample_(std::move(sample)) {
  setObjectName("record-duration-chip");
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(9);
  setFont(font);
  refresh();
}

void DurationMetadataChip::refresh() {
  const QString text = QString::fromStdString(durationChipText(sample_ ? sample_().duration : 0));
  if (text == this->text()) return;
  setText(text);
  setAccessibleName(text);
}

}  // namespace korvello
