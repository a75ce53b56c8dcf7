// The import controller with a scripted media importer over a real library
// (store and records directory): its attempt rules, its failure reasons and
// feedback issues, and what each failure of the commit leaves behind.
#include "services/recording_import/recording_import_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/sleep.h"
#include "core/file_io.h"
#include "core/file_system.h"
#include "core/file_error.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/main_loop_run.h"
#include "feedback/testing/recorded_feedback_issues.h"
#include "platform/store/model_context.h"
#include "records/edit/record_folder_lease.h"
#include "records/files/record_files_error.h"
#include "records/record.h"
#include "records/testing/temporary_record_library.h"
#include "services/recording_import/media_file_importer_error.h"
#include "services/recording_import/testing/fake_recording_import_ports.h"
#include "transcription/queue/post_recording_intake.h"

namespace korvello {

namespace {

using ImportControllerPhase = RecordingImportController::Phase;
using ImportControllerCase = RecordingImportControllerError::Case;
using korvello::testing::runOnTestMainLoop;

// Numbers the tracks from 1, so a count of 1 gives the single identifier 1 over the range 0 to 2,
// which matches the duration. The tests rely on this when they pass identifier 1 as a valid choice
// and 9 as a foreign one. A count of 0 gives an inspection without tracks.
MediaFileInspection importTestInspection(int trackCount) {
  MediaFileInspection inspection;
  inspection.sourceURL = FileURL::file("/media/source.mp4");
  inspection.duration = 2;
  for (int i = 0; i < trackCount; ++i) {
    MediaAudioTrack track;
    track.id = MediaAudioTrackID{i + 1};
    track.uiOrdinal = i + 1;
    track.timeRange = {0, 2};
    inspection.audioTracks.push_back(track);
  }
  return inspection;
}

// Inspects and prepares by script; a gate holds a step until the test
// advances its clock (a cancellable wait).
class ScriptedImportMedia final : public MediaFileImporter {
public:
  // write creates the file at the destination and reports that path. writeElsewhere creates the
  // same file but reports another path. fail throws before anything is written.
  enum class Preparation { write, writeElsewhere, fail };

  Task<MediaFileInspection> inspectMedia(FileURL) override {
    // The gate comes before the scripted error, so a gated inspection can be cancelled while it
    // waits, and the sleep then ends with a CancellationError instead of a result.
    if (gateInspection) co_await sleepFor(gate, std::chrono::seconds(1));
    if (inspectionError) std::rethrow_exception(inspectionError);
    co_return inspection;
  }

  Task<PreparedMediaAudio> prepareAudio(MediaFileInspection, std::unordered_set<MediaAudioTrackID>,
                                        FileURL destination) override {
    // Runs before the gate and before the audio is written, which gives a test a moment when the
    // import is under way and its marker is already on disk.
    if (duringPreparation) duringPreparation();
    if (gatePreparation) co_await sleepFor(gate, std::chrono::seconds(1));
    switch (preparation) {
      case Preparation::fail: throw MediaFileImporterError::preparationFailed(1);
      // The audio really lies at the destination while the answer names a path ending in ".other",
      // so the import has to refuse the answer and still remove the file it asked for.
      case Preparation::writeElsewhere: {
        writeFileContents(destination.fileSystemPath(), "audio");
        co_return PreparedMediaAudio{FileURL::file(destination.fileSystemPath() + ".other"), 2, recordingDate};
      }
      case Preparation::write: break;
    }
    writeFileContents(destination.fileSystemPath(), "audio");
    co_return PreparedMediaAudio{destination, 2, recordingDate, unreadableDuration};
  }

  MediaFileInspection inspection = importTestInspection(1);
  std::exception_ptr inspectionError;
  Preparation preparation = Preparation::write;
  // This is noon UTC: 129'600 seconds, or one and a half days, after the start of 2026. The day
  // therefore stays January 2 in time zones from UTC-12 to just short of UTC+12, and the directory
  // name expected below begins with that day.
  std::optional<Date> recordingDate = Date(std::chrono::seconds(1'767'355'200));  // 2026-01-02
  double unreadableDuration = 0;
  bool gateInspection = false;
  bool gatePreparation = false;
  std::function<void()> duringPreparation;
  ManualClock gate;
};

// Plays both the queue and its intake over the fixture's real store, so that a test can see which
// record changes were saved before a scripted failure.
class ScriptedImportQueue final : public RecordingImportQueue, public PostRecordingIntake {
public:
  explicit ScriptedImportQueue(store::ModelContext& context) : context_(context) {}
  Task<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admit(
      PostRecordingIntakeRequest request) override {
    using Step = PostRecordingIntakeFailure::Step;
    // Fails before the record is touched, so no intent is saved. The controller is expected to
    // turn this into persistenceFailed and take the record back.
    if (failsIntent) co_return std::unexpected(PostRecordingIntakeFailure{Step::intent, std::make_exception_ptr(std::runtime_error("disk full"))});
    // The status and the job identity are saved before the enqueue step can fail. That order is
    // what lets a failed enqueue leave a record that still carries its durable intent.
    request.record->setPostRecordingStatus(PostRecordingStatus::pending);
    request.record->setPostRecordingJobIdentity(Uuid::random());
    context_.save();
    // By now the intent is in the store, so this failure must not undo the import, unlike the one
    // above.
    if (failsEnqueue) co_return std::unexpected(PostRecordingIntakeFailure{Step::enqueue, std::make_exception_ptr(std::runtime_error("queue closed"))});
    // The job's snapshot and the record must name the same identifier, or the queue would work on
    // another record.
    EXPECT_EQ(request.snapshot.recordID, request.record->id());
    queued.push_back(request.record->id());
    co_return PostRecordingAdmission::queued;
  }
  bool holdsDurableIntent(const Record&) const override { return false; }
  Task<void> failRecording(Uuid, std::exception_ptr) override { co_return; }
  void clearFailureState(const Uuid& recordID) override { cleared.push_back(recordID); }
  void noteRecordObserved(const Uuid& recordID) override { observed.push_back(recordID); }

  bool failsIntent = false;
  bool failsEnqueue = false;
  std::vector<Uuid> cleared;
  std::vector<Uuid> queued;
  std::vector<Uuid> observed;

private:
  store::ModelContext& context_;
};

class RecordingImportControllerTest : public ::testing::Test {
protected:
  // Calls rebuild from the constructor's body, when the members declared further down already
  // exist; makeController reads many of them.
  RecordingImportControllerTest() { rebuild(); }

  // Needed after a test replaces media_, queue_ or recordTransactions_, or changes guardsRecords_,
  // because the controller takes those when it is made. Rename counters, terminating_ and the
  // settings' contents are read through the fixture or a shared object and take effect at once.
  // phases_ keeps what earlier controllers added.
  void rebuild() {
    controller_ = makeController();
    phaseObserver_ = controller_->observePhase([this] { phases_.push_back(controller_->phase()); });
  }

  // A controller over the fixture's library, as a launch makes it.
  std::shared_ptr<RecordingImportController> makeController() {
    RecordingImportController::Dependencies d;
    d.feedbackIssues = issues_;
    d.modelContext = &library_.context();
    d.mediaImporter = media_;
    // Fails the chosen rename, and lets the test end the app after another.
    struct Steps : testing::ForwardingDurableFileSystem {
      RecordingImportControllerTest* test = nullptr;
      void renameWithoutReplacing(const FileURL& from, const FileURL& to) override {
        // Counts renames from 0 and adds one even for the rename that fails. With failingRename_
        // at 0 the first rename throws, with 4 the fifth, and with -1 none does, because the count
        // starts at 0.
        if (test->renames_++ == test->failingRename_) throwFileError("rename", to.fileSystemPath(), EIO);
        ForwardingDurableFileSystem::renameWithoutReplacing(from, to);
      }
      void synchronizeDirectory(const FileURL& directory) override {
        // Compares with the number of renames already made. With terminateAfterRename_ at 3, the
        // first directory synchronization after the third rename makes allowsStart return false,
        // as if the application began to quit in the middle of the publication.
        if (test->renames_ == test->terminateAfterRename_) test->terminating_ = true;
        ForwardingDurableFileSystem::synchronizeDirectory(directory);
      }
    };
    auto steps = std::make_shared<Steps>();
    steps->test = this;
    // The publisher learns the records directory only in the guarded variant, and the choice is
    // fixed here, so guardsRecords_ has to be set before the controller is made.
    d.fileCommitter = std::make_shared<RecordingImportFileCommitter>(
        guardsRecords_ ? RecordFilePublisher{steps, FileURL::directory(library_.recordsDirectory())}
                       : RecordFilePublisher{steps});
    d.recordTransactions = recordTransactions_;
    d.postRecordingQueue = queue_;
    d.intake = queue_;
    d.settings = settings_;
    d.recordsDirectory = FileURL::directory(library_.recordsDirectory());
    // A forced identifier serves one call and is then cleared. reserve makes the first call of an
    // attempt, so the forced value becomes the attempt's identifier and later calls give random
    // ones.
    d.idProvider = [this] {
      if (forcedID_) return *std::exchange(forcedID_, std::nullopt);
      return Uuid::random();
    };
    // A fixed time that differs from the scripted recording date, so a test can tell which of the
    // two a record was given.
    d.clock = [] { return Date(std::chrono::seconds(1'700'000'000)); };
    // Each controller gets its own registration, but they all write to the fixture's fields, so
    // cleanups_ and completed_ go on counting across rebuild.
    d.terminationCleanupRegistration = std::make_shared<FixtureRegistration>(*this);
    d.testHooks = commit_;
    return RecordingImportController::make(std::move(d));
  }

  // Reserve, inspect and import the first track; returns the result or
  // rethrows the failure.
  RecordingImportResult importOnce() {
    // Runs the whole attempt in one coroutine on the test loop, so a failure of any of the three
    // steps leaves through runOnTestMainLoop. The chooser's closer is null, which the termination
    // cleanup must tolerate.
    return runOnTestMainLoop(loop_, [this]() -> Task<RecordingImportResult> {
      const RecordingImportReservation reservation = controller_->reserve(true, nullptr);
      const MediaFileInspection inspection = co_await controller_->inspectFile(FileURL::file("/media/source.mp4"), reservation);
      const std::unordered_set<MediaAudioTrackID> chosen{inspection.audioTracks.front().id};
      co_return co_await controller_->importFile(chosen, RecordLanguage::detect(), reservation);
    });
  }

  // Returns what importOnce threw. An unexpected success is recorded as a test failure and gives
  // null, so a caller that goes on to rethrow the pointer has to check it first.
  std::exception_ptr failedImport() {
    try {
      (void)importOnce();
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "the import succeeded";
    return nullptr;
  }

  // The marker an import of "/media/source.mp4" writes before its audio.
  void writeMarkerOfAKilledImport(const Uuid& attemptID) {
    RecordingImportFileCommitter committer;
    // Uses a committer of its own on the same directory, with no controller involved, so nothing
    // removes the marker afterwards, just as after a kill.
    runOnTestMainLoop(loop_, [&]() -> Task<void> {
      co_await committer.markImportStarted(FileURL::directory(library_.recordsDirectory()), attemptID,
                                           "/media/source.mp4");
    });
  }

  std::vector<std::shared_ptr<Record>> records() { return library_.context().fetch<Record>(); }
  std::vector<std::string> recordsEntries() {
    std::vector<std::string> names = directoryEntryNames(library_.recordsDirectory());
    // Sorted because a directory lists its entries in no fixed order, while the tests compare
    // whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters. queue_ is built from library_'s context, and members are
  // destroyed in reverse, so controller_ lets go before library_, whose context must outlive it.
  TestMainLoop loop_;
  korvello::testing::TemporaryRecordLibrary library_;
  std::shared_ptr<ScriptedImportMedia> media_ = std::make_shared<ScriptedImportMedia>();
  std::shared_ptr<ScriptedImportQueue> queue_ = std::make_shared<ScriptedImportQueue>(library_.context());
  std::shared_ptr<korvello::testing::FixedRecordingImportSettings> settings_ =
      std::make_shared<korvello::testing::FixedRecordingImportSettings>(
          RecordingImportSettings{FullAudioTranscriptionEngineID::whisperCppSondrel, WhisperModel::largeV3TurboF16,
                                  LomarindModel::largeV3TurboF16, TranscriptFormat::plain, ""});
  std::shared_ptr<RecordingImportController> controller_;
  std::shared_ptr<korvello::testing::RecordedFeedbackIssues> issues_ =
      std::make_shared<korvello::testing::RecordedFeedbackIssues>();
  std::vector<ImportControllerPhase> phases_;
  ObserverRegistration phaseObserver_;
  // The termination bookkeeping over the fields below.
  class FixtureRegistration final : public AppTerminationCleanupRegistration {
  public:
    explicit FixtureRegistration(RecordingImportControllerTest& test) : t_(test) {}
    Attempt registerCleanup(Cleanup cleanup) override {
      // A rejected registration keeps no cleanup and hands out no token, so completed_ must not
      // rise for it.
      if (t_.rejectsRegistration_) return Attempt::rejected();
      t_.cleanups_.push_back(std::move(cleanup));
      return Attempt::accepted(CleanupToken{Uuid::random()});
    }
    // Counts calls without looking at the token; the tests compare the total with the number of
    // accepted registrations.
    void completeCleanup(const CleanupToken&) override { ++t_.completed_; }
    bool allowsStart() const override { return !t_.terminating_; }

  private:
    RecordingImportControllerTest& t_;
  };
  // Cleanups stay here after their attempt has ended, so front() is the one from the test's first
  // accepted reservation.
  std::vector<AppTerminationCleanupRegistration::Cleanup> cleanups_;
  int completed_ = 0;
  bool rejectsRegistration_ = false;
  bool terminating_ = false;
  int renames_ = 0;
  // For this field and the next, -1 means that nothing happens, because renames_ never goes below
  // 0.
  int failingRename_ = -1;
  int terminateAfterRename_ = -1;
  std::shared_ptr<korvello::testing::FailingRecordingImportCommit> commit_ =
      std::make_shared<korvello::testing::FailingRecordingImportCommit>();
  std::optional<Uuid> forcedID_;
  // The committer refuses files in a record's folder that show no lease.
  bool guardsRecords_ = false;
  // Null unless a test sets it; the import then lands its first files without holding the new
  // record's key.
  std::shared_ptr<RecordArtifactTransactionCoordinator> recordTransactions_;
};

TEST_F(RecordingImportControllerTest, ImportsARecordWithItsFilesAndDurableIntent) {
  const RecordingImportResult result = importOnce();
  using P = ImportControllerPhase;
  // The observer adds an entry for each change of phase, so this list also proves that no phase
  // was skipped, repeated or visited twice.
  EXPECT_EQ(phases_, (std::vector<P>{P::choosingFile, P::inspecting, P::choosingTracks, P::preparing, P::committing,
                                     P::idle}));
  EXPECT_EQ(completed_, 1);
  EXPECT_EQ(result.unreadableDuration, 0);
  EXPECT_TRUE(issues_->issues.empty());
  // Admission and observation must each happen once, and with the identifier that the result
  // reports.
  EXPECT_EQ(queue_->queued, std::vector<Uuid>{result.recordID});
  EXPECT_EQ(queue_->observed, std::vector<Uuid>{result.recordID});

  const std::shared_ptr<Record> record = library_.record(result.recordID);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->title(), "Новая запись");
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_TRUE(record->postRecordingJobIdentity().has_value());
  EXPECT_EQ(record->audioOriginRawValue(), "importedFile");
  EXPECT_EQ(record->recordLanguageRawValue(), "detect");
  // Only the model of the engine in use is written to the record. Under the Whisper engine the
  // Lomarind value is absent even though the settings carry one; the second import below shows the
  // reverse.
  EXPECT_EQ(record->fullAudioWhisperCppModelRawValue(), "large_v3_turbo_f16");
  EXPECT_FALSE(record->fullAudioLomarindModelRawValue().has_value());
  // The file's own recording date wins over the controller's clock, which would have given
  // 1'700'000'000.
  EXPECT_EQ(record->date(), *media_->recordingDate);
  EXPECT_EQ(record->duration(), 2);

  const std::string directory = parentPath(record->recordFilePath()->fileSystemPath());
  // The record's directory is the sole entry, so the marker and the prepared audio are gone from
  // the records directory.
  EXPECT_EQ(recordsEntries(), std::vector<std::string>{lastPathComponent(directory)});
  EXPECT_EQ(lastPathComponent(directory), "2026-01-02-Новая запись");
  EXPECT_EQ(directoryEntryNames(directory).size(), 5u) << "audio, notes, transcript, summary, record; nothing hidden";
  EXPECT_EQ(readFileContents(record->audioFilePath()->fileSystemPath()), "audio");
  // The transcript file exists but is empty at this point, because the scripted queue transcribes
  // nothing.
  EXPECT_EQ(readFileContents(record->transcriptFilePath()->fileSystemPath()), "");
  EXPECT_NE(readFileContents(record->recordFilePath()->fileSystemPath()).find(result.recordID.uuidString()),
            std::string::npos);

  // The same title and date once more: the next free name. This file was
  // damaged: the result tells what its audio lacks.
  settings_->settings.fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::lomarindTessivane;
  // Set on the same media object that the controller holds, so no rebuild is needed; the changed
  // engine likewise reaches it through the shared settings source.
  media_->unreadableDuration = 0.75;
  const RecordingImportResult second = importOnce();
  EXPECT_EQ(second.unreadableDuration, 0.75);
  const std::shared_ptr<Record> again = library_.record(second.recordID);
  EXPECT_EQ(lastPathComponent(parentPath(again->recordFilePath()->fileSystemPath())), "2026-01-02-Новая запись-2");
  EXPECT_EQ(again->fullAudioLomarindModelRawValue(), "large_v3_turbo_f16");
  EXPECT_FALSE(again->fullAudioWhisperCppModelRawValue().has_value());
  EXPECT_EQ(completed_, 2);
}

// While the audio is prepared, the import's marker is on disk: the launch
// after a kill at that moment lists it, until the user answers. An import
// that ends, either way, leaves none.
TEST_F(RecordingImportControllerTest, AnImportCutShortIsListedAtTheNextLaunchUntilAnswered) {
  std::shared_ptr<RecordingImportController> relaunched;
  // A second controller made at this moment acts as the next launch: its constructor reads the
  // directory while the first controller's import is still preparing.
  media_->duringPreparation = [&] { relaunched = makeController(); };
  forcedID_ = Uuid::random();
  // Copied before the import, because the identifier provider empties forcedID_ when it hands the
  // value out.
  const Uuid attemptID = *forcedID_;
  importOnce();
  ASSERT_NE(relaunched, nullptr);
  const std::vector<InterruptedRecordingImport> cutShort{{attemptID, "/media/source.mp4"}};
  EXPECT_EQ(relaunched->interruptedImports(), cutShort);
  // Yet another controller is needed for this check, since relaunched keeps the list it read when
  // it was made.
  EXPECT_TRUE(makeController()->interruptedImports().empty()) << "the finished import removed its marker";
  EXPECT_EQ(recordsEntries().size(), 1u) << "the record's directory only";

  media_->preparation = ScriptedImportMedia::Preparation::fail;
  media_->duringPreparation = [&] { relaunched = makeController(); };
  (void)failedImport();
  // Only the count is compared, because this attempt got a random identifier.
  EXPECT_EQ(relaunched->interruptedImports().size(), 1u);
  EXPECT_TRUE(makeController()->interruptedImports().empty()) << "the failed import removed its marker";

  // A marker a killed run left: listed until forgotten, then in no launch.
  writeMarkerOfAKilledImport(attemptID);
  std::shared_ptr<RecordingImportController> launch = makeController();
  EXPECT_EQ(launch->interruptedImports(), cutShort);
  // Removes the entry from this controller's list and the marker from disk; the next two checks
  // look at one effect each.
  launch->forgetInterruptedImport(attemptID);
  EXPECT_TRUE(launch->interruptedImports().empty());
  EXPECT_TRUE(makeController()->interruptedImports().empty());
  EXPECT_EQ(recordsEntries().size(), 1u);
}

TEST_F(RecordingImportControllerTest, ClockDatesAFileWithoutRecordingDate) {
  // With no date from the prepared audio, the record must get the fixture's fixed clock,
  // 1'700'000'000.
  media_->recordingDate = std::nullopt;
  const std::shared_ptr<Record> record = library_.record(importOnce().recordID);
  EXPECT_EQ(record->date(), Date(std::chrono::seconds(1'700'000'000)));
}

TEST_F(RecordingImportControllerTest, RefusedReservationsChangeNothing) {
  const RecordingImportReservation held = controller_->reserve(true, nullptr);
  // Both returns must have the type RecordingImportFailure, or the lambda's return type could not
  // be deduced. That is why the fallback is built explicitly and not returned as a plain reason.
  const auto refused = [this](bool canStart) {
    try {
      (void)controller_->reserve(canStart, nullptr);
    } catch (...) {
      return recordingImportFailureReason(std::current_exception());
    }
    ADD_FAILURE() << "the reservation was granted";
    return RecordingImportFailure(RecordingImportFailureReason::generic);
  };
  EXPECT_EQ(refused(true), RecordingImportFailureReason::alreadyActive) << "attempt held";
  EXPECT_TRUE(controller_->isCurrent(held));
  // Frees the controller, so that the refusals below have other causes than a held attempt. It
  // also completes the first registration, the one completion that this test expects.
  runOnTestMainLoop(loop_, [&]() { return controller_->cancel(held); });
  EXPECT_EQ(completed_, 1);

  EXPECT_EQ(refused(false), RecordingImportFailureReason::alreadyActive) << "canStart false";
  terminating_ = true;
  EXPECT_EQ(refused(true), RecordingImportFailureReason::alreadyActive) << "terminating";
  terminating_ = false;
  // Unlike the causes above, this one strikes after the attempt has been taken and the phase has
  // moved, so it checks that reserve rolls back: idle again, nothing current, and completed_ still
  // 1 as there was no token.
  rejectsRegistration_ = true;
  EXPECT_EQ(refused(true), RecordingImportFailureReason::alreadyActive) << "registration rejected";
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::idle);
  EXPECT_FALSE(controller_->isCurrent(held));
  EXPECT_EQ(completed_, 1);
}

TEST_F(RecordingImportControllerTest, StaleRequestsAreRefusedWithoutChange) {
  const RecordingImportReservation old = controller_->reserve(true, nullptr);
  // Without a reservation, cancel ends whichever attempt is current. That leaves old as a
  // reservation that was valid once.
  runOnTestMainLoop(loop_, [&]() { return controller_->cancel(std::nullopt); });
  const RecordingImportReservation current = controller_->reserve(true, nullptr);
  // Returns reservationUnavailable when the request was not refused. No check below expects that
  // case, so an accepted request fails its comparison. Errors of other types pass through and fail
  // the test.
  const auto refusal = [this](std::function<Task<void>()> request) {
    try {
      runOnTestMainLoop(loop_, std::move(request));
    } catch (const RecordingImportControllerError& error) {
      return error.errorCase();
    }
    return ImportControllerCase::reservationUnavailable;
  };
  const FileURL file = FileURL::file("/media/source.mp4");
  EXPECT_EQ(refusal([&]() -> Task<void> { (void)co_await controller_->inspectFile(file, old); }),
            ImportControllerCase::staleReservation);
  const std::unordered_set<MediaAudioTrackID> first{MediaAudioTrackID{1}};
  const std::unordered_set<MediaAudioTrackID> foreign{MediaAudioTrackID{9}};
  EXPECT_EQ(refusal([&]() -> Task<void> {
              (void)co_await controller_->importFile(first, RecordLanguage::detect(), current);
            }),
            ImportControllerCase::staleReservation)
      << "tracks before the inspection";
  // A refused request must not end the attempt it names: the phase and the reservation are as
  // before, and the inspection below can still go on.
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::choosingFile);
  EXPECT_TRUE(controller_->isCurrent(current));

  runOnTestMainLoop(loop_, [&]() -> Task<void> { (void)co_await controller_->inspectFile(file, current); });
  // The reservation is still current here, so the refusal comes from the phase alone.
  EXPECT_EQ(refusal([&]() -> Task<void> { (void)co_await controller_->inspectFile(file, current); }),
            ImportControllerCase::staleReservation)
      << "a second inspection";
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::choosingTracks);
  EXPECT_TRUE(issues_->issues.empty());

  // Identifiers that select no track end the attempt, unreported.
  try {
    runOnTestMainLoop(loop_, [&]() -> Task<void> {
      (void)co_await controller_->importFile(foreign, RecordLanguage::detect(), current);
    });
    ADD_FAILURE() << "a foreign track was accepted";
  } catch (const MediaFileImporterError& error) {
    EXPECT_EQ(error.errorCase(), MediaFileImporterError::Case::staleTrackSelection);
  }
  // Unlike a stale request, a wrong choice of tracks does end the attempt.
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::idle);
  EXPECT_TRUE(issues_->issues.empty());
  // One completion comes from the cancel at the start, the other from the attempt that the foreign
  // track ended.
  EXPECT_EQ(completed_, 2);
}

TEST_F(RecordingImportControllerTest, CancelDuringInspectionEndsIdleAndUnreported) {
  media_->gateInspection = true;
  const RecordingImportReservation reservation = controller_->reserve(true, nullptr);
  std::exception_ptr outcome;
  bool done = false;
  // Spawned and not run to its end, because the test has to act while the inspection is waiting at
  // the gate.
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      (void)co_await controller_->inspectFile(FileURL::file("/media/source.mp4"), reservation);
    } catch (...) {
      outcome = std::current_exception();
    }
    done = true;
  });
  // One sleeper on the manual clock shows that the inspection has reached the gate. Nothing
  // advances that clock, so the cancellation alone can end the wait.
  ASSERT_TRUE(loop_.runUntil([&] { return media_->gate.sleeperCount() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::inspecting);
  const RecordingImportActivity& activity = *controller_;
  EXPECT_FALSE(activity.isImportIdle()) << "a recording's start waits for the import";

  // Through the termination cleanup, as a quit during the attempt runs it.
  ASSERT_EQ(cleanups_.size(), 1u);
  // Runs the cleanup that reserve registered: the null closer is skipped, and cancel then stops
  // the inspection and waits for it.
  runOnTestMainLoop(loop_, cleanups_.front());
  ASSERT_TRUE(done);
  EXPECT_THROW(std::rethrow_exception(outcome), CancellationError);
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::idle);
  EXPECT_TRUE(activity.isImportIdle());
  EXPECT_FALSE(controller_->isCurrent(reservation));
  EXPECT_TRUE(issues_->issues.empty());
  EXPECT_EQ(completed_, 1);
  // The reservation is no longer current, so this second cancel returns at once and the count
  // stays at 1.
  runOnTestMainLoop(loop_, [&]() { return controller_->cancel(reservation); });
  EXPECT_EQ(completed_, 1) << "exactly once per registration";
}

TEST_F(RecordingImportControllerTest, CancelDuringPreparationRemovesThePreparedAudio) {
  media_->gatePreparation = true;
  const RecordingImportReservation reservation = controller_->reserve(true, nullptr);
  // Only the preparation is gated, so the inspection runs to its end and leaves the attempt in
  // choosingTracks.
  runOnTestMainLoop(loop_, [&]() -> Task<void> {
    (void)co_await controller_->inspectFile(FileURL::file("/media/source.mp4"), reservation);
  });
  std::exception_ptr outcome;
  bool done = false;
  const std::unordered_set<MediaAudioTrackID> chosen{MediaAudioTrackID{1}};
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      (void)co_await controller_->importFile(chosen, RecordLanguage::detect(), reservation);
    } catch (...) {
      outcome = std::current_exception();
    }
    done = true;
  });
  // From here on the import is known to be inside prepareAudio, past the step that writes the
  // marker.
  ASSERT_TRUE(loop_.runUntil([&] { return media_->gate.sleeperCount() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::preparing);
  runOnTestMainLoop(loop_, [&]() { return controller_->cancel(reservation); });
  ASSERT_TRUE(done);
  EXPECT_THROW(std::rethrow_exception(outcome), CancellationError);
  // The fake waits before it writes its audio, so an empty directory here shows that the marker
  // was taken away.
  EXPECT_TRUE(recordsEntries().empty()) << "no prepared audio, no record directory";
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(issues_->issues.empty());
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::idle);
  EXPECT_EQ(completed_, 1);
}

TEST(RecordingImportFailureReasons, FollowTheErrorTable) {
  using M = MediaFileImporterError;
  using R = RecordingImportFailureReason;
  // Pairs an error with the failure expected for it. A bare reason converts to a failure without
  // byte counts; the insufficientSpace row names both counts and so checks that they are carried
  // over. A cancellation gives generic here, since leaving it out of the feedback is report's
  // task.
  const std::vector<std::pair<std::exception_ptr, RecordingImportFailure>> cases{
      {std::make_exception_ptr(RecordingImportControllerError(ImportControllerCase::reservationUnavailable)), R::alreadyActive},
      {std::make_exception_ptr(RecordingImportControllerError(ImportControllerCase::persistenceFailed)), R::persistence},
      {std::make_exception_ptr(RecordingImportControllerError(ImportControllerCase::staleReservation)), R::generic},
      {std::make_exception_ptr(RecordingImportControllerError(ImportControllerCase::unexpectedPreparedAudioLocation)), R::generic},
      {std::make_exception_ptr(M::inspectionFailed(1)), R::unreadableFile},
      {std::make_exception_ptr(M::invalidAudioTrack(2)), R::unreadableFile},
      {std::make_exception_ptr(M::plain(M::Case::invalidTimeline)), R::unreadableFile},
      {std::make_exception_ptr(M::plain(M::Case::unsupportedExternalMediaReference)), R::unreadableFile},
      {std::make_exception_ptr(M::preparationFailed(1)), R::generic},
      {std::make_exception_ptr(M::publicationFailed(EIO)), R::generic},
      {std::make_exception_ptr(M::plain(M::Case::sourceChanged)), R::sourceChanged},
      {std::make_exception_ptr(M::plain(M::Case::runtimeUnavailable)), R::runtimeUnavailable},
      {std::make_exception_ptr(M::plain(M::Case::noAudioTracks)), R::noAudio},
      {std::make_exception_ptr(M::plain(M::Case::insufficientAudio)), R::noAudio},
      {std::make_exception_ptr(M::plain(M::Case::undecodableAudio)), R::undecodableAudio},
      {std::make_exception_ptr(M::plain(M::Case::invalidPreparedAudio)), R::generic},
      {std::make_exception_ptr(M::insufficientSpace(5'000'000, 1'200)), {R::insufficientSpace, 5'000'000, 1'200}},
      {std::make_exception_ptr(CancellationError()), R::generic},
      {std::make_exception_ptr(std::runtime_error("other")), R::generic},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(recordingImportFailureReason(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST_F(RecordingImportControllerTest, FailuresRecordTheirFeedbackIssues) {
  // A file without audio is an answer for the user, not a fault to record, so the list of issues
  // must stay empty while the attempt still ends.
  media_->inspectionError = std::make_exception_ptr(MediaFileImporterError::plain(MediaFileImporterError::Case::noAudioTracks));
  EXPECT_EQ(recordingImportFailureReason(failedImport()), RecordingImportFailureReason::noAudio);
  EXPECT_TRUE(issues_->issues.empty());
  EXPECT_EQ(controller_->phase(), ImportControllerPhase::idle);

  // Cleared so that the next imports get past the inspection and fail at the later steps.
  media_->inspectionError = nullptr;
  media_->preparation = ScriptedImportMedia::Preparation::fail;
  (void)failedImport();
  media_->preparation = ScriptedImportMedia::Preparation::write;
  // The failed intent surfaces as persistence, which records storageFailed, while the failed
  // preparation before it counted as generic and recorded importFailed.
  queue_->failsIntent = true;
  EXPECT_EQ(recordingImportFailureReason(failedImport()), RecordingImportFailureReason::persistence);
  EXPECT_EQ(issues_->issues, (std::vector<FeedbackIssue>{{FeedbackStage::import, FeedbackCause::importFailed},
                                                 {FeedbackStage::import, FeedbackCause::storageFailed}}));
  // Three failed imports, three completed cleanups: a failure gives its registration back whether
  // or not it was recorded.
  EXPECT_EQ(completed_, 3);
}

// A failure at each step of the commit leaves the library and the records
// directory as they were: no record, no record directory, no hidden file.
TEST_F(RecordingImportControllerTest, EachCommitFailureTakesBackWhatItCreated) {
  using Step = RecordingImportController::CommitStep;
  // One row of the table: arrange sets up a single failure on freshly reset fixtures, and check
  // examines the exception that came out.
  struct CommitFailure {
    std::string name;
    std::function<void()> arrange;
    std::function<void(const std::exception_ptr&)> check;
  };
  const auto isCancellation = [](const std::exception_ptr& e) { EXPECT_THROW(std::rethrow_exception(e), CancellationError); };
  const auto isControllerError = [](ImportControllerCase expected) {
    return [expected](const std::exception_ptr& e) {
      try {
        std::rethrow_exception(e);
      } catch (const RecordingImportControllerError& error) {
        EXPECT_EQ(error.errorCase(), expected);
      } catch (...) {
        ADD_FAILURE() << "another error";
      }
    };
  };
  const auto isInjected = [](const std::exception_ptr& e) { EXPECT_THROW(std::rethrow_exception(e), std::runtime_error); };
  const auto isPublication = [](const std::exception_ptr& e) {
    EXPECT_THROW(std::rethrow_exception(e), ExclusiveFilePublicationError);
  };
  // The rename numbers follow the order in which the files are published, counted from 0: audio is
  // 0, notes 1 and the record file 4. The termination row sets 3, so the quit comes after three
  // files have landed and before the publication is complete.
  std::vector<CommitFailure> cases{
      {"destination",
       [this] {
         // The next attempt is given the leftover's identifier.
         forcedID_ = Uuid::random();
         // Occupies the name that the attempt will derive from its identifier. The import has to
         // fail and leave this file in place, because it did not create it.
         writeFileContents(joinPath(library_.recordsDirectory(), RecordingImportFileCommitter::preparedAudioName(*forcedID_)),
                           "leftover");
       },
       [](const std::exception_ptr& e) { EXPECT_THROW(std::rethrow_exception(e), RecordFilesError); }},
      {"preparation", [this] { media_->preparation = ScriptedImportMedia::Preparation::fail; },
       [](const std::exception_ptr& e) { EXPECT_THROW(std::rethrow_exception(e), MediaFileImporterError); }},
      {"location", [this] { media_->preparation = ScriptedImportMedia::Preparation::writeElsewhere; },
       isControllerError(ImportControllerCase::unexpectedPreparedAudioLocation)},
      {"directory", [this] { commit_->failingStep = Step::recordDirectory; }, isInjected},
      {"metadata", [this] { commit_->failingStep = Step::recordMetadata; }, isInjected},
      {"audio publication", [this] { failingRename_ = 0; }, isPublication},
      {"notes publication", [this] { failingRename_ = 1; }, isPublication},
      {"record publication", [this] { failingRename_ = 4; }, isPublication},
      {"termination during publication", [this] { terminateAfterRename_ = 3; }, isCancellation},
      {"snapshot", [this] { commit_->failingStep = Step::jobSnapshot; }, isInjected},
      {"durable intent", [this] { queue_->failsIntent = true; }, isControllerError(ImportControllerCase::persistenceFailed)},
  };
  for (const CommitFailure& failure : cases) {
    SCOPED_TRACE(failure.name);
    // New objects drop the failures scripted by the previous row. The controller still holds the
    // old ones, which is why rebuild follows.
    media_ = std::make_shared<ScriptedImportMedia>();
    queue_ = std::make_shared<ScriptedImportQueue>(library_.context());
    commit_->failingStep.reset();
    failingRename_ = terminateAfterRename_ = -1;
    renames_ = 0;
    terminating_ = false;
    rebuild();
    // Comes after rebuild and the resets, which would otherwise wipe out the arranged failure or
    // apply it to objects no longer in use.
    failure.arrange();
    // Read after arrange, so that the leftover of the destination row counts as part of the state
    // to be kept.
    const std::vector<std::string> before = recordsEntries();
    const std::exception_ptr error = failedImport();
    // Stops here on null, because the checks rethrow the pointer.
    ASSERT_NE(error, nullptr);
    failure.check(error);
    EXPECT_EQ(recordsEntries(), before);
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(controller_->phase(), ImportControllerPhase::idle);
    // The import rightly left this file, so the test removes it. It is the only entry, as the rows
    // leave nothing else behind, and front() therefore names it.
    if (failure.name == "destination") removeTree(joinPath(library_.recordsDirectory(), before.front()));
  }
}

// Behind a committer that guards the records directory, the new record's
// first files land only under its key, which goes back before the record
// enters the store (the queue's intake takes it next), whatever the end.
TEST_F(RecordingImportControllerTest, TheFirstFilesLandUnderTheNewRecordsKey) {
  // failingRename is handed to the fixture, with -1 for none; imports tells whether the import
  // should succeed.
  struct Case {
    const char* name;
    bool holdsKey;
    int failingRename;
    bool imports;
  };
  for (const Case& c : {Case{"no key", false, -1, false}, Case{"the new record's key", true, -1, true},
                        Case{"the key, and the record's publication fails", true, 4, false}}) {
    SCOPED_TRACE(c.name);
    // Empties the store and the directory first, because the row that succeeds leaves a record
    // which would spoil the checks for emptiness in the next one.
    for (const auto& record : records()) library_.context().deleteModel(record);
    library_.context().save();
    for (const std::string& entry : recordsEntries()) removeTree(joinPath(library_.recordsDirectory(), entry));
    guardsRecords_ = true;
    // Without a coordinator the import has no key to show, and the guarded publisher refuses the
    // first file.
    recordTransactions_ = c.holdsKey ? std::make_shared<RecordArtifactTransactionCoordinator>() : nullptr;
    failingRename_ = c.failingRename;
    renames_ = 0;
    rebuild();
    std::optional<RecordingImportResult> result;
    // Two kinds of error are expected: the lease error when no key is held, and the publication
    // error when a rename was told to fail. Anything else leaves the test body and fails it.
    try {
      result = importOnce();
    } catch (const RecordFolderLeaseError&) {
      EXPECT_FALSE(c.holdsKey) << "the key was shown and refused";
    } catch (const ExclusiveFilePublicationError&) {
      EXPECT_GE(c.failingRename, 0);
    }
    EXPECT_EQ(result.has_value(), c.imports);
    if (result) {
      const std::shared_ptr<Record> record = library_.record(result->recordID);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(readFileContents(record->audioFilePath()->fileSystemPath()), "audio");
      // The guarded path must end with the same five files as the unguarded one.
      EXPECT_EQ(directoryEntryNames(parentPath(record->recordFilePath()->fileSystemPath())).size(), 5u);
    } else {
      EXPECT_TRUE(records().empty());
      // In the last row four files had already been published when the fifth failed, so the whole
      // folder has to be taken back.
      EXPECT_TRUE(recordsEntries().empty()) << "no folder, audio or marker is left";
    }
    if (recordTransactions_) {
      // Asked after success and after failure alike. A key still held here would block the next
      // work that needs this record's key.
      const std::set<RecordArtifactTransactionCoordinator::Key> held = runOnTestMainLoop(
          loop_, [this]() -> Task<std::set<RecordArtifactTransactionCoordinator::Key>> {
            co_return co_await recordTransactions_->activeKeys();
          });
      EXPECT_TRUE(held.empty()) << "the record's key was given back";
    }
  }
}

TEST_F(RecordingImportControllerTest, FailedEnqueueKeepsTheDurableIntentAndLogs) {
  // Created before the import, so that it is in place when the message is logged.
  korvello::testing::CapturingLogSink log;
  // The scripted intake fails after it has saved the status and the job identity, so importOnce
  // must return a result and not throw.
  queue_->failsEnqueue = true;
  const RecordingImportResult result = importOnce();
  const std::shared_ptr<Record> record = library_.record(result.recordID);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->postRecordingStatus(), PostRecordingStatus::pending);
  EXPECT_TRUE(record->postRecordingJobIdentity().has_value());
  // As the caller gets a normal result, this error message is where the failed enqueue shows; it
  // names the record that waits for recovery.
  EXPECT_TRUE(log.contains("Committed imported record awaits durable queue recovery: " + result.recordID.uuidString(),
                           LogLevel::error));
  // The audio must still be there, since the job that is recovered later needs it.
  EXPECT_TRUE(pathExists(record->audioFilePath()->fileSystemPath()));
}

}  // namespace

}  // namespace korvello
