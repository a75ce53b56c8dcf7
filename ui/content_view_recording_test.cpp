// The main window's recording lifecycle on the test main loop: the real
// session controller with scripted runtimes, the real finalization
// coordinator and library, a scripted job queue and termination
// bookkeeping. The new record and its fields, the start's outcomes and
// token races, stop and finish, the terminal completion, the finalization's
// decisions, the indicator's and the detail's commands, the guarded
// selection with a transcript draft, the live poll and the launch pass.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/file_system.h"
#include "core/testing/capturing_log_sink.h"
#include "domain/settings/app_settings.h"
#include "platform/store/model_context.h"
#include "core/time_zone.h"
#include "records/files/record_file_set.h"
#include "records/folders/record_folder_actions.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "recording/session/recording_finalization_coordinator.h"
#include "recording/session/testing/recording_session_controller_harness.h"
#include "ui/content_view_state.h"
#include "ui/library_queries.h"
#include "ui/record_detail/record_detail_drafts.h"
#include "ui/record_detail/record_transcript_draft.h"
#include "ui/testing/fake_environment.h"

namespace korvello {
namespace {

using testing::RecordingSessionControllerHarness;
using testing::ScriptedAudioRecordingRuntime;
using testing::TemporaryRecordLibrary;
using Phase = RecordingIndicatorSessionSnapshot::Phase;
using Outcome = RecordingSessionStopResult::Outcome;

// Holds at most one token at a time. A test can change the answers through the public flags in the
// middle of a run, and read back which tokens were begun and ended.
class ScriptedTermination final : public WindowRecordingTermination {
public:
  bool allowsNewWork() const override { return allows; }
  bool isTerminating() const override { return terminating; }
  bool hasActiveRecording() const override { return active.has_value(); }
  // With allows off the result is empty and neither the token nor the duration provider changes.
  // Otherwise a fresh random token replaces whatever was active, without a check for an earlier
  // one.
  std::optional<Uuid> beginRecording(Uuid, DurationProvider provider) override {
    if (!allows) return std::nullopt;
    active = Uuid::random();
    duration = std::move(provider);
    return active;
  }
  // Clearing allowsStart denies a token that is still registered, so hasActiveRecording() can be
  // true while this answers false. An empty active equals no token.
  bool isActiveRecording(const Uuid& token) const override { return allowsStart && active == token; }
  // The call is logged even for a stale token, but just the current token clears active. Ending an
  // older recording late therefore leaves a newer one registered.
  void endRecording(const Uuid& token) override {
    ended.push_back(token);
    if (active == token) active.reset();
  }

  bool allows = true;
  bool terminating = false;
  bool allowsStart = true;
  std::optional<Uuid> active;
  DurationProvider duration;
  // In call order with repeats kept, so the size shows whether a token was ended twice.
  std::vector<Uuid> ended;
};

// Runs no job. The flags decide the answers, and the calls that change something leave a word in
// one shared list, so a test can compare their order across methods.
class ScriptedQueue final : public WindowPostRecordingQueue {
public:
  // Decided per record id, while the progressive and intent answers below ignore their argument
  // and hold for any record.
  bool hasActivity(const Uuid& id) const override { return activeIDs.contains(id); }
  bool hasProgressiveJob(const Uuid&) const override { return progressiveJob; }
  bool hasProgressiveFailureAwaitingStop(const Uuid&) const override { return failedProgressive; }
  bool hasDurableIntent(const Record&) const override { return durableIntent; }
  // Raises the flag that hasDurableIntent() reads, so the window sees its own intent on the next
  // question, as it would after a real write.
  void persistDurableIntent(const std::shared_ptr<Record>&) override {
    calls.push_back("intent");
    durableIntent = true;
  }
  // Gives the scripted handedOver, false unless a test sets it, so by default the recording is not
  // taken over by a progressive job.
  Task<bool> markProgressiveRecordingReady(std::shared_ptr<Record>, PostRecordingJobSnapshot) override {
    calls.push_back("handOver");
    co_return handedOver;
  }
  // The call is logged before the throw, so a refused enqueue still shows in calls. The
  // suppressing form gets its own word, because the flag would otherwise be lost.
  void enqueue(const std::shared_ptr<Record>&, const PostRecordingJobSnapshot&, bool suppresses) override {
    calls.push_back(suppresses ? "enqueueSuppressed" : "enqueue");
    if (enqueueFails) throw std::runtime_error("the queue refuses");
  }
  // The entry carries the error's text: an error reading "disk full" is logged as "fail:disk
  // full".
  Task<void> failProgressiveRecording(Uuid, std::exception_ptr error) override {
    calls.push_back("fail:" + localizedDescription(error));
    co_return;
  }
  // Logged apart from calls, so feed syncs do not disturb a comparison of the queue's call order.
  Task<void> syncProgressiveFeedState(Uuid id) override {
    synced.push_back(id);
    co_return;
  }

  std::set<Uuid> activeIDs;
  bool progressiveJob = false;
  bool failedProgressive = false;
  bool durableIntent = false;
  bool handedOver = false;
  bool enqueueFails = false;
  std::vector<std::string> calls;
  std::vector<Uuid> synced;
};

// Serves as the listed device, the system default and the runtime's microphone, so the three agree
// whichever one the controller asks.
const MicrophoneDevice kRecordingTestMicrophone{7, "usb", "USB Mic"};

// Wires the window state to the real controller over a temporary library. The loop runs on the
// test's own thread, so nothing queued on it moves until a test drives it.
class ContentViewRecordingTest : public ::testing::Test {
protected:
  // The order matters: the controller needs the directory coordinator, and makeState() at the end
  // copies pointers to the harness's controller, the finalization, the queries and the drafts.
  ContentViewRecordingTest() {
    devices->devices_ = {kRecordingTestMicrophone};
    devices->systemDefault_ = kRecordingTestMicrophone;
    directory = library.makeCoordinator();
    RecordingSessionDependencies dependencies;
    dependencies.microphoneDevices = devices;
    dependencies.readMicrophoneSelection = [] { return MicrophoneSelection::systemDefault(); };
    // Runs once per runtime made and reads holdStarts and startError at that moment, so a test
    // must set them before its start command. The runtime is also kept in runtimes, where
    // waitForStart() looks for it.
    dependencies.makeAudioRuntime = [this](AudioRecordingEngineID, AudioEngineRuntimeContext) {
      auto runtime = std::make_shared<ScriptedAudioRecordingRuntime>();
      runtime->state.microphoneDevice = kRecordingTestMicrophone;
      runtime->state.isMicrophoneAvailable = true;
      runtime->state.isSystemAudioAvailable = true;
      runtime->state.inputMode = recordingInputMode(true, true);
      runtime->holdsStart = holdStarts;
      runtime->startError = startError;
      runtimes.push_back(runtime);
      return std::shared_ptr<AudioRecordingRuntime>(runtime);
    };
    dependencies.transactionCoordinator = directory->transactionCoordinator();
    dependencies.recordDirectoryCoordinator = directory;
    // Inside the records directory, with a leading dot that keeps the staging root itself out of
    // recordDirectories().
    dependencies.recordingStagingRoot = joinPath(library.recordsDirectory(), ".recording-staging");
    harness = std::make_unique<RecordingSessionControllerHarness>(loop, dependencies);
    // A record without a context has nothing to save to, and the saver then does nothing.
    harness->recordSaver = [](Record& record) {
      if (store::ModelContext* context = record.modelContext()) context->save();
    };
    finalization = RecordingFinalizationCoordinator::make([] { return true; });
    // Reads the same context that saveModel writes, so tests see the window's inserts without
    // opening the library again.
    queries = std::make_unique<LibraryQueries>(library.context());
    drafts = std::make_shared<RecordDetailDrafts>(draftClock);
    makeState();
  }

  // The window goes first so that it does not react to the teardown. A session that a test left
  // recording is then cancelled, the loop drains what the cancel queued, and the harness shuts
  // down last.
  ~ContentViewRecordingTest() override {
    state.reset();
    if (auto active = harness->controller->activeSession()) {
      auto engine = active->engine;
      (void)testing::runOnMainActor(loop, [engine]() -> Task<void> { co_await engine->cancel(); });
    }
    loop.runUntilIdle();
    harness->shutDown();
  }

  // Can be called again to replace the window while the library, controller, queue and termination
  // stay, which is how a relaunch over the same data can be set up.
  void makeState() {
    ContentViewEnvironment environment = fakes.environment();
    environment.library = queries.get();
    environment.records = queries.get();
    environment.recordDetailDrafts = drafts;
    // A reference into environment, so every field must be filled in before the environment is
    // moved into the state below.
    MainWindowRecordingServices& r = environment.recording;
    r.sessionController = harness->controller;
    r.finalizationCoordinator = finalization;
    r.postRecordingQueue = queue;
    r.termination = termination;
    r.modelContext = &library.context();
    // Reads saveFails at each save, so a test can make a later save fail. The throw comes before
    // the context's save, which leaves the changes unsaved.
    r.saveModel = [this] {
      if (saveFails) throw std::runtime_error("the disk is full");
      library.context().save();
    };
    r.noteRecordObserved = [this](const Uuid& id) { observed.push_back(id); };
    r.recordsDirectory = library.recordsDirectory();
    // The address of a manual clock: time for the poll passes when a test advances it, not with
    // the wall clock.
    r.pollClock = &pollClock;
    // Assigned when the state is built, so a later change to the fixture's launchPass reaches the
    // window through another makeState().
    environment.launchPass = launchPass;
    state = std::make_shared<ContentViewState>(std::move(environment));
  }

  // The new-recording command until the start has run (or is held).
  std::shared_ptr<Record> startRecording() {
    // Counted before the command, so that waitForStart() can tell this start's runtime from those
    // of earlier ones.
    const std::size_t made = runtimes.size();
    state->startNewRecording();
    // A refused command leaves no active recording, so there is no start to wait for.
    if (!state->activeRecording()) return nullptr;
    // Copied, because a start that fails may clear the active recording during the wait. The
    // lookup at the end then still has its id, and gives null if the record is gone.
    const Uuid id = state->activeRecording()->id;
    waitForStart(id, made);
    return findRecord(id);
  }
  // The wait ends in one of three ways: the runtime holds its start, the controller has neither a
  // starting nor a held session because the start failed, or the session has its runtime token and
  // records.
  void waitForStart(const Uuid& id, std::size_t made) {
    // The start hops through the pool while it stages the recording.
    EXPECT_TRUE(loop.runUntil([&] {
      // The size test comes first so that back() is not read on an empty list and an older held
      // runtime does not count. With made at 0 and no runtime yet, 0 > 0 is false and the other
      // two cases decide.
      return (runtimes.size() > made && runtimes.back()->isHoldingStart()) ||
             (!harness->controller->startingSession() && !harness->controller->holdsSession(id)) ||
             harness->controller->activeRuntimeToken(id).has_value();
    }));
    // The condition can hold before the window's own continuation has run, so the rest of the
    // queue is drained here.
    loop.runUntilIdle();
  }
  // Asks the queries anew on each call, so a record deleted in the meantime gives null.
  std::shared_ptr<Record> findRecord(const Uuid& id) {
    for (const auto& record : queries->records()) {
      if (record->id() == id) return record;
    }
    return nullptr;
  }
  // Recurses, so day folders are listed as well as the record folders in them. An empty result
  // means both are gone.
  std::vector<std::string> recordDirectories() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library.recordsDirectory())) {
      if (entry.is_directory() && !entry.path().filename().string().starts_with(".")) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }
  // The session's terminal completion of the active recording, as a
  // recording that ended by itself leaves it.
  void completeByItself(const RecordingSessionStopResult& result, double duration) {
    // Dereferences the active recording and its token, so a recording must be under way when this
    // is called.
    RecordingSessionTerminalCompletion completion{state->activeRecording()->id, *state->activeRecordingRuntimeToken(),
                                                  result};
    // Replaces the duration in the copy, and the caller's result stays as it was.
    completion.result.duration = duration;
    harness->controller->recordTerminalCompletion(completion);
    loop.runUntilIdle();
  }

  // Declared first and so destroyed last, after the members whose work is queued on it.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
  FakeContentEnvironment fakes;
  std::shared_ptr<testing::FakeMicrophoneDevices> devices = std::make_shared<testing::FakeMicrophoneDevices>();
  std::shared_ptr<RecordDirectoryCoordinator> directory;
  std::unique_ptr<RecordingSessionControllerHarness> harness;
  std::shared_ptr<RecordingFinalizationCoordinator> finalization;
  // Shared with each state that makeState() builds, so the scripted flags and logs survive a
  // rebuilt window.
  std::shared_ptr<ScriptedQueue> queue = std::make_shared<ScriptedQueue>();
  std::shared_ptr<ScriptedTermination> termination = std::make_shared<ScriptedTermination>();
  std::unique_ptr<LibraryQueries> queries;
  // Kept apart from the poll's clock, so advancing the poll does not age the drafts.
  ManualClock draftClock;
  ManualClock pollClock;
  std::shared_ptr<RecordDetailDrafts> drafts;
  MainWindowLaunchPass launchPass;
  std::shared_ptr<ContentViewState> state;
  std::vector<std::shared_ptr<ScriptedAudioRecordingRuntime>> runtimes;
  std::vector<Uuid> observed;
  // Read by the runtime factory when a start makes its runtime; changing it later does not affect
  // a runtime already made.
  bool holdStarts = false;
  bool saveFails = false;
  std::exception_ptr startError;
};

// ---- The new record -----------------------------------------------------------------

TEST_F(ContentViewRecordingTest, TheNewRecordingCommandMakesTheRecordWithEveryFieldAndRecords) {
  // An English interface separates two rules below: the record language follows it, while the
  // title stays Russian.
  fakes.defaults.set("appLanguage", "en");
  const std::optional<SidebarDestination> before = state->selection();
  // Called directly rather than through startRecording(), whose wait would let the session change
  // the record before its first values are read.
  state->startNewRecording();
  ASSERT_TRUE(state->activeRecording());
  // As inserted, before the session's start changes anything.
  std::shared_ptr<Record> record = findRecord(state->activeRecording()->id);
  ASSERT_NE(record, nullptr);

  EXPECT_EQ(record->title(), AppStrings(AppLanguage::ru).text(StringKey::newRecordTitle)) << "Russian, not English";
  EXPECT_EQ(record->meetingTitleStateRawValue(), "eligible");
  EXPECT_EQ(record->duration(), 0);
  EXPECT_FALSE(record->hasSummary());
  EXPECT_EQ(record->recordLanguageRawValue(), "english") << "interface language for the `interface` preference";
  EXPECT_EQ(record->transcriptFormatRawValue(), std::string(rawValue(fakes.settings->transcriptFormat())));
  EXPECT_EQ(record->realtimeTranscriptionModeRawValue(), "postRecordingLocal");
  EXPECT_EQ(record->realtimeWhisperModelRawValue(), std::nullopt);
  EXPECT_EQ(record->fullAudioTranscriptionEngineRawValue(), "whisperCppSondrel");
  EXPECT_EQ(record->fullAudioWhisperCppModelRawValue(), "large_v3_turbo_f16");
  EXPECT_EQ(record->fullAudioLomarindModelRawValue(), std::nullopt);
  EXPECT_EQ(record->audioOriginRawValue(), "captured");
  EXPECT_EQ(record->audioRecordingEngineRawValue(),
            std::string(rawValue(fakes.settings->effectiveAudioRecordingEngineID())));
  EXPECT_EQ(record->audioPreparationStatusRawValue(), "ready");
  EXPECT_EQ(record->audioPreparationHandoffStateRawValue(), std::nullopt);
  EXPECT_EQ(record->audioPreparationArtifactPath(), std::nullopt);
  EXPECT_EQ(record->audioPreparationErrorMessage(), std::nullopt);
  EXPECT_EQ(record->cloudAPIBaseURL(), fakes.settings->cloudAPIBaseURL());
  // The expected set is built from the folder of the notes path, so the checks below also prove
  // that all six files share one folder.
  const RecordFileSet files(parentPath(*record->notesFilePath()));
  EXPECT_EQ(record->notesFilePath(), files.notesURL);
  EXPECT_EQ(record->transcriptFilePath(), files.transcriptURL);
  EXPECT_EQ(record->summaryFilePath(), files.summaryURL);
  EXPECT_EQ(record->recordFilePath(), files.recordURL);
  EXPECT_EQ(record->audioFilePath(), files.audioURL);
  EXPECT_EQ(record->speakerDataFilePath(), files.speakerDataURL);
  // The notes file must be on disk as soon as the command returns. For the other files just the
  // path is checked.
  EXPECT_TRUE(pathExists(files.notesURL));
  EXPECT_EQ(record->postRecordingStatusRawValue(), "pending");
  EXPECT_EQ(record->postRecordingJobIdentityRawValue(), std::nullopt);
  EXPECT_EQ(record->folder(), nullptr);

  // The window's own record of the run, pointed at by the indicator and the list.
  const std::optional<RecordingRuntimeToken> token = state->activeRecordingRuntimeToken();
  ASSERT_TRUE(token);
  EXPECT_EQ(state->activeRecording(), (ActiveRecording{record->id(), ActiveRecordingState{}}));
  EXPECT_EQ(state->activeRecordingCleanupToken(), termination->active);
  EXPECT_EQ(state->recordingIndicatorIdentity(), (RecordingIndicatorIdentity{record->id(), *token}));
  EXPECT_EQ(state->selection(), SidebarDestination{record->id()});
  EXPECT_NE(before, state->selection());
  EXPECT_EQ(observed, std::vector<Uuid>{record->id()});
  // No runtime was made before this test's command, hence the 0.
  waitForStart(record->id(), 0);
  ASSERT_TRUE(harness->controller->activeRuntimeToken(record->id()));
  // The window reserved this token before capture began. The running session must carry the same
  // one, or the window could not match later events to its recording.
  EXPECT_EQ(*harness->controller->activeRuntimeToken(record->id()), *token) << "capture runs";
  EXPECT_TRUE(state->isNewRecordingDisabled());
}

TEST_F(ContentViewRecordingTest, TheRecordLanguageFollowsThePreference) {
  struct LanguageRow {
    RecordLanguagePreference preference;
    const char* interface;
    const char* stored;
  };
  // The first two rows take the interface language, where "de" becomes "locale:de" but "ru" has
  // its own stored word. Automatic ignores the interface and gives "detect", and a chosen French
  // wins over the German interface.
  const LanguageRow rows[] = {
      {RecordLanguagePreference::interface(), "de", "locale:de"},
      {RecordLanguagePreference::interface(), "ru", "russian"},
      {RecordLanguagePreference::automatic(), "de", "detect"},
      {RecordLanguagePreference::language(AppLanguage::fr), "de", "locale:fr"},
  };
  for (const LanguageRow& row : rows) {
    fakes.settings->setRecordLanguage(row.preference);
    fakes.defaults.set("appLanguage", row.interface);
    EXPECT_EQ(state->newRecordLanguage().rawValue(), row.stored) << row.preference.rawValue() << " " << row.interface;
  }
  // No stored interface language: the automatic one (English here).
  fakes.settings->setRecordLanguage(RecordLanguagePreference::interface());
  fakes.defaults.set("appLanguage", "");
  EXPECT_EQ(state->newRecordLanguage().rawValue(), "english");
}

// Each input is closed on its own and opened again before the next, so a failure points to one
// input. The finalization comes last because it is left running.
TEST_F(ContentViewRecordingTest, EachInputOfTheGateClosesIt) {
  EXPECT_FALSE(state->isNewRecordingDisabled());
  termination->allows = false;
  EXPECT_TRUE(state->isNewRecordingDisabled());
  termination->allows = true;
  // Set directly instead of through beginRecording(), so the window has no active recording of its
  // own and just the termination's answer can close the gate.
  termination->active = Uuid::random();
  EXPECT_TRUE(state->isNewRecordingDisabled()) << "a recording registered elsewhere";
  termination->active.reset();
  bool importIdle = false;
  // A second window over a copy of the environment, because the fixture's own has no import check.
  // The lambda reads the local flag by reference, so flipping it below reopens the same window's
  // gate.
  ContentViewEnvironment environment = state->environment();
  environment.recording.isImportIdle = [&] { return importIdle; };
  auto gated = std::make_shared<ContentViewState>(environment);
  EXPECT_TRUE(gated->isNewRecordingDisabled()) << "an import under way";
  gated->startNewRecording();
  // The command checks the gate itself, so a call that does not come through a disabled button
  // still inserts nothing.
  EXPECT_TRUE(queries->records().empty());
  importIdle = true;
  EXPECT_FALSE(gated->isNewRecordingDisabled());
  // A finalization still running.
  ASSERT_TRUE(finalization->beginOperation(Uuid::random(), [this](auto) -> Task<void> {
    // Sleeps on the manual clock, which this test does not advance, so the operation is still
    // running at the check below.
    co_await sleepFor(pollClock, std::chrono::hours(1));
  }));
  EXPECT_TRUE(state->isNewRecordingDisabled());
}

TEST_F(ContentViewRecordingTest, ARefusedStartLeavesNoRecordAndNoDirectory) {
  // The termination bookkeeping refuses: the directory and its day folder
  // the command made go again, and the window is unchanged.
  termination->allows = false;
  state->startNewRecording();
  termination->allows = true;
  EXPECT_EQ(state->activeRecording(), std::nullopt);
  EXPECT_TRUE(queries->records().empty());
  EXPECT_TRUE(recordDirectories().empty());

  // The reservation throws (a second window's session is starting): the
  // cleanup token ends and no record is inserted.
  auto busy = library.makeRecord("Busy");
  // Takes the controller's start reservation for another record, which makes the window's own
  // reservation throw.
  const RecordingRuntimeToken busyToken = harness->controller->reserveStart(*busy);
  // The files are made here because startRecording() is called directly, below the command that
  // would normally prepare them.
  const RecordFileSet files = RecordFileSet::createNew("Refused", std::chrono::system_clock::now(),
                                                       library.recordsDirectory(), TimeZone::current());
  EXPECT_ANY_THROW(state->startRecording(Uuid::random(), std::chrono::system_clock::now(), RecordLanguage::detect(),
                                         files, std::nullopt));
  // One in total: the first refusal got no token and so had none to end, and the second had its
  // token before the reservation threw.
  EXPECT_EQ(termination->ended.size(), 1u);
  EXPECT_FALSE(termination->active);
  EXPECT_EQ(state->activeRecording(), std::nullopt);
  loop.runUntilIdle();
  EXPECT_EQ(queries->records().size(), 1u) << "only the other window's record";
  // Gives the other window's reservation back under its own token, so no start is pending when the
  // fixture is torn down.
  harness->controller->finishStartAttempt(harness->controller->startingSession(), busyToken);
}

}  // namespace
}  // namespace korvello
