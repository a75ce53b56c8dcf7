// Starting a recording on a library of its own, with a scripted runtime and
// the real transaction and record directory coordinators: the reservation
// and its refusals, where the runtime writes and which feed it gets, the
// issues its first state shows, the stops accepted before capture with
// their clean-up, every failure of a start saved on the record, and the
// sink the runtime is started with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "audio/support/recording_audio_level_meter.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/reserved_names.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/store/model_context.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_record_snapshot_reading.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"
#include "recording/session/testing/fake_recording_session_ports.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "recording/session/testing/recording_session_controller_test_access.h"
#include "transcription/queue/testing/fake_progressive_recording_jobs.h"
#include "transcription/audio/progressive_audio_feed.h"

namespace korvello {
namespace {

using ControllerAccess = RecordingSessionControllerTestAccess;

using testing::RecordingSessionControllerHarness;
using testing::ScriptedAudioRecordingRuntime;
using testing::TemporaryRecordLibrary;
using Engine = AudioRecordingEngineID;
using Kind = RecordingSessionIssue::Kind;
using Case = RecordingSessionError::Case;
using Branch = RecordingSessionController::AcceptedStop::Branch;
using Mode = RecordingInputMode;

// The ids and names are compared literally further down: "usb" is the fixture's default selection,
// and "Desk Mic" is the name expected in the fallback issue.
const MicrophoneDevice kUSB{7, "usb", "USB Mic"};
const MicrophoneDevice kDesk{8, "desk", "Desk Mic"};

// Builds the input state a scripted runtime reports. The mode is derived from the two flags so the
// three cannot contradict each other. The generation is fixed at 3, which lets a test recognise
// that an issue took its generation from this state.
AudioRecordingInputState startStateWith(std::optional<MicrophoneDevice> device, bool microphone, bool systemAudio) {
  AudioRecordingInputState state;
  state.microphoneDevice = std::move(device);
  state.isMicrophoneAvailable = microphone;
  state.isSystemAudioAvailable = systemAudio;
  state.inputMode = recordingInputMode(microphone, systemAudio);
  state.microphoneGeneration = 3;
  return state;
}

// Four stereo frames: `first` on the first channel, 0.5 on the second.
std::shared_ptr<AudioPCMBuffer> startTestStereoBuffer(float first) {
  auto buffer = std::make_shared<AudioPCMBuffer>(*AudioPCMBuffer::create(AudioFormat::float32Interleaved(48000, 2), 4));
  buffer->setFrameLength(4);
  auto* samples = static_cast<float*>(buffer->planeData(0));
  for (int i = 0; i < 4; ++i) {
    // The samples are interleaved, so frame i holds its first channel at 2i and its second at 2i +
    // 1; frame 1, for example, fills indexes 2 and 3, and the four frames fill eight floats.
    samples[2 * i] = first;
    samples[2 * i + 1] = 0.5f;
  }
  return buffer;
}

// Accepts a null pointer so that assertion messages can print it whether or not a start failed.
std::string describe(const std::exception_ptr& error) { return error ? localizedDescription(error) : "<none>"; }

// Returns the error as an E, or null when there is no error or it has another type. The caught
// object is copied into the caller's storage because the reference is only good inside the
// handler; the returned pointer is therefore valid as long as that storage is. Classes derived
// from E match too, but only their E part is copied.
template <class E>
const E* errorAs(const std::exception_ptr& error, E& storage) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    storage = e;
    return &storage;
  } catch (...) {
    return nullptr;
  }
}

std::optional<Case> sessionErrorCase(const std::exception_ptr& error) {
  // The case given here is a filler. It is overwritten before it can be read, since the case is
  // returned only when the error was found.
  RecordingSessionError storage(Case::startCancelled);
  const RecordingSessionError* found = errorAs(error, storage);
  return found ? std::optional<Case>(found->errorCase()) : std::nullopt;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. A path that
// cannot be examined for whatever reason counts as absent.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// The real coordinator, with its clearings counted and failing on request.
class ClearCountingDirectory final : public RecordOperationCoordinating {
public:
  // The counter and the failure are held by reference to the fixture's own members. A test can
  // thus set the failure after this object was made, and the fixture must outlive every call.
  ClearCountingDirectory(std::shared_ptr<RecordOperationCoordinating> directory, int& clearings,
                         const std::exception_ptr& failure)
      : directory_(std::move(directory)), clearings_(clearings), failure_(failure) {}

  Task<RecordArtifactTransactionCoordinator::Lease> beginRecordOperation(std::shared_ptr<Record> record) override {
    return directory_->beginRecordOperation(std::move(record));
  }
  Task<void> moveItem(std::shared_ptr<Record> record, std::shared_ptr<RecordFolder> folder,
                      bool expandsDestination) override {
    return directory_->moveItem(std::move(record), std::move(folder), expandsDestination);
  }
  // Unlike the forwarding methods around it, this one is a coroutine, so the failure reaches the
  // caller through the awaited task and not as a throw from the plain call.
  Task<void> clearFailure(std::shared_ptr<Record> record) override {
    // Counted before the failure is thrown, so a refused clearing counts as well.
    ++clearings_;
    if (failure_) std::rethrow_exception(failure_);
    co_await directory_->clearFailure(std::move(record));
  }
  std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator() const override {
    return directory_->transactionCoordinator();
  }

private:
  // The real coordinator, shared with the fixture; everything except a failing clearance ends up
  // there.
  std::shared_ptr<RecordOperationCoordinating> directory_;
  int& clearings_;
  const std::exception_ptr& failure_;
};

// Holds one library, one record and the scripted parts around a real controller. A test changes
// the members first and then calls reserve or start, which builds the controller on demand. The
// factory installed in the constructor logs what the controller asked for, and the saver and the
// counting directory can be told to fail.
class RecordingStartTest : public ::testing::Test {
public:
  RecordingStartTest() {
    // The three paths are worked out here independently of the controller, so the tests compare
    // its choices with the reserved names and not with its own output.
    stagingRoot = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    segmentsRoot = joinPath(library.recordsDirectory(), reserved_names::segmentedCaptureSegments);
    recovery = joinPath(stagingRoot, RecordingAudioRecovery::directoryName);
    // Both microphones are connected and the USB one is also the system default, which agrees with
    // the default selection below; a plain start therefore raises no microphone issue.
    devices->devices_ = {kUSB, kDesk};
    devices->systemDefault_ = kUSB;
    directory = library.makeDirectory().operations;
    countedDirectory = std::make_shared<ClearCountingDirectory>(directory, clearings, clearFailure);

    dependencies.microphoneDevices = devices;
    dependencies.microphoneSelection = microphoneSelection;
    dependencies.audioRuntimes = audioRuntimes;
    // Stands in for the creation of the audio engine. The order matters: engine and context are
    // logged before a creation error is thrown, so a test can inspect what a failed creation was
    // given, and configureRuntime runs after the context is logged but before the runtime is, so a
    // hook may read contexts.back() but not find its own runtime in runtimes.
    audioRuntimes->make = [this](Engine engine, AudioEngineRuntimeContext context) {
      engines.push_back(engine);
      contexts.push_back(context);
      if (creationError) std::rethrow_exception(creationError);
      auto runtime = std::make_shared<ScriptedAudioRecordingRuntime>();
      // By default both sources deliver and the microphone is the selected one. A test that wants
      // another picture overrides it in configureRuntime, which runs afterwards.
      runtime->state = startStateWith(kUSB, true, true);
      if (configureRuntime) configureRuntime(*runtime);
      runtimes.push_back(runtime);
      return std::shared_ptr<AudioRecordingRuntime>(runtime);
    };
    dependencies.recordDirectoryCoordinator = countedDirectory;
    dependencies.recordingStagingRoot = FileURL::directory(stagingRoot);
    dependencies.segmentedCaptureSegmentsRoot = FileURL::directory(segmentsRoot);
    // The preparation service is given the same two roots as the controller, so both look for
    // segments and staged audio in the same folders.
    dependencies.segmentedCaptureAudioPreparationService = std::make_shared<SegmentedCaptureAudioPreparationService>(
        FileURL::directory(segmentsRoot), FileURL::directory(stagingRoot),
        std::make_shared<testing::DecodingAudioNormalizer>());
    dependencies.progressiveJobs = progressiveJobs;
    // The record's audio file is unlinked straight after, so that a start does not find audio
    // already in place at the record's path.
    record = library.makeRecord("Weekly");
    ::unlink(record->audioFilePath()->fileSystemPath().c_str());
  }

  // Winds down in the order the parts depend on each other: the engine is cancelled first, then
  // the feeds are let go, and the controller is shut down last. A test that never built a harness
  // has nothing to wind down.
  ~RecordingStartTest() override {
    if (h && h->controller) {
      // A session left recording is discarded as a stop would.
      if (std::shared_ptr<ActiveRecordingRuntime> active = ControllerAccess::activeSession(*h->controller)) {
        std::shared_ptr<AudioRecordingRuntime> engine = active->engine;
        (void)testing::runOnMainActor(loop, [engine]() -> Task<void> { co_await engine->cancel(); });
      }
      // A feed keeps its spool for recovery until told otherwise, so retention is switched off
      // before the detach; the other way round the spool would be left for a recovery that never
      // comes.
      for (const auto& progressive : progressiveStarts) {
        std::shared_ptr<ProgressiveAudioFeed> feed = progressive.feed;
        (void)testing::runOnMainActor(loop, [feed]() -> Task<void> {
          co_await feed->setRetainsSpoolForRecovery(false);
          co_await feed->detach();
        });
      }
      h->shutDown();
    }
  }

  // Builds the harness on first use from the dependencies as they stand then. Changes to the
  // dependencies have to come before the first call, or be followed by h.reset(), after which the
  // next call builds a new controller.
  RecordingSessionControllerHarness& harness() {
    if (!h) {
      h = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
      // Every save is counted, then refused if the predicate says so, and only then written. A
      // refused save leaves the change in the record in memory while the store keeps its earlier
      // state.
      h->recordSaver = [this](Record& saved) {
        ++saves;
        if (saveFailure && saveFailure(saved)) throw std::runtime_error("The disk is full");
        // A record that belongs to no context has no store to write to and is passed over.
        if (store::ModelContext* context = saved.modelContext()) context->save();
      };
    }
    return *h;
  }
  RecordingSessionController& controller() { return *harness().controller; }

  // Takes the starting slot for the fixture's record. The token returned is what ties the later
  // start, stop requests and file names to this one attempt.
  RecordingRuntimeToken reserve() { return controller().reserveStart(*record); }

  // One of the two is set after a start: the outcome when it returned, the error when it threw.
  struct Started {
    std::optional<RecordingStartOutcome> outcome;
    std::exception_ptr error;
  };
  // Runs a start to its end on the test's main loop. It must not be used with a runtime that holds
  // its start, since nothing would release it; startHeld is for that.
  Started start(const RecordingRuntimeToken& token, bool allowsStart = true) {
    Started result;
    RecordingSessionController& c = controller();
    // An exception leaves the lambda before the assignment, so the outcome stays empty and the
    // exception comes back as the return value.
    result.error = testing::runOnMainActor(
        loop, [&]() -> Task<void> { result.outcome = co_await c.start(record, token, allowsStart); });
    return result;
  }
  Started reserveAndStart(bool allowsStart = true) { return start(reserve(), allowsStart); }

  // A start that runs until the runtime holds it in `start`.
  struct HeldStart {
    std::shared_ptr<Started> result = std::make_shared<Started>();
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
    RecordingRuntimeToken token;
    std::optional<TaskHandle<void>> handle;
  };
  // Reserves and starts in a task of its own, and returns once the runtime is inside its start. By
  // then the context, the feed and the starting session exist but nothing is active yet. A test
  // can act in that gap and then call finish.
  HeldStart startHeld() {
    HeldStart held;
    held.token = reserve();
    // The test's own hook is kept and run first, and the hold is added after it. The wrapper stays
    // installed, so later runtimes are held too until the test assigns configureRuntime again.
    auto previous = configureRuntime;
    configureRuntime = [previous](ScriptedAudioRecordingRuntime& runtime) {
      if (previous) previous(runtime);
      runtime.holdsStart = true;
    };
    // The task gets its own reference to the controller, and copies of the record and token, so it
    // does not depend on this function's locals.
    std::shared_ptr<RecordingSessionController> c = harness().controller;
    held.handle = spawn(TaskPriority::medium, MainActor::executor(),
                        [c, record = record, token = held.token, result = held.result, done = held.done]() -> Task<void> {
                          try {
                            result->outcome = co_await c->start(record, token, true);
                          } catch (...) {
                            result->error = std::current_exception();
                          }
                          *done = true;
                        });
    // Waits on the newest runtime. Tests that start several times in a loop clear runtimes between
    // rows, which keeps their indexes pointing at the current row.
    EXPECT_TRUE(loop.runUntil([&] { return !runtimes.empty() && runtimes.back()->isHoldingStart(); }));
    return held;
  }
  // Lets the held start continue and waits for the whole start, clean-up included, so the result
  // may be read afterwards. It expects a preceding startHeld.
  void finish(HeldStart& held) {
    runtimes.back()->releaseStart();
    EXPECT_TRUE(loop.runUntil([&] { return *held.done; }));
  }

  // The staged file carries both ids in lower case, record first and attempt second, so two
  // attempts at the same record never share a file.
  std::string stagingName(const RecordingRuntimeToken& token) const {
    return record->id().lowercaseString() + "-" + token.value.lowercaseString() + ".m4a";
  }
  // Reopens the store before reading, so the returned record shows what was really saved and not
  // what is merely set in memory. It is a different object from the fixture's record.
  std::shared_ptr<Record> stored() {
    library.reopenStore();
    return library.record(record->id());
  }

  // Declared first and therefore destroyed last, after the library, the harness and the runtimes
  // that may still refer to it.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::string stagingRoot, segmentsRoot, recovery;
  std::shared_ptr<testing::FakeMicrophoneDevices> devices = std::make_shared<testing::FakeMicrophoneDevices>();
  std::shared_ptr<RecordOperationCoordinating> directory;
  std::shared_ptr<ClearCountingDirectory> countedDirectory;
  std::shared_ptr<testing::FakeMicrophoneSelection> microphoneSelection = [] {
    auto reading = std::make_shared<testing::FakeMicrophoneSelection>();
    reading->selection = MicrophoneSelection::device("usb", "USB Mic");
    return reading;
  }();
  // An alias into the fake, so assigning to it changes what the controller reads at its next
  // start. The fake must not be replaced by another object, or the alias would point at the old
  // one.
  MicrophoneSelection& selection = microphoneSelection->selection;
  std::shared_ptr<testing::ScriptedAudioRuntimes> audioRuntimes = std::make_shared<testing::ScriptedAudioRuntimes>();
  RecordingSessionDependencies dependencies;
  std::unique_ptr<RecordingSessionControllerHarness> h;
  std::shared_ptr<Record> record;

  // These three logs grow by one entry per runtime asked for; runtimes falls behind the other two
  // when the creation throws.
  std::vector<Engine> engines;
  std::vector<AudioEngineRuntimeContext> contexts;
  std::vector<std::shared_ptr<ScriptedAudioRecordingRuntime>> runtimes;
  std::function<void(ScriptedAudioRecordingRuntime&)> configureRuntime;
  std::exception_ptr creationError;
  std::exception_ptr clearFailure;
  int clearings = 0;
  int saves = 0;
  // Asked before each save with the record as it is about to be written; returning true makes that
  // save fail.
  std::function<bool(const Record&)> saveFailure;
  std::shared_ptr<testing::FakeProgressiveRecordingJobs> progressiveJobs =
      std::make_shared<testing::FakeProgressiveRecordingJobs>();
  // This and the three references below look into the fake job queue, which has to be declared
  // before them and stay the same object for the fixture's life.
  std::function<void()>& afterActivation = progressiveJobs->afterStart;
  std::vector<testing::FakeProgressiveRecordingJobs::Start>& progressiveStarts = progressiveJobs->starts;
  std::vector<std::pair<Uuid, ProgressiveAudioFeedError>>& progressiveStartFailures = progressiveJobs->startFailures;
  std::vector<testing::FakeProgressiveRecordingJobs::FeedFailure>& feedFailures = progressiveJobs->feedFailures;
};

// ---- Reservation and the start ---------------------------------------------------------

TEST_F(RecordingStartTest, ReservationsAreRefusedWhileAnySlotIsHeldAndForCloudRecords) {
  struct Row {
    const char* name;
    bool starting, active, stopping, cloud;
    Case expected;
  };
  // The row with both a stopping session and a cloud record fixes the order of the checks: the
  // occupied slot is reported before the unsupported mode.
  for (const Row& row : {Row{"starting", true, false, false, false, Case::sessionAlreadyActive},
                         Row{"active", false, true, false, false, Case::sessionAlreadyActive},
                         Row{"stopping", false, false, true, false, Case::sessionAlreadyActive},
                         Row{"stopping beats cloud", false, false, true, true, Case::sessionAlreadyActive},
                         Row{"cloud", false, false, false, true, Case::unsupportedTranscriptionMode}}) {
    SCOPED_TRACE(row.name);
    // Each row has a controller of its own, so a slot filled for one row cannot cause the refusal
    // in the next.
    RecordingSessionControllerHarness local(loop);
    // The operation belongs to a random record id, not to the record being reserved, which shows
    // that a slot blocks every record and not just its own.
    auto other = std::make_shared<RecordingSessionLifecycleOperation>(Uuid::random(), RecordingRuntimeToken::random());
    if (row.starting) ControllerAccess::placeStartingSession(*local.controller, other);
    if (row.stopping) ControllerAccess::placeStoppingSession(*local.controller, other);
    if (row.active) local.activate(local.makeScriptedSession(library.makeRecord("Other"), testing::bothSourcesState()));
    record->setRealtimeTranscriptionModeRawValue(row.cloud ? "cloud" : "postRecordingLocal");
    // The slot is compared by pointer, so replacing the operation by an equal one would also be
    // noticed. In the rows without a starting session both sides are null.
    const std::shared_ptr<RecordingSessionLifecycleOperation> before =
        ControllerAccess::startingSession(*local.controller);
    std::optional<Case> refused;
    try {
      (void)local.controller->reserveStart(*record);
    } catch (const RecordingSessionError& error) {
      refused = error.errorCase();
    }
    EXPECT_EQ(refused, row.expected);
    EXPECT_EQ(ControllerAccess::startingSession(*local.controller), before) << "a refusal changes nothing";
    local.shutDown();
  }
}

// The full path of an ordinary start, from the reservation to the saved record. Later tests vary
// one condition of it at a time.
TEST_F(RecordingStartTest, TheStartBecomesTheActiveSessionWritingIntoTheRecoveryFolderWithAFeed) {
  const RecordingRuntimeToken token = reserve();
  // The reservation alone already fills the slot and shows the indicator as starting, before any
  // asynchronous work has run.
  EXPECT_EQ(ControllerAccess::startingSession(controller())->runtimeToken, token);
  EXPECT_EQ(controller().indicatorSessionSnapshot()->phase, RecordingIndicatorSessionSnapshot::Phase::starting);
  const Started started = start(token);
  ASSERT_FALSE(started.error) << describe(started.error);
  EXPECT_EQ(started.outcome, RecordingStartOutcome::started);

  std::shared_ptr<ActiveRecordingRuntime> active = ControllerAccess::activeSession(controller());
  ASSERT_TRUE(active);
  EXPECT_EQ(active->runtimeToken, token);
  EXPECT_EQ(ControllerAccess::startingSession(controller()), nullptr) << "the start attempt ended";
  // The token is remembered per record beyond the starting slot; the test of a stop before capture
  // checks that such a start leaves no entry here.
  EXPECT_EQ(ControllerAccess::latestRuntimeTokensByRecordID(controller()).at(record->id()), token);
  EXPECT_EQ(clearings, 1);
  ASSERT_EQ(contexts.size(), 1u);
  const AudioEngineRuntimeContext& context = contexts[0];
  // The engine comes from the record as the library makes it, since this test sets none.
  EXPECT_EQ(engines[0], Engine::directCaptureStreamingAAC);
  // With transactions in place the direct engine does not touch the record's own audio. It writes
  // to a staged file in the recovery folder, where the audio can be found again if the process
  // ends early.
  EXPECT_EQ(context.audioURL.fileSystemPath(), joinPath(recovery, stagingName(token)));
  EXPECT_EQ(active->stagingAudioURL, context.audioURL);
  // The attempt id is the token's value, so file names, the job queue and the runtime all name the
  // attempt alike.
  EXPECT_EQ(context.recordingAttemptID, token.value);
  EXPECT_EQ(context.microphoneDevice, kUSB);
  EXPECT_EQ(context.recordingStagingRoot, FileURL::directory(stagingRoot));
  ASSERT_TRUE(context.progressiveAudioFeed);
  EXPECT_TRUE(context.segmentedCaptureSegmentTransactions);
  // Exactly one configuration is passed to the start: both sources, with the microphone replaced
  // by the one the selection resolved to.
  EXPECT_EQ(runtimes[0]->startConfigurations,
            (std::vector<AudioRecordingInputConfiguration>{
                {Mode::microphoneAndSystemAudio, AudioRecordingInputConfiguration::Replace{kUSB}}}));

  // The feed's spool lies in the recovery folder and survives a crash; the
  // job queue got it once, with the record's snapshot and the attempt.
  ASSERT_EQ(progressiveStarts.size(), 1u);
  EXPECT_EQ(progressiveStarts[0].feed, active->progressiveAudioFeed);
  EXPECT_EQ(progressiveStarts[0].attempt, token.value);
  EXPECT_EQ(progressiveStarts[0].snapshot, recordingRecordSnapshot(*record));
  EXPECT_TRUE(exists(progressiveStarts[0].feed->spoolPath().fileSystemPath()));
  EXPECT_EQ(progressiveStarts[0].feed->spoolPath().deletingLastPathComponent().fileSystemPath(), recovery);
  // Starts as false so that the check below passes only if the feed really answered true.
  bool retains = false;
  std::shared_ptr<ProgressiveAudioFeed> feed = progressiveStarts[0].feed;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { retains = co_await feed->retainsSpoolForRecovery(); }));
  EXPECT_TRUE(retains);
  EXPECT_TRUE(progressiveStartFailures.empty());

  // Reopening the store proves that the status was written and not only set in memory.
  EXPECT_EQ(stored()->audioPreparationStatusRawValue(), "preparing") << "saved before capture starts";
  EXPECT_EQ(controller().inputControlState(record->id())->inputMode, Mode::microphoneAndSystemAudio);
  EXPECT_FALSE(controller().sessionIssue(record->id()));
  EXPECT_FALSE(active->microphoneIssue);
}

// Three record settings and the presence of the coordinator decide the paths. The table holds the
// expected feed per row, and the branches below hold the expected location.
TEST_F(RecordingStartTest, WhereTheRuntimeWritesAndWhetherItGetsAFeedFollowEngineModeAndTransactions) {
  struct Row {
    const char* name;
    Engine engine;
    const char* mode;
    bool transactions;
    bool feed;
  };
  // The feed needs the direct engine together with a transcription after the recording. A realtime
  // mode or the segmented engine rules it out, while the missing transactions of the fourth row do
  // not.
  for (const Row& row : {Row{"direct, transcribed after", Engine::directCaptureStreamingAAC, "postRecordingLocal", true, true},
                         Row{"direct, realtime", Engine::directCaptureStreamingAAC, "local", true, false},
                         Row{"segmented, transcribed after", Engine::segmentedCapture, "postRecordingLocal", true, false},
                         Row{"direct without transactions", Engine::directCaptureStreamingAAC, "postRecordingLocal", false,
                             true},
                         Row{"segmented without transactions", Engine::segmentedCapture, "local", false, false}}) {
    SCOPED_TRACE(row.name);
    // A new record per row keeps the paths and status of the previous row out of this one.
    record = library.makeRecord(row.name);
    ::unlink(record->audioFilePath()->fileSystemPath().c_str());
    record->setAudioRecordingEngineRawValue(std::string(rawValue(row.engine)));
    record->setRealtimeTranscriptionModeRawValue(row.mode);
    contexts.clear();
    progressiveStarts.clear();
    // Without the coordinator the controller has no transactions to commit a staged file with. The
    // harness is reset below so that the next reservation builds a controller from the changed
    // dependencies.
    dependencies.recordDirectoryCoordinator = row.transactions ? countedDirectory : nullptr;
    h.reset();
    const RecordingRuntimeToken token = reserve();
    const Started started = start(token);
    ASSERT_FALSE(started.error) << describe(started.error);
    ASSERT_EQ(contexts.size(), 1u);
    const AudioEngineRuntimeContext& context = contexts[0];
    const std::string recordFolder = parentPath(record->recordFilePath()->fileSystemPath());
    if (!row.transactions) {
      EXPECT_EQ(context.audioURL.fileSystemPath(),
                record->audioFilePath()->fileSystemPath()) << "the runtime writes the record's audio itself";
      // Without transactions the segments go below the shared root, whereas with them they go into
      // the record's own folder, as the check further down expects for both engines.
      EXPECT_EQ(context.segmentedCaptureSegmentsRoot, FileURL::directory(segmentsRoot));
      EXPECT_FALSE(context.segmentedCaptureSegmentTransactions);
    } else if (row.engine == Engine::segmentedCapture) {
      // A segmented recording is staged directly under the staging root. Only the direct engine
      // uses the recovery folder inside it.
      EXPECT_EQ(context.audioURL.fileSystemPath(), joinPath(stagingRoot, stagingName(token)));
    } else {
      EXPECT_EQ(context.audioURL.fileSystemPath(), joinPath(recovery, stagingName(token)));
    }
    if (row.transactions) {
      EXPECT_EQ(context.segmentedCaptureSegmentsRoot,
                FileURL::directory(joinPath(recordFolder, reserved_names::segmentedCaptureSegments)));
    }
    EXPECT_EQ(context.progressiveAudioFeed != nullptr, row.feed);
    // The queue is told about a feed exactly when the runtime got one, so no row may show one
    // without the other.
    EXPECT_EQ(progressiveStarts.size(), row.feed ? 1u : 0u);
    // Discarded by hand, as the stop of a later step would.
    std::shared_ptr<ActiveRecordingRuntime> active = ControllerAccess::activeSession(controller());
    ASSERT_TRUE(active);
    // Emptying the active slot first means the shutdown finds no recording to deal with.
    ControllerAccess::placeActiveSession(controller(), nullptr);
    for (const auto& progressive : progressiveStarts) {
      std::shared_ptr<ProgressiveAudioFeed> feed = progressive.feed;
      (void)testing::runOnMainActor(loop, [feed]() -> Task<void> {
        co_await feed->setRetainsSpoolForRecovery(false);
        co_await feed->detach();
      });
    }
    // The feeds above are already detached, so the list is emptied to keep the fixture's
    // destructor from detaching them again.
    progressiveStarts.clear();
    h->shutDown();
  }
}

// Holding the first start keeps its operation in the slot while two more starts arrive: one with
// the right token, which has already been used, and one with a token nobody reserved.
TEST_F(RecordingStartTest, ASecondStartWithTheSameTokenIsRefusedAndLeavesTheFirstAlone) {
  HeldStart first = startHeld();
  const std::shared_ptr<RecordingSessionLifecycleOperation> operation = ControllerAccess::startingSession(controller());
  const Started second = start(first.token);
  EXPECT_EQ(sessionErrorCase(second.error), Case::startCancelled);
  // Same operation by pointer, so the refused start neither cleared nor replaced the slot of the
  // running one.
  EXPECT_EQ(ControllerAccess::startingSession(controller()), operation);
  const Started wrongToken = start(RecordingRuntimeToken::random());
  EXPECT_EQ(sessionErrorCase(wrongToken.error), Case::startCancelled);
  finish(first);
  EXPECT_EQ(first.result->outcome, RecordingStartOutcome::started) << describe(first.result->error);
  // One context in all: the refused starts gave up before they asked for a runtime.
  EXPECT_EQ(contexts.size(), 1u);
}

// Two starts with allowsStart false differ only in whether a stop was accepted between the
// reservation and the start. The stop takes precedence and has to be settled on the record, while
// a plain refusal leaves no trace.
TEST_F(RecordingStartTest, AStartNoLongerAllowedBuildsNothingUnlessAStopCameFirst) {
  const Started refused = reserveAndStart(false);
  EXPECT_EQ(refused.outcome, RecordingStartOutcome::notAllowed);
  EXPECT_FALSE(controller().isBusy()) << "the reservation is released";
  EXPECT_TRUE(contexts.empty());
  // The refusal comes before the directory's failure is cleared, so an earlier failure stays
  // visible when nothing was started.
  EXPECT_EQ(clearings, 0);

  const RecordingRuntimeToken token = reserve();
  EXPECT_TRUE(ControllerAccess::requestStop(controller(), record->id(), token));
  const Started stopped = start(token, false);
  EXPECT_EQ(stopped.outcome, RecordingStartOutcome::stoppedBeforeCapture) << describe(stopped.error);
  EXPECT_TRUE(contexts.empty()) << "stopped before the runtime existed";
  // The accepted stop is used up by the start that honoured it and cannot hit the record's next
  // start.
  EXPECT_FALSE(ControllerAccess::acceptedStop(controller()));
  const std::shared_ptr<Record> saved = stored();
  // Nothing was captured, so the saved record says so, needs no transcription afterwards and has a
  // duration of zero.
  EXPECT_EQ(saved->audioPreparationStatusRawValue(), "notCaptured");
  EXPECT_EQ(saved->postRecordingStatusRawValue(), "notRequired");
  EXPECT_EQ(saved->duration(), 0);
}

// The stop arrives while the runtime is inside its start. It is only noted at that moment; the
// start itself notices it once the runtime returns, and then does the clean-up.
TEST_F(RecordingStartTest, AStopRequestedWhileTheRuntimeStartsEndsTheStartBeforeAnythingIsShown) {
  EXPECT_FALSE(ControllerAccess::requestStop(controller(), record->id(), RecordingRuntimeToken::random()))
      << "nothing is starting";
  HeldStart held = startHeld();
  EXPECT_TRUE(ControllerAccess::requestStop(controller(), record->id(), held.token));
  // The branch is beforeCapture because the session is not active yet. The finish branch belongs
  // to the stop accepted after activation, in the next test.
  const auto expected = RecordingSessionController::AcceptedStop{record->id(), held.token, Branch::beforeCapture};
  EXPECT_EQ(ControllerAccess::acceptedStop(controller()), expected);
  // True means the start will see to the stop, not that a new one was recorded; the accepted stop
  // is the same afterwards.
  EXPECT_TRUE(ControllerAccess::requestStop(controller(), record->id(), held.token))
      << "a second request is taken care of";
  EXPECT_EQ(ControllerAccess::acceptedStop(controller()), expected);
  // The test puts a partial file at the path the runtime was given, so that the clean-up has
  // staged audio to remove.
  const std::string staging = contexts.at(0).audioURL.fileSystemPath();
  TemporaryRecordLibrary::writeFile(staging, "partial");
  const std::string spool = joinPath(recovery, ProgressiveAudioFeed::spoolFileName(record->id(), held.token.value));
  EXPECT_TRUE(exists(spool));

  finish(held);
  EXPECT_EQ(held.result->outcome, RecordingStartOutcome::stoppedBeforeCapture) << describe(held.result->error);
  // The runtime did start, so it is ended through its abort and not through cancel, which is the
  // call for a failed start.
  EXPECT_EQ(runtimes[0]->calls, (std::vector<std::string>{"start", "abortUnacceptedCapture"}));
  EXPECT_FALSE(ControllerAccess::activeSession(controller()));
  EXPECT_FALSE(controller().isBusy());
  EXPECT_FALSE(ControllerAccess::acceptedStop(controller()));
  // A stop the user asked for is no failure, so neither an issue nor an entry for the token stays
  // behind.
  EXPECT_FALSE(controller().sessionIssue(record->id()));
  EXPECT_FALSE(ControllerAccess::latestRuntimeTokensByRecordID(controller()).contains(record->id()));
  EXPECT_FALSE(exists(staging));
  EXPECT_FALSE(exists(spool)) << "the feed's spool goes with the start";
  EXPECT_FALSE(exists(recovery)) << "the empty recovery folder goes";
  // The queue hears of a feed only once the session is active, so there is no job to take back
  // here.
  EXPECT_TRUE(progressiveStarts.empty());
  EXPECT_EQ(stored()->audioPreparationStatusRawValue(), "notCaptured");
}

// The hook runs from inside the start, when the job queue receives the feed. At that point the
// session is already active though the start has not returned.
TEST_F(RecordingStartTest, AfterActivationTheStopIsTheCallersAndAFinishStopSurvivesTheStart) {
  std::optional<bool> requested;
  afterActivation = [&] {
    const RecordingRuntimeToken token = ControllerAccess::activeSession(controller())->runtimeToken;
    // False tells the caller that the start no longer handles stops and that it must stop the
    // active session itself.
    requested = ControllerAccess::requestStop(controller(), record->id(), token);
    // Accepted twice on purpose: the second call must leave the first stop standing.
    ControllerAccess::acceptStop(controller(), record->id(), token);
    ControllerAccess::acceptStop(controller(), record->id(), token);
  };
  const Started started = reserveAndStart();
  ASSERT_EQ(started.outcome, RecordingStartOutcome::started) << describe(started.error);
  EXPECT_EQ(requested, false);
  const RecordingRuntimeToken token = ControllerAccess::activeSession(controller())->runtimeToken;
  // The start must not clear this stop on its way out, since it belongs to the session that is now
  // active.
  EXPECT_EQ(ControllerAccess::acceptedStop(controller()),
            (RecordingSessionController::AcceptedStop{record->id(), token, Branch::finish}));
  EXPECT_EQ(controller().indicatorSessionSnapshot()->phase, RecordingIndicatorSessionSnapshot::Phase::stopping);
}

// The stop is accepted directly, without the request that a starting session would turn into a
// stop before capture. When the start then fails there is no session to finish, and a stop left
// behind would keep the controller showing one.
TEST_F(RecordingStartTest, AFinishStopAcceptedWhileOnlyStartingIsDroppedWhenTheStartFails) {
  configureRuntime = [](ScriptedAudioRecordingRuntime& runtime) {
    runtime.startError = std::make_exception_ptr(RecordingSessionError(Case::audioRecordingStartFailed, "Device busy"));
  };
  HeldStart held = startHeld();
  ControllerAccess::acceptStop(controller(), record->id(), held.token);
  ASSERT_TRUE(ControllerAccess::acceptedStop(controller()));
  finish(held);
  EXPECT_EQ(sessionErrorCase(held.result->error), Case::audioRecordingStartFailed);
  EXPECT_FALSE(ControllerAccess::acceptedStop(controller()));
}

// The runtime reports a fatal event through its sink while its own start has not returned. The
// failure is kept on the starting operation and decides the result, even though the scripted start
// itself then succeeds.
TEST_F(RecordingStartTest, ARuntimeFailureReportedWhileStartingEndsTheStartWithThatFailure) {
  HeldStart held = startHeld();
  std::shared_ptr<ScriptedAudioRecordingRuntime> runtime = runtimes[0];
  const AudioRecordingFailure failure("The microphone stopped delivering audio");
  // The runtime holds its sink weakly, so it has to be locked, and the lock succeeds only while
  // the starting session is alive.
  std::shared_ptr<AudioRecordingSink> sink = runtime->sink.lock();
  ASSERT_TRUE(sink);
  ASSERT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    // Coroutine rule: named await.
    AudioRecordingEvent event{AudioRecordingEvent::Fatal{failure}};
    co_await sink->report(std::move(event));
  }));
  EXPECT_EQ(ControllerAccess::startingSession(controller())->sharedFatalError(), failure);
  // The request returns true because the caller has nothing left to do, yet no stop is recorded,
  // so the result stays a failure and does not turn into a stop before capture.
  EXPECT_TRUE(ControllerAccess::requestStop(controller(), record->id(), held.token)) << "the start ends anyway";
  EXPECT_FALSE(ControllerAccess::acceptedStop(controller())) << "no stop is recorded for a failing start";
  finish(held);

  // An empty failure serves as storage for errorAs; the comparison below would not hold if it had
  // been left unfilled.
  AudioRecordingFailure thrown("");
  ASSERT_TRUE(errorAs(held.result->error, thrown)) << describe(held.result->error);
  EXPECT_EQ(thrown, failure);
  // A reported fatal event gives audioRuntimeFailed, while an error thrown by the runtime's start
  // gives audioRecordingFailed, as the later tests show.
  EXPECT_EQ(controller().sessionIssue(record->id()), RecordingSessionIssue::audioRuntimeFailed(failure.message()));
  EXPECT_EQ(controller().feedbackIssue(record->id()),
            (FeedbackIssue{FeedbackStage::recordingStart, FeedbackCause::recordingFailed}));
  // The failure reached the controller twice, as an event and as the end of the start, but is
  // recorded once.
  ASSERT_EQ(h->diagnostics.events().size(), 1u);
  EXPECT_EQ(runtime->calls, (std::vector<std::string>{"start", "cancel"}));
  EXPECT_FALSE(controller().isBusy());
  const std::shared_ptr<Record> saved = stored();
  EXPECT_EQ(saved->audioPreparationStatusRawValue(), "failed");
  EXPECT_EQ(saved->audioPreparationErrorMessage(), failure.message());
}

// ---- Failures before the runtime exists ------------------------------------------------

TEST_F(RecordingStartTest, FailuresBeforeTheRuntimeExistBuildNothingAndLeaveTheRecord) {
  struct Row {
    const char* name;
    std::function<void(RecordingStartTest&)> arrange;
    std::optional<Case> thrown;  // none: another error
    std::optional<RecordingSessionIssue> issue;
    std::vector<FeedbackIssue> feedback;
  };
  // Rows without a thrown case end in an error that is no RecordingSessionError. Missing audio
  // paths have a case of their own but still leave no issue on the record.
  const std::vector<Row> rows{
      {"the directory failure cannot be cleared",
       [](RecordingStartTest& t) { t.clearFailure = std::make_exception_ptr(std::runtime_error("gate closed")); },
       std::nullopt, std::nullopt, {}},
      {"a start failure before the runtime",
       [](RecordingStartTest& t) {
         t.clearFailure = std::make_exception_ptr(RecordingSessionError(Case::audioRecordingStartFailed, "no"));
       },
       Case::audioRecordingStartFailed, std::nullopt, {{FeedbackStage::recordingStart, FeedbackCause::recordingFailed}}},
      {"a finalization failure before the runtime",
       [](RecordingStartTest& t) {
         t.clearFailure = std::make_exception_ptr(RecordingSessionError(Case::audioFinalizationFailed, "no"));
       },
       Case::audioFinalizationFailed, std::nullopt,
       {{FeedbackStage::recordingFinalize, FeedbackCause::audioFinalizeFailed}}},
      {"an unknown engine",
       [](RecordingStartTest& t) { t.record->setAudioRecordingEngineRawValue("tapeRecorder"); },
       Case::invalidAudioRecordingEngine, RecordingSessionIssue::invalidAudioRecordingEngine("tapeRecorder"), {}},
      {"no engine",
       [](RecordingStartTest& t) { t.record->setAudioRecordingEngineRawValue(std::nullopt); },
       Case::invalidTranscriptionConfiguration, RecordingSessionIssue(Kind::invalidTranscriptionConfiguration), {}},
      {"imported audio",
       [](RecordingStartTest& t) {
         t.record->setAudioOriginRawValue("importedFile");
         t.record->setAudioRecordingEngineRawValue(std::nullopt);
       },
       Case::invalidTranscriptionConfiguration, RecordingSessionIssue(Kind::invalidTranscriptionConfiguration), {}},
      {"an unknown model",
       [](RecordingStartTest& t) { t.record->setFullAudioWhisperCppModelRawValue("huge"); },
       Case::invalidTranscriptionConfiguration, RecordingSessionIssue(Kind::invalidTranscriptionConfiguration), {}},
      {"an empty audio path", [](RecordingStartTest& t) { t.record->setAudioFilePath(FileURL::file("")); },
       Case::missingRequiredAudioFilePath, std::nullopt, {}},
      {"no audio path", [](RecordingStartTest& t) { t.record->setAudioFilePath(std::nullopt); },
       Case::missingRequiredAudioFilePath, std::nullopt, {}},
      {"a staging root that is a file",
       [](RecordingStartTest& t) { TemporaryRecordLibrary::writeFile(t.stagingRoot, "not a folder"); }, std::nullopt,
       std::nullopt, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The staging root is unlinked afterwards because the last row puts a file there. On an
    // ordinary folder the call fails and changes nothing.
    record = library.makeRecord(row.name);
    ::unlink(stagingRoot.c_str());
    clearFailure = nullptr;
    contexts.clear();
    h.reset();
    // Runs after the resets, which would undo it, and before the reservation, so the start meets
    // the broken condition from the beginning.
    row.arrange(*this);
    const std::optional<std::string> statusBefore = record->audioPreparationStatusRawValue();
    const Started started = reserveAndStart();
    ASSERT_TRUE(started.error);
    EXPECT_EQ(sessionErrorCase(started.error), row.thrown) << describe(started.error);
    EXPECT_EQ(controller().sessionIssue(record->id()), row.issue);
    std::vector<FeedbackIssue> recorded;
    for (const auto& event : h->diagnostics.events()) recorded.push_back({event.stage, event.cause});
    EXPECT_EQ(recorded, row.feedback);
    EXPECT_TRUE(contexts.empty());
    EXPECT_FALSE(controller().isBusy());
    // The status is as it was before, so the record was not marked as preparing by a start that
    // never got to a runtime.
    EXPECT_EQ(record->audioPreparationStatusRawValue(), statusBefore);
    h->shutDown();
  }
}

// The feed is made before the runtime, so a failed creation has to give it back. The two starts
// differ in whether the recovery folder holds anything else.
TEST_F(RecordingStartTest, AFailedRuntimeCreationDetachesTheFeedAndRemovesOnlyAnEmptyRecoveryFolder) {
  creationError = std::make_exception_ptr(std::runtime_error("No capture backend"));
  const Started first = reserveAndStart();
  EXPECT_EQ(describe(first.error), "No capture backend");
  // The factory logs the context before it throws, which is what makes the feed of the failed
  // creation visible here.
  ASSERT_EQ(contexts.size(), 1u);
  ASSERT_TRUE(contexts[0].progressiveAudioFeed) << "the feed existed when the runtime was asked for";
  EXPECT_FALSE(exists(recovery)) << "spool and empty folder removed";
  EXPECT_TRUE(progressiveStarts.empty());
  EXPECT_TRUE(progressiveStartFailures.empty()) << "the feed's start is not reported";
  // A plain runtime_error has no matching issue, and the record is left without one.
  EXPECT_FALSE(controller().sessionIssue(record->id()));
  EXPECT_FALSE(controller().isBusy());

  // A folder that still holds another recording's files stays, and the
  // creation error travels unchanged.
  (void)RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true);
  // Named after a random record, so it can belong to neither attempt of this test.
  const std::string other = joinPath(recovery, Uuid::random().lowercaseString() + "-left.m4a");
  TemporaryRecordLibrary::writeFile(other, "another recording");
  const Started second = reserveAndStart();
  EXPECT_EQ(describe(second.error), "No capture backend");
  // The folder is removed only when empty, so the foreign file also keeps the folder itself.
  EXPECT_TRUE(exists(other));
}

// A recording does not depend on its feed: when the spool cannot be created the start goes on
// without one, and the failure is passed to the job queue instead of being thrown.
TEST_F(RecordingStartTest, AFeedThatCannotBeMadeIsReportedOnceAfterCaptureStarts) {
  (void)RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true);
  // The attempt's spool name is taken: the feed's exclusive creation fails.
  const RecordingRuntimeToken token = reserve();
  // The token has to exist before the file can be named, hence the separate reservation. The file
  // is empty, as its presence alone makes the exclusive creation fail.
  TemporaryRecordLibrary::writeFile(joinPath(recovery, ProgressiveAudioFeed::spoolFileName(record->id(), token.value)),
                                    "");
  const Started started = start(token);
  ASSERT_EQ(started.outcome, RecordingStartOutcome::started) << describe(started.error);
  EXPECT_FALSE(contexts.at(0).progressiveAudioFeed);
  EXPECT_TRUE(progressiveStarts.empty());
  ASSERT_EQ(progressiveStartFailures.size(), 1u);
  EXPECT_EQ(progressiveStartFailures[0].first, token.value);
  EXPECT_EQ(progressiveStartFailures[0].second.errorCase(), ProgressiveAudioFeedError::Case::fileOperationFailed);
  // The system's error code is carried through unchanged, which shows that the taken name was the
  // reason and not, say, a missing folder.
  EXPECT_EQ(progressiveStartFailures[0].second.fileOperationCode(), EEXIST);
  EXPECT_TRUE(ControllerAccess::activeSession(controller()));
}

// ---- The first state of the runtime ----------------------------------------------------

TEST_F(RecordingStartTest, TheRuntimesFirstStateDecidesTheIssuesOfTheStart) {
  struct Row {
    const char* name;
    MicrophoneSelection selection;
    std::vector<MicrophoneDevice> catalog;
    AudioRecordingInputState state;
    Mode requested;
    std::optional<RecordingSessionIssue> microphoneIssue;
    bool systemAudioUnavailable;
    bool paused;
  };
  const MicrophoneSelection usb = MicrophoneSelection::device("usb", "USB Mic");
  // In the row of the engine's own switch the catalogue holds the selected microphone, yet the
  // runtime reports another; the issue follows the runtime. With an empty catalogue the request
  // falls to system audio only, while a source lost during the start does not change what was
  // requested.
  const std::vector<Row> rows{
      {"the selected microphone", usb, {kUSB, kDesk}, startStateWith(kUSB, true, true), Mode::microphoneAndSystemAudio,
       std::nullopt, false, false},
      {"the system default", MicrophoneSelection::systemDefault(), {kUSB}, startStateWith(kUSB, true, true),
       Mode::microphoneAndSystemAudio, std::nullopt, false, false},
      {"a fallback for a missing microphone", usb, {kDesk}, startStateWith(kDesk, true, true),
       Mode::microphoneAndSystemAudio, RecordingSessionIssue::microphoneFallback(usb, "Desk Mic"), false, false},
      {"the engine's own switch", usb, {kUSB}, startStateWith(MicrophoneDevice{9, "other", "Other Mic"}, true, true),
       Mode::microphoneAndSystemAudio, RecordingSessionIssue::microphoneFallback(usb, "Other Mic"), false, false},
      {"no microphone at all", usb, {}, startStateWith(std::nullopt, false, true), Mode::systemAudioOnly,
       RecordingSessionIssue::microphoneUnavailable(usb, std::nullopt), false, false},
      {"no system audio", usb, {kUSB}, startStateWith(kUSB, true, false), Mode::microphoneAndSystemAudio, std::nullopt,
       true, false},
      {"neither source", usb, {kUSB}, startStateWith(std::nullopt, false, false), Mode::microphoneAndSystemAudio,
       RecordingSessionIssue::microphoneUnavailable(usb, std::nullopt), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    record = library.makeRecord(row.name);
    record->setRealtimeTranscriptionModeRawValue("local");
    // Writes through the alias into the fake, so the new controller reads this row's selection.
    selection = row.selection;
    devices->devices_ = row.catalog;
    // The default is the first of the catalogue. With only the desk microphone connected, the
    // missing USB one is thus replaced by "Desk Mic".
    devices->systemDefault_ = row.catalog.empty() ? std::nullopt : std::optional<MicrophoneDevice>(row.catalog[0]);
    runtimes.clear();
    const AudioRecordingInputState state = row.state;
    // This sets the state the runtime takes on by starting, not the one it was created with, and
    // replaces the hook of the row before.
    configureRuntime = [state](ScriptedAudioRecordingRuntime& runtime) { runtime.startState = state; };
    h.reset();
    const Started started = reserveAndStart();
    ASSERT_EQ(started.outcome, RecordingStartOutcome::started) << describe(started.error);
    std::shared_ptr<ActiveRecordingRuntime> session = ControllerAccess::activeSession(controller());
    ASSERT_TRUE(session);
    EXPECT_EQ(runtimes[0]->startConfigurations.at(0).inputMode, row.requested);
    // The microphone issue is kept on the session, whereas the check after it reads the issue of
    // the record, which here concerns system audio alone.
    EXPECT_EQ(session->microphoneIssue ? std::optional(session->microphoneIssue->issue) : std::nullopt,
              row.microphoneIssue);
    if (session->microphoneIssue) {
      // The generation is the 3 set by startStateWith, so the issue is tied to the microphone
      // state that caused it.
      EXPECT_EQ(session->microphoneIssue->sourceGeneration, 3u);
    }
    EXPECT_EQ(controller().sessionIssue(record->id()),
              row.systemAudioUnavailable ? std::optional(RecordingSessionIssue(Kind::systemAudioUnavailable))
                                         : std::nullopt);
    // The mode to retry with is stored only when system audio is missing, and it is the mode first
    // requested, not the reduced one the runtime ended up with.
    EXPECT_EQ(session->systemAudioRetryInputMode.has_value(), row.systemAudioUnavailable);
    EXPECT_EQ(ControllerAccess::canRetrySystemAudio(controller(), *session), row.systemAudioUnavailable)
        << "a retry is offered";
    if (row.systemAudioUnavailable) {
      EXPECT_EQ(session->systemAudioRetryInputMode, row.requested);
      EXPECT_EQ(controller().systemAudioRecoveryStatus(record->id()),
                (RecordingSystemAudioRecoveryStatus{session->runtimeToken,
                                                    {SystemAudioRecordingRecoveryEvent::Unavailable{}}}));
    }
    // One missing source does not pause the recording; it takes the loss of both.
    EXPECT_EQ(session->pauseReason == RecordingPauseReason::noActiveInputs, row.paused);
    // Two seconds pass on the harness clock. A running session shows 2.0 and one paused from its
    // start shows 0.0.
    h->advanceSeconds(2);
    ASSERT_TRUE(controller().durationSample());
    EXPECT_EQ(controller().durationSample()->duration, row.paused ? 0.0 : 2.0) << "an input-less start stands still";
    // The slot is emptied before the shutdown, and the next row starts with a fresh controller.
    ControllerAccess::placeActiveSession(controller(), nullptr);
    h->shutDown();
  }
}

// Four leftovers of an earlier recording are planted under an older token, and the new start has
// to clear them all, or the record would show the old result beside the running recording.
TEST_F(RecordingStartTest, StartingAgainDropsWhatTheRecordsLastRecordingLeft) {
  RecordingSessionControllerHarness& harnessed = harness();
  const RecordingRuntimeToken earlier = RecordingRuntimeToken::random();
  ControllerAccess::setIssue(*harnessed.controller, record->id(), RecordingSessionIssue::audioRecordingFailed("old"));
  ControllerAccess::setSystemAudioRecoveryStatus(*harnessed.controller, 
      record->id(), RecordingSystemAudioRecoveryStatus{earlier, {SystemAudioRecordingRecoveryEvent::Recovered{}}});
  ControllerAccess::recordTerminalCompletion(*harnessed.controller, 
      RecordingSessionTerminalCompletion{record->id(), earlier, RecordingSessionStopResult::completed()});
  // Makes sure there is feedback to lose; without it the later check would pass even if the start
  // cleared nothing.
  ASSERT_TRUE(controller().feedbackIssue(record->id()));
  const Started started = reserveAndStart();
  ASSERT_EQ(started.outcome, RecordingStartOutcome::started) << describe(started.error);
  EXPECT_FALSE(controller().sessionIssue(record->id()));
  EXPECT_FALSE(controller().feedbackIssue(record->id()));
  EXPECT_FALSE(controller().systemAudioRecoveryStatus(record->id()));
  EXPECT_FALSE(controller().terminalCompletion(record->id()));
}

// ---- A runtime that was built but did not start ----------------------------------------

TEST_F(RecordingStartTest, AFailedRuntimeStartIsSavedOnTheRecordAndTornDown) {
  configureRuntime = [](ScriptedAudioRecordingRuntime& runtime) {
    runtime.startError = std::make_exception_ptr(RecordingSessionError(Case::audioRecordingStartFailed, "Device busy"));
  };
  HeldStart held = startHeld();
  std::shared_ptr<RecordingAudioLevelMeter> meter =
      ControllerAccess::startingSession(controller())->startingRuntime->audioLevelMeter;
  // The strong reference keeps the session alive beyond the teardown, so that a late callback of
  // the audio system can be imitated.
  std::shared_ptr<AudioRecordingSink> sink = runtimes.at(0)->sink.lock();
  ASSERT_TRUE(sink);
  finish(held);
  EXPECT_EQ(sessionErrorCase(held.result->error), Case::audioRecordingStartFailed);
  // A start that threw is followed by cancel, not by the abort used for an accepted stop.
  EXPECT_EQ(runtimes.at(0)->calls, (std::vector<std::string>{"start", "cancel"}));
  EXPECT_FALSE(exists(recovery)) << "staging audio, spool and folder are gone";
  EXPECT_EQ(controller().sessionIssue(record->id()), RecordingSessionIssue::audioRecordingFailed("Device busy"));
  EXPECT_EQ(controller().feedbackIssue(record->id()),
            (FeedbackIssue{FeedbackStage::recordingStart, FeedbackCause::recordingFailed}));
  EXPECT_FALSE(controller().inputControlState(record->id()));
  EXPECT_FALSE(controller().isBusy());
  // The meter is closed: a late buffer moves no level.
  const CapturedAudioBuffer late(startTestStereoBuffer(0.5f), std::nullopt, std::nullopt);
  // Begins at -1, a value the check below rejects, so a read that never happened cannot pass for
  // silence.
  double level = -1;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    co_await sink->consume(AudioInputSource::microphone, late);
    level = co_await meter->level(Mode::microphoneOnly);
  }));
  EXPECT_EQ(level, 0.0);
  const std::shared_ptr<Record> saved = stored();
  // The status and the text are saved even though the start throws, so the reason is still there
  // after a restart.
  EXPECT_EQ(saved->audioPreparationStatusRawValue(), "failed");
  EXPECT_EQ(saved->audioPreparationErrorMessage(), "Device busy");
}

// The start fails and then its clean-up fails too. Neither text may be lost, so both are joined
// with a line break, the start's own first.
TEST_F(RecordingStartTest, ACleanUpThatFailsJoinsBothTextsAndLeavesNoIssue) {
  configureRuntime = [this](ScriptedAudioRecordingRuntime& runtime) {
    runtime.startError = std::make_exception_ptr(RecordingSessionError(Case::audioRecordingStartFailed, "Device busy"));
    // The recovery folder is replaced by a file: its removal fails.
    runtime.onCancel = [this] {
      std::error_code ignored;
      std::filesystem::remove_all(recovery, ignored);
      TemporaryRecordLibrary::writeFile(recovery, "in the way");
    };
  };
  // Without a feed the folder's removal is the clean-up's last step.
  record->setRealtimeTranscriptionModeRawValue("local");
  const Started started = reserveAndStart();
  AudioRecordingFailure joined("");
  // The joined error is an AudioRecordingFailure and no longer the RecordingSessionError that was
  // thrown first.
  ASSERT_TRUE(errorAs(started.error, joined)) << describe(started.error);
  EXPECT_TRUE(joined.message().starts_with("Device busy\n")) << joined.message();
  // Longer than the first line alone, so the clean-up did add a text. Its wording comes from the
  // system and is not checked.
  EXPECT_GT(joined.message().size(), std::string("Device busy\n").size());
  EXPECT_FALSE(controller().sessionIssue(record->id())) << "a joined failure is no issue of its own";
  EXPECT_EQ(stored()->audioPreparationErrorMessage(), joined.message());
}

// The third failure in the chain wins: when the failed start cannot be saved, the save's error
// replaces "Device busy" both in what is thrown and in the issue.
TEST_F(RecordingStartTest, AFailingSaveOfTheFailedStartIsThrownAndBecomesTheIssue) {
  configureRuntime = [](ScriptedAudioRecordingRuntime& runtime) {
    runtime.startError = std::make_exception_ptr(RecordingSessionError(Case::audioRecordingStartFailed, "Device busy"));
  };
  // Refuses only the save that marks the record as failed. The earlier save as preparing has to
  // succeed, or the start would never reach the runtime.
  saveFailure = [](const Record& saved) { return saved.audioPreparationStatusRawValue() == "failed"; };
  const Started started = reserveAndStart();
  EXPECT_EQ(describe(started.error), "The disk is full");
  EXPECT_EQ(controller().sessionIssue(record->id()), RecordingSessionIssue::audioRecordingFailed("The disk is full"));
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "failed") << "in memory";
  EXPECT_FALSE(controller().isBusy());
}

// ---- Clean-up of a start stopped before capture ----------------------------------------

TEST_F(RecordingStartTest, AStopBeforeCaptureRemovesOnlyTheRecordsOwnLeftovers) {
  struct Row {
    const char* name;
    Engine engine;
    bool manifest;      // the runtime made one
    bool directory;     // the record's segment directory exists
    bool artifactPath;  // the record names it
    bool removed;
  };
  // In the last row the directory never existed; removing something already gone counts as done
  // and not as a failed clean-up.
  for (const Row& row : {Row{"direct capture keeps a directory it did not make", Engine::directCaptureStreamingAAC,
                             false, true, true, false},
                         Row{"no manifest", Engine::segmentedCapture, false, true, true, false},
                         Row{"no artifact path", Engine::segmentedCapture, true, true, false, false},
                         Row{"its own segment directory", Engine::segmentedCapture, true, true, true, true},
                         Row{"a segment directory already gone", Engine::segmentedCapture, true, false, true, true}}) {
    SCOPED_TRACE(row.name);
    record = library.makeRecord(row.name);
    record->setAudioRecordingEngineRawValue(std::string(rawValue(row.engine)));
    record->setRealtimeTranscriptionModeRawValue("local");
    // The record's own directory below the shared root, named after its id in lower case.
    const std::string segmentDirectory = joinPath(segmentsRoot, record->id().lowercaseString());
    if (row.directory) {
      // Made through the real store and not by hand, so it looks like the directory of an earlier
      // capture.
      auto store = std::make_shared<SegmentedCaptureSegmentStore>(FileURL::directory(segmentsRoot));
      const Uuid id = record->id();
      ASSERT_FALSE(testing::runOnMainActor(
          loop, [&]() -> Task<void> { (void)co_await store->createSegmentDirectory(id, Engine::segmentedCapture); }));
    }
    runtimes.clear();
    contexts.clear();
    const bool direct = row.engine == Engine::directCaptureStreamingAAC;
    // A direct capture names no segment directory: its record keeps the
    // path of an earlier recording when the stop comes while the runtime is
    // made, before the record is marked "preparing".
    if (direct) record->setAudioPreparationArtifactPath(FileURL::file(segmentDirectory));
    // The hook runs while the runtime is being made. For the direct engine that is also where the
    // stop is requested, which is earlier than a held start would allow.
    configureRuntime = [this, row, direct, segmentDirectory](ScriptedAudioRecordingRuntime& runtime) {
      runtime.createdManifest = row.manifest;
      // For the segmented engine the scripted runtime supplies the directory; left unset, the
      // record never gets to name one.
      if (row.artifactPath && !direct) runtime.segmentDirectory = segmentDirectory;
      TemporaryRecordLibrary::writeFile(contexts.back().audioURL.fileSystemPath(), "partial");
      if (direct) {
        EXPECT_TRUE(ControllerAccess::requestStop(controller(), record->id(),
                                                  ControllerAccess::startingSession(controller())->runtimeToken));
      }
    };
    // Another record's staging file stays where it is.
    (void)RecordingAudioRecovery::recoveryDirectory(FileURL::directory(stagingRoot), true);
    const std::string foreign = joinPath(recovery, Uuid::random().lowercaseString() + "-x.m4a");
    TemporaryRecordLibrary::writeFile(foreign, "other");
    h.reset();
    Started outcome;
    // The direct row has its stop already requested by the hook and runs straight through. The
    // segmented rows are held, so the stop falls into the runtime's start.
    if (direct) {
      outcome = reserveAndStart();
    } else {
      HeldStart held = startHeld();
      ASSERT_TRUE(ControllerAccess::requestStop(controller(), record->id(), held.token));
      finish(held);
      outcome = *held.result;
    }
    EXPECT_EQ(outcome.outcome, RecordingStartOutcome::stoppedBeforeCapture) << describe(outcome.error);
    // Only the last call is compared, because the two ways of stopping need not have the same
    // calls before it.
    EXPECT_EQ(runtimes.at(0)->calls.back(), "abortUnacceptedCapture");
    EXPECT_FALSE(exists(contexts[0].audioURL.fileSystemPath()));
    EXPECT_TRUE(exists(foreign));
    EXPECT_TRUE(exists(recovery)) << "a folder with files stays";
    // It remains only if it was made and was not to be removed: true for the first three rows,
    // false for the last two.
    EXPECT_EQ(exists(segmentDirectory), row.directory && !row.removed);
    EXPECT_EQ(record->audioPreparationStatusRawValue(), "notCaptured");
    // The path is cleared in every row, even where the directory itself is kept.
    EXPECT_FALSE(record->audioPreparationArtifactPath());
    ::unlink(foreign.c_str());
    std::error_code ignored;
    // Removes what a row kept on purpose, so nothing is carried into the next.
    std::filesystem::remove_all(segmentDirectory, ignored);
    h->shutDown();
  }
}

// A stop that cannot be cleaned up is reported as a failed start, with the issue and the failed
// status, and not as stoppedBeforeCapture.
TEST_F(RecordingStartTest, AFailedCleanUpOfAStopBeforeCaptureIsAFailedStart) {
  struct Row {
    const char* name;
    std::function<void(ScriptedAudioRecordingRuntime&, const std::string& segmentsRoot)> arrange;
    // An empty text means the wording is not fixed; such a row is checked by the error's type and
    // stage instead.
    std::string text;  // the start of the error's text
  };
  const std::vector<Row> rows{
      {"the runtime's abort fails",
       [](ScriptedAudioRecordingRuntime& runtime, const std::string&) {
         runtime.abortError = std::make_exception_ptr(AudioRecordingFailure("The stream did not stop"));
       },
       "The stream did not stop"},
      {"the segment directory cannot be removed",
       [](ScriptedAudioRecordingRuntime& runtime, const std::string& root) {
         // The manifest flag is needed for the clean-up to try the removal at all; without it the
         // wrong directory would simply be left alone.
         runtime.createdManifest = true;
         // A directory that is not the record's: the store refuses it.
         runtime.segmentDirectory = joinPath(root, "not-this-record");
       },
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    record = library.makeRecord(row.name);
    record->setAudioRecordingEngineRawValue("screenCaptureKit");
    runtimes.clear();
    contexts.clear();
    const std::string root = segmentsRoot;
    // The root is copied into the hook, which hands it to the row's function because that one
    // captures nothing.
    configureRuntime = [arrange = row.arrange, root](ScriptedAudioRecordingRuntime& runtime) { arrange(runtime, root); };
    h.reset();
    HeldStart held = startHeld();
    TemporaryRecordLibrary::writeFile(contexts.at(0).audioURL.fileSystemPath(), "partial");
    ASSERT_TRUE(ControllerAccess::requestStop(controller(), record->id(), held.token));
    finish(held);
    ASSERT_TRUE(held.result->error);
    const std::string text = describe(held.result->error);
    // An empty prefix matches any text, so for the second row this check says nothing and the one
    // below does the work.
    EXPECT_TRUE(text.starts_with(row.text)) << text;
    SegmentedCaptureAudioEngineError engineError(SegmentedCaptureAudioEngineStage::cleanup, std::nullopt, "");
    if (row.text.empty()) {
      ASSERT_TRUE(errorAs(held.result->error, engineError)) << text;
      EXPECT_EQ(engineError.stage(), SegmentedCaptureAudioEngineStage::cleanup);
    }
    // The issue carries the complete text of the thrown error, whatever its type was.
    EXPECT_EQ(controller().sessionIssue(record->id()), RecordingSessionIssue::audioRecordingFailed(text));
    EXPECT_EQ(stored()->audioPreparationStatusRawValue(), "failed");
    // The store was reopened just above, so the fixture takes its record from the new one.
    record = library.record(record->id());
    EXPECT_FALSE(controller().isBusy());
    h->shutDown();
  }
}

// ---- The runtime's sink ----------------------------------------------------------------

TEST_F(RecordingStartTest, TheSinkReachesTheMeterAndTheControllerOnlyForItsOwnRun) {
  HeldStart held = startHeld();
  std::shared_ptr<ScriptedAudioRecordingRuntime> runtime = runtimes[0];
  std::shared_ptr<AudioRecordingSink> sink = runtime->sink.lock();
  ASSERT_TRUE(sink);
  std::shared_ptr<ActiveRecordingRuntime> session = ControllerAccess::startingSession(controller())->startingRuntime;
  ASSERT_TRUE(session);
  // The session and the sink are one object, which is why holding either of them keeps the other
  // usable after the start has ended.
  EXPECT_EQ(sink, session) << "the starting session is its runtime's sink";
  std::shared_ptr<RecordingAudioLevelMeter> meter = session->audioLevelMeter;
  // Reads one mode's level on the main loop. The value starts at -1, so an unanswered read differs
  // from silence.
  auto level = [&](Mode mode) {
    double value = -1;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> { value = co_await meter->level(mode); }));
    return value;
  };
  auto run = [&](std::function<Task<void>()> action) { EXPECT_FALSE(testing::runOnMainActor(loop, std::move(action))); };
  // A stereo buffer silent on its first channel: only system audio, which
  // counts both channels, hears it.
  const CapturedAudioBuffer captured(startTestStereoBuffer(0), std::nullopt, std::nullopt);
  run([&]() -> Task<void> { co_await sink->consume(AudioInputSource::microphone, captured); });
  EXPECT_EQ(level(Mode::microphoneOnly), 0.0);
  run([&]() -> Task<void> { co_await sink->consume(AudioInputSource::systemAudio, captured); });
  EXPECT_GT(level(Mode::systemAudioOnly), 0.0);

  // While the run only starts, a boundary clears the level and nothing else.
  run([&]() -> Task<void> { co_await sink->boundaryReached(AudioInputSource::systemAudio); });
  EXPECT_EQ(level(Mode::systemAudioOnly), 0.0);
  // The revision counts boundaries of an active run and therefore stays at 0 here; the next test
  // sees it move to 1.
  EXPECT_EQ(session->audioLevelBoundaryRevision, 0u);
  EXPECT_NO_THROW(sink->checkCancellation());

  // A feed failure of the starting run is reported; one of another run is not.
  const ProgressiveAudioFeedError failure = ProgressiveAudioFeedError::fileOperationFailed("write", EIO);
  run([&]() -> Task<void> { co_await controller().reportProgressiveFeedFailure(failure, record->id(), held.token); });
  run([&]() -> Task<void> {
    co_await controller().reportProgressiveFeedFailure(failure, record->id(), RecordingRuntimeToken::random());
  });
  // Two reports were made and one arrived: the random token did not match the starting run.
  ASSERT_EQ(feedFailures.size(), 1u);
  EXPECT_EQ(feedFailures[0].attempt, held.token.value);
  EXPECT_EQ(feedFailures[0].error, failure);

  // After a stop before capture: the check throws, a feed failure is dropped.
  ASSERT_TRUE(ControllerAccess::requestStop(controller(), record->id(), held.token));
  // This is how a runtime still inside its start learns of the stop and can give up early.
  EXPECT_THROW(sink->checkCancellation(), AudioRecordingStartInterruption);
  run([&]() -> Task<void> { co_await controller().reportProgressiveFeedFailure(failure, record->id(), held.token); });
  // Still one. The feed is about to be thrown away with the start, so its failure no longer
  // concerns the queue.
  EXPECT_EQ(feedFailures.size(), 1u);
  finish(held);
  EXPECT_EQ(held.result->outcome, RecordingStartOutcome::stoppedBeforeCapture);

  // The operation is gone: only the task's own cancellation counts.
  held = HeldStart{};
  EXPECT_NO_THROW(sink->checkCancellation());
  run([&]() -> Task<void> { co_await sink->consume(AudioInputSource::systemAudio, captured); });
  // The buffer that raised the level before now leaves it at 0, although the sink still accepts
  // the call.
  EXPECT_EQ(level(Mode::systemAudioOnly), 0.0) << "the meter of an ended start is closed";
}

// The counterpart for a run that has become active: boundaries are counted, and feed failures are
// passed on even after a finish stop.
TEST_F(RecordingStartTest, AnActiveRunsBoundariesAndFeedFailuresAreItsOwn) {
  const Started started = reserveAndStart();
  ASSERT_EQ(started.outcome, RecordingStartOutcome::started) << describe(started.error);
  std::shared_ptr<ActiveRecordingRuntime> session = ControllerAccess::activeSession(controller());
  std::shared_ptr<AudioRecordingSink> sink = runtimes[0]->sink.lock();
  ASSERT_TRUE(sink);
  auto run = [&](std::function<Task<void>()> action) { EXPECT_FALSE(testing::runOnMainActor(loop, std::move(action))); };
  run([&]() -> Task<void> { co_await sink->boundaryReached(AudioInputSource::microphone); });
  EXPECT_EQ(session->audioLevelBoundaryRevision, 1u);

  const ProgressiveAudioFeedError failure = ProgressiveAudioFeedError::conversionFailed("bad rate");
  const RecordingRuntimeToken token = session->runtimeToken;
  run([&]() -> Task<void> { co_await controller().reportProgressiveFeedFailure(failure, record->id(), token); });
  // A finish stop, unlike one before capture, still needs the recorded audio, so the feed's
  // failures go on being reported.
  ControllerAccess::acceptStop(controller(), record->id(), token);
  run([&]() -> Task<void> { co_await controller().reportProgressiveFeedFailure(failure, record->id(), token); });
  EXPECT_EQ(feedFailures.size(), 2u) << "an active run reports with or without a finish stop";

  // Once the controller is gone the sink only touches the meter.
  ControllerAccess::placeActiveSession(controller(), nullptr);
  // The test's own references keep the session alive as a sink after the shutdown, as a runtime
  // that is slow to stop might use it.
  h->shutDown();
  run([&]() -> Task<void> { co_await sink->boundaryReached(AudioInputSource::microphone); });
  run([&]() -> Task<void> {
    AudioRecordingEvent event{AudioRecordingEvent::Fatal{AudioRecordingFailure("x")}};
    co_await sink->report(std::move(event));
  });
  EXPECT_NO_THROW(sink->checkCancellation());
  // Unchanged at 1: neither the boundary nor the fatal event after the shutdown reached a
  // controller that could act on it.
  EXPECT_EQ(session->audioLevelBoundaryRevision, 1u);
}

}  // namespace
}  // namespace korvello
