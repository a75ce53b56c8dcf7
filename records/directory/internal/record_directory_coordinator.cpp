/*
 * Builds the object graph behind record directory operations and holds the state and helpers its
 * parts share. The constructor creates file operations, placement rules and the journal store,
 * puts a Steps object on top, then builds step families that receive Steps and in some cases one
 * another. Rename, settle and folder binding go straight to a family, while beginOperation checks
 * admission and counts running operations. The journal store yields the records awaiting recovery,
 * which the meeting access projection asks for through an installed callback. Steps helpers read
 * records and folders from a model context, cache the folder tree and capture or restore folder
 * placements.
 */
#include "records/directory/internal/record_directory_coordinator.h"

#include <cassert>
#include <cerrno>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/log.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/meeting_access_projecting.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_deletion_steps.h"
#include "records/directory/internal/record_directory_coordinator_folder_steps.h"
#include "records/directory/internal/record_directory_coordinator_migration_steps.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/directory/internal/record_directory_coordinator_relocation_steps.h"
#include "domain/paths/app_paths.h"
#include "records/files/record_file_set.h"
#include "records/record_folder.h"
#include "records/folders/record_folder_tree.h"

namespace korvello {

using namespace record_directory_internal;

// The function-local static is built on the first call, so logging does not depend on the
// initialisation order of globals in other translation units.
const Logger& record_directory_internal::log() {
  static const Logger logger("com.korvello.Records", "RecordDirectoryCoordinator");
  return logger;
}

// Probes names under the parent until one is free or already belongs to the folder at current. The
// suffixes run "", "-2", "-3": if the plain name and "-2" are both taken by other directories, the
// "-3" candidate is returned. Nothing is created or reserved here, so the answer describes the
// disk only at the moment of the lstat.
FileURL record_directory_internal::uniqueFolderDirectoryURL(const RecordDirectoryFileSteps& files, std::string_view name,
                                                            const std::string& parent,
                                                            const std::optional<std::string>& current) {
  const long limit = files.nameLimit(FileURL::directory(parent));
  std::optional<std::string> currentPath;
  if (current) currentPath = standardizedPath(*current);
  // There is no upper bound on the counter; the loop ends through a return or a thrown error.
  // Counting starts at 1 but 1 gives no suffix, so the first visible number is 2.
  for (long counter = 1;; ++counter) {
    const std::string suffix = counter == 1 ? std::string() : "-" + std::to_string(counter);
    const std::string candidate = RecordFileSet::folderDirectoryName(name, suffix, limit);
    // Reserved names are skipped before the disk is consulted, so one is refused even when no such
    // directory exists yet.
    if (AppPaths::isReservedRecordsDirectoryName(candidate)) continue;
    const std::string url = standardizedPath(FileURL::directory(parent).appending(candidate, true).fileSystemPath());
    // This must come before the lstat. The folder's own directory normally exists, so a folder
    // keeping its name would otherwise look like a clash and risk being pushed to "-2".
    if (currentPath && url == *currentPath) return FileURL::directory(url);
    // With lstat a symbolic link counts as an occupant itself, so a link whose target is gone
    // still makes the name taken.
    auto status = files.lstat(FileURL::asStored(url, false));
    if (!status) {
      // Only ENOENT proves that the name is free. Any other error, such as EACCES, says nothing
      // about the entry, so the search stops with an exception instead of trying the next suffix.
      if (status.error() == ENOENT) return FileURL::directory(url);
      throwPOSIXError("lstat", url, status.error());
    }
    // A rename that only changes letter case on a case-insensitive volume
    // finds the folder's own directory under the new name.
    if (currentPath) {
      // Both IDs are compared because a file ID is unique only within one device. If the lstat of
      // the current path fails, identity cannot be shown and the candidate is treated as taken.
      auto own = files.lstat(FileURL::asStored(*currentPath, false));
      if (own && own->deviceID == status->deviceID && own->fileID == status->fileID) return FileURL::directory(url);
    }
  }
}

// An errno of 0 would read as success, so it is replaced by EIO; every other value passes through
// unchanged.
void record_directory_internal::throwPOSIXError(const char* operation, const std::string& path, int errnoValue) {
  throwFileError(operation, path, errnoValue == 0 ? EIO : errnoValue);
}

// Initialisers run in the order the members are declared in the class, not in the order written
// here, and later ones dereference earlier ones: journalStore_ needs placementRules_, and each
// step family needs *steps_. The declarations must therefore keep this order. The journal store
// also takes hooks.afterJournalPublication before hooks is moved into Steps; swapping the two
// would hand it a moved-from hook.
RecordDirectoryCoordinator::RecordDirectoryCoordinator(
    store::ModelContainer& modelContainer, std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
    FileURL recordsDirectory, std::shared_ptr<RecordMetadataSaving> metadataSaver,
    std::shared_ptr<RecordMarkdownRelocating> markdownUpdater, std::shared_ptr<RecordItemTrashing> trash, Hooks hooks,
    std::shared_ptr<const RecordOperationAdmission> operationAdmission,
    std::shared_ptr<RecordMaterialsBackingUp> transitionBackup, std::shared_ptr<DurableFileSystem> fileSystem,
    std::shared_ptr<SegmentDirectoryInspecting> inspectSegmentDirectory,
    std::shared_ptr<ProgressJournalOwnerReading> progressJournalOwner)
    : transactionCoordinator_(std::move(transactionCoordinator)),
      operationAdmission_(std::move(operationAdmission)),
      fileSystem_(std::move(fileSystem)),
      durableOperations_(std::make_unique<DurableDirectoryOperations>(*fileSystem_)),
      placementRules_(
          std::make_unique<RecordDirectoryPlacementRules>(FileURL::directory(standardizedPath(recordsDirectory.fileSystemPath())),
                                                          *durableOperations_)),
      journalStore_(std::make_unique<RecordDirectoryJournalStore>(*durableOperations_, *placementRules_,
                                                                  hooks.afterJournalPublication)),
      steps_(std::make_unique<Steps>(modelContainer, transactionCoordinator_, std::move(metadataSaver),
                                     std::move(markdownUpdater), std::move(trash), std::move(hooks),
                                     std::move(transitionBackup), std::move(inspectSegmentDirectory),
                                     std::move(progressJournalOwner), *durableOperations_, *placementRules_, *journalStore_)),
      migrationSteps_(std::make_unique<MigrationSteps>(*steps_)),
      placementSteps_(std::make_unique<PlacementSteps>(*steps_, *migrationSteps_)),
      relocationSteps_(std::make_unique<RelocationSteps>(*steps_, *placementSteps_)),
      folderSteps_(std::make_unique<FolderSteps>(*steps_, *placementSteps_, *relocationSteps_)),
      deletionSteps_(std::make_unique<DeletionSteps>(*steps_, *placementSteps_)) {
  assert(operationAdmission_ && fileSystem_);
}

// Defined here, where the step headers are included, because unique_ptr needs the complete type in
// order to delete its object.
RecordDirectoryCoordinator::~RecordDirectoryCoordinator() = default;

store::ModelContainer& RecordDirectoryCoordinator::modelContainer() const { return steps_->modelContainer(); }

const FileURL& RecordDirectoryCoordinator::recordsDirectory() const { return placementRules_->recordsDirectory(); }

const FileURL& RecordDirectoryCoordinator::journalDirectory() const { return journalStore_->journalDirectory(); }

const RecordDirectoryCoordinator::Hooks& RecordDirectoryCoordinator::hooks() const { return steps_->hooks(); }

const std::shared_ptr<RecordMaterialsBackingUp>& RecordDirectoryCoordinator::transitionBackup() const {
  return steps_->transitionBackup();
}

// Collaborators that are used through references are first moved into Owner members, and the
// references are then bound to what those own. The Owner members must be declared before the
// references, and these pointers must not be null because they are dereferenced here.
// transactionCoordinator_ and transitionBackup_ stay pointers and are not dereferenced here. The
// operations, placement and journals arguments belong to the coordinator.
Steps::Steps(store::ModelContainer& modelContainer,
             std::shared_ptr<RecordArtifactTransactionCoordinator> transactionCoordinator,
             std::shared_ptr<RecordMetadataSaving> metadataSaver, std::shared_ptr<RecordMarkdownRelocating> markdownUpdater,
             std::shared_ptr<RecordItemTrashing> trash, Hooks hooks,
             std::shared_ptr<RecordMaterialsBackingUp> transitionBackup,
             std::shared_ptr<SegmentDirectoryInspecting> inspectSegmentDirectory,
             std::shared_ptr<ProgressJournalOwnerReading> progressJournalOwner,
             const DurableDirectoryOperations& operations,
             const RecordDirectoryPlacementRules& placement, const RecordDirectoryJournalStore& journals)
    : modelContainer_(modelContainer),
      transactionCoordinator_(std::move(transactionCoordinator)),
      metadataSaverOwner_(std::move(metadataSaver)),
      markdownUpdaterOwner_(std::move(markdownUpdater)),
      trashItemOwner_(std::move(trash)),
      inspectSegmentDirectoryOwner_(std::move(inspectSegmentDirectory)),
      progressJournalReaderOwner_(std::move(progressJournalOwner)),
      metadataSaver_(*metadataSaverOwner_),
      markdownUpdater_(*markdownUpdaterOwner_),
      trashItem_(*trashItemOwner_),
      hooks_(std::move(hooks)),
      transitionBackup_(std::move(transitionBackup)),
      inspectSegmentDirectory_(*inspectSegmentDirectoryOwner_),
      progressJournalOwner_(*progressJournalReaderOwner_),
      operations_(operations),
      placement_(placement),
      journals_(journals),
      fileSystem_(operations.fileSystem()),
      recordsDirectory_(placement.recordsDirectory()),
      journalDirectory_(journals.journalDirectory()) {}

// Initialises its members from one Steps object, so families built on the same Steps work with the
// same collaborators, journals and directories. The markdown updater is not among them.
RecordDirectoryCoordinator::StepsFamily::StepsFamily(Steps& steps)
    : steps_(steps),
      modelContainer_(steps.modelContainer_),
      transactionCoordinator_(steps.transactionCoordinator_),
      metadataSaver_(steps.metadataSaver_),
      trashItem_(steps.trashItem_),
      hooks_(steps.hooks_),
      transitionBackup_(steps.transitionBackup_),
      inspectSegmentDirectory_(steps.inspectSegmentDirectory_),
      progressJournalOwner_(steps.progressJournalOwner_),
      operations_(steps.operations_),
      placement_(steps.placement_),
      journals_(steps.journals_),
      fileSystem_(steps.fileSystem_),
      recordsDirectory_(steps.recordsDirectory_),
      journalDirectory_(steps.journalDirectory_) {}

namespace {

// An exception from save is not caught here, so the caller learns that the metadata did not reach
// the store.
class ContextSave final : public RecordMetadataSaving {
public:
  void saveMetadata(store::ModelContext& context) override { context.save(); }
};

class RecordFileRelocation final : public RecordMarkdownRelocating {
public:
  void relocateMarkdowns(DurableFileSystem& fileSystem, std::span<const RecordMarkdownRelocation> relocations) override {
    RecordFileService::relocateRecordMarkdowns(fileSystem, relocations);
  }
};

// Used where no real inspector is supplied: it refuses each directory with invalidPlacement, so an
// uninspected segment directory is never reported as acceptable.
class RefusedSegmentDirectories final : public SegmentDirectoryInspecting {
public:
  Task<void> inspectSegmentDirectory(Uuid recordID, FileURL, FileURL directory) override {
    fail(Case::invalidPlacement,
         "segment directory of " + recordID.uuidString() + " cannot be inspected: " + directory.fileSystemPath());
    // Never reached, but its presence makes the function a coroutine. The failure above is
    // therefore raised inside the coroutine body and travels through the Task, as it would from an
    // inspector that really suspends.
    co_return;
  }
};

// Throws instead of returning a placeholder Uuid, so a journal cannot be attributed to the wrong
// record when no decoder is present.
class UnreadableProgressJournals final : public ProgressJournalOwnerReading {
public:
  Uuid progressJournalOwner(std::string_view) override {
    fail(Case::invalidPlacement, "a progress journal cannot be read without its decoder");
  }
};

}  // namespace

// Callers share one instance, created on first use. Sharing is possible because ContextSave keeps
// no state and works only on the context it is given; the three factories below follow the same
// pattern.
std::shared_ptr<RecordMetadataSaving> RecordMetadataSaving::contextSave() {
  static const std::shared_ptr<RecordMetadataSaving> save = std::make_shared<ContextSave>();
  return save;
}

std::shared_ptr<RecordMarkdownRelocating> RecordMarkdownRelocating::recordFiles() {
  static const std::shared_ptr<RecordMarkdownRelocating> files = std::make_shared<RecordFileRelocation>();
  return files;
}

std::shared_ptr<SegmentDirectoryInspecting> SegmentDirectoryInspecting::refusing() {
  static const std::shared_ptr<SegmentDirectoryInspecting> refusing = std::make_shared<RefusedSegmentDirectories>();
  return refusing;
}

std::shared_ptr<ProgressJournalOwnerReading> ProgressJournalOwnerReading::unreadable() {
  static const std::shared_ptr<ProgressJournalOwnerReading> unreadable = std::make_shared<UnreadableProgressJournals>();
  return unreadable;
}

std::shared_ptr<SegmentDirectoryInspecting> RecordDirectoryCoordinator::refusingSegmentDirectories() {
  return SegmentDirectoryInspecting::refusing();
}

std::shared_ptr<ProgressJournalOwnerReading> RecordDirectoryCoordinator::unreadableProgressJournals() {
  return ProgressJournalOwnerReading::unreadable();
}

// ---- Operations carried out by the steps -----------------------------------------

Task<void> RecordDirectoryCoordinator::renameRecordDirectory(std::shared_ptr<Record> record, std::string title,
                                                             ShouldApply shouldApply) {
  // Returns the family's Task directly, without a coroutine frame of its own. The arguments are
  // moved on, so nothing in this call's frame is needed after it returns.
  return placementSteps_->renameRecordDirectory(std::move(record), std::move(title), std::move(shouldApply));
}

// Awaits instead of returning the inner task, because the family's result has to be discarded to
// give the caller a Task<void>.
Task<void> RecordDirectoryCoordinator::settleRecord(std::shared_ptr<Record> record) {
  (void)co_await placementSteps_->settleRecord(std::move(record));
}

Task<void> RecordDirectoryCoordinator::ensureFolderBound(std::shared_ptr<RecordFolder> folder) {
  return relocationSteps_->ensureFolderBound(std::move(folder));
}

// ---- Entry frame ----------------------------------------------------------------

RecordDirectoryCoordinator::ActiveOperation::ActiveOperation(RecordDirectoryCoordinator& coordinator)
    : coordinator_(coordinator) {
  // The constructor raises the count and the destructor lowers it, so an operation that leaves by
  // exception is also counted out.
  coordinator_.incrementActiveOperations();
}

RecordDirectoryCoordinator::ActiveOperation::~ActiveOperation() { coordinator_.decrementActiveOperations(); }

// Admission is checked before the counter is touched, so a refused operation never shows up as
// active. The caller must keep the returned object for as long as the operation runs; dropping it
// at once would lower the count again immediately.
RecordDirectoryCoordinator::ActiveOperation RecordDirectoryCoordinator::beginOperation() {
  if (!operationAdmission_->canStartOperation()) throw CancellationError();
  return ActiveOperation(*this);
}

// ---- Meeting access -------------------------------------------------------------

std::set<Uuid> RecordDirectoryCoordinator::pendingRecoveryRecordIDs() const {
  // The set merges three sources, and a record named in several appears once. With a readable
  // journal for A, an unreadable one for B and a folder journal covering A and C, the result is
  // {A, B, C}.
  std::set<Uuid> recordIDs;
  RecordDirectoryJournalStore::RecordJournalListing listing = journalStore_->loadRecordJournals();
  for (const auto& journal : listing.journals) recordIDs.insert(journal.recordID);
  // A journal that cannot be read still stands for an unsettled record.
  for (const auto& unreadable : listing.unreadable) recordIDs.insert(unreadable.recordID);
  // A folder journal covers several records at once, so each participant counts as pending even
  // without a record journal of its own.
  for (const auto& journal : journalStore_->loadFolderJournals()) {
    for (const auto& participant : journal.participants) recordIDs.insert(participant.recordID);
  }
  return recordIDs;
}

// Passes the failed set to the projection and then withdraws the exports of those records. Without
// a projection there is nothing to do.
void RecordDirectoryCoordinator::refreshMeetingAccess(const std::set<Uuid>& failedTransitions) {
  const std::shared_ptr<MeetingAccessProjecting>& projection = transactionCoordinator_->meetingAccess();
  if (!projection) return;
  // Runs even for an empty set, so that failures reported by an earlier call are replaced once
  // they are resolved. It stands outside the try block, so an exception from it reaches the
  // caller.
  projection->setFailedTransitions(failedTransitions);
  if (failedTransitions.empty()) return;
  try {
    // Removal happens under the access lock. If it throws, the handler falls back to closing
    // access as a whole, which does not depend on knowing which exports were already removed.
    projection->withAccessLock([&] { projection->removeExports(failedTransitions); });
  } catch (...) {
    // Kept so the original failure can be logged after the fallback. If closing fails too, that
    // error is logged first and this one second; neither is rethrown.
    std::exception_ptr updateError = std::current_exception();
    // The catalog may still list meetings whose files are in doubt: closing
    // access is the safe state.
    try {
      projection->withAccessLock([&] { projection->closeAccess(false); });
    } catch (...) {
      projection->logUpdateFailure(std::current_exception());
    }
    projection->logUpdateFailure(updateError);
  }
}

// Takes the shared_ptr and not a plain reference, because the weak_ptr captured below can only be
// made from shared ownership.
void RecordDirectoryCoordinator::installPendingRecoveryProvider(
    const std::shared_ptr<RecordDirectoryCoordinator>& coordinator) {
  const std::shared_ptr<MeetingAccessProjecting>& projection = coordinator->transactionCoordinator_->meetingAccess();
  if (!projection) return;
  // Weak: the projection must not keep the coordinator alive.
  projection->setPendingRecoveryRecordIDs([weak = std::weak_ptr<RecordDirectoryCoordinator>(coordinator)] {
    // The lock keeps the coordinator alive until the journals have been read. Once the coordinator
    // is gone, the callback reports an empty set.
    std::shared_ptr<RecordDirectoryCoordinator> strong = weak.lock();
    return strong ? strong->pendingRecoveryRecordIDs() : std::set<Uuid>{};
  });
}

// ---- Failures and active operations -----------------------------------------

const std::map<Uuid, RecordDirectoryFailureReason>& RecordDirectoryCoordinator::failures() const {
  // Reads announce their key to the registrar, and the writers below change the value inside
  // withMutation under the same key. Touching failures_ directly would bypass that pairing.
  registrar_.access(kFailures);
  return failures_;
}

int RecordDirectoryCoordinator::activeOperations() const {
  registrar_.access(kActiveOperations);
  return activeOperations_;
}

// Keeps one reason per record, the latest. The error is reduced to a reason first, so two
// different exceptions with the same reason count as no change and cause no mutation.
void RecordDirectoryCoordinator::storeFailure(const Uuid& recordID, const std::exception_ptr& error) {
  RecordDirectoryFailureReason reason = recordDirectoryFailureReason(error);
  if (auto found = failures_.find(recordID); found != failures_.end() && found->second == reason) return;
  registrar_.withMutation(kFailures, [&] { failures_[recordID] = reason; });
}

void RecordDirectoryCoordinator::removeFailure(const Uuid& recordID) {
  // Removing an absent entry would still go through withMutation, so it is filtered out here.
  if (!failures_.contains(recordID)) return;
  registrar_.withMutation(kFailures, [&] { failures_.erase(recordID); });
}

void RecordDirectoryCoordinator::incrementActiveOperations() {
  registrar_.withMutation(kActiveOperations, [&] { ++activeOperations_; });
}

void RecordDirectoryCoordinator::decrementActiveOperations() {
  registrar_.withMutation(kActiveOperations, [&] { --activeOperations_; });
}

// ---- Model helpers -----------------------------------------------------------

namespace {

// An absent folderID means "in no folder", not "in any folder": a record inside a folder fails
// that test, and a record without one fails every test for a concrete ID.
bool isInFolder(const Record& record, const std::optional<Uuid>& folderID) {
  std::shared_ptr<RecordFolder> folder = record.folder();
  if (!folderID) return folder == nullptr;
  return folder != nullptr && folder->id() == *folderID;
}

}  // namespace

// Fetches every record in the context and filters in memory. Only direct membership counts, so
// records in subfolders of folderID are left out.
std::vector<std::shared_ptr<Record>> Steps::fetchRecords(const std::optional<Uuid>& folderID,
                                                         store::ModelContext* context) const {
  if (context == nullptr) fail(Case::recordNotAttached, "no model context");
  std::vector<std::shared_ptr<Record>> records;
  for (auto& record : context->fetch<Record>()) {
    if (isInFolder(*record, folderID)) records.push_back(std::move(record));
  }
  return records;
}

// Builds a fresh tree on each call, unlike folderTreeOf, which may return a cached one.
RecordFolderTree Steps::loadFolderTree(store::ModelContext* context) const {
  if (context == nullptr) fail(Case::recordNotAttached, "no model context");
  try {
    return RecordFolderTree(context->fetch<RecordFolder>());
  } catch (const Error& error) {
    // Whatever broke the tree, the folders cannot be placed.
    fail(Case::invalidPlacement, std::string("folder tree: ") + error.what());
  }
}

// Returns the cached tree when the context and the generation of the folder entity are unchanged,
// without fetching anything. Otherwise it fetches the folders and compares structure before
// rebuilding. The reference points into the cache and becomes invalid when a later call rebuilds
// the tree, so it should not be held across folder changes.
const RecordFolderTree& Steps::folderTreeOf(store::ModelContext* context) const {
  if (context == nullptr) fail(Case::recordNotAttached, "no model context");
  FolderTreeCache& cache = folderTreeCache_;
  const std::uint64_t generation = context->changeGeneration(RecordFolder::entity());
  if (cache.tree && cache.context == context && cache.generation == generation) return *cache.tree;
  std::vector<std::shared_ptr<RecordFolder>> folders = context->fetch<RecordFolder>();
  // The key holds what decides the tree's shape here: which folder objects exist, in fetch order,
  // and the parent of each. The comparison is element by element, so a changed order also leads to
  // a rebuild.
  std::vector<std::pair<const RecordFolder*, std::optional<Uuid>>> key;
  key.reserve(folders.size());
  for (const auto& folder : folders) key.emplace_back(folder.get(), folder->parentID());
  // A change may leave the structure alone. If the generation went from 7 to 8 but the pairs are
  // equal, the tree is kept and only the generation is updated, so the next call at 8 returns
  // without a fetch.
  if (cache.tree && cache.context == context && cache.folders == key) {
    cache.generation = generation;
    return *cache.tree;
  }
  // Cleared before the rebuild so that a throwing constructor leaves no tree behind. Both cache
  // checks require one, so the old context and key cannot match again by accident.
  cache.tree.reset();
  try {
    cache.tree = std::make_unique<RecordFolderTree>(folders);
  } catch (const Error& error) {
    fail(Case::invalidPlacement, std::string("folder tree: ") + error.what());
  }
  // The cache's description is updated only after the tree was built, so it always describes the
  // tree it stands beside.
  cache.context = context;
  cache.generation = generation;
  cache.folders = std::move(key);
  return *cache.tree;
}

// Writes the title and all seven paths together, without comparing them to the old values. It does
// not save the context; that is left to the caller.
void Steps::applyTitleAndPaths(const std::string& title, const RecordDirectoryPaths& paths, Record& record) {
  record.setTitle(title);
  record.setNotesFilePath(optionalFileURL(paths.notesFilePath));
  record.setTranscriptFilePath(optionalFileURL(paths.transcriptFilePath));
  record.setSummaryFilePath(optionalFileURL(paths.summaryFilePath));
  record.setRecordFilePath(optionalFileURL(paths.recordFilePath));
  record.setAudioFilePath(optionalFileURL(paths.audioFilePath));
  record.setSpeakerDataFilePath(optionalFileURL(paths.speakerDataFilePath));
  record.setAudioPreparationArtifactPath(optionalFileURL(paths.audioPreparationArtifactPath));
}

// Works from an ID, as a journal stores it, and finds the live folder object in the record's own
// context. An absent ID takes the record out of its folder and needs no context.
void Steps::assignFolder(const std::optional<Uuid>& folderID, Record& record) {
  if (!folderID) {
    record.setFolder(nullptr);
    return;
  }
  store::ModelContext* context = record.modelContext();
  if (context == nullptr) fail(Case::inconsistentJournal, "record without model context");
  for (auto& folder : context->fetch<RecordFolder>()) {
    if (folder->id() == *folderID) {
      record.setFolder(std::move(folder));
      return;
    }
  }
  // Reached when the named folder no longer exists. The record still has its previous folder,
  // since setFolder is called only on a match.
  fail(Case::inconsistentJournal, "no folder " + folderID->uuidString());
}

// Captures exactly the values that restoreFolderPlacements writes back; a field added to one must
// be added to the other.
Steps::FolderJournal::Placement Steps::placement(const RecordFolder& folder) {
  return FolderJournal::Placement{folder.id(), folder.parentID(), folder.sortIndex(), folder.isExpanded()};
}

std::vector<Steps::FolderJournal::Placement> Steps::placements(
    const std::vector<std::shared_ptr<RecordFolder>>& folders) {
  std::vector<FolderJournal::Placement> result;
  result.reserve(folders.size());
  for (const auto& folder : folders) result.push_back(placement(*folder));
  return result;
}

// Puts parent, sort index and expansion back to the captured values: a folder captured at index 2
// and since moved to 5 returns to 2. Folders without a captured placement keep their present
// state, and a placement whose folder is gone is skipped. The context is not saved here.
void Steps::restoreFolderPlacements(const std::vector<FolderJournal::Placement>& placements,
                                    store::ModelContext& context) {
  std::vector<std::shared_ptr<RecordFolder>> folders;
  try {
    folders = context.fetch<RecordFolder>();
  } catch (...) {
    // Restoring is best effort: if the folders cannot be fetched, the function returns without
    // changing them and without reporting an error.
    return;
  }
  for (const auto& placement : placements) {
    for (const auto& folder : folders) {
      if (folder->id() != placement.folderID) continue;
      folder->setParentID(placement.parentID);
      folder->setSortIndex(placement.sortIndex);
      folder->setIsExpanded(placement.isExpanded);
      break;
    }
  }
}

// Selects by direct membership, so the caller must list subfolder IDs if their records are wanted
// too. Records outside any folder never match, and an empty set gives an empty result.
std::vector<std::shared_ptr<Record>> Steps::recordsInFolders(const std::set<Uuid>& folderIDs,
                                                             store::ModelContext* context) {
  if (context == nullptr) fail(Case::recordNotAttached, "no model context");
  std::vector<std::shared_ptr<Record>> records;
  for (auto& record : context->fetch<Record>()) {
    std::shared_ptr<RecordFolder> folder = record->folder();
    if (folder != nullptr && folderIDs.contains(folder->id())) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace korvello
