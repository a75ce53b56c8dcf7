// The model installation prompt: the full-pane notice shown where the user
// expects to work while the models of a configuration are not installed.
// On the first screen it doubles as the window's empty state and may carry
// the plug-in offer; in the record detail it explains why the transcript
// waits. `presentModelInstallationPrompt` decides everything it shows;
// `ModelInstallationPromptState` keeps its one memory (the configuration it
// has already presented as needing setup); `ModelInstallationPromptView`
// lays it out and forwards the buttons.
//
// Main actor only. Ownership rule: the view shares the settings object; the
// plug-in view it embeds is given by the caller.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/settings/app_strings.h"
#include "model_resources/model_resource_configuration.h"
#include "presentation/model_resource_settings.h"
#include "ui/scoped_task.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace korvello {

class AppPalette;
class CodexPluginAccessView;

struct ModelInstallationPromptContext {
  enum class Kind { transcript, firstScreen };
  Kind kind = Kind::firstScreen;
  bool isRecording = false;  // `transcript` only

  static ModelInstallationPromptContext firstScreen() { return {Kind::firstScreen, false}; }
  static ModelInstallationPromptContext transcript(bool isRecording) { return {Kind::transcript, isRecording}; }
  bool operator==(const ModelInstallationPromptContext&) const = default;
};

struct ModelInstallationPromptInputs {
  ModelResourceConfiguration configuration;
  ModelInstallationPromptContext context;
  bool showsCodexPluginOffer = false;
  bool isNewRecordingDisabled = false;
  // The audio-deletion setting, which the first screen tells of under Install.
  bool deletesAudioAfterTranscription = false;
  bool operator==(const ModelInstallationPromptInputs&) const = default;
};

struct ModelInstallationPromptPresentation {
  enum class Symbol { warning, ready, download };
  enum class Status { none, progress, error, caption };
  enum class Primary { none, cancel, settings, retry, install };
  enum class NewRecording { none, plain, prominent };

  bool showsEmptyState = false;
  Symbol symbol = Symbol::download;
  StringKey title = StringKey::modelPromptFirstTitle;
  StringKey message = StringKey::modelPromptFirstDescription;
  Status status = Status::none;
  std::string statusText;
  // With `Status::progress`: absent for the indeterminate indicator.
  std::optional<double> fraction;
  Primary primary = Primary::none;
  NewRecording newRecording = NewRecording::none;
  bool newRecordingEnabled = true;
  bool showsPluginOffer = false;
  // "modelPromptAudioDeletionNotice" under the primary button.
  bool showsAudioDeletionNotice = false;
};

// `needsSetup`: an installation runs, or the state is settled and not ready.
bool modelInstallationNeedsSetup(const ModelResourceSettings& settings,
                                 const ModelResourceConfiguration& configuration);

ModelInstallationPromptPresentation presentModelInstallationPrompt(
    const ModelResourceSettings& settings, const ModelInstallationPromptInputs& inputs,
    const std::optional<ModelResourceConfiguration>& presentedSetupConfiguration, const AppStrings& strings);

// The prompt's memory of what it has presented as needing setup.
class ModelInstallationPromptState {
public:
  const std::optional<ModelResourceConfiguration>& presentedSetupConfiguration() const { return presented_; }
  // First appearance: presents the configuration when it needs setup.
  void appeared(bool needsSetup, const ModelResourceConfiguration& configuration);
  // Each time the settings change: a rise of `needsSetup` presents.
  void needsSetupChanged(bool needsSetup, const ModelResourceConfiguration& configuration);
  // Another configuration: presented when it needs setup, else cleared.
  void configurationChanged(bool needsSetup, const ModelResourceConfiguration& configuration);

private:
  std::optional<ModelResourceConfiguration> presented_;
  std::optional<bool> lastNeedsSetup_;
};

class ModelInstallationPromptView final : public QWidget {
public:
  ModelInstallationPromptView(std::shared_ptr<ModelResourceSettings> settings, ModelInstallationPromptInputs inputs,
                              const AppStrings& strings, QWidget* parent = nullptr);
  ~ModelInstallationPromptView() override;

  std::function<void()> onNewRecording;
  std::function<void()> onOpenSettings;
  // Called each time the plug-in offer comes on screen.
  std::function<void()> onPluginOfferShown;

  void setInputs(ModelInstallationPromptInputs inputs);
  const ModelInstallationPromptInputs& inputs() const { return inputs_; }
  void setStrings(const AppStrings& strings);
  void applyPalette(const AppPalette& palette);
  // The plug-in view shown with the first screen's offer; owned by the prompt.
  void setCodexPluginView(QWidget* view);
  const ModelInstallationPromptState& promptState() const { return promptState_; }
  QWidget* emptyState() const { return empty_; }
  QScrollArea* prompt() const { return prompt_; }

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void render();
  void settingsChanged();
  void recheck();

  std::shared_ptr<ModelResourceSettings> settings_;
  ModelInstallationPromptInputs inputs_;
  AppStrings strings_;
  ModelInstallationPromptState promptState_;
  bool appeared_ = false;
  ObserverRegistration observer_;
  ScopedTask check_;

  QWidget* empty_ = nullptr;
  QLabel* emptySymbol_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyDescription_ = nullptr;
  QScrollArea* prompt_ = nullptr;
  QLabel* symbol_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* progressBlock_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* progressText_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* primary_ = nullptr;
  QLabel* audioNotice_ = nullptr;
  QPushButton* newRecording_ = nullptr;
  QWidget* pluginSlot_ = nullptr;
  QWidget* pluginView_ = nullptr;
  QColor secondaryColor_;
  QColor errorColor_;
  QColor metadataColor_;
  QColor warningColor_;
  QColor recordingColor_;
};

}  // namespace korvello
