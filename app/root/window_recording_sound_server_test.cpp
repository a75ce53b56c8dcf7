// The main window's recording on the composition root, without widgets: the
// root on a private data root and a private sound server whose virtual
// microphone hears a speaker, the window state over the root's services as
// the application wires them, and a scripted recognition engine behind the
// root's engine seam. The new-recording command makes the record, the
// user's stop finishes it and the hand-over gets its job done.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/root/production_application_root.h"
#include "app/root/testing/startup_fixture.h"
#include "app/root/window_ports.h"
#include "app/root/window_recording_services.h"
#include "app/startup/app_termination_storage.h"
#include "audio/capture/microphone_device_catalog.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "domain/settings/app_settings.h"
#include "platform/audio/testing/own_process_recording.h"
#include "platform/audio/testing/private_pulse_audio_server.h"
#include "platform/store/model_container.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/testing/fake_environment.h"
#include "recording/session/recording_finalization_coordinator.h"
#include "recording/session/recording_session_controller.h"
#include "records/record.h"
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"
#include "transcription/processor/testing/scripted_whisper_cpp_sondrel_engines.h"
#include "transcription/queue/post_recording_processing_coordinator.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

class WindowRecordingSoundServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    server_.addNullSink("speakers", "Speakers", 48000, 2);
    server_.setDefaultSink("speakers");
    microphone_ = server_.addVirtualMicrophone("usb-mic", "USB Mic");
    server_.setDefaultSource("usb-mic");
    for (const std::string& sink : {std::string("speakers"), microphone_.sink}) {
      readers_.push_back(std::make_unique<testing::OwnProcessRecording>(server_.serverAddress(), sink + ".monitor"));
      server_.pactl({"suspend-sink", sink, "1"});
      server_.pactl({"suspend-sink", sink, "0"});
    }
    fixture_.installStandInSpeechModels();
    fixture_.userDefaults.set("appLanguage", "en");
    // A new installation deletes the audio once transcribed; this one keeps it.
    fixture_.userDefaults.setBool("deleteAudioAfterTranscription", false);

    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.bundle = &fixture_.bundle;
    dependencies.dataRoot = fixture_.dataRoot();
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.terminationStorage = storage_.get();
    dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
    dependencies.powerSource = fixture_.powerSource.get();
    dependencies.soundServer = server_.serverAddress();
    dependencies.whisperCppSondrelEngines = engines_;
    root_ = std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    root_->start();
    MicrophoneDeviceCatalog& catalog = root_->microphoneDeviceCatalog();
    ASSERT_TRUE(loop_.runUntil([&] { return catalog.systemDefaultDevice().has_value(); }));

    library_ = std::make_unique<LibraryQueries>(root_->modelContainer().mainContext());
    windowPorts_ = std::make_unique<RootWindowPorts>(
        *root_, std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"}),
        std::make_shared<const std::optional<Uuid>>());
    ContentViewPorts ports = windowPorts_->environment();
    ports.recording = windowRecordingServices(*root_, std::make_shared<WindowRecordingTerminationStorage>(storage_),
                                              pollClock_);
    ContentViewEnvironment environment{
        ports, services_.bareServices(
                   {.appSettings = &root_->appSettings(), .records = library_.get(), .library = library_.get()})};
    state_ = std::make_shared<ContentViewState>(std::move(environment));
  }

  void TearDown() override {
    state_.reset();
    loop_.runUntilIdle();
    windowPorts_.reset();
    root_.reset();
    loop_.runUntilIdle();
  }

  testing::PrivatePulseAudioServer server_;
  testing::PrivatePulseAudioServer::VirtualMicrophone microphone_;
  std::vector<std::unique_ptr<testing::OwnProcessRecording>> readers_;
  TestMainLoop loop_;
  testing::StartupFixture fixture_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  SystemContinuousClock pollClock_;
  // The services the window has none of here.
  FakeContentEnvironment services_;
  std::unique_ptr<ProductionApplicationRoot> root_;
  std::unique_ptr<LibraryQueries> library_;
  std::unique_ptr<RootWindowPorts> windowPorts_;
  std::shared_ptr<ContentViewState> state_;
  std::shared_ptr<testing::ScriptedWhisperCppSondrelEngines> engines_ =
      std::make_shared<testing::ScriptedWhisperCppSondrelEngines>();
};

TEST_F(WindowRecordingSoundServerTest, TheNewRecordingCommandRecordsAndTheStopHandsTheRecordingOver) {
  // The window's launch pass lets the job queue run.
  state_->contentAppeared();
  ASSERT_TRUE(loop_.runUntil([&] { return state_->recordingControls().zoomReminderSceneReady(); }));
  EXPECT_TRUE(root_->didBecomeReady());

  state_->recording().startNewRecording();
  ASSERT_TRUE(state_->recording().activeRecording());
  const Uuid id = state_->recording().activeRecording()->id;
  std::shared_ptr<RecordingSessionController> controller = root_->recordingSessionController();
  ASSERT_TRUE(loop_.runUntil([&] { return controller->activeRuntimeToken(id).has_value(); }, 30s));
  std::shared_ptr<Record> record;
  for (const auto& candidate : library_->records()) {
    if (candidate->id() == id) record = candidate;
  }
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->title(), "Новая запись") << "the Russian title with an English interface";
  EXPECT_EQ(record->recordLanguageRawValue(), "english");
  EXPECT_EQ(record->fullAudioTranscriptionEngineRawValue(), "whisperCppSondrel");
  EXPECT_EQ(storage_->activeRecordingRecordID(), id);
  EXPECT_TRUE(state_->recording().isNewRecordingDisabled());

  // A sentence into the microphone while it records.
  const std::string speech = joinPath(fixture_.scratch(), "speech.wav");
  testing::PrivatePulseAudioServer::runProgram(
      {"espeak-ng", "-w", speech, "The lighthouse budget is on the table."});
  std::atomic<bool> played{false};
  std::thread player([&] {
    server_.play(speech, microphone_.sink);
    played = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return played.load(); }, 30s));
  player.join();

  state_->recording().stopRecording(record);
  EXPECT_FALSE(state_->recording().activeRecording());
  EXPECT_GT(record->duration(), 1.0);
  ASSERT_TRUE(loop_.runUntil([&] { return record->postRecordingStatus() == PostRecordingStatus::completed; }, 60s))
      << "status " << record->postRecordingStatusRawValue().value_or("none");
  EXPECT_FALSE(storage_->activeRecordingRecordID()) << "the cleanup token ended";
  struct stat audio {};
  ASSERT_EQ(::stat(record->audioFilePath()->fileSystemPath().c_str(), &audio), 0) << "the m4a is published";
  EXPECT_GT(audio.st_size, 1000);
  EXPECT_GE(engines_->madeCount.load(), 1);
  EXPECT_FALSE(state_->recording().isNewRecordingDisabled());
}

}  // namespace
}  // namespace korvello
