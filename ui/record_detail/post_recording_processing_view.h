// `PostRecordingProcessingPresentation`: the state of a record's
// post-recording job as the transcript tab shows it, and
// `PostRecordingProcessingView`, which draws it: a status line while the job
// waits or runs (with its stage and how far it is), the model prompt while
// its speech models are missing, the retry block, or the notice that no
// speech was found.
//
// Main actor only for the view; the values and functions are pure.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "domain/settings/app_strings.h"
#include "model_resources/model_resource_configuration.h"
#include "transcription/postrecording/post_recording_processing_activity.h"

class QLabel;
class QPushButton;

namespace korvello {

class AppPalette;
class ModelInstallationPromptView;
class ModelResourceSettings;
class SymbolImage;

struct PostRecordingProcessingPresentation {
  struct WaitingForModels {
    ModelResourceConfiguration configuration;
    friend bool operator==(const WaitingForModels&, const WaitingForModels&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  enum class Simple { queued, finalizing, active, retryPending, completedEmpty, completedTranscript };
  std::variant<WaitingForModels, Failed, Simple> value;
  friend bool operator==(const PostRecordingProcessingPresentation&, const PostRecordingProcessingPresentation&) = default;
};

// The stage text of `finalizing` and `active`: the processing stage, else
// "postRecordingPreparing".
StringKey postRecordingStageKey(const std::optional<PostRecordingProcessingActivity>& activity);
// `base` ("Recognizing speech…", "Processing…") followed by how far the
// running job is, when it knows: the fragment it recognizes of those cut so
// far (a progressive job), else its stage's share.
std::string withPostRecordingProgress(const std::string& base,
                                      const std::optional<PostRecordingProcessingActivity>& activity,
                                      const AppStrings& strings);

class PostRecordingProcessingView final : public QWidget {
public:
  PostRecordingProcessingView(std::shared_ptr<ModelResourceSettings> modelResources, const AppPalette& palette,
                              QWidget* parent = nullptr);

  struct Inputs {
    PostRecordingProcessingPresentation presentation{PostRecordingProcessingPresentation::Simple::completedTranscript};
    std::optional<PostRecordingProcessingActivity> activity;
    AppStrings strings{AppLanguage::en};
    bool isRetryDisabled = false;
    std::function<void()> onRetry;
    bool isRecording = false;
    std::function<void()> onOpenModelSettings;
    bool showsModelSettings = false;
  };
  void setInputs(Inputs inputs);

  // Whether the view draws anything for its presentation.
  bool drawsSomething() const;
  QLabel* statusLabel() const { return status_; }
  QPushButton* retryButton() const { return retry_; }
  QPushButton* settingsButton() const { return settings_; }
  ModelInstallationPromptView* modelPrompt() const { return prompt_; }

private:
  std::shared_ptr<ModelResourceSettings> modelResources_;
  const AppPalette& palette_;
  Inputs inputs_;
  QWidget* statusRow_ = nullptr;
  SymbolImage* statusSymbol_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* settings_ = nullptr;
  ModelInstallationPromptView* prompt_ = nullptr;
};

}  // namespace korvello
