/*
 * Decides what the notice about a record's audio preparation says, and draws it. The work is split
 * in two: a pure function turns a set of plain facts and the current strings into a content value,
 * and the widget's `render` maps that value to visibility, texts and colours. The function reads
 * no widget and the widget makes no choice about the record, so each half can change without the
 * other. The widget starts hidden and shows nothing until `render` gets a content whose kind is
 * not `none`.
 */
#include "ui/audio_preparation_notice.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "domain/languages/audio_recording_engine_id.h"
#include "ui/plugin_access_view.h"
#include "ui/qt_text.h"

namespace korvello {

// The checks run from the broadest to the narrowest, each returning early, and a returned default
// content means that no notice is shown. The status `notCaptured` wins over the rest, so a record
// without captured audio shows nothing even with an unknown engine value. A `ready` record with an
// unknown engine does reach the engine check and gets `invalidEngine`.
AudioPreparationNoticeContent audioPreparationNoticeContent(const AudioPreparationNoticeFacts& facts,
                                                            const AppStrings& strings) {
  using Kind = AudioPreparationNoticeContent::Kind;
  AudioPreparationNoticeContent content;
  if (facts.status == AudioPreparationStatus::notCaptured) return content;
  const std::string title = strings.text(StringKey::audioPreparationFailedTitle);
  // Fills the shared `content` for a failed preparation. The assembly text is used only when a
  // retry is really offered for a segmented recording; with the same record under retry,
  // `offersRetry` is false and the stored error message is passed instead. `facts.engine` is
  // dereferenced on the first path only, which needs `segmented` to be true and therefore an
  // engine to be present.
  auto failure = [&](bool offersRetry, bool segmented) {
    content.kind = Kind::failed;
    content.offersRetry = offersRetry;
    content.showsFeedbackHint = facts.hasFeedbackIssue;
    if (offersRetry && segmented) {
      content.detail = distinctDetailText(
          std::nullopt,
          strings.audioPreparationDiagnostic(*facts.engine, SegmentedCaptureAudioEngineStage::assembly), title);
    } else {
      content.detail = distinctDetailText(facts.errorMessage,
                                          strings.text(StringKey::audioFinalizationFailureMessage), title);
    }
    return content;
  };
  // Without an engine value no way to retry can be chosen. A `ready` record then shows nothing,
  // while `preparing` and `failed` both end as a failure without a retry.
  if (!facts.engine) {
    if (facts.status == AudioPreparationStatus::ready) return content;
    return failure(false, false);
  }
  const std::string& engine = *facts.engine;
  const bool segmented = engine == rawValue(AudioRecordingEngineID::segmentedCapture);
  if (!segmented && engine != rawValue(AudioRecordingEngineID::directCaptureStreamingAAC)) {
    content.kind = Kind::invalidEngine;
    return content;
  }
  // Only `failed` leaves the switch. `notCaptured` has returned above and is listed so that the
  // switch names each status.
  switch (facts.status) {
    case AudioPreparationStatus::ready:
    case AudioPreparationStatus::notCaptured: return content;
    case AudioPreparationStatus::preparing:
      // For the record being recorded now the kind stays `none`, so the notice does not appear
      // during its own recording.
      if (!facts.isActiveRecording) content.kind = Kind::preparing;
      return content;
    case AudioPreparationStatus::failed: break;
  }
  // A segmented recording can be assembled again from its segments; a
  // direct-capture one saved again while its recorded audio is kept.
  const bool hasArtifacts = facts.artifactPath && !facts.artifactPath->empty();
  const bool canRetry = segmented ? hasArtifacts : facts.keepsRecordedAudio;
  // A running retry withdraws the offer, so the button is hidden while the retry works. Example:
  // segmented, a non-empty artifact path and `isRetrying` false give a retry; an empty path gives
  // a failure without one.
  return failure(canRetry && !facts.isRetrying, segmented);
}

AudioPreparationNoticeView::AudioPreparationNoticeView(QWidget* parent) : QWidget(parent) {
  setObjectName("audio-preparation-notice");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);
  spinner_ = new QProgressBar(this);
  // An equal minimum and maximum turn the bar into Qt's busy indicator, which shows activity
  // without a percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setMaximumSize(32, 12);
  row->addWidget(spinner_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  title_ = new QLabel(this);
  title_->setObjectName("audio-preparation-title");
  detail_ = new QLabel(this);
  detail_->setObjectName("audio-preparation-failure-detail");
  detail_->setWordWrap(true);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  hint_ = new QLabel(this);
  hint_->setObjectName("audio-preparation-feedback-hint");
  hint_->setWordWrap(true);
  for (QLabel* label : {title_, detail_, hint_}) texts->addWidget(label);
  row->addLayout(texts);
  row->addStretch(1);
  retry_ = new QPushButton(this);
  retry_->setObjectName("audio-preparation-retry");
  QObject::connect(retry_, &QPushButton::clicked, this, [this] {
    // The handler is read at click time, so it may be set after construction. An empty one has to
    // be skipped, because calling an empty `std::function` throws.
    if (onRetry) onRetry();
  });
  row->addWidget(retry_);
  column->addLayout(row);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  column->addWidget(divider);
  setVisible(false);
}

void AudioPreparationNoticeView::render(const AudioPreparationNoticeContent& content, const AppStrings& strings,
                                        const AppPalette& palette) {
  using Kind = AudioPreparationNoticeContent::Kind;
  setVisible(content.kind != Kind::none);
  // Texts and colours of the last notice stay in the hidden labels; the next visible content sets
  // them again below.
  if (content.kind == Kind::none) return;
  QFont titleFont = font();
  titleFont.setPointSize(13);
  QFont small = font();
  small.setPointSize(12);
  detail_->setFont(small);
  hint_->setFont(small);
  const QString secondary = QString("color: %1").arg(palette.secondaryText().name());
  detail_->setStyleSheet(secondary);
  spinner_->setVisible(content.kind == Kind::preparing);
  StringKey titleKey = StringKey::audioPreparationPreparingTitle;
  if (content.kind == Kind::invalidEngine) titleKey = StringKey::invalidAudioRecordingEngineTitle;
  if (content.kind == Kind::failed) titleKey = StringKey::audioPreparationFailedTitle;
  titleFont.setWeight(content.kind == Kind::preparing ? QFont::Normal : QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setStyleSheet(content.kind == Kind::preparing ? QString() : QString("color: %1").arg(palette.error().name()));
  title_->setText(qtText(strings, titleKey));
  title_->setAccessibleName(title_->text());
  // The view supplies the detail for `invalidEngine` itself, as the content carries none for that
  // kind, and drops it for `preparing`. A missing detail hides the label, so the column leaves no
  // empty line.
  std::optional<std::string> detail = content.detail;
  if (content.kind == Kind::invalidEngine) detail = strings.text(StringKey::audioEngineInvalidSelection);
  if (content.kind == Kind::preparing) detail.reset();
  detail_->setVisible(detail.has_value());
  detail_->setText(qtText(detail.value_or("")));
  detail_->setAccessibleName(detail_->text());
  hint_->setVisible(content.kind == Kind::failed && content.showsFeedbackHint);
  hint_->setText(qtText(strings, StringKey::feedbackUnexpectedErrorHint));
  retry_->setVisible(content.offersRetry);
  retry_->setText(qtText(strings, StringKey::retryAudioPreparation));
  retry_->setAccessibleName(retry_->text());
}

}  // namespace korvello
