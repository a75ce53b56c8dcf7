/*
 * Runs the settings section, the header button and the prompt dialog as real Qt widgets. Both
 * update views share a real UpdateCoordinator, while its updater, clock, timer and busy reason are
 * fakes. A test scripts the updater's cycles by hand, opening each with beginCycle(), and changes
 * the busy reason through setBusy(). It then finds child widgets by object name and compares their
 * state and texts with the AppStrings the views were given. The prompt dialog is tested alone,
 * with no coordinator behind it.
 */
#include "ui/update_controls.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <filesystem>

#include "core/file_io.h"
#include "domain/settings/app_settings.h"
#include "domain/settings/string_bundle.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "platform/updates/testing/scripted_updater.h"
#include "services/product_metrics/product_metrics_state_store.h"
#include "services/updates/testing/fake_update_coordinator_ports.h"
#include "services/updates/update_coordinator.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

// The "120" is higher than the build 110 that started() gives the coordinator, and it is the value
// lastManualTarget() returns in the retry test.
const UpdateItem kUpdateViewItem{"120", "1.2", "https://example.invalid/release/1.2"};

// Answers each prompt with install from inside the call, so no dialog opens and a scripted cycle
// never waits for a user. It drops the cancellation callback and acknowledges a check without a
// result at once.
class UpdateViewSilentPrompt final : public UpdateUserDriver {
public:
  void showUpdateFound(const UpdateItem&, UpdateStage, UpdateReply reply) override { reply(UpdateChoice::install); }
  void showReadyToInstallAndRelaunch(UpdateReply reply) override { reply(UpdateChoice::install); }
  void showUserInitiatedUpdateCheck(std::function<void()>) override {}
  void showUpdateNotFound(const UpdaterError&, std::function<void()> done) override { done(); }
};

// Whether a child with this object name is shown (every ancestor up to the view).
bool updateViewShows(const QWidget& view, const char* name) {
  // A missing child counts as not shown. When an object name changes in a view, change it here
  // too, or the EXPECT_FALSE checks pass without looking at anything.
  auto* child = view.findChild<QWidget*>(name);
  return child != nullptr && child->isVisibleTo(&view);
}

std::string updateViewText(const QWidget& view, const char* name) {
  auto* label = view.findChild<QLabel*>(name);
  return label ? label->text().toStdString() : std::string();
}

// Member order matters: settings_ is constructed from defaults_, so defaults_ has to be declared
// first. The coordinator gets a plain pointer to settings_, so each test keeps its coordinator in
// a local variable that is gone before the fixture's members are.
class UpdateViewsTest : public ::testing::Test {
protected:
  UpdateViewsTest()
      : directory_(std::filesystem::temp_directory_path() / ("korvello-update-views-" + Uuid::random().uuidString())),
        settings_(defaults_, std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"})) {
    // Qt needs an application object before the first QWidget is constructed, and the tests create
    // theirs right after this constructor.
    qtTestApplication();
    std::filesystem::create_directories(directory_);
    store_ = std::make_shared<ProductMetricsStateStore>(
        (directory_ / "state.json").string(),
        [](std::string_view bytes, const std::string& path) { writeFileContents(path, bytes); });
  }
  ~UpdateViewsTest() override { std::filesystem::remove_all(directory_); }

  std::shared_ptr<UpdateCoordinator> started() {
    UpdateCoordinator::Dependencies d;
    // Not owned by the coordinator, unlike the shared pointers below.
    d.settings = &settings_;
    d.store = store_;
    d.metrics = std::make_shared<testing::FakeUpdateMetricsSending>();
    d.version = "1.1";
    d.build = 110;
    d.installation = std::make_shared<testing::FakeUpdateInstallationGate>();
    // The same object the fixture keeps, which is how setBusy() reaches a coordinator that is
    // already running.
    d.busy = busy_;
    d.channel = std::make_shared<testing::FakeUpdateChannelSource>();
    d.machinery = std::make_shared<testing::FakeUpdateMachinery>(updater_.factory(),
                                                        [] { return std::make_unique<UpdateViewSilentPrompt>(); });
    auto clock = std::make_shared<testing::FakeUpdateWallClock>();
    // A set start time keeps the coordinator's schedule independent of when the tests run.
    clock->current = *parseIso8601("2026-03-10T07:30:00Z");
    d.clock = clock;
    d.timer = std::make_shared<testing::FakeUpdateScheduleTimer>();
    auto coordinator = std::make_shared<UpdateCoordinator>(std::move(d));
    coordinator->start(true);
    return coordinator;
  }

  // The launch's check finds the update and prepares it for installation.
  std::shared_ptr<UpdateCoordinator> ready() {
    auto coordinator = started();
    // The item goes from found, through downloaded, to waiting for installation on quit, and the
    // cycle then ends without an error. No user check is counted on the way: the busy test still
    // expects userChecks to be 0 after this.
    updater_.beginCycle();
    updater_.findUpdate(kUpdateViewItem, UpdateStage::notDownloaded);
    updater_.download(kUpdateViewItem);
    (void)updater_.installOnQuit(kUpdateViewItem);
    updater_.finishCycle();
    return coordinator;
  }

  // The busy reason changes: the provider's watch fires.
  void setBusy(std::optional<UpdateCoordinator::BusyReason> reason) {
    // The new value has to be in place before the watches fire, because whoever is woken by them
    // reads the current reason.
    busy_->current = reason;
    busy_->fireWatches();
    // Runs what the watches may have queued on the event loop, so that the caller's expectations
    // see settled widgets.
    QCoreApplication::processEvents();
  }

  std::filesystem::path directory_;
  FakeUserDefaults defaults_;
  AppSettings settings_;
  std::shared_ptr<ProductMetricsStateStore> store_;
  ScriptedUpdater updater_;
  std::shared_ptr<testing::FakeUpdateBusyReasonSource> busy_ = std::make_shared<testing::FakeUpdateBusyReasonSource>();
  AppStrings strings_{AppLanguage::en};
};

TEST_F(UpdateViewsTest, WithoutACoordinatorNeitherViewShows) {
  QWidget window;
  auto* controls = new UpdateControls(UpdateOffering::none(), strings_, &window);
  auto* button = new UpdateReadyButton(UpdateOffering::none(), strings_, true, &window);
  // Showing the window also shows children that were not hidden explicitly, so the two checks
  // below prove that the views keep themselves hidden.
  window.show();
  EXPECT_FALSE(controls->isVisible());
  EXPECT_FALSE(button->isVisible());
}

TEST_F(UpdateViewsTest, ReadyUpdateOffersRestartAndSkipAndTheHeaderButton) {
  auto coordinator = ready();
  QWidget window;
  auto* controls = new UpdateControls(coordinator, strings_, &window);
  // The third argument is reduceMotion, which is true throughout these tests so that no hover
  // animation plays a part.
  auto* button = new UpdateReadyButton(coordinator, strings_, true, &window);
  window.show();
  EXPECT_TRUE(updateViewShows(*controls, "updates.restart"));
  EXPECT_TRUE(updateViewShows(*controls, "updates.skip"));
  EXPECT_FALSE(updateViewShows(*controls, "updates.check"));
  EXPECT_FALSE(updateViewShows(*controls, "updates.install-skipped"));
  EXPECT_TRUE(button->isVisible());
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->toolTip().toStdString(), strings_.text(StringKey::updateReadyInstallHint));

  // Every control the user can reach has a name a screen reader reads.
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    // QWidget::accessibleName() stays empty until it is set, even on a button with visible text,
    // so each reachable button needs a name of its own.
    if (widget->isVisibleTo(&window) && widget->focusPolicy() != Qt::NoFocus &&
        qobject_cast<QAbstractButton*>(widget) != nullptr) {
      EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
    }
  }

  // Skipping moves the version to the skipped section; the button goes.
  controls->findChild<QAbstractButton*>("updates.skip")->click();
  // No updater cycle and no event loop pass lies between the click and these checks, so the views
  // have to change within the click itself.
  EXPECT_TRUE(updateViewShows(*controls, "updates.install-skipped"));
  EXPECT_FALSE(updateViewShows(*controls, "updates.restart"));
  EXPECT_FALSE(button->isVisible());
}

TEST_F(UpdateViewsTest, BusyReasonsHoldTheReadyButtonBack) {
  auto coordinator = ready();
  QWidget window;
  auto* controls = new UpdateControls(coordinator, strings_, &window);
  auto* button = new UpdateReadyButton(coordinator, strings_, true, &window);
  window.show();

  // Recording disables the button outright, whereas processing, further down, leaves it enabled so
  // that a click can explain the wait.
  setBusy(UpdateCoordinator::BusyReason::recording);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->toolTip().toStdString(), strings_.text(StringKey::updateReadyRecordingHint));
  // The accessible name keeps saying what the button does; only the tool tip turns into the
  // reason.
  EXPECT_EQ(button->accessibleName().toStdString(), strings_.text(StringKey::updateReadyInstallHint));
  EXPECT_EQ(updateViewText(*controls, "updates.busy"), strings_.text(StringKey::updateBusyRecording));
  EXPECT_FALSE(controls->findChild<QAbstractButton*>("updates.restart")->isEnabled());

  setBusy(UpdateCoordinator::BusyReason::processing);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->toolTip().toStdString(), strings_.text(StringKey::updateReadyProcessingHint));
  EXPECT_EQ(updateViewText(*controls, "updates.busy"), strings_.text(StringKey::updateBusyProcessing));
  button->click();
  QWidget* popover = button->busyHintPopover();
  // Fatal on purpose, since the popover is dereferenced on the next line.
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(updateViewText(*popover, "updates.busy-hint"), strings_.text(StringKey::updateReadyProcessingHint));
  EXPECT_EQ(updater_.userChecks, 0) << "nothing installs while processing";
  popover->hide();
  EXPECT_FALSE(button->hasFocus());

  setBusy(std::nullopt);
  EXPECT_FALSE(updateViewShows(*controls, "updates.busy"));
  // The same click that opened the popover now goes through to the updater, taking userChecks from
  // 0 to 1.
  button->click();
  EXPECT_EQ(button->busyHintPopover(), nullptr);
  EXPECT_EQ(updater_.userChecks, 1) << "the restart's check cycle";
}

TEST_F(UpdateViewsTest, ViewsShowTheCurrentReasonAndLanguageAfterPassesThatChangedNothing) {
  StringBundle::Tables tables;
  // These are just the five keys whose texts this test compares.
  for (StringKey key : {StringKey::updateBusyProcessing, StringKey::updateBusyRecording, StringKey::updateRestart,
                        StringKey::updateReadyProcessingHint, StringKey::updateReadyRecordingHint}) {
    tables["en"][std::string(keyText(key))] = strings_.text(key);
    // The prefix makes each German text differ from its English one, so a view that kept the old
    // language cannot match by accident.
    tables["de"][std::string(keyText(key))] = "de:" + strings_.text(key);
  }
  const StringBundle bundle(std::move(tables));
  const AppStrings german(AppLanguage::de, bundle);
  // Guards the test itself: if the bundle were not consulted, both languages would read the same
  // and the checks after setStrings() would prove nothing.
  ASSERT_NE(german.text(StringKey::updateRestart), strings_.text(StringKey::updateRestart));
  auto coordinator = ready();
  QWidget window;
  auto* controls = new UpdateControls(coordinator, strings_, &window);
  auto* button = new UpdateReadyButton(coordinator, strings_, true, &window);
  window.show();
  setBusy(UpdateCoordinator::BusyReason::processing);
  // The repeat fires the watches with an unchanged reason, a pass with nothing to redraw. The
  // views must still follow the changes that come after it.
  setBusy(UpdateCoordinator::BusyReason::processing);

  // A change of language alone still reaches every text.
  controls->setStrings(german);
  button->setStrings(german);
  EXPECT_EQ(updateViewText(*controls, "updates.busy"), german.text(StringKey::updateBusyProcessing));
  EXPECT_EQ(controls->findChild<QAbstractButton*>("updates.restart")->text().toStdString(),
            german.text(StringKey::updateRestart));
  EXPECT_EQ(button->toolTip().toStdString(), german.text(StringKey::updateReadyProcessingHint));

  // Changes while the views are off screen show once they are back.
  window.hide();
  setBusy(UpdateCoordinator::BusyReason::recording);
  // The second firing reaches views that may already have noted the change and not armed their
  // watch again.
  setBusy(UpdateCoordinator::BusyReason::recording);
  window.show();
  // Nothing pumps the event loop between show() and this check, so the section has to read the
  // reason again while it is being shown.
  EXPECT_EQ(updateViewText(*controls, "updates.busy"), german.text(StringKey::updateBusyRecording));
  EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(button->toolTip().toStdString(), german.text(StringKey::updateReadyRecordingHint));
  // Proves that the watch is armed again after the return; a view that had only caught up once
  // would keep the recording text.
  setBusy(std::nullopt);
  EXPECT_FALSE(updateViewShows(*controls, "updates.busy"));
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(UpdateViewsTest, FailuresOfferRetryInsteadOfCheck) {
  // A skip whose cancelling cycle fails.
  auto coordinator = ready();
  QWidget window;
  auto* controls = new UpdateControls(coordinator, strings_, &window);
  window.show();
  coordinator->skipReadyVersion();
  updater_.beginCycle();
  // The stage is downloaded this time, because ready() has already fetched this version.
  updater_.findUpdate(kUpdateViewItem, UpdateStage::downloaded);
  updater_.finishCycle(UpdaterError{UpdaterError::kDomain, UpdaterError::kCheckFailed, "offline", false});
  EXPECT_EQ(updateViewText(*controls, "updates.status"), strings_.text(StringKey::updateFailure));
  EXPECT_TRUE(updateViewShows(*controls, "updates.retry"));
  EXPECT_FALSE(updateViewShows(*controls, "updates.check"));
  // Taken as a base because skipping may have started checks of its own; only the difference made
  // by the click counts.
  const int checks = updater_.userChecks;
  controls->findChild<QAbstractButton*>("updates.retry")->click();
  EXPECT_EQ(updater_.userChecks, checks + 1) << "retry checks again";

  // The skip completes; then the skipped version is asked for and is gone.
  updater_.beginCycle();
  updater_.findUpdate(kUpdateViewItem, UpdateStage::downloaded);
  // Ending without an error completes the skip, and only then is there a skipped version to
  // install.
  updater_.finishCycle();
  ASSERT_TRUE(updateViewShows(*controls, "updates.install-skipped"));
  controls->findChild<QAbstractButton*>("updates.install-skipped")->click();
  updater_.beginCycle();
  // The cycle started for the skipped version finds nothing, which the section reports differently
  // from a failed check.
  EXPECT_TRUE(updater_.reportNoneFound(true));
  EXPECT_EQ(updateViewText(*controls, "updates.status"), strings_.text(StringKey::updateSkippedUnavailable));
  const int before = updater_.userChecks;
  controls->findChild<QAbstractButton*>("updates.retry")->click();
  EXPECT_EQ(updater_.userChecks, before + 1);
  // The count alone would also rise for a plain check. The target shows that retry asked for the
  // skipped version again.
  EXPECT_EQ(coordinator->lastManualTarget(), std::optional<std::string>("120")) << "the same version again";
}

TEST_F(UpdateViewsTest, StandardPromptAnswersOnce) {
  struct PromptRow {
    const char* button;
    UpdateChoice expected;
  };
  const PromptRow rows[] = {{"updates.prompt.install", UpdateChoice::install},
                            {"updates.prompt.skip", UpdateChoice::skip},
                            {"updates.prompt.later", UpdateChoice::dismiss}};
  // A fresh driver for each row gives each button a dialog that nobody has answered yet.
  for (const PromptRow& row : rows) {
    UpdatePromptDriver driver;
    std::vector<UpdateChoice> answers;
    driver.showUpdateFound(kUpdateViewItem, UpdateStage::notDownloaded,
                           [&](UpdateChoice choice) { answers.push_back(choice); });
    ASSERT_NE(driver.dialog(), nullptr);
    driver.dialog()->findChild<QAbstractButton*>(row.button)->click();
    // Gives a dialog that closes late the chance to send a second answer, which the comparison
    // with a one-element vector would catch.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, std::vector<UpdateChoice>{row.expected}) << row.button;
  }
  // Closed without an answer (or torn down): Later.
  std::vector<UpdateChoice> answers;
  {
    // The inner scope destroys the driver while its dialog is still unanswered and answers is
    // still alive, so the reply sent on teardown can be recorded.
    UpdatePromptDriver driver;
    driver.showReadyToInstallAndRelaunch([&](UpdateChoice choice) { answers.push_back(choice); });
    // The version is ready to install here, and this prompt has no skip button, unlike the one for
    // a found update.
    EXPECT_EQ(driver.dialog()->findChild<QAbstractButton*>("updates.prompt.skip"), nullptr);
  }
  EXPECT_EQ(answers, std::vector<UpdateChoice>{UpdateChoice::dismiss});
}

}  // namespace
}  // namespace korvello
