// Folder creation, rename and move, and the store commits of folder
// operations.
//
// Each journaled folder operation keeps one order: check and plan without
// side effects; publish the folder journal; change the directories with
// exclusive renames, each made durable; commit the new state in a model
// context of its own; mirror it into the caller's objects; complete the
// journal. Up to the commit a failure is rolled back and the journal removed;
// after it the journal stays for the recovery of the next folder command.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <map>
#include <utility>

#include "core/concurrency/main_actor.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/text/text.h"
#include "core/time_zone.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_folder_steps.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_placement_steps.h"
#include "records/directory/internal/record_directory_coordinator_relocation_steps.h"
#include "records/files/record_file_set.h"
#include "records/folders/record_folder_command_section.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_folder.h"

namespace korvello {

using namespace record_directory_internal;

// Keeps folder directories on disk, the folder and record rows of the store and the caller's
// loaded objects in step while folders are created, renamed or moved. The creation and rename
// entries name the folders and records they touch and pass a body to `runFolderCommand`; the move
// entry goes straight to `FolderSteps`. The steps then work inside a folder transaction keyed by
// the travelling records. There they settle each record's pending operation, read the paths, and
// build one `FolderJournal` that drives the commit, the rollback and the completion. The commit
// functions write through a separate `ModelContext`, so the caller's objects change after the save
// and not before it.
FolderSteps::FolderSteps(Steps& steps, PlacementSteps& placementSteps, RelocationSteps& relocationSteps)
    : StepsFamily(steps), placementSteps_(placementSteps), relocationSteps_(relocationSteps) {}

namespace {

using FolderJournal = record_directory::FolderJournal;
using Placement = FolderJournal::Placement;

// No value means the record is in no folder; `travellingParticipants` then takes the records
// directory itself as the place it lies in.
std::optional<Uuid> folderIDOf(const Record& record) {
  if (auto folder = record.folder()) return folder->id();
  return std::nullopt;
}

// These identifiers are the keys of the folder transaction around a rename or move; an empty list
// of records gives a transaction without keys.
std::vector<Uuid> recordIDs(const std::vector<std::shared_ptr<Record>>& records) {
  std::vector<Uuid> ids;
  ids.reserve(records.size());
  for (const auto& record : records) ids.push_back(record->id());
  return ids;
}

// A linear scan that answers null for an unknown identifier. The mirroring after a commit uses
// this form, so that a record not in the caller's list is passed over instead of raising an error
// once the store is already saved.
template <class Model>
std::shared_ptr<Model> findByID(const std::vector<std::shared_ptr<Model>>& models, const Uuid& id) {
  for (const auto& model : models) {
    if (model->id() == id) return model;
  }
  return nullptr;
}

// The commit functions rely on the `recordNotFound` failure leaving before `saveMetadata` is
// reached: the fresh context is then dropped with its unsaved changes. `kind` serves the message
// alone.
template <class Model>
std::shared_ptr<Model> requireByID(const std::vector<std::shared_ptr<Model>>& models, const Uuid& id,
                                   std::string_view kind) {
  auto model = findByID(models, id);
  if (!model) fail(Case::recordNotFound, std::string(kind) + " " + id.uuidString());
  return model;
}

// The one model of `context` with the identifier, fetched alone.
template <class Model>
std::shared_ptr<Model> requireByID(store::ModelContext& context, const Uuid& id, std::string_view kind) {
  // Suits a commit that needs a single folder or record, where fetching the whole list for one
  // lookup would be wasted work.
  auto model = context.fetchByID<Model>(id);
  if (!model) fail(Case::recordNotFound, std::string(kind) + " " + id.uuidString());
  return model;
}

// Orders by the text of the identifier. `planFolderMove` sorts both of its lists this way, which
// lets `moveFolder` compare them entry by entry with `==`.
void sortByFolderID(std::vector<Placement>& placements) {
  std::stable_sort(placements.begin(), placements.end(), [](const Placement& a, const Placement& b) {
    return a.folderID.uuidString() < b.folderID.uuidString();
  });
}

// The records of a commit's fresh context get the participants' new paths,
// keeping their titles.
void applyParticipants(store::ModelContext& context, const std::vector<FolderJournal::Participant>& participants) {
  // One fetch serves all participants. A participant whose record is gone raises `recordNotFound`
  // here, before the caller saves, so the folder change made earlier in the same context is lost
  // with it.
  const auto records = context.fetch<Record>();
  for (const auto& participant : participants) {
    auto record = requireByID(records, participant.recordID, "record");
    Steps::applyTitleAndPaths(record->title(), participant.newPaths, *record);
  }
}

// Runs `body` under a folder transaction over `ids`, which ends however the
// body does.
template <class Result>
Task<Result> inFolderTransaction(std::shared_ptr<RecordArtifactTransactionCoordinator> transactions,
                                 std::vector<Uuid> ids, std::function<Task<Result>()> body) {
  // When the transaction cannot begin, the exception leaves from here: the body has not run and
  // there is nothing to finish.
  auto transaction = co_await transactions->beginFolderTransaction(std::move(ids));
  co_await hopTo(MainActor::executor());
  std::exception_ptr error;
  // Value-initialised, so `Result` must have a default constructor: false for `bool`, null for a
  // shared pointer. This initial value is not returned after a failure, because the stored error
  // is rethrown first.
  Result result{};
  try {
    // `body` is a parameter by value, so the closure lives in this frame until its task ends. That
    // is needed because a lambda coroutine reads its captures from the closure object and not from
    // its own frame.
    result = co_await body();
    co_await hopTo(MainActor::executor());
  } catch (...) {
    // C++ does not allow `co_await` inside a handler, so the exception is kept here and rethrown
    // after the transaction has been finished below.
    error = std::current_exception();
  }
  co_await transactions->finishFolderTransaction(std::move(transaction));
  co_await hopTo(MainActor::executor());
  if (error) std::rethrow_exception(error);
  co_return result;
}

// What a folder command over the folder's subtree names, so that a journal
// elsewhere that cannot be resolved does not refuse it.
FolderCommandTargets subtreeTargets(const RecordFolder& folder, const std::optional<Uuid>& otherFolder) {
  FolderCommandTargets targets;
  store::ModelContext* context = folder.modelContext();
  try {
    if (context == nullptr) throw std::runtime_error("no context");
    RecordFolderTree tree(context->fetch<RecordFolder>());
    for (const auto& id : tree.descendantIDs(folder.id())) targets.folderIDs.insert(id);
    for (const auto& record : Steps::recordsInFolders(targets.folderIDs, context)) {
      targets.recordIDs.insert(record->id());
    }
  } catch (...) {
    // A folder without a context, or a tree that cannot be read, leaves the subtree unknown. The
    // command then claims everything, since naming too little could let it run past a journal that
    // concerns it.
    targets.everything = true;
  }
  // Stands after the `try`, so the folder itself is named even when reading its subtree failed.
  // Inserting an identifier that is already in the set changes nothing.
  targets.folderIDs.insert(folder.id());
  if (otherFolder) targets.folderIDs.insert(*otherFolder);
  return targets;
}

}  // namespace

// ---- Entries ------------------------------------------------------------------------

Task<std::shared_ptr<RecordFolder>> RecordDirectoryCoordinator::createFolder(std::string name,
                                                                             std::optional<Uuid> parentID,
                                                                             std::shared_ptr<Record> moving,
                                                                             store::ModelContext& context) {
  co_await hopTo(MainActor::executor());
  FolderCommandTargets targets;
  // A creation touches the parent it goes into, the moving record and the folder that record
  // leaves. Without a parent and a moving record the targets stay empty.
  if (parentID) targets.folderIDs.insert(*parentID);
  if (moving) {
    targets.recordIDs.insert(moving->id());
    if (auto folder = folderIDOf(*moving)) targets.folderIDs.insert(*folder);
  }
  // `resume` and `body` return no folder, so both write it into this shared cell, and the entry
  // reads it after the command has ended.
  auto created = std::make_shared<std::shared_ptr<RecordFolder>>();
  FolderSteps* steps = folderSteps_.get();
  store::ModelContext* contextPointer = &context;
  // Named first: g++ 12 destroys temporaries of a co_await expression twice.
  FolderCommandResumption resume = [steps, created, name, parentID, moving, contextPointer]() -> Task<bool> {
    *created = co_await steps->resumeInterruptedCreate(name, parentID, moving, contextPointer);
    // True says that an earlier, interrupted creation has supplied the folder, which the cell then
    // holds. After false the cell is null until `body` fills it.
    co_return *created != nullptr;
  };
  FolderCommandBody body = [steps, created, name, parentID, moving, contextPointer]() -> Task<void> {
    *created = co_await steps->createFolder(name, parentID, moving, contextPointer);
  };
  co_await runFolderCommand(std::move(targets), std::move(resume), std::move(body));
  co_return *created;
}

Task<void> RecordDirectoryCoordinator::renameFolder(std::shared_ptr<RecordFolder> folder, std::string name) {
  co_await hopTo(MainActor::executor());
  FolderCommandTargets targets = subtreeTargets(*folder, std::nullopt);
  // The name is compared inside the body and not before the command. Settling a pending journal
  // can change the folder's name, and the comparison has to see the name as it stands afterwards.
  FolderCommandBody body = [steps = folderSteps_.get(), folder, name]() -> Task<void> {
    // Compared exactly: a change of letter case alone is a rename.
    if (folder->name() == name) co_return;
    co_await steps->renameFolder(folder, name);
  };
  co_await runFolderCommand(std::move(targets), std::move(body));
}

// Not a coroutine: it hands on the task of the step, which keeps a pointer to `context`, so the
// context must outlive that task. No command section is opened here; `moveFolderInSection` is the
// entry that does so.
Task<void> RecordDirectoryCoordinator::moveFolder(Uuid folderID, std::optional<Uuid> parentID,
                                                  RecordFolderPlacement placement, store::ModelContext& context) {
  return folderSteps_->moveFolder(folderID, parentID, placement, &context);
}

Task<void> RecordDirectoryCoordinator::moveFolderInSection(Uuid folderID, std::optional<Uuid> parentID,
                                                           RecordFolderPlacement placement,
                                                           store::ModelContext& context) {
  // The lambda can capture by reference because this frame holds the parameters and stays
  // suspended until the section has ended. `context` is itself a reference, so the caller must
  // keep it alive that long.
  co_await withFolderCommandSection(*this, nullptr, [&]() -> Task<void> {
    co_await moveFolder(folderID, parentID, placement, context);
  });
}

// ---- Creation -------------------------------------------------------------------------

Task<std::shared_ptr<RecordFolder>> FolderSteps::resumeInterruptedCreate(std::string name, std::optional<Uuid> parentID,
                                                                         std::shared_ptr<Record> moving,
                                                                         store::ModelContext* context) {
  co_await hopTo(MainActor::executor());
  // Holds one identifier or none. It is compared as a whole with the journal's participants, so a
  // creation without a moving record does not take up a journal that carries one, nor the other
  // way round.
  std::vector<Uuid> wanted;
  if (moving) wanted.push_back(moving->id());
  std::optional<FolderJournal> match;
  for (auto& journal : journals_.loadFolderJournals()) {
    // Operation, name and parent must agree exactly. A journal for "Plans" at the top level does
    // not match a request for "Plans" inside a folder, because an empty parent differs from a set
    // one.
    if (journal.operation != FolderJournal::Operation::create || journal.newName != name ||
        journal.newParentID != parentID) {
      continue;
    }
    std::vector<Uuid> participants;
    for (const auto& participant : journal.participants) participants.push_back(participant.recordID);
    if (participants != wanted) continue;
    // The first match ends the search; further journals with the same values are left alone here.
    match = std::move(journal);
    break;
  }
  if (!match) co_return nullptr;

  std::vector<Uuid> ids;
  for (const auto& participant : match->participants) ids.push_back(participant.recordID);
  // The journal is copied into the closure, which keeps it unchanged while the transaction is
  // awaited. The result tells a completed creation, true, from one that was rolled back, false.
  std::function<Task<bool>()> recover = [this, journal = *match]() -> Task<bool> {
    co_return steps_.recoverFolderOperation(journal);
  };
  const bool completed = co_await inFolderTransaction<bool>(transactionCoordinator_, std::move(ids), std::move(recover));
  // After a rollback no folder is left to return. Null lets the command go on to an ordinary
  // creation, with a new identifier.
  if (!completed) co_return nullptr;
  // The context is needed just for handing the folder to the caller, so a missing one is reported
  // after the recovery has done its work.
  if (context == nullptr) fail(Case::recordNotAttached, "no model context");
  auto folder = requireByID<RecordFolder>(*context, match->folderID, "folder");
  if (moving && !match->participants.empty()) {
    // The caller's record object takes the paths from the journal and not newly computed ones, so
    // that it names the places the interrupted creation chose. Its title stays as it is.
    Steps::applyTitleAndPaths(moving->title(), match->participants.front().newPaths, *moving);
    moving->setFolder(folder);
  }
  co_return folder;
}

Task<std::shared_ptr<RecordFolder>> FolderSteps::createFolder(std::string name, std::optional<Uuid> parentID,
                                                              std::shared_ptr<Record> moving, store::ModelContext* context) {
  co_await hopTo(MainActor::executor());
  if (moving) {
    // Comes before the transaction and before any path is read: it can change where the record
    // lies, and the paths noted further down must be those after that change.
    co_await relocationSteps_.placeRecordInFolderDirectory(moving);
    co_await hopTo(MainActor::executor());
  }
  // Chosen before anything is made, so that the journal, the stored folder, the record's new
  // folder and the final fetch share one identifier.
  const Uuid folderID = Uuid::random();
  std::vector<Uuid> ids;
  if (moving) ids.push_back(moving->id());

  std::function<Task<std::shared_ptr<RecordFolder>>()> create =
      [this, folderID, name, parentID, moving, context]() -> Task<std::shared_ptr<RecordFolder>> {
    co_await hopTo(MainActor::executor());
    // A. The record's own pending operation ends before its paths are read.
    if (moving) {
      co_await placementSteps_.settleRecord(moving);
      co_await hopTo(MainActor::executor());
    }
    // B to E: where the folder goes.
    const RecordFolderTree tree = steps_.loadFolderTree(context);
    // Tested against a tree loaded after the last suspension of the settling, and before anything
    // is created. An unknown parent therefore leaves neither a directory nor a journal behind.
    if (parentID && !tree.foldersByID.contains(*parentID)) throw RecordFolderTreeError::folderNotFound(*parentID);
    std::string parentDirectory;
    if (parentID) {
      parentDirectory = placement_.folderDirectory(*parentID, tree).fileSystemPath();
    } else {
      // At the top level the records directory is the parent. It has to exist as a directory
      // before a name is sought in it; the identity that the call returns is not needed.
      operations_.requireDirectory(recordsDirectory_.fileSystemPath());
      parentDirectory = recordsDirectory_.fileSystemPath();
    }
    // `std::nullopt` stands for the directory the folder has now, and a new folder has none. A
    // rename passes its present directory in this place.
    const std::string directory =
        standardizedPath(uniqueFolderDirectoryURL(fileSystem_, name, parentDirectory, std::nullopt).fileSystemPath());

    // F. The moving record's participant, before anything is made.
    std::vector<FolderJournal::Participant> participants;
    if (moving) {
      const Uuid recordID = moving->id();
      const RecordDirectoryPaths oldPaths(*moving);
      const std::string currentDirectory = steps_.placedDirectory(*moving).fileSystemPath();
      // The record must lie where its paths and its folder say before the journal takes those
      // paths as the old state. A failure here comes before any directory is made, so there is
      // nothing to undo.
      co_await steps_.checkParticipantPlacement(oldPaths, FileURL::directory(currentDirectory), recordID,
                                                steps_.directoryURL(moving->folder().get()));
      co_await hopTo(MainActor::executor());
      const std::string dayText = RecordFileSet::datePrefix(currentDirectory, moving->date(), TimeZone::current());
      const std::string title = text::normalizedNFC(moving->title());
      // The folder directory does not exist yet: names are limited by the
      // file system it will be made on.
      const long nameLimit = fileSystem_.nameLimit(FileURL::directory(parentDirectory));
      std::string newDirectory;
      // Looks for a free name: the first try has no suffix, the second ends in "-2", the third in
      // "-3". As the folder's directory has not been made, the first try normally finds nothing in
      // its way and ends the search.
      for (long n = 1;; ++n) {
        const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
        const FileURL candidate = FileURL::directory(directory).appending(
            RecordFileSet::recordDirectoryName(dayText, title, suffix, nameLimit), true);
        // `lstat` does not follow links, so a symbolic link whose target is missing still counts
        // as a name in use.
        auto status = fileSystem_.lstat(candidate);
        if (status) continue;
        // `ENOENT` and `ENOTDIR` show that nothing lies at the candidate. Another error, such as a
        // refused permission, proves nothing about the name and must not pass for a free one.
        if (status.error() != ENOENT && status.error() != ENOTDIR) {
          throwPOSIXError("lstat", candidate.fileSystemPath(), status.error());
        }
        newDirectory = candidate.fileSystemPath();
        break;
      }
      // The paths are first carried over to the new directory and then fitted to it under the name
      // limit. File names can change on the way, hence the artifact renames planned below; records
      // that travel inside a renamed or moved folder need none.
      const RecordDirectoryPaths newPaths =
          oldPaths.rebased(currentDirectory, newDirectory, fileSystem_.durableFileSystem())
              .relocated(newDirectory, fileSystem_.nameLimit(FileURL::directory(parentDirectory)));
      // A rename within a file system keeps the device and file numbers, so the pair identifies
      // the record's directory at its old path and at its new one alike.
      const Identity identity = operations_.requireDirectory(currentDirectory);
      FolderJournal::Participant participant;
      participant.recordID = recordID;
      participant.oldFolderID = folderIDOf(*moving);
      participant.newFolderID = folderID;
      participant.oldDirectoryPath = FileURL::directory(currentDirectory);
      participant.newDirectoryPath = FileURL::directory(newDirectory);
      participant.oldPaths = oldPaths;
      participant.newPaths = newPaths;
      participant.deviceID = identity.deviceID;
      participant.fileID = identity.fileID;
      participant.artifactRenames = steps_.planArtifactRenames(oldPaths, newPaths, currentDirectory, recordID);
      participants.push_back(std::move(participant));
    }

    // G. From here to the end nothing suspends.
    const Identity folderIdentity = steps_.createDirectoryDurably(directory, parentDirectory);

    // H. The parent chain opens; the new folder comes after its siblings.
    std::vector<Placement> oldPlacements;
    // Holds the folders on the path down to the parent as they are now. At the top level the list
    // stays empty, and the new list below then has the created folder as its one entry.
    if (parentID) oldPlacements = Steps::placements(tree.folderPath(*parentID));
    std::vector<Placement> newPlacements = oldPlacements;
    for (auto& placement : newPlacements) placement.isExpanded = true;
    // Positions count from zero: a parent with three children gives the new folder 3, behind 0, 1
    // and 2. The entry goes into the new list alone, since the folder had no placement before.
    const auto sortIndex = static_cast<std::int64_t>(tree.children(parentID).size());
    newPlacements.push_back(Placement{folderID, parentID, sortIndex, true});

    FolderJournal journal;
    journal.version = FolderJournal::writtenVersion;
    journal.operation = FolderJournal::Operation::create;
    journal.folderID = folderID;
    journal.oldFolderExists = false;
    journal.newFolderExists = true;
    journal.newName = name;
    // The binding is the directory's own name, which can differ from `name` when that one was
    // taken or had to be altered for the file system.
    journal.newBinding = lastPathComponent(directory);
    // Holds the directory of the folder itself, not that of its parent. The device and file
    // numbers below belong to the same directory.
    journal.newParentPath = directory;
    journal.participants = participants;
    journal.parentDeviceID = folderIdentity.deviceID;
    journal.parentFileID = folderIdentity.fileID;
    journal.newParentID = parentID;
    journal.oldPlacements = oldPlacements;
    journal.newPlacements = newPlacements;

    // I.
    steps_.publishJournalOfMadeDirectory(journal, directory, folderIdentity);

    // J to M: undone when they fail.
    try {
      hooks_.afterJournal(folderID);
      for (const auto& participant : participants) {
        // An exclusive rename fails when something already lies at the target, so a directory that
        // appeared there since the search is not replaced. The artifacts are renamed afterwards,
        // inside the new directory, because their planned renames are applied at that place.
        operations_.renameExclusive(participant.oldDirectoryPath.fileSystemPath(),
                                    participant.newDirectoryPath.fileSystemPath());
        steps_.applyArtifactRenames(participant.artifactRenames.value_or(std::vector<ArtifactRename>{}),
                             participant.newDirectoryPath.fileSystemPath(), participant.recordID);
      }
      // The record left its old parent and arrived in the new folder: both
      // entries must survive a crash.
      for (const auto& participant : participants) {
        operations_.synchronizeDirectory(participant.oldDirectoryPath.deletingLastPathComponent().fileSystemPath(),
                                         Synchronized::directory);
      }
      operations_.synchronizeDirectory(directory, Synchronized::directory);
      hooks_.afterMove(folderID);
      std::optional<Uuid> movingID;
      std::optional<RecordDirectoryPaths> movingPaths;
      if (!participants.empty()) {
        movingID = participants.front().recordID;
        movingPaths = participants.front().newPaths;
      }
      // The turning point: once this save succeeds, the creation counts as done and is no longer
      // rolled back. The directories are synchronised above it, so that the store does not name a
      // place which a crash could still lose.
      commitCreatedFolder(folderID, name, *journal.newBinding, parentID, movingID, movingPaths, newPlacements);
    } catch (...) {
      // Control must leave this handler by an exception, because the lines below take the commit
      // as done and fetch the folder from the store.
      steps_.rollBackFailedOperation(journal, std::current_exception());
    }

    // N. The store holds the folder: what fails now is left to the recovery.
    auto folder = requireByID<RecordFolder>(*context, folderID, "folder");
    if (moving && !participants.empty()) {
      Steps::applyTitleAndPaths(moving->title(), participants.front().newPaths, *moving);
      moving->setFolder(folder);
    }
    Steps::restoreFolderPlacements(newPlacements, *context);
    hooks_.afterMetadataSave(folderID);
    // Comes last: until the journal is completed, a failure in the mirroring above leaves it on
    // disk for the recovery to finish.
    steps_.completeFolderJournal(journal);
    co_return folder;
  };
  co_return co_await inFolderTransaction<std::shared_ptr<RecordFolder>>(transactionCoordinator_, std::move(ids),
                                                                        std::move(create));
}

void FolderSteps::commitCreatedFolder(const Uuid& folderID, const std::string& name, const std::string& directoryName,
                                      const std::optional<Uuid>& parentID, const std::optional<Uuid>& movingRecordID,
                                      const std::optional<RecordDirectoryPaths>& newPaths,
                                      const std::vector<FolderJournal::Placement>& newPlacements) const {
  store::ModelContext context(modelContainer_);
  // Without this, changes could be saved halfway through the function, before the checks for
  // missing folders and records have passed.
  context.setAutosaveEnabled(false);
  const auto folders = context.fetch<RecordFolder>();
  // The result is not used; the call is there to fail when the parent has gone.
  if (parentID) requireByID(folders, *parentID, "folder");
  // Counted from the stored folders rather than read from `newPlacements`. With three stored
  // children the new folder gets 3; two empty parents compare equal, so top-level folders are
  // counted in the same way.
  std::int64_t sortIndex = 0;
  for (const auto& folder : folders) {
    if (folder->parentID() == parentID) ++sortIndex;
  }
  auto created = std::make_shared<RecordFolder>(RecordFolder::InitialValues{.id = folderID,
                                                                            .name = name,
                                                                            .artifactDirectoryName = directoryName,
                                                                            .parentID = parentID,
                                                                            .sortIndex = sortIndex,
                                                                            .isExpanded = true});
  context.insert(created);
  for (const auto& placement : newPlacements) {
    // The new folder got its values when it was built. `folders` was fetched before the insertion
    // and does not hold it, so looking it up here would fail with `recordNotFound`.
    if (placement.folderID == folderID) continue;
    auto folder = requireByID(folders, placement.folderID, "folder");
    folder->setParentID(placement.parentID);
    folder->setSortIndex(placement.sortIndex);
    folder->setIsExpanded(placement.isExpanded);
  }
  if (movingRecordID && newPaths) {
    // Fetched from the same context as `created`, because the relation set below has to join two
    // objects of one context.
    auto record = requireByID<Record>(context, *movingRecordID, "record");
    Steps::applyTitleAndPaths(record->title(), *newPaths, *record);
    record->setFolder(created);
  }
  // The single save stores the folder, the opened parents and the record's paths together. An
  // exception on an earlier line leaves the store as it was.
  metadataSaver_.saveMetadata(context);
}

// ---- Rename ---------------------------------------------------------------------------

Task<void> FolderSteps::renameFolder(std::shared_ptr<RecordFolder> folder, std::string name) {
  co_await hopTo(MainActor::executor());
  co_await relocationSteps_.ensureFolderBound(folder);
  co_await hopTo(MainActor::executor());
  // Loaded after the binding, which can change the folder's stored directory name. The copy taken
  // by the closure later resolves the parent's directory.
  RecordFolderTree tree = steps_.loadFolderTree(folder->modelContext());
  const std::vector<Uuid> subtree = tree.descendantIDs(folder->id());
  auto records = Steps::recordsInFolders(std::set<Uuid>(subtree.begin(), subtree.end()), folder->modelContext());
  std::function<Task<bool>()> rename = [this, folder, name, records, tree]() -> Task<bool> {
    co_await performFolderRename(folder, name, records, tree);
    // `inFolderTransaction` holds a `Result` value, which rules out `void`. This `true` fills the
    // place and is discarded by the caller.
    co_return true;
  };
  (void)co_await inFolderTransaction<bool>(transactionCoordinator_, recordIDs(records), std::move(rename));
}

Task<std::vector<FolderJournal::Participant>> FolderSteps::travellingParticipants(
    const std::vector<std::shared_ptr<Record>>& records, const RecordFolderTree& tree, const FileURL& oldDirectoryURL,
    const FileURL& newDirectoryURL) const {
  // Records, tree and URLs come by reference and are read again after suspensions, so the caller
  // has to keep them alive until the task ends. Awaiting the call in the expression that creates
  // the URLs, as the rename and the move do, is enough.
  co_await hopTo(MainActor::executor());
  const std::string& oldDirectory = oldDirectoryURL.fileSystemPath();
  const std::string& newDirectory = newDirectoryURL.fileSystemPath();
  std::map<Uuid, std::string> folderDirectories;
  // Resolves the directory of a folder once and keeps it, as many records can share a folder. The
  // returned reference stays valid while further entries are added, because a `std::map` does not
  // move its elements.
  auto directoryOfFolder = [&](const Uuid& id) -> const std::string& {
    auto found = folderDirectories.find(id);
    if (found == folderDirectories.end()) {
      found = folderDirectories.emplace(id, placement_.folderDirectory(id, tree).fileSystemPath()).first;
    }
    return found->second;
  };
  std::vector<FolderJournal::Participant> participants;
  participants.reserve(records.size());
  for (const auto& record : records) {
    const Uuid recordID = record->id();
    const RecordDirectoryPaths oldPaths(*record);
    const std::optional<Uuid> recordFolder = folderIDOf(*record);
    const std::string folderDirectory = recordFolder ? directoryOfFolder(*recordFolder) : recordsDirectory_.fileSystemPath();
    const std::string recordDirectory = steps_.placedDirectory(*record,
                                                               FileURL::directory(folderDirectory)).fileSystemPath();
    co_await steps_.checkParticipantPlacement(oldPaths, FileURL::directory(recordDirectory), recordID,
                                              FileURL::directory(folderDirectory));
    co_await hopTo(MainActor::executor());
    // The part below the folder is kept and put under the new directory. With a folder going from
    // /r/Work to /r/Jobs, a record at /r/Work/Sub/Note gets /r/Jobs/Sub/Note.
    const std::string newRecordDirectory =
        FileURL::asStored(newDirectory, true)
            .appending(RecordDirectoryJournalStore::relativePath(recordDirectory, oldDirectory), true)
            .fileSystemPath();
    const Identity identity = operations_.requireDirectory(recordDirectory);
    FolderJournal::Participant participant;
    participant.recordID = recordID;
    // The record stays in its folder; what changes is the path of a directory above it.
    participant.oldFolderID = participant.newFolderID = recordFolder;
    participant.oldDirectoryPath = FileURL::directory(recordDirectory);
    participant.newDirectoryPath = FileURL::directory(newRecordDirectory);
    participant.oldPaths = oldPaths;
    // The change of directory is the whole difference between the old and the new paths. File
    // names stay, so `artifactRenames` is left unset.
    participant.newPaths = oldPaths.rebasing(recordDirectory, newRecordDirectory);
    participant.deviceID = identity.deviceID;
    participant.fileID = identity.fileID;
    participants.push_back(std::move(participant));
  }
  co_return participants;
}

Task<void> FolderSteps::performFolderRename(std::shared_ptr<RecordFolder> folder, std::string name,
                                            std::vector<std::shared_ptr<Record>> records, RecordFolderTree tree) {
  co_await hopTo(MainActor::executor());
  const Uuid folderID = folder->id();
  // 1. Each record's own pending operation ends first.
  for (const auto& record : records) {
    // A pending operation can still change a record's paths, so it has to end before
    // `travellingParticipants` notes them as the old state.
    co_await placementSteps_.settleRecord(record);
    co_await hopTo(MainActor::executor());
  }

  // 2, 3. The directories.
  const RecordFolderTree fresh = steps_.loadFolderTree(folder->modelContext());
  const std::string oldDirectory = placement_.folderDirectory(folderID, fresh).fileSystemPath();
  std::string parentDirectory;
  if (auto parentID = folder->parentID()) {
    parentDirectory = placement_.folderDirectory(*parentID, tree).fileSystemPath();
  } else {
    operations_.requireDirectory(recordsDirectory_.fileSystemPath());
    parentDirectory = recordsDirectory_.fileSystemPath();
  }
  // The result can equal the present directory, for instance when two names lead to the same
  // directory name. Nothing is renamed on disk then, but the journal and the store commit still
  // run.
  const std::string newDirectory =
      standardizedPath(uniqueFolderDirectoryURL(fileSystem_, name, parentDirectory, oldDirectory).fileSystemPath());
  const Identity folderIdentity = operations_.requireDirectory(oldDirectory);
  std::optional<std::string> intermediate;
  // Where the file system ignores letter case, "work" and "Work" are one entry, and an exclusive
  // rename from one to the other would find its target taken. Such a change goes through a third
  // name in two renames.
  if (oldDirectory != newDirectory && text::canonicalCaselessMatch(oldDirectory, newDirectory)) {
    // Lies in the same parent, so that both renames stay within one directory. The folder's
    // identifier and a random one keep the name apart from other folders and from an earlier
    // attempt.
    intermediate = FileURL::asStored(parentDirectory, true)
                       .appending(std::string(Steps::folderCasePrefix) + folderID.lowercaseString() + "-" +
                                      Uuid::random().lowercaseString(),
                                  true)
                       .fileSystemPath();
  }

  // 4. The participants.
  std::vector<FolderJournal::Participant> participants =
      co_await travellingParticipants(records, fresh, FileURL::directory(oldDirectory),
                                      FileURL::directory(newDirectory));
  co_await hopTo(MainActor::executor());

  // 5. The journal; nothing suspends from here to the end.
  FolderJournal journal;
  journal.version = FolderJournal::writtenVersion;
  journal.operation = FolderJournal::Operation::rename;
  journal.folderID = folderID;
  journal.oldFolderExists = journal.newFolderExists = true;
  journal.oldName = folder->name();
  journal.newName = name;
  journal.oldBinding = folder->artifactDirectoryName();
  journal.newBinding = lastPathComponent(newDirectory);
  // Both paths are those of the folder's own directory before and after the rename, not of the
  // directory around it.
  journal.oldParentPath = oldDirectory;
  journal.newParentPath = newDirectory;
  // Written down before the first rename: if the process stops between the two, the directory lies
  // under this name alone, and the journal is what still knows it.
  journal.intermediateParentPath = intermediate;
  journal.participants = participants;
  journal.parentDeviceID = folderIdentity.deviceID;
  journal.parentFileID = folderIdentity.fileID;
  journal.oldParentID = journal.newParentID = folder->parentID();
  // A rename changes neither parent, order nor expansion, so one and the same placement serves as
  // the old and the new state.
  journal.oldPlacements = journal.newPlacements = std::vector{Steps::placement(*folder)};
  journals_.writeFolderJournal(journal);

  // 6 to 9: undone when they fail.
  try {
    hooks_.afterJournal(folderID);
    if (oldDirectory != newDirectory) {
      hooks_.beforeMove(folderID);
      if (intermediate) {
        operations_.renameExclusive(oldDirectory, *intermediate);
        hooks_.afterIntermediateMove(folderID);
        operations_.renameExclusive(*intermediate, newDirectory);
      } else {
        operations_.renameExclusive(oldDirectory, newDirectory);
      }
      // One synchronisation covers the two-step rename as well, because the old, the intermediate
      // and the new name are entries of this parent.
      operations_.synchronizeDirectory(parentDirectory, Synchronized::directory);
    }
    hooks_.afterMove(folderID);
    // Runs even when no directory was renamed, since the folder's name has changed in any case.
    commitFolderRename(folderID, name, *journal.newBinding, participants);
  } catch (...) {
    steps_.rollBackFailedOperation(journal, std::current_exception());
  }

  // 10 to 12: the store holds the new state; a failure leaves the journal.
  folder->setName(name);
  folder->setArtifactDirectoryName(*journal.newBinding);
  for (const auto& participant : participants) {
    if (auto record = findByID(records, participant.recordID)) {
      Steps::applyTitleAndPaths(record->title(), participant.newPaths, *record);
    }
  }
  hooks_.afterMetadataSave(folderID);
  steps_.completeFolderJournal(journal);
}

void FolderSteps::commitFolderRename(const Uuid& folderID, const std::string& name, const std::string& binding,
                                     const std::vector<FolderJournal::Participant>& participants) const {
  store::ModelContext context(modelContainer_);
  // Keeps the folder's new name from being stored before the participants' paths are in place; the
  // two belong in one save.
  context.setAutosaveEnabled(false);
  auto folder = requireByID<RecordFolder>(context, folderID, "folder");
  folder->setName(name);
  folder->setArtifactDirectoryName(binding);
  applyParticipants(context, participants);
  metadataSaver_.saveMetadata(context);
}

// ---- Move -----------------------------------------------------------------------------

Task<void> FolderSteps::moveFolder(Uuid folderID, std::optional<Uuid> parentID, RecordFolderPlacement placement,
                                   store::ModelContext* context) {
  co_await hopTo(MainActor::executor());
  const RecordFolderTree tree = steps_.loadFolderTree(context);
  auto found = tree.foldersByID.find(folderID);
  if (found == tree.foldersByID.end()) throw RecordFolderTreeError::folderNotFound(folderID);
  std::shared_ptr<RecordFolder> folder = found->second;
  if (parentID) {
    if (!tree.foldersByID.contains(*parentID)) throw RecordFolderTreeError::folderNotFound(*parentID);
    // Compared on its own, so that the message can tell a move into itself from a move below
    // itself. Either would close the chain of parents into a loop.
    if (*parentID == folderID) fail(Case::invalidPlacement, "folder " + folderID.uuidString() + " into itself");
    const std::vector<Uuid> below = tree.descendantIDs(folderID);
    if (std::find(below.begin(), below.end(), *parentID) != below.end()) {
      fail(Case::invalidPlacement, "folder " + folderID.uuidString() + " below itself");
    }
  }
  // Planned before the binding and the journal, because the plan changes nothing: a sibling that
  // does not exist is refused while disk and store are untouched.
  FolderMovePlan plan = planFolderMove(*folder, parentID, placement, tree);
  // Equal lists mean that the folder already is where it should go. Positions with gaps do not
  // count as equal: 0, 2, 5 is renumbered to 0, 1, 2 and saved.
  if (plan.oldPlacements == plan.newPlacements) co_return;

  // The directory depends on the parent and not on the order, so this branch needs neither journal
  // nor transaction. The store is saved first, and the caller's objects follow once that has
  // succeeded.
  if (folder->parentID() == parentID) {
    // A change of order alone: nothing on disk moves.
    saveFolderPlacements(plan.newPlacements);
    Steps::restoreFolderPlacements(plan.newPlacements, *context);
    co_return;
  }

  co_await relocationSteps_.ensureFolderBound(folder);
  co_await hopTo(MainActor::executor());
  // Loaded again because the binding above suspends and can change folders; the records to travel
  // are taken from this later state.
  const RecordFolderTree bound = steps_.loadFolderTree(context);
  const std::vector<Uuid> subtree = bound.descendantIDs(folderID);
  auto participants = Steps::recordsInFolders(std::set<Uuid>(subtree.begin(), subtree.end()), context);
  std::function<Task<bool>()> move = [this, participants, folder, parentID, plan, context]() -> Task<bool> {
    co_await performFolderMove(participants, folder, parentID, plan.oldPlacements, plan.newPlacements, context);
    co_return true;
  };
  (void)co_await inFolderTransaction<bool>(transactionCoordinator_, recordIDs(participants), std::move(move));
}

FolderSteps::FolderMovePlan FolderSteps::planFolderMove(const RecordFolder& folder, const std::optional<Uuid>& parentID,
                                                        const RecordFolderPlacement& where, const RecordFolderTree& tree) {
  const Uuid folderID = folder.id();
  const std::optional<Uuid> oldParentID = folder.parentID();
  const bool changesParent = oldParentID != parentID;
  const auto oldSiblings = tree.children(oldParentID);
  std::vector<std::shared_ptr<RecordFolder>> newSiblings;
  for (const auto& sibling : tree.children(parentID)) {
    // The moved folder is left out, so that the index counts the other children alone. Naming the
    // folder as its own reference therefore ends in `invalidPlacement`.
    if (sibling->id() != folderID) newSiblings.push_back(sibling);
  }

  std::size_t index = newSiblings.size();
  if (where.kind() != RecordFolderPlacement::Kind::atEnd) {
    const Uuid& reference = *where.siblingID();
    auto at = std::find_if(newSiblings.begin(), newSiblings.end(),
                           [&](const auto& sibling) { return sibling->id() == reference; });
    if (at == newSiblings.end()) fail(Case::invalidPlacement, "no sibling " + reference.uuidString());
    // With A, B, C and A going after C, the list without A is B, C. C is at 0 + 1, `after` adds 1,
    // and inserting at 2 gives B, C, A.
    index = static_cast<std::size_t>(at - newSiblings.begin()) +
            (where.kind() == RecordFolderPlacement::Kind::after ? 1 : 0);
  }
  newSiblings.insert(newSiblings.begin() + static_cast<std::ptrdiff_t>(index), tree.foldersByID.at(folderID));

  // Keyed by identifier, so a folder that is in several groups gets one entry. In a change of
  // order the old and new siblings are the same folders and fall together here.
  std::map<Uuid, std::shared_ptr<RecordFolder>> affected;
  for (const auto& sibling : oldSiblings) affected.emplace(sibling->id(), sibling);
  for (const auto& sibling : newSiblings) affected.emplace(sibling->id(), sibling);
  std::vector<Uuid> opened;
  // A new parent and the folders above it are opened, so that the moved folder can be seen at its
  // new place. A move to the top level has no parent to open.
  if (changesParent && parentID) {
    opened = tree.ancestorIDs(*parentID);
    opened.push_back(*parentID);
    for (const auto& id : opened) affected.emplace(id, tree.foldersByID.at(id));
  }

  FolderMovePlan plan;
  for (const auto& [id, affectedFolder] : affected) plan.oldPlacements.push_back(Steps::placement(*affectedFolder));
  sortByFolderID(plan.oldPlacements);

  std::map<Uuid, Placement> next;
  // Starts from the old state, so a folder that is merely opened keeps its parent and its
  // position.
  for (const auto& entry : plan.oldPlacements) next.emplace(entry.folderID, entry);
  if (changesParent) {
    std::int64_t position = 0;
    // Closes the gap that the folder leaves: when Y goes from X, Y, Z at 0, 1, 2, X keeps 0 and Z
    // becomes 1.
    for (const auto& sibling : oldSiblings) {
      if (sibling->id() == folderID) continue;
      next[sibling->id()] = Placement{sibling->id(), oldParentID, position++, sibling->isExpanded()};
    }
  }
  std::int64_t position = 0;
  for (const auto& sibling : newSiblings) {
    // Numbers the children of the destination from zero, the moved folder among them, which
    // receives its new parent here. Their expansion is carried over.
    next[sibling->id()] = Placement{sibling->id(), parentID, position++, sibling->isExpanded()};
  }
  // Must follow the numbering. When a folder moves into its own sibling, that sibling was given a
  // placement with its old expansion above, and opening it earlier would be overwritten. The
  // identifiers are in `next` because they were added to `affected`.
  for (const auto& id : opened) next[id].isExpanded = true;
  for (const auto& [id, entry] : next) plan.newPlacements.push_back(entry);
  sortByFolderID(plan.newPlacements);
  return plan;
}

void FolderSteps::saveFolderPlacements(const std::vector<FolderJournal::Placement>& placements) const {
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  const auto folders = context.fetch<RecordFolder>();
  for (const auto& placement : placements) {
    // A missing folder ends the loop before the save, so a new order is stored whole or not at
    // all.
    auto folder = requireByID(folders, placement.folderID, "folder");
    folder->setParentID(placement.parentID);
    folder->setSortIndex(placement.sortIndex);
    folder->setIsExpanded(placement.isExpanded);
  }
  metadataSaver_.saveMetadata(context);
}

Task<void> FolderSteps::performFolderMove(std::vector<std::shared_ptr<Record>> participants,
                                          std::shared_ptr<RecordFolder> folder, std::optional<Uuid> parentID,
                                          std::vector<FolderJournal::Placement> oldPlacements,
                                          std::vector<FolderJournal::Placement> newPlacements,
                                          store::ModelContext* context) {
  co_await hopTo(MainActor::executor());
  const Uuid folderID = folder->id();
  // 1. Each record's own pending operation ends first.
  for (const auto& record : participants) {
    // Settled before the tree is loaded and the directories are read, since a pending operation
    // can still change where a record lies.
    co_await placementSteps_.settleRecord(record);
    co_await hopTo(MainActor::executor());
  }

  // 2 to 6. The directories.
  const RecordFolderTree tree = steps_.loadFolderTree(folder->modelContext());
  const std::string currentDirectory = placement_.folderDirectory(folderID, tree).fileSystemPath();
  std::string newParentDirectory;
  if (parentID) {
    newParentDirectory = placement_.folderDirectory(*parentID, tree).fileSystemPath();
  } else {
    operations_.requireDirectory(recordsDirectory_.fileSystemPath());
    newParentDirectory = recordsDirectory_.fileSystemPath();
  }
  std::optional<std::string> current;
  // Stays empty when the parent changes: the folder's present directory is then no entry of the
  // new parent and has no bearing on the choice of a name there.
  if (folder->parentID() == parentID) current = currentDirectory;
  // The name is sought anew in the new parent, so the binding can change although the folder's
  // name does not, for example when that parent already holds a directory of this name.
  const std::string newDirectory =
      standardizedPath(uniqueFolderDirectoryURL(fileSystem_, folder->name(), newParentDirectory,
                                                               current).fileSystemPath());
  const Identity folderIdentity = operations_.requireDirectory(currentDirectory);

  // 7. The participants travel inside the folder's directory.
  std::vector<FolderJournal::Participant> entries =
      co_await travellingParticipants(participants, tree, FileURL::directory(currentDirectory),
                                     FileURL::directory(newDirectory));
  co_await hopTo(MainActor::executor());

  // 8. The journal; nothing suspends from here to the end.
  FolderJournal journal;
  journal.version = FolderJournal::writtenVersion;
  journal.operation = FolderJournal::Operation::move;
  journal.folderID = folderID;
  journal.oldFolderExists = journal.newFolderExists = true;
  journal.oldName = journal.newName = folder->name();
  journal.oldBinding = folder->artifactDirectoryName();
  journal.newBinding = lastPathComponent(newDirectory);
  journal.oldParentPath = currentDirectory;
  journal.newParentPath = newDirectory;
  journal.participants = entries;
  journal.parentDeviceID = folderIdentity.deviceID;
  journal.parentFileID = folderIdentity.fileID;
  journal.oldParentID = folder->parentID();
  journal.newParentID = parentID;
  journal.oldPlacements = oldPlacements;
  journal.newPlacements = newPlacements;
  // Written before the rename, so that a stop at a later point leaves the old and the new path on
  // record.
  journals_.writeFolderJournal(journal);

  // 9 to 12: undone when they fail.
  try {
    hooks_.afterJournal(folderID);
    if (currentDirectory != newDirectory) {
      hooks_.beforeMove(folderID);
      operations_.renameExclusive(currentDirectory, newDirectory);
      // A move changes the entries of two directories. The one that loses the folder is
      // synchronised here, and the one that gains it below when they are not the same.
      operations_.synchronizeDirectory(parentPath(currentDirectory), Synchronized::directory);
      if (parentPath(newDirectory) != parentPath(currentDirectory)) {
        operations_.synchronizeDirectory(newParentDirectory, Synchronized::directory);
      }
    }
    hooks_.afterMove(folderID);
    commitFolderMove(folderID, parentID, *journal.newBinding, newPlacements, entries);
  } catch (...) {
    steps_.rollBackFailedOperation(journal, std::current_exception());
  }

  // 13. Mirrored into the caller's objects; none of this fails.
  folder->setParentID(parentID);
  folder->setArtifactDirectoryName(*journal.newBinding);
  Steps::restoreFolderPlacements(newPlacements, *context);
  for (const auto& entry : entries) {
    if (auto record = findByID(participants, entry.recordID)) {
      Steps::applyTitleAndPaths(record->title(), entry.newPaths, *record);
    }
  }

  // 14, 15. The store holds the move: the journal stays for the recovery.
  try {
    hooks_.afterMetadataSave(folderID);
    steps_.completeFolderJournal(journal);
  } catch (...) {
    // A case of its own lets the caller tell a move that holds, with its journal still open, from
    // one that was undone. Treating it as a plain failure and moving again would start from the
    // wrong state.
    fail(Case::committedFolderMoveNeedsRecovery, "folder " + folderID.uuidString());
  }
}

void FolderSteps::commitFolderMove(const Uuid& folderID, const std::optional<Uuid>& parentID, const std::string& binding,
                                   const std::vector<FolderJournal::Placement>& placements,
                                   const std::vector<FolderJournal::Participant>& participants) const {
  store::ModelContext context(modelContainer_);
  context.setAutosaveEnabled(false);
  const auto folders = context.fetch<RecordFolder>();
  auto folder = requireByID(folders, folderID, "folder");
  // Confirms that the new parent is still stored; without it the folder could be saved under a
  // parent that no longer exists.
  if (parentID) requireByID(folders, *parentID, "folder");
  folder->setParentID(parentID);
  folder->setArtifactDirectoryName(binding);
  for (const auto& placement : placements) {
    // The plan lists the moved folder too, so its parent is set a second time to the same value
    // and its position is set here.
    auto placed = requireByID(folders, placement.folderID, "folder");
    placed->setParentID(placement.parentID);
    placed->setSortIndex(placement.sortIndex);
    placed->setIsExpanded(placement.isExpanded);
  }
  // Comes before the save, so that the folder's parent, the order and the record paths are stored
  // together or, when a record is missing, not at all.
  applyParticipants(context, participants);
  metadataSaver_.saveMetadata(context);
}

}  // namespace korvello
