// The window's commands on the recordings: the start of a new recording,
// which makes its record and files and hands the rest to its run, and the
// readout of every recording.
#include "recording/session/recording_session_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/time_zone.h"
#include "domain/settings/app_strings.h"
#include "platform/store/model_context.h"
#include "core/log.h"
#include "platform/store/model_saving.h"
#include "recording/session/new_record_observation.h"
#include "recording/session/internal/recording_finalization_coordinator.h"
#include "recording/session/recording_registration.h"
#include "recording/session/internal/recording_session_controller.h"
#include "records/files/new_record_values.h"
#include "records/files/record_file_set.h"
#include "records/record.h"

namespace korvello {
namespace {

// The identity of a directory: a path that names another directory by the
// time it is removed is left alone.
struct RecordDirectoryIdentity {
  // Inode numbers are unique only within one device, so the two values have to be compared
  // together.
  dev_t device = 0;
  ino_t inode = 0;
};

// Uses lstat, so a symbolic link at the path is not followed and counts as no directory. A missing
// path or another failure also gives an empty result, which callers treat as nothing to remove.
std::optional<RecordDirectoryIdentity> recordDirectoryIdentity(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return RecordDirectoryIdentity{status.st_dev, status.st_ino};
}

// Removes the empty files and the directory a refused start made, then its
// day folder when that is empty. Anything else found there stays.
void removeUnstartedRecordDirectory(const RecordFileSet& files, const RecordDirectoryIdentity& identity) {
  const std::optional<RecordDirectoryIdentity> now = recordDirectoryIdentity(files.directoryURL.fileSystemPath());
  // Stops before touching a file when the directory is gone or another one has taken its path.
  if (!now || now->device != identity.device || now->inode != identity.inode) return;
  // Goes through the four known names. A file under another name is left in place and then makes
  // the rmdir below fail, which keeps the directory too.
  for (const FileURL* url : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.recordURL}) {
    struct stat status {};
    // Only the empty files of the new set: something written meanwhile stays.
    if (::lstat(url->fileSystemPath().c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0) {
      ::unlink(url->fileSystemPath().c_str());
    }
  }
  // rmdir removes nothing but an empty directory, so this check protects whatever was kept above.
  // The day folder is tried only after the record's own directory is gone; that result is ignored
  // because other records of the same day normally make it refuse.
  if (::rmdir(files.directoryURL.fileSystemPath().c_str()) != 0) return;
  ::rmdir(files.directoryURL.deletingLastPathComponent().fileSystemPath().c_str());
}

// Stands in where recording is not offered, so callers can use the interface without a null check.
// Its begin gives the same null as a refused start, and its queries answer as if no recording
// existed.
class NoRecordingCommands final : public RecordingCommands {
public:
  bool offersRecording() const override { return false; }
  std::shared_ptr<RecordingRun> begin(NewRecording) override { return nullptr; }
  // Nothing here holds new work back.
  RecordingReadout readout() const override {
    // Sets just the one flag; the other fields keep the defaults of the readout type.
    RecordingReadout open;
    open.allowsNewWork = true;
    return open;
  }
  Task<void> letGoOf(Uuid) override { co_return; }
  void deletionEnded(const Uuid&) override {}
  bool isFinalizing(const Uuid&) const override { return false; }
  bool hasFeedbackIssue(const Uuid&) const override { return false; }
  bool keepsRecordedAudio(const Uuid&) const override { return false; }
  std::vector<store::ObservationToken> observeReadout(std::function<void()>) override { return {}; }
};

}  // namespace

RecordingCommands& RecordingCommands::none() {
  // One shared object, built on first use; the language makes that first construction thread-safe.
  // Callers get a reference and do not own it.
  static NoRecordingCommands none;
  return none;
}

std::shared_ptr<RecordingSessionCommands> RecordingSessionCommands::make(Collaborators collaborators) {
  return std::make_shared<RecordingSessionCommands>(std::move(collaborators));
}

// The parts are copied from c_.run, since the parameter has been moved from by then. This relies
// on c_ being initialized before parts_, which follows the order of their declaration in the
// class. The one constant copy is then handed to each run.
RecordingSessionCommands::RecordingSessionCommands(Collaborators collaborators)
    : c_(std::move(collaborators)), parts_(std::make_shared<const RecordingRun::Parts>(c_.run)) {
  const RecordingRun::Parts& run = c_.run;
  // The methods below use these collaborators without checking them, so a missing one is refused
  // here with an exception instead of failing later in the middle of a recording.
  if (!run.session || !run.finalization || !run.intake || !run.registration || !run.saving || !c_.context ||
      !c_.recordObservation || !c_.clock) {
    throw std::invalid_argument("the recording commands need every collaborator");
  }
}

// ---- The start ---------------------------------------------------------------------

std::shared_ptr<RecordingRun> RecordingSessionCommands::begin(NewRecording recording) {
  // New records keep the Russian title whatever the interface shows.
  const std::string title = AppStrings(AppLanguage::ru).text(StringKey::newRecordTitle);
  // Read once, so that the file set and the record carry the same moment; a second reading could
  // fall on the next day.
  const Date date = c_.clock->now();
  const RecordFileSet files =
      RecordFileSet::createNew(title, date, c_.run.recordsDirectory.fileSystemPath(), TimeZone::current());
  // Taken straight after the files are made and before the start can be refused, so the clean-up
  // can tell this directory from a later one at the same path. If it is empty, the clean-up is
  // skipped.
  const std::optional<RecordDirectoryIdentity> directory = recordDirectoryIdentity(files.directoryURL.fileSystemPath());
  const FullAudioTranscriptionEngineID engine = recording.engine;
  // The record takes the title and date of its files. It is not in the store yet: beginRun inserts
  // it once a run is reserved, so a refusal leaves just the files to undo.
  auto record = std::make_shared<Record>(newRecordValues(
      NewRecordValues{
          .id = Uuid::random(),
          .title = title,
          .date = date,
          .duration = 0,
          .language = recording.language,
          .transcriptFormat = recording.transcriptFormat,
          .engine = engine,
          .whisperCppModel = WhisperModel::largeV3TurboF16,
          .lomarindModel = LomarindModel::largeV3TurboF16,
          .audioOrigin = RecordAudioOrigin::captured,
          .audioRecordingEngine = recording.audioRecordingEngine,
          .cloudAPIBaseURL = recording.cloudAPIBaseURL,
          .postRecordingStatus = PostRecordingStatus::pending,
      },
      files));
  std::shared_ptr<RecordingRun> run;
  // A start can fail in two ways and both clean up: an exception passes on to the caller after the
  // removal, while a refusal comes back as null and is handled below.
  try {
    run = beginRun(record);
  } catch (...) {
    if (directory) removeUnstartedRecordDirectory(files, *directory);
    throw;
  }
  if (!run && directory) removeUnstartedRecordDirectory(files, *directory);
  return run;
}

// Reserves, registers, saves and starts, in that order. A refused reservation returns null before
// the store is touched, which is what lets begin simply remove the files.
std::shared_ptr<RecordingRun> RecordingSessionCommands::beginRun(std::shared_ptr<Record> record) {
  std::shared_ptr<RecordingRun> run = RecordingRun::reserve(parts_, record);
  if (!run) return nullptr;
  c_.recordObservation->noteRecordObserved(record->id());
  c_.context->insert(record);
  // The window's lists follow saves of the store: the row is saved now so
  // the sidebar, the indicator and the finish find the record.
  try {
    // A failed save is logged and the recording still starts, with the record inserted in the
    // context. An exception not derived from std::exception is not caught here and reaches the
    // clean-up in begin.
    c_.run.saving->save();
  } catch (const std::exception& error) {
    static const Logger log("com.korvello.Recording", "RecordingRun");
    log.error("Failed to save the new record: {}", error.what());
  }
  // Comes last, so the run starts with its record already inserted and its first save already
  // attempted.
  run->start();
  return run;
}

// ---- A record being deleted -------------------------------------------------------------

Task<void> RecordingSessionCommands::letGoOf(Uuid recordID) {
  // The session stops while the finalization lets go: the tombstone is set
  // before the stop's finish could hand the record on.
  TaskHandle<void> stop = spawn([session = c_.run.session, recordID]() -> Task<void> {
    (void)co_await session->stop(recordID, true);
  });
  // The stop was spawned above and is awaited only afterwards. Awaiting it first would let its
  // finish run before the tombstone is set.
  co_await c_.run.finalization->prepareForDeletion(recordID);
  try {
    // Waits for the stop as well, so the caller does not go on with the deletion while the session
    // still works on the record.
    co_await stop.value();
  } catch (...) {
    // The session's stop never fails; its cancellation is no failure either.
  }
  // The awaits above may resume elsewhere, so this returns to the main actor before the task ends.
  co_await hopTo(MainActor::executor());
}

// The counterpart of letGoOf: it lifts the tombstone set there, so call it when the deletion is
// over.
void RecordingSessionCommands::deletionEnded(const Uuid& recordID) {
  c_.run.finalization->clearDeletionTombstone(recordID);
}

// ---- The readout ----------------------------------------------------------------------

RecordingReadout RecordingSessionCommands::readout() const {
  // Gathers the state of the session, the finalization and the registration into a value. It is a
  // snapshot: later changes do not reach it, so a reader has to ask again.
  return RecordingReadout{
      .isBusy = c_.run.session->isBusy(),
      .isStopping = c_.run.session->stoppingSession() != nullptr,
      .isFinalizing = c_.run.finalization->hasAnyActiveOperation(),
      .indicator = c_.run.session->indicatorSessionSnapshot(),
      .allowsNewWork = c_.run.registration->allowsNewWork(),
      .hasRegisteredRecording = c_.run.registration->hasActiveRecording(),
  };
}

std::optional<RecordingInputControlState> RecordingSessionCommands::inputControlState(const Uuid& recordID) const {
  return c_.run.session->inputControlState(recordID);
}

bool RecordingSessionCommands::isFinalizing(const Uuid& recordID) const {
  // Asks about one record, whereas isFinalizing in the readout is true for an operation on
  // whichever record.
  return c_.run.finalization->hasActiveOperation(recordID);
}

bool RecordingSessionCommands::hasFeedbackIssue(const Uuid& recordID) const {
  return c_.run.session->feedbackIssuesByRecordID().contains(recordID);
}

bool RecordingSessionCommands::keepsRecordedAudio(const Uuid& recordID) const {
  return c_.run.session->recoverableAudioRecordIDs().contains(recordID);
}

std::optional<RecordingSessionIssue> RecordingSessionCommands::sessionIssue(const Uuid& recordID) const {
  return c_.run.session->sessionIssue(recordID);
}

std::optional<RecordingSystemAudioRecoveryStatus> RecordingSessionCommands::systemAudioRecoveryStatus(
    const Uuid& recordID) const {
  return c_.run.session->systemAudioRecoveryStatus(recordID);
}

bool RecordingSessionCommands::hasStoppingSession() const { return c_.run.session->stoppingSession() != nullptr; }

bool RecordingSessionCommands::hasActiveRuntime(const Uuid& recordID) const {
  // Tells whether the session has a runtime token for the record, without handing the token out.
  return c_.run.session->activeRuntimeToken(recordID).has_value();
}

std::optional<RecordingSessionDurationSample> RecordingSessionCommands::durationSample() const {
  return c_.run.session->durationSample();
}

// Returns four tokens, three for the session's starting, active and stopping states and one for
// the finalization's active operations. The callback gets no new values from here; the observer
// calls readout() for them.
std::vector<store::ObservationToken> RecordingSessionCommands::observeReadout(std::function<void()> onChange) {
  std::vector<store::ObservationToken> tokens;
  for (auto property : {RecordingSessionController::kStartingSession, RecordingSessionController::kActiveSession,
                        RecordingSessionController::kStoppingSession}) {
    tokens.push_back(c_.run.session->observationRegistrar().observe(property, onChange));
  }
  // The callback is copied for each session property and moved here at its last use. Keep this
  // after the loop, or the loop would register a moved-from function.
  tokens.push_back(c_.run.finalization->observationRegistrar().observe(RecordingFinalizationCoordinator::kActiveOperations,
                                                                   std::move(onChange)));
  return tokens;
}

}  // namespace korvello
