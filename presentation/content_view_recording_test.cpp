// The main window's recording lifecycle on the test main loop: the real
// recording commands over a session with scripted runtimes,
// the real finalization coordinator and library, a scripted job queue and
// intake and termination bookkeeping. The new record and its fields, the
// start's outcomes and token races, the window's one call for the stop and
// the finish, the indicator's and the detail's commands, the guarded
// selection with a transcript draft, the live poll and the launch pass.
// The finalization's own decisions are the recording commands' tests.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>

#include "audio/runtime/audio_recording_runtime_error.h"
#include "audio/runtime/recording_session_error.h"
#include "audio/runtime/testing/fake_recording_parts.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/small_file_system.h"
#include "core/time_zone.h"
#include "domain/settings/app_settings.h"
#include "platform/store/model_context.h"
#include "presentation/content_view_state.h"
#include "presentation/library_queries.h"
#include "presentation/main_window_alerts.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_transcript_draft.h"
#include "presentation/testing/fake_environment.h"
#include "recording/session/new_record_observation.h"
#include "recording/session/recording_finalizations.h"
#include "recording/session/recording_registration.h"
#include "recording/session/recording_session_commands.h"
#include "recording/session/testing/fake_recording_session_ports.h"
#include "recording/session/testing/recording_session_probe.h"
#include "recording/session/testing/scripted_audio_recording_runtime.h"
#include "records/files/record_file_set.h"
#include "records/folders/record_folder_actions.h"
#include "records/recording_termination_stop.h"
#include "records/testing/fake_record_directory_ports.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"
#include "records/testing/test_record.h"
#include "transcription/queue/testing/scripted_post_recording_intake.h"

namespace korvello {
namespace {

using testing::ScriptedRecordingSession;
using testing::ScriptedAudioRecordingRuntime;
using testing::TemporaryRecordLibrary;
using Phase = RecordingIndicatorSessionSnapshot::Phase;
using Outcome = RecordingSessionStopResult::Outcome;

// Lets a test decide at two separate points whether a recording may go on: `allows` refuses the
// registration itself, while `allowsStart` leaves the registration in place and makes the later
// token check fail. It holds one token at a time and keeps the ended ones in order, so a test can
// tell which run was cleaned up.
class ScriptedTermination final : public RecordingRegistration {
public:
  bool allowsNewWork() const override { return allows; }
  bool isTerminating() const override { return terminating; }
  bool hasActiveRecording() const override { return active.has_value(); }
  // The record's id is ignored and each admitted call replaces the token and the stop of the one
  // before. A refusal returns before touching either, so earlier values stay. The stop is kept
  // weak on purpose: a strong pointer here would prolong the life of the object behind it and
  // upset the tests that expect a run or a window to be gone.
  std::optional<Uuid> beginRecording(Uuid, std::weak_ptr<RecordingTerminationStop> stop) override {
    if (!allows) return std::nullopt;
    active = Uuid::random();
    duration = std::move(stop);
    return active;
  }
  // With `allowsStart` false this answers false even for the registered token, while
  // `hasActiveRecording` still answers true. That split is how a test lets the command register
  // and insert its record and then has the start abandoned.
  bool isActiveRecording(const Uuid& token) const override { return allowsStart && active == token; }
  // Every call is logged, also one for a token that is no longer active, but only the matching
  // token clears `active`. A late end of an older run therefore cannot unregister a newer one.
  void endRecording(const Uuid& token) override {
    ended.push_back(token);
    if (active == token) active.reset();
  }

  bool allows = true;
  bool terminating = false;
  bool allowsStart = true;
  std::optional<Uuid> active;
  std::weak_ptr<RecordingTerminationStop> duration;
  std::vector<Uuid> ended;
};

// An id in `waitingIDs` counts as activity too, so `hasActivity` alone cannot tell a working job
// from a waiting one. With only `waitingIDs` = {id} both questions answer true; with only
// `activeIDs` = {id} the first is true and the second false.
class ScriptedQueue final : public RecordJobActivity {
public:
  bool hasActivity(const Uuid& id) const override { return activeIDs.contains(id) || waitingIDs.contains(id); }
  bool isWaitingForModels(const Uuid& id) const override { return waitingIDs.contains(id); }
  // Ends without suspending and appends on each call, repeated ids included, so the size of
  // `synced` is the number of polls made.
  Task<void> syncProgressiveFeedState(Uuid id) override {
    synced.push_back(id);
    co_return;
  }

  std::set<Uuid> activeIDs;
  std::set<Uuid> waitingIDs;  // waiting for models
  std::vector<Uuid> synced;
};

// The one device the fixture knows. The device list, the system default and each scripted
// runtime's state all use it, so the session sees the same microphone wherever it looks.
const MicrophoneDevice kRecordingTestMicrophone{7, "usb", "USB Mic"};

// Builds one window over a session whose runtimes are scripted. A test sets the switches
// (`holdStarts`, `startError`, `saveFails`, the termination's flags), gives a command to `state`,
// then turns `loop` until the effect shows. Nothing asynchronous moves unless the loop is turned,
// so checks made right after a command see only its synchronous part.
class ContentViewRecordingTest : public ::testing::Test {
protected:
  ContentViewRecordingTest() {
    devices->devices_ = {kRecordingTestMicrophone};
    devices->systemDefault_ = kRecordingTestMicrophone;
    directory = library.makeDirectory().operations;
    RecordingSessionDependencies dependencies;
    dependencies.microphoneDevices = devices;
    dependencies.audioRuntimes = audioRuntimes;
    // Runs when the session asks for a runtime, not when the fixture is built. `holdStarts` and
    // `startError` are read at that moment, so a test must set them before the start reaches this
    // point; changing them later leaves a runtime already made as it was.
    audioRuntimes->make = [this](AudioRecordingEngineID, AudioEngineRuntimeContext) {
      auto runtime = std::make_shared<ScriptedAudioRecordingRuntime>();
      runtime->state.microphoneDevice = kRecordingTestMicrophone;
      runtime->state.isMicrophoneAvailable = true;
      runtime->state.isSystemAudioAvailable = true;
      runtime->state.inputMode = recordingInputMode(true, true);
      runtime->holdsStart = holdStarts;
      runtime->startError = startError;
      // Kept in the order of creation, which makes `runtimes.back()` the runtime of the latest
      // start. The tests hold and release starts and finishes through it.
      runtimes.push_back(runtime);
      return std::shared_ptr<AudioRecordingRuntime>(runtime);
    };
    dependencies.recordDirectoryCoordinator = directory;
    dependencies.recordingStagingRoot = FileURL::directory(joinPath(library.recordsDirectory(), ".recording-staging"));
    harness = std::make_unique<ScriptedRecordingSession>(loop, dependencies);
    // A record that belongs to no model context is skipped, since there is nothing to save it
    // into.
    harness->setRecordSaver([](Record& record) {
      if (store::ModelContext* context = record.modelContext()) context->save();
    });
    finalization =
        makeRecordingFinalizations(std::make_shared<testing::FixedRecordOperationAdmission>(true)).coordinator;
    queries = std::make_unique<LibraryQueries>(library.context());
    drafts = std::make_shared<RecordDetailDrafts>(draftClock);
    // Comes last because the window is built from the session, the finalization coordinator, the
    // queries and the drafts made above.
    makeState();
  }

  ~ContentViewRecordingTest() override {
    // The window goes first, so nothing of it is left to react when the session is cancelled and
    // shut down below.
    state.reset();
    // The environment's services hold the session; it goes before the loop does.
    fakes.recordingServices = {};
    harness->cancelActiveRuntime(false);
    harness->shutDown();
  }

  // Replaces the commands and the window but keeps the session, coordinator, queue, intake and
  // termination bookkeeping. A test calls it again after scripting the fakes when it needs a
  // window that has not yet appeared.
  void makeState() {
    ContentViewEnvironment environment =
        fakes.environment({.records = queries.get(), .library = queries.get(), .recordDetailDrafts = drafts.get()});
    MainWindowRecordingServices& r = environment.recording;
    r.postRecordingQueue = queue;
    fakes.modelSaving->context = &library.context();
    // The context is given as an aliasing `shared_ptr` with an empty owner: it points at the
    // library's context but never deletes it. `library` has to outlive every holder of these
    // commands.
    commands = RecordingSessionCommands::make({
        .run =
            {.session = harness->session(),
             .finalization = finalization,
             .intake = intake,
             .registration = termination,
             .saving = fakes.modelSaving,
             .recordsDirectory = FileURL::directory(library.recordsDirectory())},
        .context = std::shared_ptr<store::ModelContext>(std::shared_ptr<void>(), &library.context()),
        .recordObservation = fakes.recordObservation,
        .clock = std::make_shared<SystemWallClock>(),
    });
    r.commands = commands;
    // The window polls on a manual clock, so no time passes for it until a test advances
    // `pollClock`.
    r.pollClock = &pollClock;
    state = std::make_shared<ContentViewState>(std::move(environment));
  }

  // The session's run of the window's recording.
  RecordingRuntimeToken runToken() const { return state->recording().run()->identity().runtimeToken; }

  // The new-recording command until the start has run (or is held).
  std::shared_ptr<Record> startRecording() {
    // Counted before the command, so that the wait below can tell the runtime of this start from
    // those of earlier ones. Read afterwards, it might already include the new runtime and a held
    // start would go unnoticed.
    const std::size_t made = runtimes.size();
    state->recording().startNewRecording();
    // A refused command leaves the window without an active recording; the caller gets null and
    // there is no start to wait for.
    if (!state->recording().activeRecording()) return nullptr;
    const Uuid id = state->recording().activeRecording()->id;
    waitForStart(id, made);
    return findRecord(id);
  }
  void waitForStart(const Uuid& id, std::size_t made) {
    // The start hops through the pool while it stages the recording.
    EXPECT_TRUE(loop.runUntil([&] {
      // Three ways for a start to settle: a new runtime is held by the test, the start ended and
      // left no session for the record, or capture runs under a token. With `made` = 0, for
      // instance, the first way needs `runtimes` to hold one entry whose start is held. Without
      // the size check, a held runtime from an earlier start would end the wait too soon.
      return (runtimes.size() > made && runtimes.back()->isHoldingStart()) ||
             (!harness->isStarting() && !harness->holdsSession(id)) || harness->activeRuntimeToken(id).has_value();
    }));
    // The condition can turn true in the middle of a chain of tasks; this lets the window's
    // reactions to it finish before the test looks.
    loop.runUntilIdle();
  }
  // Searches what the library query lists, so null also means that the record was never inserted.
  std::shared_ptr<Record> findRecord(const Uuid& id) {
    for (const auto& record : queries->records()) {
      if (record->id() == id) return record;
    }
    return nullptr;
  }
  std::vector<std::string> recordDirectories() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library.recordsDirectory())) {
      // Only the entry's own name is looked at: the dotted staging root is left out of the result,
      // but the walk still descends into it. Day folders are listed along with the record
      // directories, which is why an empty result proves that both are gone.
      if (entry.is_directory() && !entry.path().filename().string().starts_with(".")) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }
  // Ends the controller's session without a stop, so the next row can start.
  void dropSession() {
    harness->cancelActiveRuntime(true);
  }
  // The session's terminal completion of the active recording, as a
  // recording that ended by itself leaves it.
  void completeByItself(const RecordingSessionStopResult& result, double duration) {
    // Needs a window with an active recording and a run, as both are dereferenced here. Their ids
    // are read before the completion is reported, because the window lets go of them while
    // reacting to it.
    RecordingSessionTerminalCompletion completion{state->recording().activeRecording()->id, runToken(), result};
    // The explicit duration overrides whatever the given result carried.
    completion.result.duration = duration;
    harness->recordTerminalCompletion(completion);
    loop.runUntilIdle();
  }

  // Declared first and so destroyed last: members go in reverse order, and the ones below may
  // still own tasks or session parts that refer to the loop. `library` follows for the same
  // reason, as the queries and commands point into its context.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
  FakeContentEnvironment fakes;
  std::shared_ptr<testing::FakeMicrophoneDevices> devices = std::make_shared<testing::FakeMicrophoneDevices>();
  std::shared_ptr<testing::ScriptedAudioRuntimes> audioRuntimes = std::make_shared<testing::ScriptedAudioRuntimes>();
  std::shared_ptr<RecordOperationCoordinating> directory;
  std::unique_ptr<ScriptedRecordingSession> harness;
  std::shared_ptr<RecordingFinalizationCoordinator> finalization;
  std::shared_ptr<RecordingSessionCommands> commands;
  std::shared_ptr<ScriptedQueue> queue = std::make_shared<ScriptedQueue>();
  std::shared_ptr<testing::ScriptedPostRecordingIntake> intake = std::make_shared<testing::ScriptedPostRecordingIntake>();
  std::shared_ptr<ScriptedTermination> termination = std::make_shared<ScriptedTermination>();
  std::unique_ptr<LibraryQueries> queries;
  // Two separate clocks, so that ending a draft write does not also wake the live poll. A sleeper
  // count read on one says nothing about the other.
  ManualClock draftClock;
  ManualClock pollClock;
  std::shared_ptr<RecordDetailDrafts> drafts;
  // This and the other reference members bind to objects inside `fakes`, which therefore has to be
  // declared above them. Scripting through the reference changes the fake itself.
  FakeLibrarySettlement& settlement = fakes.librarySettlement;
  FakeWindowReadyWork& readyWork = fakes.readyWork;
  std::shared_ptr<ContentViewState> state;
  std::vector<std::shared_ptr<ScriptedAudioRecordingRuntime>> runtimes;
  std::vector<Uuid>& observed = fakes.recordObservation->observed;
  bool holdStarts = false;
  bool& saveFails = fakes.modelSaving->fails;
  std::exception_ptr startError;
};

// ---- The new record -----------------------------------------------------------------

TEST_F(ContentViewRecordingTest, TheNewRecordingCommandMakesTheRecordWithEveryFieldAndRecords) {
  // Set before the command, because the record takes its language from the interface language at
  // the moment it is made.
  fakes.defaults.set("appLanguage", "en");
  const std::optional<SidebarDestination> before = state->selection().current();
  state->recording().startNewRecording();
  // The loop has not turned since the command, so this shows that the active recording is set
  // synchronously, ahead of any start work.
  ASSERT_TRUE(state->recording().activeRecording());
  // As inserted, before the session's start changes anything.
  std::shared_ptr<Record> record = findRecord(state->recording().activeRecording()->id);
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
  // The directory is taken from the notes path instead of being spelled out. Comparing the other
  // paths with the file set of that directory proves that all of them share one folder, whatever
  // the folder is called.
  const RecordFileSet files(parentPath(record->notesFilePath()->fileSystemPath()));
  EXPECT_EQ(record->notesFilePath(), files.notesURL);
  EXPECT_EQ(record->transcriptFilePath(), files.transcriptURL);
  EXPECT_EQ(record->summaryFilePath(), files.summaryURL);
  EXPECT_EQ(record->recordFilePath(), files.recordURL);
  EXPECT_EQ(record->audioFilePath(), files.audioURL);
  EXPECT_EQ(record->speakerDataFilePath(), files.speakerDataURL);
  EXPECT_TRUE(pathExists(files.notesURL.fileSystemPath()));
  EXPECT_EQ(record->postRecordingStatusRawValue(), "pending");
  EXPECT_EQ(record->postRecordingJobIdentityRawValue(), std::nullopt);
  EXPECT_EQ(record->folder(), nullptr);

  // The window's own run, pointed at by the indicator and the list.
  ASSERT_TRUE(state->recording().run());
  EXPECT_EQ(state->recording().run()->record(), record);
  // Read while the start is still pending. Comparing it with the session's token after the start
  // shows that capture runs under the very token reserved with the record.
  const std::optional<RecordingRuntimeToken> token = runToken();
  EXPECT_EQ(state->recording().activeRecording(), (ActiveRecording{record->id(), ActiveRecordingState{}}));
  EXPECT_TRUE(termination->active) << "registered with the termination bookkeeping";
  EXPECT_EQ(state->recording().recordingIndicatorIdentity(), (RecordingIndicatorIdentity{record->id(), *token}));
  EXPECT_EQ(state->selection().current(), SidebarDestination{record->id()});
  EXPECT_NE(before, state->selection().current());
  EXPECT_EQ(observed, std::vector<Uuid>{record->id()});
  // The count is 0 because no runtime existed before this first start. The test calls the wait
  // itself, and not `startRecording`, since it had to examine the record before the loop turned.
  waitForStart(record->id(), 0);
  ASSERT_TRUE(harness->activeRuntimeToken(record->id()));
  EXPECT_EQ(*harness->activeRuntimeToken(record->id()), *token) << "capture runs";
  EXPECT_TRUE(state->recording().isNewRecordingDisabled());
}

// One window serves all rows while the settings and defaults change under it, so a language
// remembered from an earlier row would fail here. The interface preference follows the stored
// language, `de` giving `locale:de` and `ru` giving `russian`; a fixed language such as `fr` gives
// `locale:fr` although the interface is `de`.
TEST_F(ContentViewRecordingTest, TheRecordLanguageFollowsThePreference) {
  struct LanguageRow {
    RecordLanguagePreference preference;
    const char* interface;
    const char* stored;
  };
  const LanguageRow rows[] = {
      {RecordLanguagePreference::interface(), "de", "locale:de"},
      {RecordLanguagePreference::interface(), "ru", "russian"},
      {RecordLanguagePreference::automatic(), "de", "detect"},
      {RecordLanguagePreference::language(AppLanguage::fr), "de", "locale:fr"},
  };
  for (const LanguageRow& row : rows) {
    fakes.settings->setRecordLanguage(row.preference);
    fakes.defaults.set("appLanguage", row.interface);
    EXPECT_EQ(state->recording().newRecordLanguage().rawValue(), row.stored)
        << row.preference.rawValue() << " " << row.interface;
  }
  // No stored interface language: the automatic one (English here).
  fakes.settings->setRecordLanguage(RecordLanguagePreference::interface());
  fakes.defaults.set("appLanguage", "");
  EXPECT_EQ(state->recording().newRecordLanguage().rawValue(), "english");
}

TEST_F(ContentViewRecordingTest, EachInputOfTheGateClosesIt) {
  EXPECT_FALSE(state->recording().isNewRecordingDisabled());
  // Each input is closed alone and opened again before the next, so that a closed gate can be put
  // down to that one input.
  termination->allows = false;
  EXPECT_TRUE(state->recording().isNewRecordingDisabled());
  termination->allows = true;
  termination->active = Uuid::random();
  EXPECT_TRUE(state->recording().isNewRecordingDisabled()) << "a recording registered elsewhere";
  termination->active.reset();
  bool& importIdle = fakes.importActivity->idle;
  importIdle = false;
  ContentViewEnvironment environment = state->environment();
  auto gated = std::make_shared<ContentViewState>(environment);
  EXPECT_TRUE(gated->recording().isNewRecordingDisabled()) << "an import under way";
  // The command is given in spite of the closed gate. That no record appears shows that it checks
  // the gate itself and does not rely on a disabled button.
  gated->recording().startNewRecording();
  EXPECT_TRUE(queries->records().empty());
  importIdle = true;
  EXPECT_FALSE(gated->recording().isNewRecordingDisabled());
  // A finalization still running.
  ASSERT_TRUE(testing::beginFinalization(*finalization, Uuid::random(), [this]() -> Task<void> {
    co_await sleepFor(pollClock, std::chrono::hours(1));
  }));
  EXPECT_TRUE(state->recording().isNewRecordingDisabled());
}

TEST_F(ContentViewRecordingTest, ARefusedStartLeavesNoRecordAndNoDirectory) {
  // The termination bookkeeping refuses: the directory and its day folder
  // the command made go again, and the window is unchanged.
  termination->allows = false;
  state->recording().startNewRecording();
  termination->allows = true;
  EXPECT_EQ(state->recording().activeRecording(), std::nullopt);
  EXPECT_TRUE(queries->records().empty());
  EXPECT_TRUE(recordDirectories().empty());

  // The reservation throws (a second window's session is starting, which
  // the gate of this window would show): the registration ends, no record
  // is inserted and the new directory goes again.
  auto busy = library.makeRecord("Busy");
  // Taken with the busy record's directory already present; the comparison below then finds
  // exactly what the failed command left behind.
  const std::vector<std::string> before = recordDirectories();
  const RecordingRuntimeToken busyToken = harness->reserveStart(*busy);
  // Calls the commands directly, as the window's gate would already refuse while the session is
  // reserved. The termination allows work again, so the registration succeeds first and has to be
  // undone when the reservation throws.
  EXPECT_ANY_THROW((void)commands->begin(NewRecording{.language = RecordLanguage::detect(),
                                                      .transcriptFormat = fakes.settings->transcriptFormat(),
                                                      .engine = FullAudioTranscriptionEngineID::whisperCppSondrel,
                                                      .audioRecordingEngine = AudioRecordingEngineID::directCaptureStreamingAAC,
                                                      .cloudAPIBaseURL = ""}));
  // The first refusal in this test returned no token and so had nothing to end. The single entry
  // comes from the call that threw.
  EXPECT_EQ(termination->ended.size(), 1u);
  EXPECT_FALSE(termination->active);
  EXPECT_EQ(state->recording().activeRecording(), std::nullopt);
  loop.runUntilIdle();
  EXPECT_EQ(queries->records().size(), 1u) << "only the other window's record";
  EXPECT_EQ(recordDirectories(), before);
  // Gives back the reservation made by hand, which no start will ever pick up.
  harness->endStartAttempt(busyToken);
}

TEST_F(ContentViewRecordingTest, ARecordsFolderThatCannotBeWrittenIsToldByNameAndStartsNothing) {
  // A read-only bind mount of the records folder, as a disk mounted
  // read-only under the window leaves it.
  if (std::optional<std::string> refusal = testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
  const std::string records = library.recordsDirectory();
  // Two mounts are needed: Linux ignores the read-only flag on the call that creates a bind mount,
  // so the folder is first bound onto itself and then remounted read-only.
  ASSERT_EQ(::mount(records.c_str(), records.c_str(), nullptr, MS_BIND, nullptr), 0) << errnoText(errno);
  // Set up between the two mounts, so that a failing assertion after this point still unmounts on
  // return. It also runs before the fixture's destructor, which needs the library folder to be
  // writable again. The detach flag unmounts even if something still has a file open there.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{records};
  ASSERT_EQ(::mount(nullptr, records.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << errnoText(errno);

  state->recording().startNewRecording();
  EXPECT_EQ(state->recording().activeRecording(), std::nullopt);
  EXPECT_TRUE(queries->records().empty());
  ASSERT_TRUE(state->recording().recordingStartError());
  // Refers into the window's stored error, so it may only be used until that error is cleared
  // further down.
  const RecordFailureCause& cause = state->recording().recordingStartError()->cause;
  EXPECT_EQ(cause.kind, RecordFailureCause::Kind::folderNotWritable);
  EXPECT_EQ(cause.folder, records);
  const AppStrings strings(AppLanguage::en);
  const std::string message = recordingStartErrorMessage(strings, *state->recording().recordingStartError());
  EXPECT_EQ(message, strings.text(StringKey::recordingStartFailure) + "\n\n" +
                         strings.formatted(StringKey::recordFailureFolderNotWritableFormat, {records}));
  // The cause is told by folder name; the system's own wording must not leak into the message.
  EXPECT_EQ(message.find("Read-only file system"), std::string::npos) << message;

  // Dismissed, the next refused start is told again.
  state->recording().setRecordingStartError(std::nullopt);
  // Clearing the error first is what gives the next check its meaning: an error left from the
  // first attempt would satisfy it without a new one being reported.
  state->recording().startNewRecording();
  EXPECT_TRUE(state->recording().recordingStartError());
}

// ---- The start's outcomes and token races -----------------------------------------------

TEST_F(ContentViewRecordingTest, AStopDuringTheStartEndsTheRunAndKeepsTheSelectionOnTheNewRecord) {
  holdStarts = true;
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(runtimes.back()->isHoldingStart());
  // Copied now because ending the run clears the registered token.
  const Uuid cleanup = *termination->active;
  // Holding the run keeps it readable after the window has dropped it; its `end()` is checked
  // below.
  const std::shared_ptr<RecordingRun> run = state->recording().run();

  // The stop arrives while the runtime still holds the start, so no capture exists to be finished.
  // The window keeps its recording until the start returns and sees the stop, and only then ends
  // the run.
  state->recording().stopRecording(record);
  EXPECT_TRUE(state->recording().activeRecording()) << "the start takes the stop and ends the run itself";
  EXPECT_FALSE(commands->isFinalizing(record->id()));
  runtimes.back()->releaseStart();
  ASSERT_TRUE(loop.runUntil([&] { return !state->recording().activeRecording(); }));
  EXPECT_EQ(state->recording().run(), nullptr);
  EXPECT_EQ(run->end(), RecordingRun::End::stoppedBeforeCapture);
  EXPECT_EQ(state->selection().current(), SidebarDestination{record->id()});
  EXPECT_EQ(termination->ended, std::vector<Uuid>{cleanup});
  EXPECT_FALSE(commands->isFinalizing(record->id())) << "no finalization for a run that never captured";
}

TEST_F(ContentViewRecordingTest, AnAbandonedStartRestoresTheSelectionOnlyWhenTheUserLeftItAlone) {
  auto earlier = library.makeRecord("Earlier");
  auto other = library.makeRecord("Other");
  loop.runUntilIdle();
  for (bool userMoved : {false, true}) {
    SCOPED_TRACE(userMoved ? "the user moved on" : "untouched");
    // Set again in each round, since the earlier round may have left the selection on another
    // record. This is the value that an abandoned start has to restore.
    state->selection().setCurrent(SidebarDestination{earlier->id()});
    // A termination began between the reservation and the task.
    termination->allowsStart = false;
    holdStarts = false;
    // Registration and insertion go through as usual, because `beginRecording` looks only at
    // `allows`. The start is given up later, when its task asks whether the token is still active.
    state->recording().startNewRecording();
    ASSERT_TRUE(state->recording().activeRecording());
    const Uuid id = state->recording().activeRecording()->id;
    const Uuid cleanup = *termination->active;
    if (userMoved) state->selection().setCurrent(SidebarDestination{other->id()});
    ASSERT_TRUE(loop.runUntil([&] { return !state->recording().activeRecording(); }));
    // Untouched, the selection goes from the new record back to `Earlier`. If the user chose
    // `Other` in the meantime, that choice stands and is not overwritten.
    EXPECT_EQ(state->selection().current(), SidebarDestination{userMoved ? other->id() : earlier->id()});
    // `ended` grows over both rounds, so only its last entry belongs to this one.
    EXPECT_EQ(termination->ended.back(), cleanup);
    EXPECT_FALSE(harness->holdsSession(id));
    termination->allowsStart = true;
  }
}

TEST_F(ContentViewRecordingTest, AThrowingStartMarksTheRecordFailedAndLogsEvenWhenTheSaveFails) {
  for (bool saveFailure : {false, true}) {
    SCOPED_TRACE(saveFailure ? "the save fails too" : "saved");
    // Made anew in each round, so the line counts below are not mixed with those of the round
    // before.
    testing::CapturingLogSink log;
    startError = std::make_exception_ptr(std::runtime_error("no input device"));
    state->recording().startNewRecording();
    ASSERT_TRUE(state->recording().activeRecording());
    const Uuid id = state->recording().activeRecording()->id;
    // Switched on only after the command has returned: the record is already inserted, and what
    // fails is the save made when the start error is recorded.
    saveFails = saveFailure;
    ASSERT_TRUE(loop.runUntil([&] { return !state->recording().activeRecording(); }));
    saveFails = false;
    loop.runUntilIdle();
    std::shared_ptr<Record> record = findRecord(id);
    ASSERT_NE(record, nullptr) << "the record stays in the library";
    EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
    EXPECT_FALSE(termination->active);
    std::vector<std::string> window;
    // Other categories may log during the same turns of the loop; only the run's own lines are
    // counted.
    for (const auto& line : log.lines()) {
      if (line.category == "RecordingRun") window.push_back(line.message);
    }
    // A failed save adds one line ahead of the usual one and does not replace it, so the start
    // error is still reported: two lines with the save failing, one without.
    ASSERT_EQ(window.size(), saveFailure ? 2u : 1u);
    if (saveFailure) {
      EXPECT_EQ(window[0], "Failed to save recording start failure: std::runtime_error");
    }
    EXPECT_TRUE(window.back().starts_with("Failed to start recording session: ")) << window.back();
  }
}

TEST_F(ContentViewRecordingTest, ARunTheWindowLetGoOfIsStillNamedByTheIndicatorAndCommandsNothing) {
  holdStarts = true;
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  // Copied by value, so it can be compared after the window has let go of the run.
  const RecordingIndicatorIdentity identity = *state->recording().recordingIndicatorIdentity();
  // Weak, because the last check asks whether anything still holds the run; a strong pointer here
  // would itself keep it alive.
  std::weak_ptr<RecordingRun> run = state->recording().run();
  std::shared_ptr<RecordingIndicatorActions> actions = state->recordingControls().recordingIndicatorActions();

  // The window lets go of its run at its close, while the start is held.
  state->handleDisappear();
  EXPECT_FALSE(state->recording().activeRecording());
  EXPECT_EQ(state->recording().run(), nullptr);
  // The indicator's commands for the run find it no longer the window's.
  actions->pauseResume(identity, RecordingIndicatorPauseResumeAction::pause);
  actions->stop(identity);
  state->recordingControls().setRecordingInputMuted(true, AudioInputSource::microphone, record);
  runtimes.back()->releaseStart();
  ASSERT_TRUE(loop.runUntil([&] { return !harness->holdsSession(record->id()); }));
  // Both waits are needed before looking at the weak pointer: the session gives up the record
  // first, and a finalization may still hold the run after that.
  ASSERT_TRUE(loop.runUntil([&] { return !commands->isFinalizing(record->id()); }));
  loop.runUntilIdle();
  EXPECT_FALSE(state->recording().activeRecording());
  EXPECT_EQ(state->recording().recordingIndicatorIdentity(), identity)
      << "the indicator identity names the last run the window started";
  EXPECT_TRUE(run.expired()) << "once its start and its finalization ended, nothing holds the run";
}

TEST_F(ContentViewRecordingTest, ClosingTheWindowDuringAPendingStartLeavesNothingBehind) {
  holdStarts = true;
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  const Uuid cleanup = *termination->active;
  state->handleDisappear();
  EXPECT_FALSE(state->recording().activeRecording());
  // Only this weak pointer remains after the reset below. If the pending start's task owned the
  // window, it would not expire.
  std::weak_ptr<ContentViewState> gone = state;
  state.reset();
  // Released after the window's owner is gone, so the rest of the start has to manage without a
  // window to report to.
  runtimes.back()->releaseStart();
  ASSERT_TRUE(loop.runUntil([&] { return !harness->holdsSession(record->id()); }));
  loop.runUntilIdle();
  EXPECT_TRUE(gone.expired()) << "no task keeps the closed window";
  // Asks only that the cleanup token was ended, not that it is the sole entry.
  EXPECT_NE(std::find(termination->ended.begin(), termination->ended.end(), cleanup), termination->ended.end());
  EXPECT_FALSE(commands->isFinalizing(record->id()));
}

// ---- Stop, finish and the terminal completion ----------------------------------------

TEST_F(ContentViewRecordingTest, TheUserStopFinishesTheRunOnceAndTheIndicatorShowsItStopping) {
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  const RecordingRuntimeToken token = runToken();
  // The session's clock moves by three seconds, which is the duration the record has to show after
  // the stop.
  harness->advanceSeconds(3);
  // Finalization waits on the session's stop, which this runtime holds.
  runtimes.back()->holdsFinish = true;

  state->recording().stopRecording(record);
  EXPECT_FALSE(state->recording().activeRecording());
  EXPECT_EQ(state->recording().run(), nullptr);
  // The loop has not turned since the stop: the window writes the duration at once and does not
  // leave it to the finalization, which is still held here.
  EXPECT_DOUBLE_EQ(record->duration(), 3);
  EXPECT_TRUE(commands->isFinalizing(record->id()));
  ASSERT_TRUE(harness->acceptedStopToken());
  EXPECT_EQ(*harness->acceptedStopToken(), token);
  EXPECT_EQ(harness->indicatorSessionSnapshot()->phase, Phase::stopping);
  // The window has no run any more, yet it keeps the identity, so the indicator can go on showing
  // the recording as stopping.
  EXPECT_EQ(state->recording().recordingIndicatorIdentity(), (RecordingIndicatorIdentity{record->id(), token}));

  // A second stop, or the window's close, finds no recording of the window.
  state->recording().stopRecording(record);
  state->handleDisappear();
  EXPECT_EQ(commands->isFinalizing(record->id()), true);
  // The finish is released only once the runtime reports that it holds it; the finalization
  // reaches that point some loop turns after the stop.
  ASSERT_TRUE(loop.runUntil([&] { return runtimes.back()->isHoldingFinish(); }));
  runtimes.back()->releaseFinish();
  ASSERT_TRUE(loop.runUntil([&] { return !commands->isFinalizing(record->id()); }));
  EXPECT_FALSE(termination->active) << "the finalization ended the cleanup token";
}

TEST_F(ContentViewRecordingTest, TheTerminationStopsTheWindowsRecordingAndKeepsItsDuration) {
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  harness->advanceSeconds(4);
  // The stop that the command handed over at registration. It is weak in the bookkeeping, so
  // locking it also shows that the running recording still keeps it alive.
  std::shared_ptr<RecordingTerminationStop> stop = termination->duration.lock();
  ASSERT_TRUE(stop);
  std::optional<double> duration;
  // Turns the loop until the coroutine ends and hands back its exception, or null when it
  // succeeded. The duration leaves through the captured variable.
  const std::exception_ptr error = testing::runOnMainActor(loop, [&]() -> Task<void> {
    duration = co_await stop->stopForDuration(record->id());
  });
  EXPECT_FALSE(error);
  ASSERT_TRUE(duration);
  EXPECT_DOUBLE_EQ(*duration, 4);
  EXPECT_FALSE(harness->holdsSession(record->id()));
}

TEST_F(ContentViewRecordingTest, StopsThatDoNotConcernTheWindowsRunAreDropped) {
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  auto other = library.makeRecord("Other");
  loop.runUntilIdle();
  state->recording().stopRecording(other);
  EXPECT_TRUE(state->recording().activeRecording()) << "another record";
  // The session ended by itself: no snapshot, the window keeps its state for
  // the completion reaction.
  harness->setActiveSessionAside();
  // With the session set aside there is no snapshot to stop. The window must not clear its state
  // here, or the later completion would find no recording to release.
  state->recording().stopRecording(record);
  EXPECT_TRUE(state->recording().activeRecording());
  harness->putActiveSessionBack();
  // Already stopping: nothing.
  harness->acceptStop(record->id(), runToken());
  state->recording().stopRecording(record);
  EXPECT_TRUE(state->recording().activeRecording());
  // None of the three stops may have begun a finalization: not the one for another record, not the
  // one without a session and not the repeated one.
  EXPECT_FALSE(commands->isFinalizing(record->id()));
}

TEST_F(ContentViewRecordingTest, AFinishWithoutTokenOrDurationAndWhileAFinalizationRuns) {
  // The session tells no duration and no completion exists: 0 seconds, and a
  // finalization already running for the record gets no second one.
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  // Two seconds were recorded, but dropping the session takes that knowledge away. The expected 0
  // shows that the window stores no guess of its own.
  harness->advanceSeconds(2);
  dropSession();
  // Occupies the record's finalization before the window closes. The close then clears the
  // window's recording, but its own finalization is refused, and so neither a stop is accepted nor
  // the cleanup token ended.
  ASSERT_TRUE(testing::beginFinalization(*finalization, record->id(), [this]() -> Task<void> {
    co_await sleepFor(pollClock, std::chrono::hours(1));
  }));
  state->handleDisappear();
  EXPECT_FALSE(state->recording().activeRecording());
  EXPECT_EQ(record->duration(), 0);
  EXPECT_FALSE(harness->acceptedStopToken()) << "no accepted stop without a new operation";
  EXPECT_TRUE(termination->active) << "the refused operation leaves the cleanup token registered";
}

// A job that waits for its models is no work under way: the row says it
// waits, unless the recorded file is still being finalized.
TEST_F(ContentViewRecordingTest, AJobWaitingForModelsIsNotProcessing) {
  std::shared_ptr<Record> record = testing::makeTestRecord(Uuid::random(), "Waiting", 8);
  const Uuid id = record->id();
  ContentViewRecording& recording = state->recording();
  EXPECT_FALSE(recording.isProcessing(*record));
  EXPECT_FALSE(recording.waitsForModels(*record));
  // The steps go through the states in order: an active job is processing; a waiting one is not,
  // even though the queue reports activity for it; a running finalization outranks the waiting job
  // and makes the record processing again.
  queue->activeIDs = {id};
  EXPECT_TRUE(recording.isProcessing(*record));
  EXPECT_FALSE(recording.waitsForModels(*record));
  queue->activeIDs.clear();
  queue->waitingIDs = {id};
  EXPECT_FALSE(recording.isProcessing(*record));
  EXPECT_TRUE(recording.waitsForModels(*record));
  ASSERT_TRUE(testing::beginFinalization(*finalization, id, [this]() -> Task<void> {
    co_await sleepFor(pollClock, std::chrono::hours(1));
  }));
  EXPECT_TRUE(recording.isProcessing(*record));
  EXPECT_FALSE(recording.waitsForModels(*record));
}

TEST_F(ContentViewRecordingTest, ACompletionBySessionReleasesTheWindowsRecordingAndIsFinalized) {
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  // A completion of another record changes nothing.
  harness->recordTerminalCompletion(
      {Uuid::random(), runToken(), RecordingSessionStopResult::completed()});
  // That completion carried the right run token but a random record id, so the token alone is not
  // enough for the window to react.
  loop.runUntilIdle();
  ASSERT_TRUE(state->recording().activeRecording());

  // The failure kind decides the path taken and the 12.5 seconds decide the duration: the record
  // ends as failed but still keeps the length that the session reported.
  completeByItself({RecordingSessionStopResult::AudioFinalizationFailed{"torn"}, std::nullopt, std::nullopt}, 12.5);
  EXPECT_FALSE(state->recording().activeRecording());
  EXPECT_EQ(state->recording().run(), nullptr);
  EXPECT_FALSE(termination->active);
  ASSERT_TRUE(loop.runUntil([&] { return !commands->isFinalizing(record->id()); }));
  EXPECT_DOUBLE_EQ(record->duration(), 12.5);
  EXPECT_EQ(intake->calls, std::vector<std::string>{"fail"}) << "the not-finalized path";
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::failed);
  dropSession();
}

// ---- Indicator and input commands ----------------------------------------------------

TEST_F(ContentViewRecordingTest, IndicatorCommandsActOnlyForTheWindowsOwnRun) {
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  // Kept for the whole test, as `runToken` needs a run and the window has none by the end.
  const RecordingRuntimeToken token = runToken();
  std::shared_ptr<RecordingIndicatorActions> actions = state->recordingControls().recordingIndicatorActions();
  EXPECT_TRUE(actions->containsRecord(record->id()));
  EXPECT_FALSE(actions->containsRecord(Uuid::random()));
  EXPECT_FALSE(actions->canStartZoomRecording()) << "absent until the launch pass reports the window ready";

  // An indicator that still shows an earlier run is ignored.
  const RecordingIndicatorIdentity stale{record->id(), RecordingRuntimeToken::random()};
  actions->pauseResume(stale, RecordingIndicatorPauseResumeAction::pause);
  actions->stop(stale);
  loop.runUntilIdle();
  EXPECT_TRUE(state->recording().activeRecording());
  EXPECT_FALSE(state->recording().activeRecording()->state.isPaused());

  // Its own run: pause, then resume, mirrored from the session.
  const RecordingIndicatorIdentity own{record->id(), token};
  actions->pauseResume(own, RecordingIndicatorPauseResumeAction::pause);
  // The window's state follows the session's over the loop, so the pause is awaited and not
  // checked right after the command.
  ASSERT_TRUE(loop.runUntil([&] { return state->recording().activeRecording()->state.isPaused(); }));
  EXPECT_EQ(state->recording().activeRecording()->state.pausedReason, RecordingPauseReason::manual);
  EXPECT_TRUE(state->recordingControls().activeInputControlState(*record)->pauseReason);
  actions->pauseResume(own, RecordingIndicatorPauseResumeAction::resume);
  ASSERT_TRUE(loop.runUntil([&] { return !state->recording().activeRecording()->state.isPaused(); }));

  // Muting a record the window does not record does nothing.
  auto other = library.makeRecord("Other");
  // Both input commands are aimed at a record that is not being recorded. The check reads the
  // recorded one's state, which must not have changed in its place.
  state->recordingControls().setRecordingInputMuted(true, AudioInputSource::microphone, other);
  state->recordingControls().retryRecordingSystemAudio(other);
  loop.runUntilIdle();
  EXPECT_FALSE(harness->inputControlState(record->id())->microphoneMuted);
  state->recordingControls().setRecordingInputMuted(true, AudioInputSource::microphone, record);
  ASSERT_TRUE(loop.runUntil([&] { return harness->inputControlState(record->id())->microphoneMuted; }));

  // Pause while the run is stopping: nothing, and no synchronization.
  harness->acceptStop(record->id(), token);
  state->recordingControls().pauseOrResumeRecording(record, RecordingIndicatorPauseResumeAction::pause);
  loop.runUntilIdle();
  EXPECT_FALSE(state->recording().activeRecording()->state.isPaused());
  EXPECT_FALSE(harness->inputControlState(record->id())->pauseReason);

  // After the window's close finished it the window holds no run: the
  // indicator's pause is dropped.
  runtimes.back()->holdsFinish = true;
  state->handleDisappear();
  ASSERT_FALSE(state->recording().run());
  actions->pauseResume(own, RecordingIndicatorPauseResumeAction::pause);
  loop.runUntilIdle();
  // After the close the session may have no input state left for the record, hence the test for a
  // value first: either there is no state, or it shows no pause.
  EXPECT_FALSE(harness->inputControlState(record->id()) &&
               harness->inputControlState(record->id())->pauseReason);
  // Lets the held finish run to its end, so that no finalization is still waiting when the fixture
  // is taken down.
  ASSERT_TRUE(loop.runUntil([&] { return runtimes.back()->isHoldingFinish(); }));
  runtimes.back()->releaseFinish();
  ASSERT_TRUE(loop.runUntil([&] { return !commands->isFinalizing(record->id()); }));
}

TEST_F(ContentViewRecordingTest, TheNoticesWayBackSelectsTheRecordingOnlyWhileTheWindowOwnsIt) {
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  auto other = library.makeRecord("Other");
  loop.runUntilIdle();
  state->selection().setCurrent(SidebarDestination{other->id()});
  // Two things cover the recording now: another selection and the open settings. The way back has
  // to undo both.
  state->settings().openSettings(SettingsSection::recording);
  state->recordingControls().returnToActiveRecording();
  EXPECT_EQ(state->selection().current(), SidebarDestination{record->id()});
  EXPECT_EQ(state->settings().settingsSection(), std::nullopt) << "the settings close";
  EXPECT_TRUE(state->recordingControls().ownsRecordingIndicator({record->id(), runToken()}));
  EXPECT_FALSE(state->recordingControls().ownsRecordingIndicator({record->id(), RecordingRuntimeToken::random()}));
}

// ---- Guarded selection ----------------------------------------------------------------

class GuardedSelectionTest : public ContentViewRecordingTest {
protected:
  // Leaves the window on `First` with an edited, unsaved transcript. Changing the selection
  // therefore has to save first, and the save takes ten seconds of `draftClock`, which gives a
  // test time to act while it is in flight.
  GuardedSelectionTest() {
    first = library.makeRecord("First");
    second = library.makeRecord("Second");
    third = library.makeRecord("Third");
    loop.runUntilIdle();
    state->selection().setCurrent(SidebarDestination{first->id()});
    draft = drafts->transcriptDraft();
    draft->load(first->id(), "", [this](std::string, std::string) -> Task<void> {
      // Counted as the write begins, so a write that later fails is counted as well.
      ++writes;
      co_await sleepFor(draftClock, std::chrono::seconds(10));
      // Read after the sleep, so a test can still decide the outcome while the write is under way.
      if (writeFails) throw std::runtime_error("the disk is full");
    });
    draft->updateBody("edited");
  }
  // Lets the write in flight end.
  void finishWrite() {
    // Advancing the clock before the write sleeps would not end it, as its ten seconds would then
    // start from the later time. The wait makes sure that the sleep is registered.
    ASSERT_TRUE(loop.runUntil([&] { return draftClock.sleeperCount() > 0; }));
    draftClock.advance(std::chrono::seconds(10));
    loop.runUntilIdle();
  }

  std::shared_ptr<Record> first, second, third;
  std::shared_ptr<RecordTranscriptDraft> draft;
  int writes = 0;
  bool writeFails = false;
};

TEST_F(GuardedSelectionTest, TwoRequestsDuringTheSaveApplyOnlyTheSecondAfterIt) {
  state->selection().requestSelection(SidebarDestination{second->id()}, false);
  EXPECT_EQ(state->selection().current(), SidebarDestination{first->id()}) << "unsaved: the change waits";
  // Arrives while the write for the first request is still asleep. The later target replaces the
  // earlier one and shares its write, so `Second` is never shown and `writes` stays at 1.
  state->selection().requestSelection(SidebarDestination{third->id()}, false);
  finishWrite();
  EXPECT_EQ(state->selection().current(), SidebarDestination{third->id()});
  EXPECT_EQ(writes, 1);
}

TEST_F(GuardedSelectionTest, AFailedSaveOrAConditionTurnedFalseKeepsTheSelection) {
  writeFails = true;
  state->selection().requestSelection(SidebarDestination{second->id()}, false);
  finishWrite();
  EXPECT_EQ(state->selection().current(), SidebarDestination{first->id()});

  // The failed save left the draft unsaved, so the next request has to write again, this time with
  // success.
  writeFails = false;
  bool holds = true;
  // The condition is true when the request is made and false before the write ends. The selection
  // stays on `First` although the save succeeded, so the condition is asked again after the save.
  state->selection().requestSelection(SidebarDestination{second->id()}, true, [&] { return holds; });
  holds = false;
  finishWrite();
  EXPECT_EQ(state->selection().current(), SidebarDestination{first->id()});
}

TEST_F(GuardedSelectionTest, TheSidebarsWriteIsDroppedUnderTheSettingsAndReselectingClosesThem) {
  state->settings().openSettings(SettingsSection::recording);
  state->selection().writeSidebarSelection(SidebarDestination{second->id()});
  loop.runUntilIdle();
  EXPECT_EQ(state->selection().current(), SidebarDestination{first->id()});
  EXPECT_FALSE(state->selection().hasPendingSidebarSelection());
  // The same record again: no save, the settings close at once.
  state->selection().requestSelection(SidebarDestination{first->id()}, true);
  EXPECT_EQ(state->settings().settingsSection(), std::nullopt);
  // The draft is still edited, but staying on the same record puts nothing at risk, so no write
  // was started.
  EXPECT_EQ(writes, 0);
  // The settings have just been closed, so a dropped write after this can only come from the
  // hidden history.
  state->selection().toggleHistory();
  state->selection().writeSidebarSelection(SidebarDestination{second->id()});
  EXPECT_FALSE(state->selection().hasPendingSidebarSelection()) << "hidden history: dropped";
}

// ---- The live poll and the launch pass ------------------------------------------------

TEST_F(ContentViewRecordingTest, TheLivePollAsksOnceASecondWhileTheRecordingIsSelected) {
  std::shared_ptr<Record> record = startRecording();
  ASSERT_NE(record, nullptr);
  auto other = library.makeRecord("Other");
  loop.runUntilIdle();
  state->selection().setCurrent(SidebarDestination{other->id()});
  // Three poll periods pass with the recording running but not selected; a poll that followed the
  // recording alone would have made calls here.
  pollClock.advance(std::chrono::seconds(3));
  loop.runUntilIdle();
  EXPECT_TRUE(queue->synced.empty()) << "another record is selected";

  state->selection().setCurrent(SidebarDestination{record->id()});
  // The poll has to be asleep before the clock moves, or its second would be counted from the
  // advanced time and the 999 and 1000 millisecond checks would miss the edge.
  ASSERT_TRUE(loop.runUntil([&] { return pollClock.sleeperCount() > 0; }));
  pollClock.advance(std::chrono::milliseconds(999));
  loop.runUntilIdle();
  EXPECT_TRUE(queue->synced.empty());
  pollClock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(loop.runUntil([&] { return queue->synced.size() == 1; }));
  EXPECT_EQ(queue->synced.front(), record->id());
  // Each round sleeps anew after its call, so the next advance must wait until that sleep is
  // registered.
  ASSERT_TRUE(loop.runUntil([&] { return pollClock.sleeperCount() > 0; }));
  pollClock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(loop.runUntil([&] { return queue->synced.size() == 2; }));

  state->selection().setCurrent(SidebarDestination{other->id()});
  // Five seconds would give up to five more calls if the poll outlived the selection.
  pollClock.advance(std::chrono::seconds(5));
  loop.runUntilIdle();
  EXPECT_EQ(queue->synced.size(), 2u) << "no call after deselection";
}

TEST_F(ContentViewRecordingTest, TheLaunchPassSettlesTheListedLibraryAndRunsTheReadyWorkOnceAcrossAppearances) {
  library.makeRecord("One");
  library.makeRecord("Two");
  loop.runUntilIdle();
  std::vector<std::string> steps;
  std::vector<Uuid> listed;
  std::weak_ptr<LibraryUnderSettlement> lent;
  int readies = 0;
  settlement.settle = [&](std::weak_ptr<LibraryUnderSettlement> weak) -> Task<void> {
    steps.push_back("settle");
    lent = weak;
    // Locked only for the length of this call. The test keeps just the weak pointer, so it can
    // check later that the window is what owns the library.
    auto caller = weak.lock();
    listed.clear();
    if (std::optional<ListedLibrary> listing = caller->listedLibrary()) {
      for (const auto& record : listing->records) listed.push_back(record->id());
    }
    // Reports a failure from within the settlement. The window turns it into the folder error
    // checked below, and the pass still goes on to the ready work.
    caller->directoryOperationsFailed(std::make_exception_ptr(std::runtime_error("journal unreadable")));
    co_return;
  };
  readyWork.ready = [&]() -> Task<void> {
    steps.push_back("ready");
    ++readies;
    co_return;
  };
  // The window of the fixture is replaced by one that has not appeared yet, now that both steps
  // are scripted.
  makeState();
  // The alert's issue goes to the diagnostics once: the second pass shows the same one.
  EXPECT_CALL(fakes.feedbackRecording, record(::testing::Ne(std::nullopt))).Times(1);

  // Comes after the expectation above, since gMock needs expectations to be set before the calls
  // that they count.
  state->contentAppeared();
  ASSERT_TRUE(loop.runUntil([&] { return state->recordingControls().zoomReminderSceneReady(); }));
  EXPECT_EQ(steps, (std::vector<std::string>{"settle", "ready"}));
  std::vector<Uuid> shown;
  for (const auto& record : queries->records()) shown.push_back(record->id());
  EXPECT_EQ(listed, shown) << "the window's records, in its order";
  EXPECT_EQ(listed.size(), 2u);
  ASSERT_TRUE(state->library().recordFolderError());
  EXPECT_EQ(state->library().recordFolderError()->errorCase, RecordFolderErrorPresentation::Case::persistence);
  EXPECT_TRUE(state->recordingControls().recordingIndicatorActions()->canStartZoomRecording());

  // Hidden and shown again: the settlement ran to its end, so neither it
  // nor the ready work runs again.
  state->handleDisappear();
  // Emptied so that the check after the second appearance sees only steps taken from here on.
  steps.clear();
  state->contentAppeared();
  loop.runUntilIdle();
  EXPECT_TRUE(state->recordingControls().zoomReminderSceneReady());
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(readies, 1);

  // The library the settlement holds goes with the window.
  ASSERT_FALSE(lent.expired());
  state.reset();
  EXPECT_TRUE(lent.expired());

  // A settlement the hiding cuts short runs again at the next appearance, then never.
  bool holds = true;
  settlement.settle = [&](std::weak_ptr<LibraryUnderSettlement>) -> Task<void> {
    steps.push_back("settle");
    // The exchange returns true once and leaves `holds` false: the first settlement sleeps for an
    // hour that never passes, and each later one ends at once.
    if (std::exchange(holds, false)) co_await sleepFor(pollClock, std::chrono::hours(1));
  };
  makeState();
  state->contentAppeared();
  ASSERT_TRUE(loop.runUntil([&] { return pollClock.sleeperCount() > 0; }));
  // Hides the window while the settlement sleeps. The steps still read only `settle` afterwards,
  // so an interrupted settlement does not let the ready work run.
  state->handleDisappear();
  loop.runUntilIdle();
  EXPECT_EQ(steps, (std::vector<std::string>{"settle"}));
  state->contentAppeared();
  ASSERT_TRUE(loop.runUntil([&] { return state->recordingControls().zoomReminderSceneReady(); }));
  state->handleDisappear();
  state->contentAppeared();
  loop.runUntilIdle();
  // Three appearances in all: the first was cut short, the second settled and ran the ready work,
  // and the third added nothing.
  EXPECT_EQ(steps, (std::vector<std::string>{"settle", "settle", "ready"}));
}

TEST_F(ContentViewRecordingTest, FinishedJobsGoToTheSummariesAtEachNewFirstEventAndWhenTheGeneratorTurnsIdle) {
  library.makeRecord("One");
  library.makeRecord("Two");
  loop.runUntilIdle();
  // The queue's pending events (property 0) and the generator's task (1).
  store::ObservationRegistrar registrar;
  std::vector<Uuid> pending;
  bool busy = false;
  // Its length counts the hand-offs and each entry tells how many records were handed over. It
  // goes 1, 2, 2, 3 through the pending changes, 3, 4, 4 through the busy ones, stays at 4 while
  // hidden and ends at 5.
  std::vector<std::size_t> offers;  // the record count of each hand-off
  ContentViewEnvironment environment = state->environment();
  FakeWindowSummaryHandOff& summaries = fakes.summaryHandOff;
  summaries.offered = true;
  summaries.firstPending = [&]() -> std::optional<Uuid> {
    if (pending.empty()) return std::nullopt;
    return pending.front();
  };
  summaries.busy = [&] { return busy; };
  summaries.observePending = [&](std::function<void()> f) { return registrar.observe(0, std::move(f)); };
  summaries.observeBusy = [&](std::function<void()> f) { return registrar.observe(1, std::move(f)); };
  summaries.handle = [&](const std::vector<std::shared_ptr<Record>>& records) {
    offers.push_back(records.size());
  };
  state = std::make_shared<ContentViewState>(std::move(environment));
  auto setPending = [&](std::vector<Uuid> events) {
    // The new list is assigned inside the mutation so that the observers are told of it; turning
    // the loop then lets a resulting hand-off happen before the count is read.
    registrar.withMutation(0, [&] { pending = std::move(events); });
    loop.runUntilIdle();
  };
  auto setBusy = [&](bool value) {
    registrar.withMutation(1, [&] { busy = value; });
    loop.runUntilIdle();
  };

  state->contentAppeared();
  loop.runUntilIdle();
  EXPECT_EQ(offers, std::vector<std::size_t>{2}) << "once for the empty list, with every record";
  const Uuid first = Uuid::random(), second = Uuid::random();
  setPending({first});
  EXPECT_EQ(offers.size(), 2u);
  setPending({first, second});
  EXPECT_EQ(offers.size(), 2u) << "the same first event starts no hand-off";
  // Dropping the handled event brings `second` to the front, and it is this change of the first
  // entry that starts the next hand-off.
  setPending({second});
  EXPECT_EQ(offers.size(), 3u);

  setBusy(true);
  EXPECT_EQ(offers.size(), 3u) << "a generation starting offers nothing";
  setBusy(false);
  EXPECT_EQ(offers.size(), 4u) << "the generator turning idle offers, even with the same first event";
  setBusy(false);
  EXPECT_EQ(offers.size(), 4u) << "no change, no offer";

  state->handleDisappear();
  // All three changes happen while the window is hidden, including a turn to idle that would count
  // if it were shown. They are not saved up: the next appearance makes a single offer, although
  // the list is now empty.
  setPending({});
  setBusy(true);
  setBusy(false);
  EXPECT_EQ(offers.size(), 4u) << "a hidden window offers nothing";
  state->contentAppeared();
  loop.runUntilIdle();
  EXPECT_EQ(offers.size(), 5u) << "a new appearance hands off once";
}

TEST_F(ContentViewRecordingTest, AnAudioPreparationRetryRunsOncePerRecordUntilItEnds) {
  auto record = library.makeRecord("Failed audio");
  int retries = 0;
  ContentViewEnvironment environment = state->environment();
  fakes.audioPreparationRetry->retry = [&](std::shared_ptr<Record>) -> Task<void> {
    // Counted before the sleep, so a second retry started while the first still runs would show at
    // once.
    ++retries;
    co_await sleepFor(pollClock, std::chrono::seconds(5));
  };
  auto window = std::make_shared<ContentViewState>(environment);
  window->recording().retryAudioPreparation(record);
  // Follows the first call with no turn of the loop in between, like a double click. It must be
  // dropped although the first retry's work has not begun to run.
  window->recording().retryAudioPreparation(record);
  loop.runUntilIdle();
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(window->recording().retryingAudioPreparationRecordIDs().contains(record->id()));
  // Ends the sleep of the first retry. The record's id has to leave the set at that point,
  // otherwise the retry could never be offered again.
  pollClock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(loop.runUntil([&] { return window->recording().retryingAudioPreparationRecordIDs().empty(); }));
  window->recording().retryAudioPreparation(record);
  loop.runUntilIdle();
  EXPECT_EQ(retries, 2) << "offered again once the first retry ended";
  // Lets the second retry end as well, because its coroutine uses locals of this test and must not
  // be left asleep when they go.
  pollClock.advance(std::chrono::seconds(5));
  loop.runUntilIdle();
}

}  // namespace
}  // namespace korvello
