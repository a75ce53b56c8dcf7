// Record deletion: every file and in-flight artifact of a record becomes one
// item of a trash journal, the items go to the Trash one at a time with the
// journal rewritten after each, then the record's row is deleted and the
// emptied folders are removed. Nothing is rolled back: an interrupted
// deletion leaves a journal that says which items are in the Trash already,
// and the next deletion of the record (or, once its row is gone, the
// settlement of committed deletions) carries it on.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <set>

#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_deletion_steps.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/files/record_file_set.h"
#include "records/journals/record_directory_orderings.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

namespace {

using TrashedItem = record_directory::Journal::TrashedItem;

// The file name looked for beside the transcript. `trashItems` and `refreshedTrashJournal` both
// derive the path from it, so a resumed deletion finds the same item that the first run listed.
constexpr std::string_view kProgressJournalName = ".transcription-progress.json";

// An empty stored path counts as no path at all. Otherwise it would be compared with a slot's file
// and fail the deletion.
bool isTrashPathPresent(const std::optional<std::string>& path) { return path && !path->empty(); }

// No value means that the record lies in no folder. The callers compare this optional as a whole,
// so a record moved into or out of a folder differs from the expected one just as a move between
// two folders does.
std::optional<Uuid> deletedRecordFolderID(const Record& record) {
  if (auto folder = record.folder()) return folder->id();
  return std::nullopt;
}

bool isSourceChanged(const RecordDirectoryCoordinatorError& error) { return error.errorCase() == Case::sourceChanged; }

}  // namespace

// ---- Items -------------------------------------------------------------------------

Steps::Journal::TrashedItem DeletionSteps::trashedItem(const std::string& path, bool isDirectory) const {
  // As given: a stored "notes.md/" names no file, though "notes.md" does.
  auto status = fileSystem_.lstat(FileURL::asStored(path, isDirectory));
  // A stored file that is not there is still listed, with zero identity and the state
  // `sourceMissing`, so the journal accounts for each stored path. Other errors throw, because
  // they do not show that the file is gone.
  if (!status) {
    if (status.error() == ENOENT || status.error() == ENOTDIR) {
      return TrashedItem{path, 0, 0, isDirectory, TrashedItem::State::sourceMissing};
    }
    throwPOSIXError("lstat", path, status.error());
  }
  // `lstat` does not follow symbolic links, so a link at the path is neither a directory nor a
  // regular file here and is refused instead of being taken for its target.
  if (isDirectory ? !status->isDirectory() : !status->isRegularFile()) fail(Case::invalidPlacement, path);
  // Device and file number are kept with the path so that a later run can tell this very file from
  // another one that took its name.
  return TrashedItem{path, status->deviceID, status->fileID, isDirectory, TrashedItem::State::pending};
}

namespace {

// Reads the progress journal at `path`, seen with `status`, and requires
// that it stays that file and that its checkpoint is the record's.
void requireOwnProgressJournal(const DeletionSteps& steps, const RecordDirectoryFileSteps& fileSystem,
                               ProgressJournalOwnerReading& owner, const std::string& path,
                               std::uint64_t deviceID, std::uint64_t fileID, const Uuid& recordID) {
  // The bytes are read first and the identity is checked after. If the path no longer leads to the
  // file seen before the read, the bytes may be those of another file and say nothing about its
  // owner.
  auto bytes = fileSystem.readFile(FileURL::asStored(path, false));
  if (!bytes) throwPOSIXError("read", path, bytes.error());
  bool unchanged = false;
  try {
    unchanged = !steps.itemIsGone(path, deviceID, fileID, false);
  } catch (const RecordDirectoryCoordinatorError& error) {
    // `itemIsGone` reports another file at the path by throwing `sourceChanged`. Here that means
    // the same as a vanished file, so both end in `invalidPlacement` below; other errors pass
    // through unchanged.
    if (!isSourceChanged(error)) throw;
  }
  if (!unchanged) fail(Case::invalidPlacement, path + " changed while it was read");
  if (owner.progressJournalOwner(*bytes) != recordID) fail(Case::invalidPlacement, path + " belongs to another record");
}

}  // namespace

// Unlike `trashedItem`, this gives no item for a missing file: the path is derived, not stored in
// the record, so its absence is ordinary. A file that is present must name `recordID` as its owner
// before it is listed.
std::optional<Steps::Journal::TrashedItem> DeletionSteps::progressJournalItem(const std::string& path,
                                                                              const Uuid& recordID) const {
  auto status = fileSystem_.lstat(FileURL::asStored(path, false));
  if (!status) {
    if (status.error() == ENOENT || status.error() == ENOTDIR) return std::nullopt;
    throwPOSIXError("lstat", path, status.error());
  }
  if (!status->isRegularFile()) fail(Case::invalidPlacement, path);
  requireOwnProgressJournal(*this, fileSystem_, progressJournalOwner_, path, status->deviceID, status->fileID,
                            recordID);
  // The identity comes from the `lstat` made before the read, the same one the owner check was
  // tied to, so the item stands for the file whose contents were examined.
  return TrashedItem{path, status->deviceID, status->fileID, false, TrashedItem::State::pending};
}

namespace {

// The staged links of the record's audio: hard links in the recording
// staging area that keep the meeting's audio alive after its published file
// went, so each goes to the Trash with the record. Only a regular file of
// the effective user is the record's; another user's is `sourceChanged`.
// The regular files of the owned staging directory named as the record's
// staged links ("<record>-preparation-<staging>.m4a"), by path.
std::vector<std::string> stagedLinkPaths(const RecordDirectoryFileSteps& fileSystem, const FileURL& stagingDirectory,
                                         const std::string& recordsDirectory, const Uuid& recordID) {
  // When `prepareOwnedDirectory` returns false there are no links to look for, and the empty list
  // is a normal result. A directory that cannot be listed throws instead, since links could go
  // unnoticed in it.
  std::vector<std::string> paths;
  if (!fileSystem.prepareOwnedDirectory(stagingDirectory, FileURL::asStored(recordsDirectory, true), false)) {
    return paths;
  }
  const FileURL staging = FileURL::directory(standardizedPath(stagingDirectory.fileSystemPath()));
  auto names = fileSystem.contentsOfDirectory(staging);
  if (!names) throwPOSIXError("list", staging.fileSystemPath(), names.error());
  const std::string prefix = recordID.lowercaseString() + "-preparation-";
  constexpr std::string_view suffix = ".m4a";
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    // The middle part is what lies between prefix and suffix. With a 36-character record ID the
    // prefix has 49 characters and the suffix 4, so a name of 89 leaves the 36 of the staging ID.
    // The prefix ends in a hyphen, which ".m4a" does not contain, so the two cannot overlap and
    // the subtraction cannot wrap around.
    const auto stagingID = Uuid::parse(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    // The name is rebuilt from the parsed ID and must come out identical. A spelling that
    // `Uuid::parse` may accept but `preparationStagedLinkName` would not produce is left alone as
    // not the record's.
    if (!stagingID || AppPaths::preparationStagedLinkName(recordID.lowercaseString(), stagingID->lowercaseString()) != name) {
      continue;
    }
    const FileURL path = staging.appending(name, false);
    // One that cannot be looked at fails the deletion rather than stay
    // behind, alive, after its record went.
    auto status = fileSystem.lstat(path);
    // `ENOENT` here means that the entry went between the listing and this look, so there is
    // nothing left of it to trash.
    if (!status && status.error() != ENOENT) throwPOSIXError("lstat", path.fileSystemPath(), status.error());
    if (status && status->isRegularFile()) paths.push_back(path.fileSystemPath());
  }
  // Directory listings come in no fixed order; sorting makes the result depend only on which links
  // exist.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<TrashedItem> stagedLinkItems(const DeletionSteps& steps, const RecordDirectoryFileSteps& fileSystem,
                                         const std::string& recordsDirectory, const Uuid& recordID) {
  std::vector<TrashedItem> items;
  for (const std::string& linkPath : stagedLinkPaths(fileSystem, steps.stagingDirectory(), recordsDirectory, recordID)) {
    TrashedItem item = steps.trashedItem(linkPath, false);
    if (item.state == TrashedItem::State::pending) {
      // A `TrashedItem` carries no owner, so the file is looked at a second time for it. Device
      // and file number must equal those of the item; otherwise the owner just read would belong
      // to a different file than the one listed.
      auto status = fileSystem.lstat(FileURL::asStored(linkPath, false));
      if (!status) throwPOSIXError("lstat", linkPath, status.error());
      if (status->ownerID != ::geteuid() || status->deviceID != item.deviceID || status->fileID != item.fileID) {
        fail(Case::sourceChanged, linkPath);
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The record's files kept for recovery in the staging area, the streaming
// writer's temporary ones included. One that cannot be looked at fails the
// deletion rather than stay behind after its record went.
std::vector<FileURL> recoveryFiles(const DeletionSteps& steps, const RecordDirectoryFileSteps& fileSystem,
                                   const Uuid& recordID) {
  return RecordingAudioRecovery::ownedFileURLsStrictly(recordID, steps.stagingDirectory(), fileSystem.durableFileSystem());
}

}  // namespace

std::vector<Steps::Journal::TrashedItem> DeletionSteps::trashItems(const RecordDirectoryPaths& paths, const Uuid& recordID,
                                                                   const std::string& directory) const {
  // Collects the complete list before `trashRecord` writes the journal or moves an item, so a path
  // refused here stops the deletion while those files are still in place. Items come from three
  // sources: paths stored in the record, the progress journal beside the transcript, and the
  // staging area.
  const std::string recordDirectory = standardizedPath(directory);
  const RecordFileSet files(recordDirectory, steps_.nameLimit(recordDirectory));
  std::set<std::string> seen;
  std::vector<TrashedItem> items;
  auto addNew = [&](TrashedItem item) {
    // A path listed twice is an error, not something to merge. After the first of the two had been
    // moved, the second would be found gone and be recorded as missing.
    if (!seen.insert(item.path).second) fail(Case::invalidPlacement, item.path + " is listed twice");
    items.push_back(std::move(item));
  };

  const std::array<std::pair<const std::optional<std::string>*, const FileURL*>, 6> slots{{
      {&paths.notesFilePath, &files.notesURL},
      {&paths.transcriptFilePath, &files.transcriptURL},
      {&paths.summaryFilePath, &files.summaryURL},
      {&paths.recordFilePath, &files.recordURL},
      {&paths.audioFilePath, &files.audioURL},
      {&paths.speakerDataFilePath, &files.speakerDataURL},
  }};
  for (const auto& [stored, expected] : slots) {
    if (!isTrashPathPresent(*stored)) continue;
    const std::string file = standardizedPath(**stored);
    // The stored path must be exactly the one `RecordFileSet` gives for this slot; lying in the
    // record's directory is not enough. A notes slot that holds the transcript's path fails, and
    // so does one that points into another record, whose file would otherwise go to the Trash.
    if (file != standardizedPath(expected->fileSystemPath())) fail(Case::invalidPlacement,
                                                                   file + " is not the file of its slot");
    addNew(trashedItem(file, false));
  }

  if (isTrashPathPresent(paths.audioPreparationArtifactPath)) {
    const std::string segments = standardizedPath(*paths.audioPreparationArtifactPath);
    // The only accepted place is the segments directory inside the record's own directory, with
    // the record's lowercase ID as last component. The whole directory becomes one item, so an ID
    // that is not the record's would take another capture's segments along.
    if (lastPathComponent(segments) != recordID.lowercaseString() ||
        parentPath(segments) != FileURL::asStored(recordDirectory, true)
                                    .appending(RecordDirectoryPlacementRules::segmentsDirectoryName, true)
                                    .fileSystemPath()) {
      fail(Case::invalidPlacement, segments);
    }
    addNew(trashedItem(segments, true));
  }

  // The path is derived from the file set and not from the stored transcript path, so a progress
  // journal is found even if the record has no transcript yet.
  const std::string progress = standardizedPath(files.transcriptURL.deletingLastPathComponent().appending(kProgressJournalName, false).fileSystemPath());
  if (auto item = progressJournalItem(progress, recordID)) addNew(std::move(*item));
  for (const FileURL& file : recoveryFiles(*this, fileSystem_, recordID)) addNew(trashedItem(file.fileSystemPath(), false));
  for (TrashedItem& item : stagedLinkItems(*this, fileSystem_, recordsDirectory_.fileSystemPath(),
                                           recordID)) addNew(std::move(item));
  return record_directory::sortedInTrashOrder(std::move(items));
}

// ---- Resuming a journal ---------------------------------------------------------

Task<Steps::Journal> DeletionSteps::refreshedTrashJournal(Journal journal, std::shared_ptr<Record> record) {
  // Brings a journal left by an interrupted deletion up to date: items it lists keep their state,
  // and artifacts that appeared since are added. The checks before that make sure the record has
  // not moved meanwhile, as the journal's paths would then describe the wrong place.
  co_await hopTo(MainActor::executor());
  const Uuid recordID = record->id();
  const std::string recordDirectory = standardizedPath(journal.oldDirectoryPath.fileSystemPath());
  const RecordDirectoryPaths paths(*record);
  const std::string folderDirectory = steps_.directoryURL(record->folder().get()).fileSystemPath();

  const std::optional<std::string>& recordFile = paths.recordFilePath;
  // Three things must still hold: the record file lies directly in the journaled directory, that
  // directory lies directly in the directory of the record's present folder, and `pathsLie`
  // accepts the other stored paths.
  if (!isTrashPathPresent(recordFile) || standardizedPath(parentPath(standardizedPath(*recordFile))) != recordDirectory ||
      standardizedPath(parentPath(recordDirectory)) != standardizedPath(folderDirectory) ||
      !journals_.pathsLie(paths, recordDirectory)) {
    fail(Case::invalidPlacement, "record " + recordID.uuidString() + " no longer lies where its trash journal says");
  }
  auto status = fileSystem_.lstat(FileURL::directory(recordDirectory));
  if (!status) {
    // Everything in it went to the Trash already, the directory with it.
    if (status.error() == ENOENT || status.error() == ENOTDIR) co_return journal;
    throwPOSIXError("lstat", recordDirectory, status.error());
  }
  if (!status->isDirectory()) fail(Case::invalidPlacement, recordDirectory);
  co_await steps_.checkParticipantPlacement(paths, FileURL::directory(recordDirectory), recordID,
                                            FileURL::directory(folderDirectory));
  // The awaited check may resume on another executor, so the main actor is taken again before the
  // work goes on. The same hop follows the other awaits in this code.
  co_await hopTo(MainActor::executor());
  // The path alone is not enough: another directory could have been put there under the same name.
  // The journal holds the identity that `trashRecord` took when it was written.
  if (!operations_.destinationIdentityMatches(recordDirectory, journal)) fail(Case::sourceChanged, recordDirectory);

  // Work goes on in a copy, so that the comparison further down can tell whether anything was
  // added.
  std::vector<TrashedItem> items = journal.trashedItems.value_or(std::vector<TrashedItem>{});
  // The pointer leads into `items` and is invalid after the next `push_back`, so it must be used
  // before an item is added.
  auto listed = [&](const std::string& path) -> TrashedItem* {
    for (TrashedItem& item : items) {
      if (item.path == path) return &item;
    }
    return nullptr;
  };
  const std::string progress =
      standardizedPath(RecordFileSet(recordDirectory, steps_.nameLimit(recordDirectory)).transcriptURL.deletingLastPathComponent().appending(kProgressJournalName, false).fileSystemPath());
  if (const TrashedItem* item = listed(progress)) {
    if (item->isDirectory) fail(Case::inconsistentJournal, progress + " is journaled as a directory");
    // The owner is checked again only while the file is pending and still there. One that went
    // already cannot be read, and its journaled state stands.
    if (item->state == TrashedItem::State::pending && !itemIsGone(item->path, item->deviceID, item->fileID, false)) {
      requireOwnProgressJournal(*this, fileSystem_, progressJournalOwner_, item->path, item->deviceID, item->fileID,
                                recordID);
    }
  } else if (auto found = progressJournalItem(progress, recordID)) {
    items.push_back(std::move(*found));
  }
  for (const FileURL& file : recoveryFiles(*this, fileSystem_, recordID)) {
    if (!listed(file.fileSystemPath())) items.push_back(trashedItem(file.fileSystemPath(), false));
  }
  for (TrashedItem& link : stagedLinkItems(*this, fileSystem_, recordsDirectory_.fileSystemPath(), recordID)) {
    if (!listed(link.path)) items.push_back(std::move(link));
  }

  // With nothing added the journal on disk is already right and is not written again. With one new
  // staged link, a journal of four items becomes one of five, sorted and rewritten before any of
  // them is moved in this run.
  if (items == journal.trashedItems.value_or(std::vector<TrashedItem>{})) co_return journal;
  Journal refreshed = journal.replacingTrashedItems(record_directory::sortedInTrashOrder(std::move(items)));
  journals_.rewriteJournal(refreshed);
  co_return refreshed;
}

// ---- Moving the items ---------------------------------------------------------------

Task<Steps::Journal> DeletionSteps::moveItemsToTrash(Journal journal) {
  // Goes through the items in journal order and writes the journal after each change of state.
  // With the states pending, pending but gone, and trashed, the first is moved and becomes
  // `trashed`, the second becomes `sourceMissing`, the third is skipped, and the journal is
  // written twice.
  co_await hopTo(MainActor::executor());
  std::vector<TrashedItem> items = journal.trashedItems.value_or(std::vector<TrashedItem>{});
  for (std::size_t index = 0; index < items.size(); ++index) {
    const TrashedItem item = items[index];
    const bool gone = itemIsGone(item.path, item.deviceID, item.fileID, item.isDirectory);
    if (item.state != TrashedItem::State::pending) {
      // Something at the path of a settled item may be a new file that was put there later. It is
      // not moved; the deletion stops instead.
      if (!gone) fail(Case::sourceChanged, item.path + " is back after it went to the Trash");
      continue;
    }
    if (gone) {
      // Also an item that reached the Trash just before a crash kept its
      // state from being written: it is never moved twice.
      items[index].state = TrashedItem::State::sourceMissing;
    } else {
      co_await trashItem_.trashItem(item.path);
      co_await hopTo(MainActor::executor());
      // The hook runs between the move and the rewrite of the journal. A process that ends here
      // leaves the item `pending` on disk although it is in the Trash, which the next run sees as
      // gone.
      hooks_.afterTrashItem(journal.recordID);
      items[index].state = TrashedItem::State::trashed;
    }
    // The variable is replaced before the write, so the journal returned at the end equals the one
    // last written.
    journal = journal.replacingTrashedItems(items);
    journals_.rewriteJournal(journal);
  }
  co_return journal;
}

bool DeletionSteps::goneByHand(const Record& record) const {
  const std::optional<std::string> recordFile = fileSystemPathOf(record.recordFilePath());
  if (!isTrashPathPresent(recordFile)) return false;
  const std::string directory = standardizedPath(parentPath(standardizedPath(*recordFile)));
  auto status = fileSystem_.lstat(FileURL::directory(directory));
  // Only a directory reported as not there counts as gone by hand. If it exists, or another error
  // hides it, the ordinary path is taken and reports what it finds.
  if (status || (status.error() != ENOENT && status.error() != ENOTDIR)) return false;
  // Its audio kept for recovery or staged for preparation still goes to the
  // Trash through the journal.
  return recoveryFiles(*this, fileSystem_, record.id()).empty() &&
         stagedLinkItems(*this, fileSystem_, recordsDirectory_.fileSystemPath(), record.id()).empty();
}

void DeletionSteps::deleteStoredRecord(const Uuid& id) const {
  // A context of its own, apart from the one the views use, so that the save covers this deletion
  // and none of their pending edits. Autosave is off to leave `saveMetadata` as the one point
  // where the row goes and where a failure surfaces.
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  auto record = context.fetchByID<Record>(id);
  if (!record) fail(Case::recordNotFound, "record " + id.uuidString());
  context.deleteModel(record);
  metadataSaver_.saveMetadata(context);
}

// ---- One record -----------------------------------------------------------------------

Task<bool> DeletionSteps::trashRecord(std::shared_ptr<Record> record, std::optional<Uuid> expectedFolderID,
                                      store::ModelContext* context) {
  // Runs in two phases. Until the items are settled, an error becomes a `files` failure and the
  // row stays; from the row's deletion on, it becomes a `metadata` failure. The result tells
  // whether the files are known to be in the Trash or the record had been removed by hand.
  co_await hopTo(MainActor::executor());
  const Uuid id = record->id();
  Journal journal;
  std::exception_ptr error;
  bool removedByHand = false;
  try {
    if (record->modelContext() != context || deletedRecordFolderID(*record) != expectedFolderID) {
      fail(Case::branchChanged, "record " + id.uuidString() + " is not where its deletion began");
    }
    std::optional<Journal> pending = journals_.loadJournal(id);
    if (pending) {
      // A pending journal is carried on only if it is a trash journal for the record exactly as it
      // is now: same folder, same paths, same title. One from another operation, or for earlier
      // paths, must not decide what is moved.
      if (pending->version != Journal::trashVersion || pending->operation != Journal::Operation::trash ||
          pending->oldFolderID != expectedFolderID || pending->oldPaths != RecordDirectoryPaths(*record) ||
          pending->oldTitle != record->title()) {
        fail(Case::inconsistentJournal, "the journal of record " + id.uuidString() + " is not its trash journal");
      }
      journal = co_await refreshedTrashJournal(std::move(*pending), record);
      co_await hopTo(MainActor::executor());
      hooks_.beforeFirstTrash(id);
    } else if (goneByHand(*record)) {
      // Its directory was deleted or moved outside the application: nothing
      // of it is left to trash, only its row to remove.
      removedByHand = true;
    } else {
      // Settling comes first because it can change the stored paths; the directory, the paths and
      // the identity below are read from the record only afterwards.
      co_await placementSteps_.settleRecord(record);
      co_await hopTo(MainActor::executor());
      const std::optional<std::string> recordFile = fileSystemPathOf(record->recordFilePath());
      if (!isTrashPathPresent(recordFile)) fail(Case::recordNotAttached, "record " + id.uuidString() + " has no record file");
      const std::string directory = standardizedPath(parentPath(standardizedPath(*recordFile)));
      const FileURL sourceParent = steps_.directoryURL(record->folder().get());
      const RecordDirectoryPaths paths(*record);
      co_await steps_.checkParticipantPlacement(paths, FileURL::directory(directory), id, sourceParent);
      co_await hopTo(MainActor::executor());
      const Identity identity = operations_.requireDirectory(directory);
      journal.version = Journal::trashVersion;
      journal.operation = Journal::Operation::trash;
      journal.recordID = id;
      // Old and new values are equal because a deletion gives the record no new place. The old
      // ones are what a resumed deletion compares with the record.
      journal.oldTitle = journal.newTitle = record->title();
      journal.oldDirectoryPath = journal.newDirectoryPath = FileURL::directory(directory);
      journal.oldPaths = journal.newPaths = paths;
      journal.oldFolderID = journal.newFolderID = expectedFolderID;
      journal.destinationDeviceID = identity.deviceID;
      journal.destinationFileID = identity.fileID;
      // The list is complete before the journal is written, and the journal is written before the
      // first move. An interruption between two moves thus finds each item on disk with its path
      // and identity.
      journal.trashedItems = trashItems(paths, id, directory);
      journals_.writeJournal(journal);
      hooks_.afterJournal(id);
      hooks_.beforeFirstTrash(id);
    }
    if (!removedByHand) {
      journal = co_await moveItemsToTrash(std::move(journal));
      co_await hopTo(MainActor::executor());
      hooks_.afterAllTrashItems(id);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) throw RecordDeletionFailure::files(error);
  // No journal was written on this path, so there is none to remove: the stored row goes first,
  // then the copy in the caller's context.
  if (removedByHand) {
    try {
      deleteStoredRecord(id);
    } catch (...) {
      throw RecordDeletionFailure::metadata(false, false, std::current_exception());
    }
    context->deleteModel(record);
    context->processPendingChanges();
    co_return true;
  }

  const std::vector<TrashedItem>& items = *journal.trashedItems;
  // True only if there is at least one item and each was moved by a run that also recorded it. Two
  // `trashed` items give true; `trashed` with `sourceMissing` gives false, and so does an empty
  // list.
  bool confirmed = !items.empty();
  for (const TrashedItem& item : items) confirmed = confirmed && item.state == TrashedItem::State::trashed;
  try {
    deleteStoredRecord(id);
  } catch (...) {
    // The second argument tells whether the row was already deleted. Here it is not, and the
    // journal stays with its items settled, so a repeated deletion has only the row left to do if
    // nothing else changed.
    throw RecordDeletionFailure::metadata(confirmed, false, std::current_exception());
  }
  try {
    // The views that show the record let go of it at once.
    context->deleteModel(record);
    context->processPendingChanges();
    hooks_.afterTrashMetadataSave(id);
    removeTrashLeftovers(journal);
    // The journal goes last. If removing the folders fails or is interrupted, it is still there
    // for the settlement of committed deletions, which could not learn of the leftovers from a row
    // that is gone.
    journals_.removeJournal(journals_.recordJournalURL(id));
  } catch (...) {
    throw RecordDeletionFailure::metadata(confirmed, true, std::current_exception());
  }
  co_return confirmed;
}

// ---- The command ---------------------------------------------------------------------------

Task<void> RecordDirectoryCoordinator::deleteRecord(std::shared_ptr<Record> record,
                                                    std::optional<Uuid> expectedFolderID, store::ModelContext& context,
                                                    RecordStillDeletable isStillDeletable) {
  co_await hopTo(MainActor::executor());
  FolderCommandTargets targets;
  targets.recordIDs.insert(record->id());
  // Both the folder the caller expects and the one the record is in now are named, as they differ
  // if the record was moved meanwhile. When they are equal the set holds one entry.
  if (expectedFolderID) targets.folderIDs.insert(*expectedFolderID);
  if (auto current = deletedRecordFolderID(*record)) targets.folderIDs.insert(*current);
  // The body holds the context and the deletion steps by plain pointer, so both must live until
  // the command has ended.
  store::ModelContext* contextPointer = &context;
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  FolderCommandBody body = [steps = deletionSteps_.get(), transactions = transactionCoordinator_, record, expectedFolderID,
                            contextPointer, isStillDeletable = std::move(isStillDeletable)]() -> Task<void> {
    co_await steps->settleCommittedTrashJournals();
    co_await hopTo(MainActor::executor());
    const std::vector<Uuid> ids(1, record->id());
    auto transaction = co_await transactions->beginFolderTransaction(ids);
    co_await hopTo(MainActor::executor());
    std::exception_ptr error;
    try {
      if (record->modelContext() != contextPointer) {
        fail(Case::recordNotFound, "record " + record->id().uuidString() + " is not of the deleting view");
      }
      // Time may have passed while the command and the transaction were waited for. The record is
      // therefore fetched again, and `isStillDeletable` is asked only now, directly before the
      // deletion.
      std::shared_ptr<Record> stored = contextPointer->fetchByID<Record>(record->id());
      if (!stored) fail(Case::recordNotFound, "record " + record->id().uuidString());
      if (deletedRecordFolderID(*stored) != expectedFolderID || !isStillDeletable(*record)) {
        fail(Case::branchChanged, "record " + record->id().uuidString());
      }
      (void)co_await steps->trashRecord(record, expectedFolderID, contextPointer);
    } catch (...) {
      error = std::current_exception();
    }
    // Ending the transaction has to be awaited, which C++ does not allow inside a catch handler.
    // The error is therefore kept, the transaction finished for success and failure alike, and the
    // error thrown on afterwards.
    co_await transactions->finishFolderTransaction(std::move(transaction));
    co_await hopTo(MainActor::executor());
    if (error) std::rethrow_exception(error);
  };
  co_await runFolderCommand(std::move(targets), std::move(body));
}

}  // namespace korvello
