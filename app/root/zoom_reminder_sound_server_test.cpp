// The meeting-app reminder end to end: the root over a private sound server
// and a session bus of the test's own with its notification server, and a
// main window on the offscreen platform. A recording stream of the meeting
// client that lasts 2 s brings one notification; its start action brings
// the window forward and starts one recording there. A capture that ends
// first withdraws the notification and starts nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdlib>

#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/root/window_ports.h"
#include "app/root/window_recording_services.h"
#include "app/startup/app_termination_storage.h"
#include "core/concurrency/main_actor.h"
#include "domain/settings/app_settings.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/notifications/testing/test_notification_server.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "records/directory/record_library_settlement.h"
#include "services/meeting_reminder/zoom_reminder_notifications.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"
#include "ui/content_view.h"
#include "ui/recording_indicator/recording_indicator_marker_routing.h"
#include "ui/testing/fake_window_environment.h"
#include "ui/testing/qt_test_application.h"
#include "ui/zoom_reminder_window_router.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

// A capture by a program that says it is the meeting client.
class ReminderMeetingCapture {
public:
  // Starts `parecord` as a child whose PULSE_PROP sets the stream's process binary to "zoom". A
  // failed start doesn't throw; it shows in started().
  explicit ReminderMeetingCapture(const testing::PrivatePulseAudioServer& server) {
    // This list replaces the test's environment whole, so PATH is carried over by hand. HOME, the
    // client configuration and the cookie lie in the private server's directory, which keeps the
    // user's own sound settings out of the capture.
    std::vector<std::string> environment = {
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + server.directory(), "PULSE_SERVER=" + server.serverAddress(),
        "PULSE_CLIENTCONFIG=" + server.directory() + "/client.conf", "PULSE_COOKIE=" + server.directory() + "/cookie",
        "PULSE_PROP=application.process.binary=zoom"};
    std::vector<std::string> argv = {"parecord", "--raw", "/dev/null"};
    // Both arrays point into the strings above, so `argv` and `environment` must stay unchanged
    // until the spawn. Each ends with the null pointer that posix_spawnp looks for.
    std::vector<char*> args, env;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : environment) env.push_back(e.data());
    env.push_back(nullptr);
    // posix_spawnp returns an error number and may leave the pid undefined on failure; -1 makes
    // end() and started() see no child.
    if (posix_spawnp(&pid_, "parecord", nullptr, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  }
  ~ReminderMeetingCapture() { end(); }
  // May be called twice: the first call resets the pid, so the destructor's call after an explicit
  // end() does nothing. Waiting for the child reaps it, and the program is gone on return.
  void end() {
    // kill() with 0 would signal the test's own process group, and with -1 every process it may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool started() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
};

// The window's marker goes to the reminder's router as the application
// hands it on for a window the user opened.
class RouterMarkerRouting final : public RecordingIndicatorMarkerRouting {
public:
  explicit RouterMarkerRouting(ZoomReminderWindowRouter& router) : router_(router) {}
  void markerRegistered(RecordingIndicatorMarker& marker) override { router_.markerRegistered(marker, std::nullopt); }

private:
  ZoomReminderWindowRouter& router_;
};

// SetUp builds servers, root, window state and window in that order, each using the ones before
// it; TearDown takes the window, its state and the root down in reverse.
class ZoomReminderSoundServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    qtTestApplication();
    // A skip here leaves SetUp at once, but TearDown still runs, with the root, state and window
    // pointers null.
    if (!notifications_.refusal().empty()) GTEST_SKIP() << notifications_.refusal();
    ASSERT_TRUE(notifications_.ready());
    // The devices and the default source stand before the root starts, so it finds a microphone
    // from the beginning.
    server_.addNullSink("speakers", "Speakers", 48000, 2);
    server_.setDefaultSink("speakers");
    microphone_ = server_.addVirtualMicrophone("usb-mic", "USB Mic");
    server_.setDefaultSource("usb-mic");
    fixture_.installStandInSpeechModels();
    fixture_.userDefaults.set("appLanguage", "en");

    ProductionApplicationRoot::Dependencies dependencies = fixture_.rootDependencies(storage_.get());
    dependencies.soundServer = server_.serverAddress();
    dependencies.notificationBusAddress = notifications_.address();
    dependencies.whisperCppSondrelEngines = std::make_shared<testing::ScriptedWhisperCppSondrelEngines>();
    root_ = std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    root_->start();

    library_ = std::make_unique<LibraryQueries>(root_->modelContainer().mainContext());
    markerRouting_ = std::make_unique<RouterMarkerRouting>(root_->zoomReminderWindowRouter());
    ContentViewEnvironment environment =
        fakes_.environment({.appSettings = &root_->appSettings(),
                            .records = library_.get(),
                            .library = library_.get()});
    // Replaces the recording services of the fake environment with ones on the real root, so that
    // a start action makes a real recording.
    environment.recording = windowRecordingServices(
        *root_, std::make_shared<WindowRecordingTerminationStorage>(storage_), pollClock_);
    settlement_ = RecordLibrarySettlement::make(root_->recordDirectory().coordinator,
                                                root_->interruptedAudioPreparations());
    // The two fakes get the real settlement and root as their targets before contentAppeared()
    // below begins the launch pass.
    fakes_.librarySettlement.routeTo = settlement_.get();
    fakes_.readyWork.routeTo = root_.get();
    state_ = std::make_shared<ContentViewState>(std::move(environment));
    window_ = std::make_unique<QWidget>();
    // The plain `new` is owned by the parent: resetting `window_` deletes the view, which refers
    // to `state_` and `markerRouting_` and so has to go before them.
    new ContentView(*state_, fakes_.desktop, window_.get(),
                    {.controller = root_->recordingIndicatorController(), .routing = *markerRouting_});
    window_->show();
    // The launch pass lets the job queue run, and the reminder may offer.
    state_->contentAppeared();
    // The test body times its first capture, so that capture must not begin before the reminder is
    // able to offer.
    ASSERT_TRUE(loop_.runUntil(
        [&] { return state_->recordingControls().zoomReminderSceneReady() && root_->reminderMayOffer(); }, 30s));
  }

  void TearDown() override {
    // `state_` is null when SetUp ended early. The start action leaves a recording running;
    // stopRecording takes the record, so it is looked up by the active ID.
    if (state_ && state_->recording().activeRecording()) {
      for (const auto& record : library_->records()) {
        if (record->id() == state_->recording().activeRecording()->id) state_->recording().stopRecording(record);
      }
    }
    window_.reset();
    state_.reset();
    // Tasks left by the window and its state run here while the root still exists; the second pass
    // below runs what the root's own end left queued.
    loop_.runUntilIdle();
    markerRouting_.reset();
    root_.reset();
    loop_.runUntilIdle();
  }

  testing::TestNotificationServer notifications_{true};
  testing::PrivatePulseAudioServer server_;
  testing::PrivatePulseAudioServer::VirtualMicrophone microphone_;
  TestMainLoop loop_;
  testing::StartupFixture fixture_;
  FakeWindowEnvironment fakes_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  SystemContinuousClock pollClock_;
  std::unique_ptr<ProductionApplicationRoot> root_;
  std::unique_ptr<RouterMarkerRouting> markerRouting_;
  std::shared_ptr<RecordLibrarySettlement> settlement_;
  std::unique_ptr<LibraryQueries> library_;
  std::shared_ptr<ContentViewState> state_;
  std::unique_ptr<QWidget> window_;
};

// Counts in posted() add up over the whole test: the withdrawn notification stays in the list, so
// the second capture is awaited as a size of 2, not 1.
TEST_F(ZoomReminderSoundServerTest, TheStartActionRecordsInTheWindowAndEndedCaptureWithdrawsTheOffer) {
  // A capture that ends before the notification was answered.
  {
    // Taken before the child starts, so its start-up time counts too: 0.3 s to start plus 2 s of
    // capture gives 2.3 s and passes, while a notification after 1.5 s fails.
    const auto began = std::chrono::steady_clock::now();
    ReminderMeetingCapture capture(server_);
    ASSERT_TRUE(capture.started());
    ASSERT_TRUE(loop_.runUntil([&] { return notifications_.posted().size() == 1; }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 2s) << "only after 2 s of capture";
    EXPECT_EQ(notifications_.posted()[0].desktopEntry, "korvello");
    // Ended by hand and not by the closing brace, since the withdrawal has to be awaited
    // afterwards.
    capture.end();
    ASSERT_TRUE(loop_.runUntil([&] { return notifications_.closed().size() == 1; }, 20s));
  }
  EXPECT_FALSE(state_->recording().activeRecording());

  // The next capture brings one more notification; its start action records.
  ReminderMeetingCapture capture(server_);
  ASSERT_TRUE(loop_.runUntil([&] { return notifications_.posted().size() == 2; }, 20s));
  // Minimized first, or the later check that the window was brought forward would pass without the
  // action doing anything.
  window_->showMinimized();
  ASSERT_TRUE(window_->isMinimized());
  // The second capture is still running, as `capture` lives to the end of the test, so this offer
  // has not been withdrawn.
  notifications_.invoke(102, ZoomReminderNotifications::kStartAction);
  ASSERT_TRUE(loop_.runUntil([&] { return state_->recording().activeRecording().has_value(); }, 20s));
  EXPECT_FALSE(window_->isMinimized()) << "brought forward";
  // Lets work already queued finish, so that a surplus notification or record would show in the
  // counts below.
  loop_.runUntilIdle();
  EXPECT_EQ(notifications_.posted().size(), 2u) << "one notification per capture";
  std::size_t records = library_->records().size();
  EXPECT_EQ(records, 1u) << "one recording";
}

}  // namespace
}  // namespace korvello
