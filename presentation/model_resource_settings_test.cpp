/*
 * Drives the settings through a test main loop, with one fake answering the selection checks and
 * another playing the installer. A test starts work as a main-actor task, runs the loop until
 * nothing is due, and reads the settings' public state. When `holdAnswers` is set, checks pile up
 * in `pending` and the test decides the order in which they are answered, which is how overlapping
 * refreshes and half-finished steps are reached. Installer states are published by hand, and an
 * installation ends when the test finishes it.
 */
#include "presentation/model_resource_settings.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "presentation/testing/fake_model_resources.h"

namespace korvello {
namespace {

using SelectionState = ModelResourceAvailability::SelectionState;
using Readiness = ModelResourceAvailability::ResourceReadiness;

// Varies the Whisper model alone, so two configurations made here differ in nothing else and any
// difference in their stored state comes from the model.
ModelResourceConfiguration settingsWhisper(WhisperModel model) {
  return {FullAudioTranscriptionEngineID::whisperCppSondrel, model, LomarindModel::largeV3TurboF16};
}

// The fakes look up their prepared answers by this ID, the first of the configuration's set IDs;
// the list must not be empty.
std::string setID(const ModelResourceConfiguration& configuration) {
  return configuration.configurationSetIDs().front();
}

ModelResourceAvailability::Resource resource(const std::string& id, Readiness readiness, std::int64_t bytes = 100) {
  ModelResourceAvailability::Resource r;
  r.id = id;
  r.installationBytes = bytes;
  r.destinationURL = FileURL::directory("/models/" + id);
  r.readiness = std::move(readiness);
  return r;
}

// `bytes` doubles as a marker: a test gives each answer its own size and reads it back through
// `missingInstallationBytes()` to tell which answer was stored.
SelectionState missingState(std::int64_t bytes = 100) {
  SelectionState state;
  state.resources = {resource("model", Readiness{Readiness::Missing{FileURL::directory("/models/model")}}, bytes)};
  return state;
}

SelectionState readyState() {
  SelectionState state;
  state.resources = {resource("model", Readiness{Readiness::Ready{{"model", FileURL::directory("/models/model"), {}}}})};
  return state;
}

ModelInstallationState failed(const Uuid& id) {
  return {ModelInstallationState::Failed{id, ModelInstallationFailure::unexpected("boom")}};
}

class ModelResourceSettingsTest : public ::testing::Test {
protected:
  // The prepared answers are in place before `make`, and the loop then runs so that the
  // observation tasks have taken their first state and revision before a test body begins.
  void SetUp() override {
    selections->states[setID(q5)] = missingState();
    selections->states[setID(f16)] = readyState();
    selections->resourceIDs[setID(q5)] = {"model", "vad"};
    settings = ModelResourceSettings::make(selections, installer);
    loop.runUntilIdle();
  }

  // Starts `work` as a main-actor task and runs what is due.
  TaskHandle<void> run(std::function<Task<void>()> work) {
    // Running the loop to idle means a check that is not held has finished on return, while a held
    // one is left suspended with its entry in `pending`.
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), std::move(work));
    loop.runUntilIdle();
    return handle;
  }
  TaskHandle<void> refresh(const ModelResourceConfiguration& configuration, bool isExplicit) {
    // The closure shares ownership of the settings, so they stay alive while a refresh started
    // here is waiting.
    return run([s = settings, configuration, isExplicit]() -> Task<void> {
      co_await s->refresh(configuration, isExplicit);
    });
  }
  void answer(std::size_t index, SelectionState state) {
    // Taken by copy and left in the list: answered entries keep their place, so indices count the
    // held checks of a whole test, and resuming may add new entries without disturbing this one.
    auto pending = selections->pending[index];
    pending.answer.resume(std::move(state));
    loop.runUntilIdle();
  }

  // Declared first and so destroyed last: the settings and both fakes go while the loop still
  // exists.
  TestMainLoop loop;
  std::shared_ptr<FakeModelSelections> selections = std::make_shared<FakeModelSelections>();
  std::shared_ptr<FakeModelInstallation> installer = std::make_shared<FakeModelInstallation>();
  std::shared_ptr<ModelResourceSettings> settings;
  const ModelResourceConfiguration q5 = settingsWhisper(WhisperModel::largeV3TurboQ5_0);
  const ModelResourceConfiguration f16 = settingsWhisper(WhisperModel::largeV3TurboF16);
};

TEST_F(ModelResourceSettingsTest, AConfigurationNeverRefreshedIsUndecidedAndNeedsNothing) {
  // The first revision arrived at start and found nothing to refresh.
  EXPECT_EQ(selections->evaluations, 0);
  SelectionState unknown = settings->selectionState(q5);
  EXPECT_TRUE(unknown.isCheckingReadiness);
  EXPECT_TRUE(unknown.resources.empty());
  EXPECT_FALSE(settings->needsAttention(q5));
  EXPECT_FALSE(settings->canRetry(q5));
  // The first check is what makes the difference: the missing resource of `q5` then needs
  // attention, while the ready one of `f16` does not.
  refresh(q5, false);
  EXPECT_TRUE(settings->needsAttention(q5));
  refresh(f16, false);
  EXPECT_FALSE(settings->needsAttention(f16));
}

TEST_F(ModelResourceSettingsTest, OnlyTheNewestOfOverlappingRefreshesIsKeptAndAwaited) {
  selections->holdAnswers = true;
  refresh(q5, false);
  bool waited = false;
  // The wait begins while only the first refresh is active, yet it has to last until the second,
  // started afterwards, has finished.
  run([s = settings, c = q5, &waited]() -> Task<void> {
    co_await s->waitForLatestRefresh(c);
    waited = true;
  });
  refresh(q5, false);
  ASSERT_EQ(selections->pending.size(), 2u);

  // The first answers first: its result and its end are the second's to give.
  answer(0, readyState());
  EXPECT_FALSE(waited);
  EXPECT_TRUE(settings->selectionState(q5).resources.empty());
  answer(1, missingState(7));
  EXPECT_TRUE(waited);
  EXPECT_EQ(settings->selectionState(q5).missingInstallationBytes(), 7);

  // The first answers last: the second's result stays.
  refresh(q5, false);
  // The two answered entries still occupy indices 0 and 1, so these refreshes are 2 and 3.
  // Answering 3 first stores 9 missing bytes, and the late ready answer to 2 must not replace it.
  refresh(q5, false);
  answer(3, missingState(9));
  answer(2, readyState());
  EXPECT_EQ(settings->selectionState(q5).missingInstallationBytes(), 9);
}

TEST_F(ModelResourceSettingsTest, OnlyExplicitRefreshesShowCheckingAndAnnounceARecheck) {
  refresh(q5, false);
  refresh(f16, false);
  ASSERT_FALSE(settings->selectionState(q5).isCheckingReadiness);
  // Set only after both configurations have a settled state, so there is something for a
  // background check to keep, and the first held check gets index 0.
  selections->holdAnswers = true;

  refresh(q5, false);
  EXPECT_FALSE(settings->selectionState(q5).isCheckingReadiness) << "a background check keeps the settled state";
  answer(0, missingState());
  EXPECT_EQ(installer->announcements, 0);

  refresh(q5, true);
  EXPECT_TRUE(settings->selectionState(q5).isCheckingReadiness);
  answer(1, missingState());
  EXPECT_FALSE(settings->selectionState(q5).isCheckingReadiness);
  EXPECT_EQ(installer->announcements, 1);
  // The announced revision re-checks every recorded configuration, without the flag.
  ASSERT_EQ(selections->pending.size(), 3u);
  EXPECT_FALSE(settings->selectionState(f16).isCheckingReadiness);
  // The re-checks run one after the other: the second recorded configuration is asked about only
  // once the first is answered, which takes `pending` from 3 to 4.
  answer(2, missingState());
  ASSERT_EQ(selections->pending.size(), 4u);
  answer(3, readyState());
  // A re-check is not explicit and so announces nothing; if it did, each round would set off the
  // next without end.
  EXPECT_EQ(selections->pending.size(), 4u);
}

TEST_F(ModelResourceSettingsTest, AnInstallationRunsOnceAndStaysShownUntilTheStatesAreRefreshed) {
  refresh(q5, false);
  const Uuid id = Uuid::random();
  settings->installSet(q5);
  // No loop turn separates the two calls, so the second must already be refused before the
  // installer has published any state.
  settings->startInstallation(f16, {"other"});
  loop.runUntilIdle();
  ASSERT_EQ(installer->installations, (std::vector<std::vector<std::string>>{{"model", "vad"}}));
  EXPECT_TRUE(settings->isOperationRunning());

  installer->publish({ModelInstallationState::Downloading{id, "model", "a.bin", 0, 0}});
  loop.runUntilIdle();
  EXPECT_EQ(settings->downloadFraction(), std::nullopt) << "no total yet";
  // 30 of 120 bytes is 0.25, which a double holds exactly, so plain equality is enough.
  installer->publish({ModelInstallationState::Downloading{id, "model", "a.bin", 30, 120}});
  loop.runUntilIdle();
  EXPECT_EQ(settings->downloadFraction(), 0.25);

  // Holding the checks from here stops the settings between the installer's completion and the
  // refresh that follows it, the gap in which the operation must still count as running.
  selections->holdAnswers = true;
  installer->publish({ModelInstallationState::Completed{id}});
  installer->finishInstallation();
  loop.runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<ModelInstallationState::Completed>(settings->operationState().value));
  EXPECT_TRUE(settings->isOperationRunning()) << "until the refreshed states are stored";
  // How many checks follow is left open. Each entry is removed before it is resumed because
  // resuming may queue another; the loop ends when the operation is over or no check is left.
  while (!selections->pending.empty() && settings->isOperationRunning()) {
    auto pending = selections->pending.front();
    selections->pending.erase(selections->pending.begin());
    pending.answer.resume(selections->states[pending.setID]);
    loop.runUntilIdle();
  }
  EXPECT_FALSE(settings->isOperationRunning());
}

TEST_F(ModelResourceSettingsTest, AnInstallationStartedElsewhereBlocksStartingAndRetrying) {
  refresh(q5, false);
  const Uuid id = Uuid::random();
  // The installer reports work that these settings did not start, so the running flag here can
  // come only from the observed state.
  installer->publish({ModelInstallationState::Preparing{id}});
  loop.runUntilIdle();
  EXPECT_TRUE(settings->isOperationRunning());
  settings->installSet(q5);
  loop.runUntilIdle();
  EXPECT_TRUE(installer->installations.empty());
  installer->publish(failed(id));
  loop.runUntilIdle();
  EXPECT_FALSE(settings->isOperationRunning());
  EXPECT_FALSE(settings->canRetry(q5)) << "the ignored request was not kept";
}

TEST_F(ModelResourceSettingsTest, AFailedInstallationCanBeRetriedForItsOwnConfigurationOnly) {
  refresh(q5, false);
  refresh(f16, false);
  // `f16` turns from ready to missing so that it needs attention as well; what denies it a retry
  // is then that the last request belonged to `q5`.
  selections->states[setID(f16)] = missingState();
  refresh(f16, false);
  settings->installSet(q5);
  loop.runUntilIdle();
  const Uuid id = Uuid::random();
  // A failure arrives on two roads, the published state and the result of the `install` call, and
  // the test plays both before expecting the operation to be over.
  installer->publish(failed(id));
  installer->finishInstallation(ModelInstallationResult::failed(ModelInstallationFailure::unexpected("boom")));
  loop.runUntilIdle();
  ASSERT_FALSE(settings->isOperationRunning());
  EXPECT_TRUE(settings->canRetry(q5));
  EXPECT_FALSE(settings->canRetry(f16));
  // A retry for the wrong configuration leaves the count at one; the retry for `q5` then repeats
  // the same list, `model` and `vad`.
  settings->retry(f16);
  loop.runUntilIdle();
  EXPECT_EQ(installer->installations.size(), 1u);
  settings->retry(q5);
  loop.runUntilIdle();
  ASSERT_EQ(installer->installations.size(), 2u);
  EXPECT_EQ(installer->installations[1], installer->installations[0]);
}

TEST_F(ModelResourceSettingsTest, AConfigurationTheCatalogCannotResolveShowsItsFailureOnInstall) {
  const ModelResourceConfiguration keshmara = settingsWhisper(WhisperModel::keshmaraLargeV3Turbo);
  // No resource IDs were prepared for this configuration and it was never refreshed, so the
  // failure read below was stored by `installSet` itself.
  settings->installSet(keshmara);
  loop.runUntilIdle();
  EXPECT_TRUE(installer->installations.empty());
  SelectionState state = settings->selectionState(keshmara);
  ASSERT_TRUE(state.selectionFailure.has_value());
  EXPECT_EQ(state.selectionFailure->errorCase(), ModelResourceCatalogError::Case::unknownConfigurationSetID);
  EXPECT_TRUE(settings->needsAttention(keshmara));
}

TEST_F(ModelResourceSettingsTest, ReleasingTheSettingsEndsTheirThreeTasks) {
  refresh(q5, false);
  settings->installSet(q5);
  loop.runUntilIdle();
  // The installation must still be pending here, otherwise the third task would have ended before
  // the settings are released.
  ASSERT_TRUE(installer->pendingInstallation.has_value());
  int notified = 0;
  const ObserverRegistration observer = settings->addObserver([&] { ++notified; });
  // Drops the last owning reference. The tasks hold the settings weakly, so this destroys them,
  // and both streams then report `terminated` to the publisher.
  settings.reset();
  loop.runUntilIdle();
  EXPECT_EQ(installer->publish({ModelInstallationState::Idle{}}), AsyncStreamYieldResult::terminated);
  EXPECT_EQ(installer->publishRevision(), AsyncStreamYieldResult::terminated);
  const int evaluations = selections->evaluations;
  // A finished installation is normally followed by new checks; with the settings gone, the
  // evaluation count must stay where it was.
  installer->finishInstallation();
  loop.runUntilIdle();
  EXPECT_EQ(selections->evaluations, evaluations);
  EXPECT_EQ(notified, 0);
}

TEST_F(ModelResourceSettingsTest, DownloadFractionIsBoundedAndOnlyWhileDownloading) {
  const Uuid id = Uuid::random();
  // 50 of 100 gives 0.5, 150 of 100 is capped at 1.0 and -5 of 100 is raised to 0.0. A total of 0
  // gives no fraction, and neither does verifying.
  struct Case {
    ModelInstallationState state;
    std::optional<double> fraction;
  } cases[] = {
      {{ModelInstallationState::Downloading{id, "m", "f", 50, 100}}, 0.5},
      {{ModelInstallationState::Downloading{id, "m", "f", 150, 100}}, 1.0},
      {{ModelInstallationState::Downloading{id, "m", "f", -5, 100}}, 0.0},
      {{ModelInstallationState::Downloading{id, "m", "f", 5, 0}}, std::nullopt},
      {{ModelInstallationState::Verifying{id, "m"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    installer->publish(c.state);
    loop.runUntilIdle();
    EXPECT_EQ(settings->downloadFraction(), c.fraction);
  }
}

}  // namespace
}  // namespace korvello
