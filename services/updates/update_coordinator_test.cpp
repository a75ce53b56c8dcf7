#include "services/updates/update_coordinator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base64.h"
#include "core/file_io.h"
#include "core/json.h"
#include "domain/settings/app_settings.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "platform/updates/testing/scripted_updater.h"
#include "services/product_metrics/product_metrics_state_store.h"
#include "services/updates/testing/fake_update_coordinator_ports.h"

namespace korvello {
namespace {

using Status = UpdateCoordinator::Status;

const UpdateItem kCoordinatorItem{"120", "1.2", "https://example.invalid/release/1.2"};

// The standard prompt: keeps the reply for the test to answer.
class PromptingDriver final : public UpdateUserDriver {
public:
  explicit PromptingDriver(int& shown, UpdateReply& pending) : shown_(shown), pending_(pending) {}
  void showUpdateFound(const UpdateItem&, UpdateStage, UpdateReply reply) override {
    ++shown_;
    pending_ = std::move(reply);
  }
  void showReadyToInstallAndRelaunch(UpdateReply reply) override {
    ++shown_;
    pending_ = std::move(reply);
  }
  void showUserInitiatedUpdateCheck(std::function<void()>) override { ++shown_; }
  void showUpdateNotFound(const UpdaterError&, std::function<void()>) override { ++shown_; }

private:
  int& shown_;
  UpdateReply& pending_;
};

class UpdateCoordinatorTest : public ::testing::Test {
protected:
  UpdateCoordinatorTest()
      : directory_(std::filesystem::temp_directory_path() /
                   ("korvello-update-coordinator-" + Uuid::random().uuidString())),
        settings_(defaults_, std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"})) {
    std::filesystem::create_directories(directory_);
    clock_->current = *parseIso8601("2026-03-10T07:30:00Z");
    store_ = std::make_shared<ProductMetricsStateStore>(
        (directory_ / "metrics" / "state.json").string(),
        [](std::string_view bytes, const std::string& path) { writeFileContents(path, bytes); });
    machinery_ = std::make_shared<testing::FakeUpdateMachinery>(
        updater_.factory(), [this] { return std::make_unique<PromptingDriver>(prompts_, pendingPrompt_); });
  }
  ~UpdateCoordinatorTest() override { std::filesystem::remove_all(directory_); }

  UpdateCoordinator::Dependencies dependencies() {
    UpdateCoordinator::Dependencies d;
    d.settings = &settings_;
    d.store = store_;
    d.metrics = metrics_;
    d.version = "1.1";
    d.build = build_;
    d.automaticChecksEnabled = true;
    d.installation = gate_;
    d.busy = busy_;
    d.channel = channel_;
    d.machinery = machinery_;
    d.clock = clock_;
    d.timer = timer_;
    d.installationBound = std::chrono::seconds(30);
    return d;
  }

  // A recording is the busy reason and keeps the installation gate shut.
  void setRecording(bool recording) {
    busy_->current = recording ? std::optional(UpdateCoordinator::BusyReason::recording) : std::nullopt;
    gate_->refusing = recording;
  }

  std::shared_ptr<UpdateCoordinator> started() {
    auto coordinator = std::make_shared<UpdateCoordinator>(dependencies());
    coordinator->start(true);
    return coordinator;
  }

  // The launch's opening check runs a cycle that finds the update, downloads
  // it and prepares it for installation at quit.
  std::shared_ptr<UpdateCoordinator> readyAfterLaunch() {
    auto coordinator = started();
    EXPECT_EQ(updater_.backgroundChecks, 1);
    updater_.beginCycle();
    updater_.findUpdate(kCoordinatorItem, UpdateStage::notDownloaded);
    if (pendingPrompt_) std::exchange(pendingPrompt_, nullptr)(UpdateChoice::install);
    updater_.download(kCoordinatorItem);
    EXPECT_FALSE(updater_.installOnQuit(kCoordinatorItem));
    updater_.finishCycle();
    return coordinator;
  }

  std::filesystem::path directory_;
  FakeUserDefaults defaults_;
  AppSettings settings_;
  std::shared_ptr<ProductMetricsStateStore> store_;
  ScriptedUpdater updater_;
  std::int64_t build_ = 110;
  int prompts_ = 0;
  UpdateReply pendingPrompt_;
  std::shared_ptr<testing::FakeUpdateMetricsSending> metrics_ = std::make_shared<testing::FakeUpdateMetricsSending>();
  std::shared_ptr<testing::FakeUpdateInstallationGate> gate_ = std::make_shared<testing::FakeUpdateInstallationGate>();
  std::shared_ptr<testing::FakeUpdateBusyReasonSource> busy_ = std::make_shared<testing::FakeUpdateBusyReasonSource>();
  std::shared_ptr<testing::FakeUpdateChannelSource> channel_ = std::make_shared<testing::FakeUpdateChannelSource>();
  std::shared_ptr<testing::FakeUpdateMachinery> machinery_;
  std::shared_ptr<testing::FakeUpdateWallClock> clock_ =
      std::make_shared<testing::FakeUpdateWallClock>();
  std::shared_ptr<testing::FakeUpdateScheduleTimer> timer_ = std::make_shared<testing::FakeUpdateScheduleTimer>();
};

std::string feedBasicCredential(std::string_view text) { return "Basic " + base64Encode(text); }

TEST(UpdateChannel, CredentialsAndChannelFiles) {
  struct CredentialRow {
    std::string value;
    bool valid;
  };
  const CredentialRow credentials[] = {
      {feedBasicCredential("korvello-updates:x"), true},
      {feedBasicCredential("korvello-updates:"), false},
      {feedBasicCredential("someone-else:x"), false},
      {"Bearer " + base64Encode("korvello-updates:x"), false},
      {"Basic not*base64", false},
      {feedBasicCredential("korvello-updates:\xff\xfe"), false},
  };
  for (const auto& row : credentials)
    EXPECT_EQ(UpdateCoordinator::isValidFeedAuthorization(row.value), row.valid) << row.value;

  EXPECT_EQ(UpdateCoordinator::decodeChannel(R"({"schema_version":2,"mode":"public"})"),
            (UpdateCoordinator::Channel{std::nullopt, false}));
  EXPECT_TRUE(UpdateCoordinator::decodeChannel(R"({"schema_version":1})").isBeta);
  const char* refused[] = {
      R"({"schema_version":2,"mode":"public","authorization":"Basic a29ydmVsbG8tdXBkYXRlczp4"})",
      R"({"schema_version":1,"authorization":"Basic a29ydmVsbG8tdXBkYXRlczp4"})",
      R"({"schema_version":2,"mode":"beta"})",
      R"({"schema_version":3,"mode":"public"})",
  };
  for (const char* text : refused)
    EXPECT_THROW(UpdateCoordinator::decodeChannel(text), UpdateCoordinator::ChannelError) << text;
  EXPECT_THROW(UpdateCoordinator::decodeChannel(R"({"schema_version":"2","mode":"public"})"), JsonError);
  EXPECT_THROW(UpdateCoordinator::decodeChannel(R"({"schema_version":2})"), JsonError);
}

TEST_F(UpdateCoordinatorTest, StartOutcomes) {
  channel_->channel.reset();
  auto absent = started();
  EXPECT_FALSE(absent->isAvailable());
  EXPECT_EQ(absent->status(), Status::idle);
  EXPECT_FALSE(updater_.created());

  channel_->channel = R"({"schema_version":2,"mode":"public","authorization":"Basic eA=="})";
  auto refused = started();
  EXPECT_EQ(refused->status(), Status::error);
  EXPECT_FALSE(refused->hasStarted());

  channel_->channel = R"({"schema_version":2,"mode":"public"})";
  updater_.startError = UpdaterError{UpdaterError::kDomain, UpdaterError::kCheckFailed, "no", false};
  auto failing = started();
  EXPECT_EQ(failing->status(), Status::error);
  EXPECT_FALSE(failing->isAvailable());
}

TEST_F(UpdateCoordinatorTest, BetaHeaderOnlyFromAValidTesterCredential) {
  channel_->channel = R"({"schema_version":1})";
  channel_->credential = feedBasicCredential("korvello-updates:secret");
  auto beta = started();
  EXPECT_TRUE(beta->isAvailable());
  EXPECT_EQ(updater_.headers.at("Authorization"), *channel_->credential);
  EXPECT_EQ(updater_.automaticChecks, false);
  EXPECT_EQ(updater_.automaticDownloads, true);
  EXPECT_EQ(updater_.sendsProfile, false);
  beta.reset();

  channel_->credential = feedBasicCredential("korvello-updates:");
  auto invalid = started();
  EXPECT_TRUE(updater_.headers.empty());
}

TEST_F(UpdateCoordinatorTest, CheckFindDownloadReadyRestartHoldsOneToken) {
  auto coordinator = readyAfterLaunch();
  EXPECT_EQ(coordinator->status(), Status::ready);
  EXPECT_TRUE(coordinator->isUpdateReadyToOffer());
  EXPECT_EQ(gate_->acquired, 0);

  ASSERT_TRUE(coordinator->restartToUpdate());
  EXPECT_EQ(updater_.userChecks, 1);
  EXPECT_TRUE(coordinator->restartToUpdate());  // the same version again: no second check
  EXPECT_EQ(updater_.userChecks, 1);

  updater_.beginCycle();
  EXPECT_EQ(updater_.findUpdate(kCoordinatorItem, UpdateStage::installing), UpdateChoice::install);
  EXPECT_EQ(gate_->acquired, 1);
  EXPECT_TRUE(coordinator->installationRequested());
  EXPECT_TRUE(updater_.shouldRelaunch());
  updater_.finishCycle();
  EXPECT_EQ(gate_->released, 1);
  EXPECT_FALSE(gate_->held);
  EXPECT_FALSE(coordinator->installationRequested());
  EXPECT_FALSE(timer_->armed);
  EXPECT_EQ(prompts_, 1);  // only the launch's found update was left to the prompt
}

TEST_F(UpdateCoordinatorTest, HungCycleFreesTheTokenAfterTheBound) {
  auto coordinator = readyAfterLaunch();
  ASSERT_TRUE(coordinator->restartToUpdate());
  updater_.beginCycle();
  ASSERT_EQ(updater_.findUpdate(kCoordinatorItem, UpdateStage::installing), UpdateChoice::install);
  ASSERT_TRUE(timer_->armed);
  EXPECT_EQ(*timer_->armed, *parseIso8601("2026-03-10T07:30:30Z"));
  timer_->action();
  EXPECT_FALSE(gate_->held);
  EXPECT_EQ(coordinator->status(), Status::error);
  EXPECT_FALSE(coordinator->installationRequested());
  EXPECT_FALSE(coordinator->isUpdateActivityInProgress() && !coordinator->checkRequested() &&
               coordinator->status() != Status::error);
  updater_.finishCycle();  // the late end releases nothing twice
  EXPECT_EQ(gate_->released, 1);
}

TEST_F(UpdateCoordinatorTest, RelaunchRefusedReleasesAtOnce) {
  auto coordinator = readyAfterLaunch();
  ASSERT_TRUE(coordinator->restartToUpdate());
  updater_.beginCycle();
  ASSERT_EQ(updater_.findUpdate(kCoordinatorItem, UpdateStage::installing), UpdateChoice::install);
  setRecording(true);
  EXPECT_FALSE(updater_.shouldRelaunch());
  EXPECT_FALSE(gate_->held);
  EXPECT_EQ(gate_->released, 1);
}

TEST_F(UpdateCoordinatorTest, SkipDownloadedUpdateThenQuit) {
  auto coordinator = readyAfterLaunch();
  coordinator->skipReadyVersion();
  EXPECT_EQ(settings_.skippedUpdateVersionStrings(), std::vector<std::string>{"120"});
  EXPECT_TRUE(coordinator->hasPendingSkipCancellation());
  EXPECT_EQ(updater_.userChecks, 1);

  std::optional<bool> quit;
  coordinator->prepareForQuit([&](bool answer) { quit = answer; });
  EXPECT_FALSE(quit);
  updater_.beginCycle();
  EXPECT_EQ(updater_.findUpdate(kCoordinatorItem, UpdateStage::downloaded), UpdateChoice::skip);
  EXPECT_FALSE(quit);
  updater_.finishCycle();
  EXPECT_EQ(quit, true);
  EXPECT_FALSE(coordinator->hasPendingSkipCancellation());
  EXPECT_FALSE(coordinator->isReady());
  EXPECT_EQ(coordinator->status(), Status::idle);
  EXPECT_EQ(coordinator->skippedVersionToShow(), "120");
}

TEST_F(UpdateCoordinatorTest, FailedSkipCancellationAnswersFalseUntilRetried) {
  auto coordinator = readyAfterLaunch();
  coordinator->skipReadyVersion();
  std::optional<bool> quit;
  coordinator->prepareForQuit([&](bool answer) { quit = answer; });
  updater_.beginCycle();
  updater_.findUpdate(kCoordinatorItem, UpdateStage::downloaded);
  updater_.finishCycle(UpdaterError{UpdaterError::kDomain, UpdaterError::kCheckFailed, "offline", false});
  EXPECT_EQ(quit, false);
  EXPECT_EQ(coordinator->status(), Status::error);
  std::optional<bool> again;
  coordinator->prepareForQuit([&](bool answer) { again = answer; });
  EXPECT_EQ(again, false);
  coordinator->checkForUpdatesManually();  // the retry
  EXPECT_EQ(updater_.userChecks, 2);
}

TEST_F(UpdateCoordinatorTest, NoUpdateFoundBackgroundAndUserInitiated) {
  auto coordinator = started();
  updater_.beginCycle();
  EXPECT_TRUE(updater_.reportNoneFound(false));
  EXPECT_EQ(coordinator->status(), Status::idle);

  coordinator->checkForUpdatesManually();
  EXPECT_EQ(coordinator->status(), Status::checking);
  updater_.driver().showUserInitiatedUpdateCheck([] {});
  updater_.beginCycle();
  EXPECT_TRUE(updater_.reportNoneFound(true));  // acknowledged without an alert
  EXPECT_EQ(coordinator->status(), Status::noUpdate);
  EXPECT_EQ(prompts_, 0);
}

TEST_F(UpdateCoordinatorTest, RecordingHoldsInstallationBack) {
  auto coordinator = readyAfterLaunch();
  setRecording(true);
  EXPECT_FALSE(coordinator->restartToUpdate());
  EXPECT_EQ(updater_.userChecks, 0);
  EXPECT_EQ(coordinator->busyReason(), UpdateCoordinator::BusyReason::recording);

  setRecording(false);
  ASSERT_TRUE(coordinator->restartToUpdate());
  ASSERT_TRUE(busy_->isWatched());
  setRecording(true);
  busy_->fireWatches();  // a reservation began: the waiting intent goes
  coordinator->reservationDidChange(true);
  EXPECT_EQ(coordinator->reservationRevision(), 1);
  updater_.beginCycle();
  EXPECT_EQ(updater_.findUpdate(kCoordinatorItem, UpdateStage::installing), std::nullopt);
  EXPECT_EQ(prompts_, 2);  // no intent: the standard prompt decides, as at launch
  EXPECT_EQ(gate_->acquired, 0);
}

TEST_F(UpdateCoordinatorTest, PromptAnswersAreFilteredByCycle) {
  auto coordinator = started();
  updater_.beginCycle();
  EXPECT_EQ(updater_.findUpdate(kCoordinatorItem, UpdateStage::notDownloaded), std::nullopt);
  UpdateReply stalePrompt = std::exchange(pendingPrompt_, nullptr);
  ASSERT_TRUE(stalePrompt);
  updater_.finishCycle();
  coordinator->checkForUpdatesManually();
  updater_.beginCycle();
  stalePrompt(UpdateChoice::install);  // answered after a newer cycle began
  EXPECT_EQ(updater_.lastReply, UpdateChoice::dismiss);

  updater_.findUpdate(kCoordinatorItem, UpdateStage::notDownloaded);
  std::exchange(pendingPrompt_, nullptr)(UpdateChoice::install);
  EXPECT_EQ(updater_.lastReply, UpdateChoice::install);
  EXPECT_TRUE(coordinator->isUpdateActivityInProgress());  // the intent waits for the download

  // With the intent set the coordinator answers itself, without a prompt.
  EXPECT_EQ(updater_.findUpdate(kCoordinatorItem, UpdateStage::notDownloaded), UpdateChoice::install);
  EXPECT_FALSE(pendingPrompt_);
  EXPECT_EQ(coordinator->filterUserChoice(UpdateChoice::skip, kCoordinatorItem, UpdateStage::notDownloaded, 0),
            UpdateChoice::skip);
}

TEST_F(UpdateCoordinatorTest, DriverWithoutCoordinatorUsesTheStandardPrompts) {
  UpdateCheckUserDriver driver(std::make_unique<PromptingDriver>(prompts_, pendingPrompt_));
  std::optional<UpdateChoice> answer;
  driver.showUpdateFound(kCoordinatorItem, UpdateStage::notDownloaded, [&](UpdateChoice c) { answer = c; });
  ASSERT_TRUE(pendingPrompt_);
  pendingPrompt_(UpdateChoice::skip);
  EXPECT_EQ(answer, UpdateChoice::skip);
  driver.showReadyToInstallAndRelaunch([](UpdateChoice) {});
  EXPECT_EQ(prompts_, 2);
}

TEST_F(UpdateCoordinatorTest, DownloadMetricsNeedBuildNumbers) {
  struct MetricsRow {
    std::int64_t running;
    const char* target;
    bool recorded;
    int flushes;
  };
  const MetricsRow rows[] = {
      {110, "120", true, 1}, {0, "120", false, 1}, {110, "1.2", false, 0}, {130, "120", false, 1}, {110, "", false, 0},
  };
  for (const auto& row : rows) {
    std::filesystem::remove_all(directory_ / "metrics");
    build_ = row.running;
    metrics_->passes = 0;
    auto coordinator = started();
    coordinator->didDownloadUpdate(UpdateItem{row.target, row.target, ""});
    bool recorded = std::filesystem::exists(store_->path()) && store_->load().pendingUpdate.has_value();
    EXPECT_EQ(recorded, row.recorded) << row.running << " " << row.target;
    EXPECT_EQ(metrics_->passes, row.flushes) << row.running << " " << row.target;
  }
}

TEST_F(UpdateCoordinatorTest, AutomaticChecksToggleTheScheduler) {
  auto coordinator = started();
  ASSERT_TRUE(coordinator->calendarScheduler());
  EXPECT_TRUE(coordinator->calendarScheduler()->isRunning());
  coordinator->setAutomaticChecksEnabled(false);
  EXPECT_FALSE(coordinator->calendarScheduler()->isRunning());
  EXPECT_FALSE(settings_.automaticUpdatesEnabled());
  EXPECT_EQ(updater_.automaticDownloads, false);
  coordinator->noteApplicationOpened();
  EXPECT_EQ(updater_.backgroundChecks, 1);  // only the launch's
  coordinator->setAutomaticChecksEnabled(true);
  EXPECT_TRUE(coordinator->calendarScheduler()->isRunning());
  coordinator->noteApplicationOpened();
  EXPECT_EQ(updater_.backgroundChecks, 1);  // the launch's check is still requested
}

}  // namespace
}  // namespace korvello
