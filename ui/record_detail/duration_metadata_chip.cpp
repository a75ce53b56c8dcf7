#include "ui/record_detail/duration_metadata_chip.h"

#include <QFontDatabase>

namespace korvello {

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
