#include "ui/record_detail/post_recording_processing_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/app_palette.h"
#include "ui/icons.h"
#include "ui/model_installation_prompt.h"
#include "ui/qt_text.h"

namespace korvello {

StringKey postRecordingStageKey(const std::optional<PostRecordingProcessingActivity>& activity) {
  if (activity) {
    if (const auto* processing = std::get_if<PostRecordingProcessingActivity::Processing>(&activity->value)) {
      switch (processing->stage) {
        case PostRecordingProcessingStage::preparing: return StringKey::postRecordingPreparing;
        case PostRecordingProcessingStage::recognizing: return StringKey::postRecordingRecognizing;
        case PostRecordingProcessingStage::diarizing: return StringKey::postRecordingDiarizing;
        case PostRecordingProcessingStage::saving: return StringKey::postRecordingSaving;
      }
    }
  }
  return StringKey::postRecordingPreparing;
}

namespace {

struct FragmentPosition {
  std::int64_t current = 0;  // counted from 1
  std::int64_t known = 0;
};

std::optional<FragmentPosition> fragmentPosition(const PostRecordingProcessingActivity::Processing& processing) {
  if (!processing.progressive || !processing.progressive->currentRange) return std::nullopt;
  const ProgressiveRecordingActivity& progressive = *processing.progressive;
  std::int64_t last = progressive.currentRange->ordinal;
  for (const RecognitionAudioRange& range : progressive.queuedRanges) last = std::max(last, range.ordinal);
  if (progressive.publishedThroughOrdinal) last = std::max(last, *progressive.publishedThroughOrdinal);
  return FragmentPosition{progressive.currentRange->ordinal + 1, last + 1};
}

}  // namespace

std::string withPostRecordingProgress(const std::string& base,
                                      const std::optional<PostRecordingProcessingActivity>& activity,
                                      const AppStrings& strings) {
  const auto* processing =
      activity ? std::get_if<PostRecordingProcessingActivity::Processing>(&activity->value) : nullptr;
  if (processing == nullptr) return base;
  if (const std::optional<FragmentPosition> fragment = fragmentPosition(*processing)) {
    return strings.formatted(StringKey::postRecordingFragmentProgressFormat,
                             {base, fragment->current, fragment->known});
  }
  if (!processing->fractionCompleted) return base;
  return strings.formatted(StringKey::postRecordingStageProgressFormat,
                           {base, strings.percentText(*processing->fractionCompleted * 100)});
}

PostRecordingProcessingView::PostRecordingProcessingView(std::shared_ptr<ModelResourceSettings> modelResources,
                                                         const AppPalette& palette, QWidget* parent)
    : QWidget(parent), modelResources_(std::move(modelResources)), palette_(palette) {
  setObjectName("post-recording-processing");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  statusRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(statusRow_);
  row->setContentsMargins(0, 0, 0, 0);
  statusSymbol_ = new SymbolImage("waveform", palette_.secondaryText(), 16, statusRow_);
  status_ = new QLabel(statusRow_);
  status_->setObjectName("post-recording-status");
  status_->setWordWrap(true);
  row->addWidget(statusSymbol_);
  row->addWidget(status_, 1);
  column->addWidget(statusRow_);
  retry_ = new QPushButton(this);
  retry_->setObjectName("post-recording-pending-retry");
  QObject::connect(retry_, &QPushButton::clicked, this, [this] {
    if (inputs_.onRetry) inputs_.onRetry();
  });
  settings_ = new QPushButton(this);
  settings_->setObjectName("modelPrompt.settings");
  QObject::connect(settings_, &QPushButton::clicked, this, [this] {
    if (inputs_.onOpenModelSettings) inputs_.onOpenModelSettings();
  });
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(retry_);
  buttons->addWidget(settings_);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

bool PostRecordingProcessingView::drawsSomething() const {
  const auto* simple = std::get_if<PostRecordingProcessingPresentation::Simple>(&inputs_.presentation.value);
  if (std::holds_alternative<PostRecordingProcessingPresentation::Failed>(inputs_.presentation.value)) return false;
  return !simple || *simple != PostRecordingProcessingPresentation::Simple::completedTranscript;
}

void PostRecordingProcessingView::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  const AppStrings& strings = inputs_.strings;
  using Simple = PostRecordingProcessingPresentation::Simple;
  const auto* simple = std::get_if<Simple>(&inputs_.presentation.value);
  const auto* waiting = std::get_if<PostRecordingProcessingPresentation::WaitingForModels>(&inputs_.presentation.value);

  bool showsStatus = false;
  bool showsRetry = false;
  if (simple && *simple == Simple::queued) {
    statusSymbol_->setSymbol("clock", palette_.secondaryText());
    status_->setText(qtText(strings.text(StringKey::postRecordingQueued)));
    showsStatus = true;
  } else if (simple && (*simple == Simple::finalizing || *simple == Simple::active)) {
    statusSymbol_->setSymbol("waveform", palette_.secondaryText());
    const std::string stage = strings.text(postRecordingStageKey(inputs_.activity));
    status_->setText(qtText(withPostRecordingProgress(stage, inputs_.activity, strings)));
    showsStatus = true;
  } else if (simple && *simple == Simple::retryPending) {
    statusSymbol_->setSymbol("exclamationmark.triangle", palette_.error());
    status_->setText(qtText(strings.text(StringKey::postRecordingPendingRetry)));
    showsStatus = true;
    showsRetry = true;
  } else if (simple && *simple == Simple::completedEmpty) {
    statusSymbol_->setSymbol("waveform.slash", palette_.secondaryText());
    status_->setText(qtText(strings.text(StringKey::postRecordingNoSpeech)));
    showsStatus = true;
  } else if (waiting && !modelResources_) {
    // Without the model settings there is no prompt to show: say what waits.
    statusSymbol_->setSymbol("clock", palette_.secondaryText());
    status_->setText(qtText(strings.text(StringKey::postRecordingQueued)));
    showsStatus = true;
  }
  status_->setAccessibleName(status_->text());
  statusRow_->setVisible(showsStatus);

  const QString retryTitle = qtText(strings.text(StringKey::postRecordingRetry));
  retry_->setText(retryTitle);
  retry_->setAccessibleName(retryTitle);
  retry_->setVisible(showsRetry);
  retry_->setEnabled(!inputs_.isRetryDisabled);
  const QString settingsTitle = qtText(strings.text(StringKey::settings));
  settings_->setText(settingsTitle);
  settings_->setAccessibleName(settingsTitle);
  settings_->setVisible(showsRetry && inputs_.showsModelSettings);

  if (waiting && modelResources_) {
    ModelInstallationPromptInputs promptInputs{waiting->configuration,
                                               ModelInstallationPromptContext::transcript(inputs_.isRecording), false,
                                               false};
    if (!prompt_) {
      prompt_ = new ModelInstallationPromptView(modelResources_, promptInputs, strings, this);
      prompt_->onNewRecording = [] {};
      static_cast<QVBoxLayout*>(layout())->addWidget(prompt_, 1);
    } else {
      prompt_->setStrings(strings);
      prompt_->setInputs(promptInputs);
    }
    prompt_->onOpenSettings = inputs_.onOpenModelSettings;
    prompt_->show();
  } else if (prompt_) {
    // The prompt's presented setup starts over with the next wait.
    delete prompt_;
    prompt_ = nullptr;
  }
}

}  // namespace korvello
