/*
 * Tracks what must finish before the application quits: cleanups by kind, one active recording and
 * an update reservation. Termination and the reservation both close the door to new work, and the
 * reservation is granted only when nothing is held. `runTerminationCleanup` stops the recording,
 * awaits the cleanups and saves the model; `persistDurationRecovery` then writes the recording's
 * duration to a file, which `applyPendingDurationRecovery` puts into the record at a later launch.
 * State is touched on the main actor only, so coroutines hop back to it after each await.
 */
#include "app/startup/app_termination_storage.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/log.h"
#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "platform/store/predicate.h"
#include "records/record.h"

namespace korvello {
namespace {

using Kind = AppTerminationStorage::CleanupToken::Kind;

const Logger& logger() {
  static const Logger log("com.korvello.Storage", "AppTerminationStorage");
  return log;
}

// The kind's number is its slot in `cleanups_` and in the termination snapshot, so the numbers
// must stay below `kKindCount`.
std::size_t indexOf(Kind kind) { return static_cast<std::size_t>(kind); }

// Used in place of a null pointer, so the storage can call its hooks without a check.
class NoTerminationUpdateHooks final : public TerminationUpdateHooks {
public:
  void reservationDidChange() override {}
  bool hasPendingSkipCancellation() const override { return false; }
  Task<bool> prepareForQuit() override { co_return false; }
};

class CorruptRecoveryFile : public Error {
public:
  explicit CorruptRecoveryFile(std::string reason) : Error("CorruptRecoveryFile", 0, std::move(reason)) {}
};

struct DurationRecovery {
  Uuid recordID;
  double duration = 0;
};

// Throws on the first thing that does not fit, and the caller then sets the file aside. A duration
// of 0 is accepted, -1 or the text "12" is not. Unknown extra keys are ignored.
DurationRecovery decodeRecovery(std::string_view bytes) {
  auto json = tryParseJson(bytes);
  if (!json) throw CorruptRecoveryFile("not JSON");
  if (!json->is_object()) throw CorruptRecoveryFile("not a JSON object");
  auto id = json->find("recordID");
  if (id == json->end() || !id->is_string()) throw CorruptRecoveryFile("no recordID text");
  auto uuid = Uuid::parse(id->get<std::string>());
  if (!uuid) throw CorruptRecoveryFile("recordID is not a UUID");
  auto duration = json->find("duration");
  if (duration == json->end() || !duration->is_number()) throw CorruptRecoveryFile("no duration number");
  double value = duration->get<double>();
  if (!std::isfinite(value) || value < 0) throw CorruptRecoveryFile("duration is not a finite value of at least 0");
  return {*uuid, value};
}

}  // namespace

std::shared_ptr<TerminationUpdateHooks> TerminationUpdateHooks::none() {
  static const std::shared_ptr<TerminationUpdateHooks> hooks = std::make_shared<NoTerminationUpdateHooks>();
  return hooks;
}

// The storage must live in a shared pointer, because cleanup registrations take weak references
// from it.
std::shared_ptr<AppTerminationStorage> AppTerminationStorage::make() {
  return std::shared_ptr<AppTerminationStorage>(new AppTerminationStorage);
}

// Refusal returns no token and the operation is dropped, so the caller must not start the work it
// was meant to clean up. An accepted operation stays until its token is released or termination
// has run it.
std::optional<AppTerminationStorage::CleanupToken> AppTerminationStorage::registerCleanup(CleanupToken::Kind kind,
                                                                                         CleanupOperation cleanup) {
  MainActor::assertIsolated();
  if (terminating_ || updateInstallation_) return std::nullopt;
  CleanupToken token{Uuid::random(), kind};
  cleanups_[indexOf(kind)].emplace(token.id, std::move(cleanup));
  return token;
}

// Erasing an unknown identifier does nothing, so a token may be released twice, or after
// termination has emptied the tables.
void AppTerminationStorage::release(const CleanupToken& token) {
  MainActor::assertIsolated();
  cleanups_[indexOf(token.kind)].erase(token.id);
}

bool AppTerminationStorage::allowsNewWork() const {
  MainActor::assertIsolated();
  return !terminating_ && !updateInstallation_;
}

std::optional<AppTerminationStorage::UpdateInstallationToken> AppTerminationStorage::acquireUpdateInstallation() {
  MainActor::assertIsolated();
  // The exclusion works both ways: held work blocks the reservation, and the reservation blocks
  // new cleanups and recordings until it is released.
  if (terminating_ || updateInstallation_ || activeRecording_ || hasPendingTerminationWork()) return std::nullopt;
  updateInstallation_ = UpdateInstallationToken{Uuid::random()};
  return updateInstallation_;
}

void AppTerminationStorage::releaseUpdateInstallation(const UpdateInstallationToken& token) {
  MainActor::assertIsolated();
  // An old token cannot lift a later reservation, and an empty reservation equals no token.
  if (updateInstallation_ == token) updateInstallation_.reset();
}

std::optional<AppTerminationStorage::RecordingCleanupToken> AppTerminationStorage::beginRecording(
    Uuid recordID, std::weak_ptr<RecordingTerminationStop> stop) {
  MainActor::assertIsolated();
  if (terminating_ || updateInstallation_) return std::nullopt;
  RecordingCleanupToken token{Uuid::random()};
  activeRecordingRecordID_ = recordID;
  // Zero stands until `refreshRecordingDuration` gets a real value from the stop.
  pendingRecordingDuration_ = 0;
  activeRecording_ = token;
  // Held by the instance and run only by its own termination sequence.
  durationRefresh_ = DurationRefresh{std::move(stop), recordID, token};
  // A copy: the hooks may be replaced while they run.
  std::shared_ptr<TerminationUpdateHooks> hooks = updateHooks_;
  // Called last, so hooks that query the storage already see the new recording.
  hooks->reservationDidChange();
  return token;
}

// Requires `durationRefresh_` to be set, which the termination sequence checks first. A stop
// object that is gone, or one that gives no duration, leaves the pending value as it was.
Task<void> AppTerminationStorage::refreshRecordingDuration() {
  // A copy, because `endRecording` can reset the member while the stop is awaited.
  const DurationRefresh refresh = *durationRefresh_;
  std::optional<double> duration;
  if (std::shared_ptr<RecordingTerminationStop> stop = refresh.stop.lock()) {
    duration = co_await stop->stopForDuration(refresh.recordID);
  }
  co_await hopTo(MainActor::executor());
  // The recording may have ended during the await; its late duration must not bring back state
  // that `endRecording` cleared.
  if (activeRecording_ == refresh.token && duration) pendingRecordingDuration_ = *duration;
}

bool AppTerminationStorage::isActiveRecording(const RecordingCleanupToken& token) const {
  MainActor::assertIsolated();
  // A matching token is not enough: once termination or an update has begun, the recording no
  // longer counts as active here, though its state is still held.
  if (terminating_ || updateInstallation_ || activeRecording_ != token) return false;
  return durationRefresh_.has_value();
}

void AppTerminationStorage::endRecording(const RecordingCleanupToken& token) {
  MainActor::assertIsolated();
  // A late call with the token of an earlier recording must not end the current one.
  if (activeRecording_ != token) return;
  activeRecordingRecordID_.reset();
  pendingRecordingDuration_.reset();
  activeRecording_.reset();
  durationRefresh_.reset();
  // A copy: the hooks may be replaced while they run.
  std::shared_ptr<TerminationUpdateHooks> hooks = updateHooks_;
  hooks->reservationDidChange();
}

bool AppTerminationStorage::hasPendingTerminationWork() const {
  MainActor::assertIsolated();
  // A record identifier set through `setActiveRecordingRecordID` alone does not count, since there
  // is nothing to stop without `durationRefresh_`.
  if (activeRecordingRecordID_ && durationRefresh_) return true;
  for (const auto& table : cleanups_) {
    if (!table.empty()) return true;
  }
  return false;
}

Task<void> AppTerminationStorage::runTerminationCleanup() {
  co_await hopTo(MainActor::executor());
  // Set before anything is collected, so no cleanup can be registered that the snapshot would
  // miss.
  terminating_ = true;

  // Operations released while the sequence runs are still awaited: the
  // snapshot is taken before the first suspension.
  std::array<std::vector<CleanupOperation>, CleanupToken::kKindCount> snapshot;
  for (std::size_t kind = 0; kind < CleanupToken::kKindCount; ++kind) {
    for (const auto& [id, operation] : cleanups_[kind]) snapshot[kind].push_back(operation);
  }

  // The recording is stopped before the cleanups run, so its duration is known whatever they do
  // afterwards.
  if (activeRecordingRecordID_ && durationRefresh_) {
    co_await refreshRecordingDuration();
    co_await hopTo(MainActor::executor());
  }

  // One operation at a time, in this order of kinds and not in the order of their numbers. Within
  // a kind the order is that of the table, which is keyed by identifier.
  for (Kind kind : {Kind::codexPlugin, Kind::modelInstallation, Kind::recordingImport, Kind::postRecording,
                    Kind::summary, Kind::documentSync}) {
    for (auto& operation : snapshot[indexOf(kind)]) {
      co_await operation();
      co_await hopTo(MainActor::executor());
    }
  }

  // Saved after the cleanups, so that changes they made in the main context are included. A failed
  // save is logged and termination goes on.
  if (store::ModelContainer* container = modelContainer_) {
    try {
      container->mainContext().save();
    } catch (const std::exception& error) {
      logger().error("Failed to persist state during termination: {}", error.what());
    }
  }

  for (auto& table : cleanups_) table.clear();
  // Only the means to stop the recording goes. Its record identifier and duration stay for
  // `persistDurationRecovery`.
  durationRefresh_.reset();
}

// Does nothing unless both a record identifier and a duration are held. A failure is logged and
// not thrown, and the recording's state is kept, so a further call can try again.
void AppTerminationStorage::persistDurationRecovery(const FileURL& applicationSupportDirectory,
                                                    DurableFileSystem& fileSystem) {
  MainActor::assertIsolated();
  if (!activeRecordingRecordID_ || !pendingRecordingDuration_) return;
  double duration = *pendingRecordingDuration_;
  // A value JSON cannot carry is not written; the state stays.
  if (!std::isfinite(duration)) return;
  Json object = {{"recordID", activeRecordingRecordID_->uuidString()}, {"duration", duration}};
  std::string bytes = dumpCompact(object);
  try {
    createDirectories(fileSystem, applicationSupportDirectory, 0700);
    // Durable replacement: a crash while writing leaves the old file or the
    // new one, never a torn file that the next launch cannot read.
    writeDataAtomically(fileSystem, bytes, applicationSupportDirectory.appending(kRecoveryFileName, false));
  } catch (const std::exception&) {
    logger().error("Failed to persist recording duration recovery data");
    return;
  }
  // Cleared only once the file is written, so a second call does not write it again.
  activeRecordingRecordID_.reset();
  pendingRecordingDuration_.reset();
  activeRecording_.reset();
  durationRefresh_.reset();
}

// Returns the record it changed, or null when there was no file, the file was unusable or the
// record no longer exists. Errors from the fetch or the save pass to the caller with the file
// still in place.
std::shared_ptr<Record> AppTerminationStorage::applyPendingDurationRecovery(
    store::ModelContainer& container, const FileURL& applicationSupportDirectory, DurableFileSystem& fileSystem) {
  const FileURL url = applicationSupportDirectory.appending(kRecoveryFileName, false);
  const std::string& path = url.fileSystemPath();
  if (!fileSystem.status(url)) return nullptr;

  DurationRecovery recovery;
  try {
    recovery = decodeRecovery(readFileContents(fileSystem, url));
  } catch (const std::exception& error) {
    // A damaged file must not keep every later launch from starting: it is
    // set aside for inspection and the duration is given up.
    std::string aside = path + ".corrupt";
    logger().error("Unusable duration recovery file {}: {}; moving it to {}", path, error.what(), aside);
    try {
      fileSystem.rename(url, FileURL::file(aside));
    } catch (const std::exception& renameError) {
      logger().error("Could not move the duration recovery file aside: {}", renameError.what());
    }
    // Returns normally even if the move failed, so the launch goes on either way.
    return nullptr;
  }

  store::FetchDescriptor descriptor;
  descriptor.predicate = store::Predicate::equal("id", store::Value(recovery.recordID));
  descriptor.fetchLimit = 1;
  auto& context = container.mainContext();
  auto records = context.fetch<Record>(descriptor);
  std::shared_ptr<Record> changed;
  if (!records.empty()) {
    changed = records.front();
    changed->setDuration(recovery.duration);
    // Saved before the file is removed: a crash in between leaves the file, and the next launch
    // sets the same duration again, which changes nothing. In the other order the duration could
    // be lost.
    context.save();
  }
  try {
    // Also reached when no record matched, so a file for a deleted record does not come back at
    // every launch.
    fileSystem.removeFile(url);
  } catch (const FileError& error) {
    // A file that is already gone is the result wanted; other failures reach the caller.
    if (error.errnoValue() != ENOENT) throw;
  }
  return changed;
}

bool AppTerminationStorage::isTerminating() const {
  MainActor::assertIsolated();
  return terminating_;
}

// Setting it back to false reopens the storage for new work, unless an update reservation is held.
void AppTerminationStorage::setTerminating(bool terminating) {
  MainActor::assertIsolated();
  terminating_ = terminating;
}

std::optional<Uuid> AppTerminationStorage::activeRecordingRecordID() const {
  MainActor::assertIsolated();
  return activeRecordingRecordID_;
}

void AppTerminationStorage::setActiveRecordingRecordID(std::optional<Uuid> recordID) {
  MainActor::assertIsolated();
  activeRecordingRecordID_ = recordID;
}

store::ModelContainer* AppTerminationStorage::modelContainer() const {
  MainActor::assertIsolated();
  return modelContainer_;
}

// The pointer is not owned: the container must outlive its use in `runTerminationCleanup`, or null
// must be set before it goes, which skips the final save.
void AppTerminationStorage::setModelContainer(store::ModelContainer* container) {
  MainActor::assertIsolated();
  modelContainer_ = container;
}

std::optional<Uuid> AppTerminationStorage::updateHooksOwner() const {
  MainActor::assertIsolated();
  return updateHooksOwner_;
}

void AppTerminationStorage::setUpdateHooksOwner(std::optional<Uuid> owner) {
  MainActor::assertIsolated();
  updateHooksOwner_ = owner;
}

const std::shared_ptr<TerminationUpdateHooks>& AppTerminationStorage::updateHooks() const {
  MainActor::assertIsolated();
  return updateHooks_;
}

void AppTerminationStorage::setUpdateHooks(std::shared_ptr<TerminationUpdateHooks> hooks) {
  MainActor::assertIsolated();
  // Null becomes the shared hooks that do nothing, since `beginRecording` and `endRecording` call
  // through the pointer unchecked.
  updateHooks_ = hooks ? std::move(hooks) : TerminationUpdateHooks::none();
}

}  // namespace korvello
