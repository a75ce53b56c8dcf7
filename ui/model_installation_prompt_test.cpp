/*
 * Checks the prompt's decisions against fake selections and a fake installer, then drives the real
 * widget once. Most tests store a resource state, refresh the settings, let the event loop run and
 * compare what `presentModelInstallationPrompt` returns. The last test clicks the view's buttons
 * instead, because only the view has the memory that keeps a finished prompt on screen. Within a
 * test the steps share one settings object, so each stored state replaces the one before it and
 * the order of steps matters.
 */
#include "ui/model_installation_prompt.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "ui/qt_main_actor.h"
#include "presentation/testing/fake_model_resources.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using Prompt = ModelInstallationPromptPresentation;
using SelectionState = ModelResourceAvailability::SelectionState;
using Readiness = ModelResourceAvailability::ResourceReadiness;

// Only the whisper model varies; the engine and the last field are fixed, so `f16` and `q8` differ
// in that one value and still count as different configurations.
ModelResourceConfiguration whisper(WhisperModel model) {
  return {FullAudioTranscriptionEngineID::whisperCppSondrel, model, LomarindModel::largeV3TurboF16};
}

// Builds a state with a single resource. Its ID has to match the one `SetUp` registers for `f16`,
// and `bytes` is the size an installation would have to fetch.
SelectionState stateWith(Readiness readiness, std::int64_t bytes = 500) {
  SelectionState state;
  ModelResourceAvailability::Resource model;
  model.id = "model";
  model.installationBytes = bytes;
  model.readiness = std::move(readiness);
  state.resources = {model};
  return state;
}
// The default of 500 comes back in the expected size captions; passing 0 gives a missing model
// with nothing to download.
SelectionState missing(std::int64_t bytes = 500) {
  return stateWith({Readiness::Missing{FileURL::directory("/m")}}, bytes);
}
SelectionState ready() { return stateWith({Readiness::Ready{{"model", FileURL::directory("/m"), {}}}}); }

class ModelInstallationPromptTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Registered before the settings object is made, so work that starts with it can already find
    // the resource of `f16`.
    selections->resourceIDs[key(f16)] = {"model"};
    settings = ModelResourceSettings::make(selections, installer);
    settle();
  }
  static std::string key(const ModelResourceConfiguration& configuration) {
    return configuration.configurationSetIDs().front();
  }
  // A resumed coroutine may post its next step to the event loop, so one pass might stop halfway.
  // Six passes are a bound on steps, not a wait: work that takes real time needs `qWaitFor`, as in
  // the last test.
  void settle() {
    for (int i = 0; i < 6; ++i) QApplication::processEvents();
  }
  // Stores `state` as the configuration's settled state.
  void settleState(const ModelResourceConfiguration& configuration, SelectionState state) {
    // The state goes into the fake before the refresh is spawned, so that the refresh finds it.
    selections->states[key(configuration)] = std::move(state);
    auto refreshing = spawn(TaskPriority::medium, MainActor::executor(), [s = settings, configuration]() -> Task<void> {
      co_await s->refresh(configuration, false);
    });
    settle();
  }
  // By default nothing counts as already presented, so these results depend on the settings and
  // inputs alone.
  Prompt present(ModelInstallationPromptInputs inputs,
                 const std::optional<ModelResourceConfiguration>& presented = std::nullopt) {
    return presentModelInstallationPrompt(*settings, inputs, presented, strings);
  }
  ModelInstallationPromptInputs firstScreen(bool offer = false) {
    return {f16, ModelInstallationPromptContext::firstScreen(), offer, false};
  }
  // Asks for the plug-in offer and disables new recordings on purpose: the tests can then show
  // that the record detail leaves the offer out even when the inputs request it.
  ModelInstallationPromptInputs transcript(bool recording = false) {
    return {f16, ModelInstallationPromptContext::transcript(recording), true, true};
  }

  // Members are built in the order they are declared, so the Qt application has to stay first: the
  // actor and the objects after it may rely on it.
  QApplication& application = qtTestApplication();
  QtMainActor mainActor;
  AppStrings strings{AppLanguage::en};
  std::shared_ptr<FakeModelSelections> selections = std::make_shared<FakeModelSelections>();
  std::shared_ptr<FakeModelInstallation> installer = std::make_shared<FakeModelInstallation>();
  std::shared_ptr<ModelResourceSettings> settings;
  const ModelResourceConfiguration f16 = whisper(WhisperModel::largeV3TurboF16);
  const ModelResourceConfiguration q8 = whisper(WhisperModel::largeV3TurboQ8_0);
};

TEST_F(ModelInstallationPromptTest, TheFirstScreenIsTheEmptyStateWhileReadyOrChecking) {
  // Before the first check ends.
  EXPECT_TRUE(present(firstScreen()).showsEmptyState);
  settleState(f16, ready());
  EXPECT_TRUE(present(firstScreen()).showsEmptyState);
  // The plug-in offer always shows the prompt, with its offer.
  Prompt offered = present(firstScreen(true));
  EXPECT_FALSE(offered.showsEmptyState);
  EXPECT_TRUE(offered.showsPluginOffer);
  EXPECT_EQ(offered.title, StringKey::modelSetReady);
  // With ready models recording is the main thing to do, so its button is prominent; further down,
  // with models missing, Install takes that place and the same button is plain.
  EXPECT_EQ(offered.newRecording, Prompt::NewRecording::prominent);
  // Missing models show the prompt.
  settleState(f16, missing());
  Prompt prompt = present(firstScreen());
  EXPECT_FALSE(prompt.showsEmptyState);
  EXPECT_EQ(prompt.title, StringKey::modelPromptFirstTitle);
  EXPECT_EQ(prompt.message, StringKey::modelPromptFirstDescription);
  EXPECT_EQ(prompt.primary, Prompt::Primary::install);
  EXPECT_EQ(prompt.status, Prompt::Status::caption);
  EXPECT_EQ(prompt.statusText, strings.modelResourcesMissingBytes(500));
  EXPECT_EQ(prompt.newRecording, Prompt::NewRecording::plain);
  // Under Install, what the audio-deletion setting does; nothing while it is off.
  EXPECT_FALSE(prompt.showsAudioDeletionNotice);
  ModelInstallationPromptInputs deleting = firstScreen();
  deleting.deletesAudioAfterTranscription = true;
  EXPECT_TRUE(present(deleting).showsAudioDeletionNotice);
}

TEST_F(ModelInstallationPromptTest, TheRecordDetailNeverShowsTheEmptyStateNewRecordingOrOffer) {
  // The last state has no resources at all, so it is neither ready nor missing. Three states with
  // and without recording give six combinations, and the message depends on the recording flag
  // alone.
  for (SelectionState state : {ready(), missing(), SelectionState{}}) {
    settleState(f16, state);
    for (bool recording : {false, true}) {
      Prompt prompt = present(transcript(recording));
      EXPECT_FALSE(prompt.showsEmptyState);
      EXPECT_EQ(prompt.newRecording, Prompt::NewRecording::none);
      EXPECT_FALSE(prompt.showsPluginOffer);
      ModelInstallationPromptInputs deleting = transcript(recording);
      deleting.deletesAudioAfterTranscription = true;
      EXPECT_FALSE(present(deleting).showsAudioDeletionNotice) << "the first screen's, not the detail's";
      EXPECT_EQ(prompt.message,
                recording ? StringKey::modelPromptRecordingDescription : StringKey::modelPromptSavedDescription);
    }
  }
  // The loop's last state, the one without resources, is still in place here.
  EXPECT_EQ(present(transcript()).title, StringKey::modelPromptTranscriptTitle);
}

TEST_F(ModelInstallationPromptTest, StatusAndPrimaryActionFollowTheirRules) {
  settleState(f16, missing(0));
  EXPECT_EQ(present(firstScreen()).primary, Prompt::Primary::none) << "nothing to download";

  // The error number for a full disk gets its own text and leads to Settings, unlike the damaged
  // file below, which leads to Install.
  settleState(f16, stateWith({Readiness::Invalid{ModelResourceProblem::fileSystem("model", "open-file", ENOSPC)}}));
  Prompt full = present(transcript());
  EXPECT_EQ(full.symbol, Prompt::Symbol::warning);
  EXPECT_EQ(full.title, StringKey::modelSetCheckProblem);
  EXPECT_EQ(full.status, Prompt::Status::error);
  EXPECT_EQ(full.statusText, strings.diskFull(DiskFullOutcome::modelNotChecked));
  EXPECT_EQ(full.primary, Prompt::Primary::settings);

  // Damaged files say so, and Install replaces them.
  settleState(f16, stateWith({Readiness::Invalid{ModelResourceProblem::hashMismatch("model", "/m/model.bin")}}));
  const std::pair<ModelInstallationPromptInputs, StringKey> screens[] = {
      {firstScreen(), StringKey::modelPromptFirstTitle}, {transcript(), StringKey::modelPromptTranscriptTitle}};
  for (const auto& [inputs, title] : screens) {
    Prompt damaged = present(inputs);
    EXPECT_EQ(damaged.symbol, Prompt::Symbol::warning);
    EXPECT_EQ(damaged.status, Prompt::Status::error);
    EXPECT_EQ(damaged.statusText, strings.text(StringKey::modelSetInvalidLocalProblem));
    // The files were checked: only the status says what is wrong.
    EXPECT_EQ(damaged.title, title);
    EXPECT_EQ(damaged.primary, Prompt::Primary::install);
  }

  settleState(f16, missing());
  // The fake leaves the installation running until `finishInstallation`, so the progress published
  // next belongs to an operation under way.
  settings->installSet(f16);
  settle();
  // 25 of 100 bytes is a fraction of 0.25, which the status text below states as 25 percent.
  installer->publish({ModelInstallationState::Downloading{Uuid::random(), "model", "f", 25, 100}});
  settle();
  Prompt downloading = present(firstScreen());
  EXPECT_EQ(downloading.title, StringKey::modelInstallationDownloading);
  EXPECT_EQ(downloading.message, StringKey::modelPromptFirstLoadingDescription);
  EXPECT_EQ(downloading.status, Prompt::Status::progress);
  EXPECT_EQ(downloading.statusText, strings.modelSetDownloadProgress(25));
  EXPECT_EQ(downloading.primary, Prompt::Primary::cancel);
  EXPECT_EQ(downloading.newRecording, Prompt::NewRecording::plain);

  // A cancelled installation offers Retry and the missing size again.
  installer->publish({ModelInstallationState::Cancelled{Uuid::random()}});
  // Publishing a state and ending the operation are separate steps in the fake; the test does both
  // before it looks for Retry.
  installer->finishInstallation(ModelInstallationResult::cancelled());
  settle();
  Prompt cancelled = present(firstScreen());
  EXPECT_EQ(cancelled.title, StringKey::modelInstallationCancelled);
  EXPECT_EQ(cancelled.primary, Prompt::Primary::retry);
  EXPECT_EQ(cancelled.statusText, strings.modelResourcesMissingBytes(500));
}

TEST_F(ModelInstallationPromptTest, TheFirstScreenStaysUpAfterInstallingUntilTheConfigurationChanges) {
  settleState(f16, missing());
  // `q8` is settled as ready in advance, so the switch at the end meets a configuration that needs
  // no setup.
  settleState(q8, ready());
  ModelInstallationPromptView view(settings, firstScreen(), strings);
  int opened = 0;
  view.onOpenSettings = [&] { ++opened; };
  view.show();
  settle();
  ASSERT_TRUE(view.prompt()->isVisible());
  auto* primary = view.findChild<QPushButton*>("modelPrompt.install");
  ASSERT_NE(primary, nullptr);
  EXPECT_FALSE(primary->text().isEmpty());
  QTest::mouseClick(primary, Qt::LeftButton);
  settle();
  ASSERT_EQ(installer->installations.size(), 1u);
  // Looked up again under another name: finding it shows that the prompt now offers Cancel.
  auto* cancel = view.findChild<QPushButton*>("modelPrompt.cancel");
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  settle();
  EXPECT_EQ(installer->cancellations, 1);

  // The installation completes after all.
  selections->states[key(f16)] = ready();
  installer->publish({ModelInstallationState::Completed{Uuid::random()}});
  installer->finishInstallation();
  // Finishing may take more than the fixed passes of `settle`, so this waits for the operation
  // itself, up to five seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->isOperationRunning(); }, 5000));
  settle();
  // With the same ready state and no memory, the first test gets the empty state. Here the view
  // remembers that it presented `f16` as needing setup, and so the prompt stays.
  EXPECT_TRUE(view.prompt()->isVisible()) << "the prompt stays, now ready";
  EXPECT_EQ(view.findChild<QLabel*>("modelPrompt.title")->text().toStdString(), strings.text(StringKey::modelSetReady));
  EXPECT_EQ(view.findChild<QLabel*>("modelPrompt.message")->text().toStdString(),
            strings.text(StringKey::modelPromptReadyDescription));
  auto* newRecording = view.findChild<QPushButton*>("modelPrompt.newRecording");
  EXPECT_TRUE(newRecording->isDefault()) << "the prominent new-recording button";
  EXPECT_EQ(newRecording->text().toStdString(), strings.text(StringKey::newRecording));

  ModelInstallationPromptInputs other = firstScreen();
  other.configuration = q8;
  view.setInputs(other);
  settle();
  // `q8` was never presented as needing setup, so the change of configuration clears the memory
  // and the empty state returns.
  EXPECT_TRUE(view.emptyState()->isVisible());
  EXPECT_FALSE(view.prompt()->isVisible());
  EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace korvello
