// Record and folder deletion: every item a record owns goes to the Trash
// under its trash journal, the failures of each step are reported as far as
// the deletion came, an interrupted deletion is resumed, and a folder tree
// goes record by record, then folder by folder, deepest first.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/error_causes.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "core/scratch_files.h"
#include "domain/paths/app_paths.h"
#include "domain/paths/recording_audio_recovery.h"
#include "platform/store/model_context.h"
#include "platform/trash/testing/fake_trash.h"
#include "platform/trash/trash.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/internal/record_directory_coordinator_internal.h"
#include "records/directory/internal/record_directory_coordinator_deletion_steps.h"
#include "records/files/record_file_service.h"
#include "records/files/record_file_set.h"
#include "records/folders/record_folder_tree.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Journal = record_directory::Journal;
using TrashedItem = Journal::TrashedItem;
using Hooks = RecordDirectoryCoordinator::Hooks;
using Failure = RecordFolderDeletionResult::Failure;
using testing::TemporaryRecordLibrary;

// Gives one text with each line closed by a newline, and an empty string for an empty list. The
// tests compare the result with "", so a failing check prints every broken invariant at once.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A directory that does not exist counts as empty, so a test can ask about a Trash that nothing
// has reached yet. The names are sorted because callers compare whole lists with an expected
// order.
std::vector<std::string> sortedEntries(const std::string& directory) {
  if (!pathExists(directory)) return {};
  auto names = directoryEntryNames(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// Builds hooks with one member set, which throws on its `onCall`-th call and passes on the calls
// before and after it. With 2, the first call returns, the second throws and the third returns
// again.
Hooks throwingAt(Hooks::Hook Hooks::*member, int onCall = 1) {
  Hooks hooks;
  // The counter lives behind a shared pointer so that each copy of the hook counts on the same
  // number; hooks are copied on their way into the coordinator.
  auto calls = std::make_shared<int>(0);
  hooks.*member = [calls, onCall](const Uuid&) {
    if (++*calls == onCall) throw std::runtime_error("stopped");
  };
  return hooks;
}

// The platform's Trash itself, with nothing in between.
class PlatformTrashItems final : public RecordItemTrashing {
public:
  explicit PlatformTrashItems(std::shared_ptr<Trash> trash) : trash_(std::move(trash)) {}
  // An exception of the Trash leaves through the returned task, so the awaiting deletion sees the
  // refusal itself.
  Task<std::string> trashItem(std::string path) override { co_return trash_->trashItem(path); }

private:
  std::shared_ptr<Trash> trash_;
};

// Refuses the second item it is given, through the record files' trashing.
class SecondItemRefusingTrash final : public RecordItemTrashing {
public:
  explicit SecondItemRefusingTrash(std::shared_ptr<testing::FakeTrash> trash) : trash_(std::move(trash)) {}
  Task<std::string> trashItem(std::string path) override {
    // After one item has been taken the size is 1, so the second call arms the failure. The errno
    // then stays set until the test resets it. The refused path is counted too, so the size is 2
    // by the next attempt and the failure is not armed again.
    if (trash_->trashedPaths.size() == 1) trash_->failWithErrno = EACCES;
    co_return RecordFileService::trashItem(*trash_, path);
  }

private:
  std::shared_ptr<testing::FakeTrash> trash_;
};

// Fixture for deleting records through coordinators that share one temporary library. A test often
// makes a second coordinator on the same library to stand for the next attempt or the next launch:
// it knows only what the store and the journal files hold.
class RecordDeletionTest : public ::testing::Test {
protected:
  // What a record owns beyond the five files the library makes: speaker
  // data, a segment directory, a progress journal, two recovery files and a
  // staged link of its audio. Returns every owned path.
  std::vector<std::string> addArtifacts(const std::shared_ptr<Record>& record) {
    const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
    const std::string id = record->id().lowercaseString();
    const RecordFileSet files(directory);
    TemporaryRecordLibrary::writeFile(files.speakerDataURL.fileSystemPath(), "{}");
    // The stored path makes the speaker data the record's sixth file; without it
    // `presentFilePaths` below would still give five.
    record->setSpeakerDataFilePath(files.speakerDataURL);
    const std::string segments = joinPath(joinPath(directory, reserved_names::segmentedCaptureSegments), id);
    createDirectories(segments, 0700);
    TemporaryRecordLibrary::writeFile(joinPath(segments, "manifest.json"), "{}");
    record->setAudioPreparationArtifactPath(FileURL::file(segments));
    // Saved at once, so that another context on the same container reads the new paths as well.
    library.context().save();
    // The journal must name this record, since a progress journal with another record's checkpoint
    // makes the deletion fail with `invalidPlacement`.
    testing::writeTestProgressJournal(joinPath(directory, ".transcription-progress.json"), record->id());

    const std::string staging = joinPath(library.recordsDirectory(), reserved_names::recordingStaging);
    createDirectories(staging, 0700);
    const std::string recovery = RecordingAudioRecovery::recoveryDirectory(FileURL::directory(staging),
                                                                           true).fileSystemPath();
    // One attempt id serves both recovery files, while the record's id in each name is what ties
    // them to their record.
    const std::string attempt = Uuid::random().lowercaseString();
    const std::string recoveredAudio = joinPath(recovery, id + "-" + attempt + ".m4a");
    const std::string spool = joinPath(recovery, "progressive-asr-" + id + "-" + attempt + ".pcm");
    TemporaryRecordLibrary::writeFile(recoveredAudio, "kept audio of " + id);
    TemporaryRecordLibrary::writeFile(spool, "spool of " + id);
    const std::string link =
        joinPath(staging, AppPaths::preparationStagedLinkName(id, Uuid::random().lowercaseString()));
    // A hard link is a second name for the same file, so moving the audio to the Trash leaves this
    // name in the staging area. That is why the link needs a journal item of its own.
    EXPECT_EQ(::link(record->audioFilePath()->fileSystemPath().c_str(), link.c_str()), 0);

    // The order of the result matters to callers that index from the end: the files come first,
    // then segments, progress journal, recovered audio, spool and link. With 11 paths the link is
    // at index 10 and the recovered audio at 8, which is `size() - 3`.
    std::vector<std::string> owned = RecordDirectoryPaths(*record).presentFilePaths();
    for (const std::string& path : {segments, joinPath(directory, ".transcription-progress.json"), recoveredAudio,
                                    spool, link}) {
      owned.push_back(path);
    }
    return owned;
  }

  std::shared_ptr<RecordDirectoryCoordinator> coordinatorWith(testing::RecordLibraryCoordinatorOptions options = {}) {
    // Set here for each coordinator of these tests, over whatever the caller passed, so the nearly
    // empty segment directory made by `addArtifacts` is accepted.
    options.inspectSegmentDirectory = testing::acceptingSegmentDirectories();
    return library.makeCoordinator(std::move(options));
  }
  std::shared_ptr<RecordDirectoryCoordinator> coordinatorWith(Hooks hooks) {
    testing::RecordLibraryCoordinatorOptions options;
    options.hooks = std::move(hooks);
    return coordinatorWith(std::move(options));
  }

  // Runs one deletion to its end and returns what it threw, or null when it succeeded.
  // `EXPECT_FALSE(remove(...))` therefore reads as "the deletion succeeded". The default predicate
  // accepts the record, so only tests about the confirmation pass their own.
  std::exception_ptr remove(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                            const std::shared_ptr<Record>& record, std::optional<Uuid> expectedFolderID,
                            RecordDirectoryCoordinator::RecordStillDeletable stillDeletable = [](const Record&) {
                              return true;
                            }) {
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      co_await coordinator->deleteRecord(record, expectedFolderID, library.context(), stillDeletable);
    });
  }

  // A record's journal is named by its lowercase id alone; the journal of a folder carries a
  // "folder-" prefix, so the two kinds cannot share a name.
  std::string journalOf(const Uuid& id) const {
    return joinPath(library.journalDirectory(), id.lowercaseString() + ".json");
  }
  std::optional<Journal> journal(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator, const Uuid& id) {
    return coordinator->journalStore().loadJournal(id);
  }
  // Asks a new context, so the answer comes from the saved store and not from objects or unsaved
  // changes held by the library's own context.
  bool stored(const Uuid& id) {
    store::ModelContext context(library.container());
    return context.fetchByID<Record>(id) != nullptr;
  }

  // Declared before the library and so destroyed after it.
  TestMainLoop loop;
  TemporaryRecordLibrary library;
};

// Every item lands in the user's Trash with its ".trashinfo", through the
// production Trash on the same file system.
TEST_F(RecordDeletionTest, EveryOwnedItemGoesToTheTrashWithItsInfo) {
  PrivateScratchDirectory dataHome = PrivateScratchDirectory::create("korvello-data-home");
  const char* previous = std::getenv("XDG_DATA_HOME");
  // The value is copied before the variable is changed, because `setenv` may invalidate the
  // pointer that `getenv` returned.
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
  // The variable is needed only while the default directory is worked out. It is put back before
  // the first assertion, because a failing ASSERT leaves the test at once and would otherwise
  // carry the changed environment into later tests.
  auto trash = std::make_shared<ProductionTrash>(ProductionTrash::defaultTrashDirectory());
  if (saved) {
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_EQ(trash->trashDirectory(), joinPath(dataHome.path(), "Trash"));

  auto folder = library.makeFolder("Team");
  auto record = library.makeRecord("Weekly", folder);
  // A neighbour in the same folder, checked at the end to show that the deletion took no more than
  // its own record.
  auto kept = library.makeRecord("Kept", folder);
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  const std::vector<std::string> owned = addArtifacts(record);
  ASSERT_EQ(owned.size(), 11u) << "six files, segments, progress journal, two recovery files, one staged link";

  testing::RecordLibraryCoordinatorOptions options;
  options.trashItem = std::make_shared<PlatformTrashItems>(trash);
  auto coordinator = coordinatorWith(std::move(options));
  // Copied beforehand, so the checks after the deletion do not have to ask a deleted object for
  // its id.
  const Uuid id = record->id();
  ASSERT_FALSE(remove(coordinator, record, folder->id()));

  EXPECT_FALSE(stored(id));
  // The check above looks at the store, this one at the object that the caller's context still
  // holds; a deletion has to reach both.
  EXPECT_TRUE(record->isDeleted());
  // The directory is not itself a trashed item: it goes as a leftover once its files and the
  // segment folder have been moved out.
  EXPECT_FALSE(pathExists(directory));
  EXPECT_FALSE(pathExists(journalOf(id)));
  EXPECT_FALSE(pathExists(joinPath(library.recordsDirectory(), ".recording-staging/.recovery"))) << "emptied";
  const std::string files = joinPath(trash->trashDirectory(), "files");
  const std::string info = joinPath(trash->trashDirectory(), "info");
  std::vector<std::string> trashed = sortedEntries(files);
  // One entry per owned path: the segment directory counts once with its manifest inside, and the
  // audio and its staged link count separately although they are one file.
  ASSERT_EQ(trashed.size(), owned.size());
  std::vector<std::string> originals;
  for (const std::string& name : trashed) {
    // An entry in "files" may have been given another name than the original, so the original path
    // is taken from the info file that shares the entry's name.
    const std::string infoFile = joinPath(info, name + ".trashinfo");
    ASSERT_TRUE(pathExists(infoFile)) << name;
    const std::string text = TemporaryRecordLibrary::readFile(infoFile);
    ASSERT_TRUE(text.starts_with("[Trash Info]\nPath=/")) << text;
    EXPECT_NE(text.find("\nDeletionDate="), std::string::npos) << text;
    // The text starts with "[Trash Info]" and a newline, 13 characters, so "Path=" is found at 13
    // and the path starts at 18. It runs up to the next newline.
    const std::size_t start = text.find("Path=") + 5;
    originals.push_back(text.substr(start, text.find('\n', start) - start));
  }
  std::vector<std::string> expected;
  for (const std::string& path : owned) {
    std::string escaped;
    // Builds the percent-encoded form byte by byte: a space becomes %20, and the two UTF-8 bytes
    // of "é" become %C3%A9, while slashes stay. The byte is unsigned because `isalnum` is
    // undefined for negative values and the hex form must have two digits.
    for (unsigned char c : path) {
      bool plain = std::isalnum(c) || std::string_view("/-_.~!*'()").find(static_cast<char>(c)) != std::string_view::npos;
      escaped += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    expected.push_back(escaped);
  }
  // Both lists are sorted because one follows the names in the Trash and the other the order in
  // which the items were made.
  std::sort(originals.begin(), originals.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(originals, expected);
  EXPECT_TRUE(stored(kept->id()));
  EXPECT_EQ(joinedLines(testing::checkRecordLibraryInvariants(library)), "");
}

TEST_F(RecordDeletionTest, NothingIsTrashedWhenTheRecordIsNotTheOneConfirmed) {
  auto folder = library.makeFolder("Team");
  auto other = library.makeFolder("Other");
  auto record = library.makeRecord("Weekly", folder);
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  auto coordinator = coordinatorWith();
  struct Row {
    const char* name;
    std::optional<Uuid> expectedFolderID;
    bool stillDeletable;
    Case expected;
  };
  // The record lies in "Team" throughout. The first two rows differ from it by another folder and
  // by no folder, which stands for the top level. The third names the right folder, so the refusal
  // can only come from the predicate.
  for (const Row& row : {Row{"moved to another folder meanwhile", other->id(), true, Case::branchChanged},
                         Row{"moved to the top level meanwhile", std::nullopt, true, Case::branchChanged},
                         Row{"the predicate refuses", folder->id(), false, Case::branchChanged}}) {
    SCOPED_TRACE(row.name);
    const bool deletable = row.stillDeletable;
    EXPECT_EQ(testing::coordinatorErrorIn(remove(coordinator, record, row.expectedFolderID,
                                                 [deletable](const Record&) { return deletable; })),
              row.expected);
    // A refusal must come before any effect: the five files are in place, no journal exists that
    // would block later operations, and the count of active operations is back at 0.
    EXPECT_EQ(sortedEntries(directory).size(), 5u);
    EXPECT_FALSE(pathExists(journalOf(record->id())));
    EXPECT_TRUE(sortedEntries(library.trashDirectory()).empty());
    EXPECT_EQ(coordinator->activeOperations(), 0);
  }
  // A record of another view's context.
  store::ModelContext elsewhere(library.container());
  // This is the same stored row, but an object of another context than the one handed to
  // `deleteRecord`. The predicate accepts, so the refusal rests on the context alone.
  auto foreign = elsewhere.fetchByID<Record>(record->id());
  EXPECT_EQ(testing::coordinatorErrorIn(testing::runOnMainActor(loop, [&]() -> Task<void> {
              co_await coordinator->deleteRecord(foreign, folder->id(), library.context(), [](const Record&) {
                return true;
              });
            })),
            Case::recordNotFound);
  EXPECT_TRUE(stored(record->id()));
}

// The table of what a failing step leaves: the failure says how far the
// deletion came, and the journal stays for the next attempt.
TEST_F(RecordDeletionTest, AFailingStepReportsHowFarTheDeletionCame) {
  struct Row {
    const char* name;
    Hooks hooks;
    RecordDeletionFailure expected;
    bool journalStays;
    bool rowStays;
  };
  // Up to the last item the failure is `files` and the row stays; once the row is deleted it is
  // `metadata` with both flags true. Compare `metadata(true, false)` in the next test, where the
  // save failed and the row is still there. The null causes do not matter, since comparing two
  // failures leaves the cause out.
  const std::vector<Row> rows = {
      {"after the journal", throwingAt(&Hooks::afterJournal), RecordDeletionFailure::files(nullptr), true, true},
      {"during the items", throwingAt(&Hooks::afterTrashItem, 2), RecordDeletionFailure::files(nullptr), true, true},
      {"after the items", throwingAt(&Hooks::afterAllTrashItems), RecordDeletionFailure::files(nullptr), true, true},
      {"after the row's deletion", throwingAt(&Hooks::afterTrashMetadataSave),
       RecordDeletionFailure::metadata(true, true, nullptr), true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto record = library.makeRecord(row.name);
    const Uuid id = record->id();
    EXPECT_EQ(testing::deletionFailureIn(remove(coordinatorWith(row.hooks), record, std::nullopt)), row.expected);
    EXPECT_EQ(pathExists(journalOf(id)), row.journalStays);
    EXPECT_EQ(stored(id), row.rowStays);
    // The next deletion (or, without its row, the launch's settlement)
    // finishes it.
    if (row.rowStays) {
      // A new coordinator without hooks has only the journal on disk to go by, so success here
      // shows that the journal is enough to continue from.
      EXPECT_FALSE(remove(coordinatorWith(), record, std::nullopt));
    } else {
      // With the row gone there is no record left to delete, so the journal has to be settled
      // without one.
      auto launch = coordinatorWith();
      EXPECT_FALSE(testing::runOnMainActor(loop, [&] { return launch->settleCommittedDeletions(); }));
    }
    EXPECT_FALSE(stored(id));
    EXPECT_FALSE(pathExists(journalOf(id)));
  }
  // Four rows with five files each make 20 entries. More would mean that a resumed deletion moved
  // something again, fewer that it lost something.
  EXPECT_EQ(sortedEntries(library.trashDirectory()).size(), 4u * 5u) << "every file once";
  EXPECT_EQ(joinedLines(testing::checkRecordLibraryInvariants(library)), "");
}

TEST_F(RecordDeletionTest, AFailingMetadataSaveKeepsTheRowAndTheJournal) {
  auto record = library.makeRecord("Weekly");
  const Uuid id = record->id();
  testing::RecordLibraryCoordinatorOptions options;
  options.metadataSaver = testing::failingSaves("disk full");
  EXPECT_EQ(testing::deletionFailureIn(remove(coordinatorWith(std::move(options)), record, std::nullopt)),
            RecordDeletionFailure::metadata(true, false, nullptr));
  EXPECT_TRUE(stored(id));
  // The failed save must not leave the caller's object marked as deleted while its row is still
  // stored.
  EXPECT_FALSE(record->isDeleted());
  // Read through another coordinator, so the states come from the journal file and not from
  // anything the failed run kept in memory.
  auto pending = journal(coordinatorWith(), id);
  ASSERT_TRUE(pending);
  for (const TrashedItem& item : *pending->trashedItems) EXPECT_EQ(item.state, TrashedItem::State::trashed);
  // The record gate refuses every other operation on it meanwhile.
  auto other = coordinatorWith();
  // The files are already in the Trash, so a rename now would change paths that the journal still
  // relies on. The pending journal is what makes a different coordinator refuse as well.
  EXPECT_EQ(testing::coordinatorErrorIn(testing::runOnMainActor(loop, [&] { return other->renameRecord(record, "Other"); })),
            Case::deletionPending);
  EXPECT_FALSE(remove(coordinatorWith(), record, std::nullopt));
  EXPECT_FALSE(stored(id));
  // Still five: the second attempt found each item journaled as trashed and had only the row and
  // the leftovers to remove.
  EXPECT_EQ(sortedEntries(library.trashDirectory()).size(), 5u);
}

// The Trash refusing an item (another volume, no permission): the item
// stays pending in place and the next deletion moves it.
TEST_F(RecordDeletionTest, AnItemTheTrashRefusesStaysForTheNextAttempt) {
  auto record = library.makeRecord("Weekly");
  const Uuid id = record->id();
  // The test keeps its own reference to the fake, to lift the refusal later and to count the
  // requests.
  auto trash = std::make_shared<testing::FakeTrash>(library.trashDirectory());
  testing::RecordLibraryCoordinatorOptions options;
  options.trashItem = std::make_shared<SecondItemRefusingTrash>(trash);
  auto coordinator = coordinatorWith(std::move(options));
  std::exception_ptr error = remove(coordinator, record, std::nullopt);
  EXPECT_EQ(testing::deletionFailureIn(error), RecordDeletionFailure::files(nullptr));
  // The equality above ignores the cause, so the errno is checked on its own: the reason given by
  // the Trash must reach the caller.
  EXPECT_EQ(testing::errnoIn(testing::deletionFailureIn(error)->cause()), EACCES);
  auto pending = journal(coordinator, id);
  ASSERT_TRUE(pending);
  // Items are moved in path order and the journal is rewritten after each, so the refusal of the
  // second leaves exactly the first one marked.
  EXPECT_EQ((*pending->trashedItems)[0].state, TrashedItem::State::trashed);
  EXPECT_EQ((*pending->trashedItems)[1].state, TrashedItem::State::pending);
  EXPECT_TRUE(pathExists((*pending->trashedItems)[1].path));
  EXPECT_TRUE(stored(id));

  trash->failWithErrno.reset();
  EXPECT_FALSE(remove(coordinator, record, std::nullopt));
  // The first attempt asked for two items, the second for the refused one and the three after it:
  // 2 + 4 = 6. The Trash itself holds five.
  EXPECT_EQ(trash->trashedPaths.size(), 6u) << "the refused item asked for again, the first never";
  EXPECT_EQ(sortedEntries(library.trashDirectory()).size(), 5u);
  EXPECT_FALSE(stored(id));
}

TEST_F(RecordDeletionTest, GoneItemsAreConfirmedMissingAndNeverMovedTwice) {
  auto record = library.makeRecord("Weekly");
  const Uuid id = record->id();
  const std::string summary = record->summaryFilePath()->fileSystemPath();
  // An item that vanishes before its turn (items go in path order: the
  // audio first, the summary later).
  Hooks hooks;
  // The hook runs after each item. Its first call removes the summary, and the later ones find
  // nothing to unlink, which has no effect.
  hooks.afterTrashItem = [summary](const Uuid&) { ::unlink(summary.c_str()); };
  auto coordinator = coordinatorWith(hooks);
  // Starts as true, so the check below passes only if `trashRecord` really returned false. The
  // steps are called directly because `deleteRecord` does not hand this answer on.
  bool confirmed = true;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    confirmed = co_await coordinator->deletionSteps().trashRecord(record, std::nullopt, &library.context());
  }));
  EXPECT_FALSE(confirmed) << "the summary never reached the Trash";
  EXPECT_FALSE(stored(id));
  EXPECT_EQ(sortedEntries(library.trashDirectory()).size(), 4u);

  // A record whose files are all gone: every item is missing, the deletion
  // completes all the same.
  auto empty = library.makeRecord("Empty");
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*empty);
  for (const std::string& path : RecordDirectoryPaths(*empty).presentFilePaths()) ::unlink(path.c_str());
  auto plain = coordinatorWith();
  // The items come from the stored paths, not from what is on disk, so five vanished files still
  // give five items. Each has state `sourceMissing` and identity 0, as there is no entry to take
  // an identity from.
  auto items = plain->deletionSteps().trashItems(RecordDirectoryPaths(*empty), empty->id(), directory);
  ASSERT_EQ(items.size(), 5u);
  for (const TrashedItem& item : items) {
    EXPECT_EQ(item.state, TrashedItem::State::sourceMissing);
    EXPECT_EQ(item.deviceID, 0u);
    EXPECT_EQ(item.fileID, 0u);
  }
  confirmed = true;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    confirmed = co_await plain->deletionSteps().trashRecord(empty, std::nullopt, &library.context());
  }));
  EXPECT_FALSE(confirmed);
  EXPECT_FALSE(stored(empty->id()));
  // No item was moved, yet the emptied directory is removed as a leftover all the same.
  EXPECT_FALSE(pathExists(directory));
}

// A crash after an item reached the Trash but before the journal said so:
// the next run finds it gone and records it missing instead of moving it.
TEST_F(RecordDeletionTest, ACrashBetweenATrashMoveAndItsJournalIsResumed) {
  auto record = library.makeRecord("Weekly");
  const Uuid id = record->id();
  // The hook runs between the move of an item and the rewriting of the journal. Throwing on the
  // second call therefore leaves two items moved but only one marked, as the states below show.
  EXPECT_TRUE(testing::deletionFailureIn(remove(coordinatorWith(throwingAt(&Hooks::afterTrashItem, 2)), record,
                                                std::nullopt)));
  auto pending = journal(coordinatorWith(), id);
  ASSERT_TRUE(pending);
  std::vector<TrashedItem::State> states;
  for (const auto& item : *pending->trashedItems) states.push_back(item.state);
  EXPECT_EQ(states, (std::vector{TrashedItem::State::trashed, TrashedItem::State::pending,
                                 TrashedItem::State::pending, TrashedItem::State::pending,
                                 TrashedItem::State::pending}));
  ASSERT_EQ(sortedEntries(library.trashDirectory()).size(), 2u) << "the second one moved unjournaled";

  EXPECT_FALSE(remove(coordinatorWith(), record, std::nullopt));
  // The second item is recorded as missing and the remaining three are moved, so 2 + 3 = 5.
  EXPECT_EQ(sortedEntries(library.trashDirectory()).size(), 5u) << "no item twice, none lost";
  EXPECT_FALSE(stored(id));
}

// The other route into a changed record: the journal left by a deletion no
// longer matches the record, or an item is back or not the record's.
TEST_F(RecordDeletionTest, AResumedDeletionRefusesWhatChanged) {
  auto folder = library.makeFolder("Team");
  // Renamed by another route after a deletion stopped: the paths differ.
  auto renamed = library.makeRecord("Renamed", folder);
  // Stops after the journal is written and before anything is moved, so the journal holds the old
  // paths and the Trash is still empty.
  EXPECT_TRUE(testing::deletionFailureIn(remove(coordinatorWith(throwingAt(&Hooks::beforeFirstTrash)), renamed,
                                                folder->id())));
  // Only the stored path changes and the file stays where it was. The difference between record
  // and journal alone must stop the deletion, before any file is moved.
  renamed->setNotesFilePath(FileURL::file(renamed->notesFilePath()->fileSystemPath() + ".moved"));
  library.context().save();
  EXPECT_EQ(testing::deletionCauseIn(remove(coordinatorWith(), renamed, folder->id())), Case::inconsistentJournal);
  EXPECT_TRUE(sortedEntries(library.trashDirectory()).empty());

  // An item journaled as trashed that is back at its path.
  auto back = library.makeRecord("Back", folder);
  const std::string transcript = back->transcriptFilePath()->fileSystemPath();
  EXPECT_TRUE(testing::deletionFailureIn(remove(coordinatorWith(throwingAt(&Hooks::afterAllTrashItems)), back,
                                                folder->id())));
  auto trashed = sortedEntries(library.trashDirectory());
  // The Trash was empty until this deletion, so the only transcript in it is this record's.
  auto inTrash = std::find_if(trashed.begin(), trashed.end(),
                              [](const std::string& name) { return name.ends_with("-transcript.md"); });
  ASSERT_NE(inTrash, trashed.end());
  // Even the very same file put back is refused: the journal says the item is done, so whatever
  // lies at its path now may be something the user wants to keep.
  ASSERT_EQ(::rename(joinPath(library.trashDirectory(), *inTrash).c_str(), transcript.c_str()), 0);
  EXPECT_EQ(testing::deletionCauseIn(remove(coordinatorWith(), back, folder->id())), Case::sourceChanged);
  EXPECT_TRUE(stored(back->id()));
  EXPECT_TRUE(pathExists(transcript));
}

TEST_F(RecordDeletionTest, InFlightArtifactsMustBeTheRecordsOwn) {
  auto record = library.makeRecord("Weekly");
  const Uuid id = record->id();
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  const std::vector<std::string> owned = addArtifacts(record);

  // A progress journal of another record in the record's directory.
  const std::string progress = joinPath(directory, ".transcription-progress.json");
  // Replaces the record's own progress journal. The items are collected and checked before the
  // trash journal is written, which is why no journal exists after the refusal.
  testing::writeTestProgressJournal(progress, Uuid::random());
  EXPECT_EQ(testing::deletionCauseIn(remove(coordinatorWith(), record, std::nullopt)), Case::invalidPlacement);
  EXPECT_FALSE(pathExists(journalOf(id)));
  // Put back, so that the next refusal can only come from the staged link.
  testing::writeTestProgressJournal(progress, id);

  // A staged link of another user.
  const std::string link = owned.back();
  auto foreignLink = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  // Only the reported owner changes, not the file, so the test needs no second user. The effective
  // user's id plus one is certain to differ from it.
  foreignLink->reportOwner(link, ::geteuid() + 1);
  testing::RecordLibraryCoordinatorOptions options;
  options.fileSystem = foreignLink;
  EXPECT_EQ(testing::deletionCauseIn(remove(coordinatorWith(std::move(options)), record, std::nullopt)),
            Case::sourceChanged);
  EXPECT_FALSE(pathExists(journalOf(id)));

  // A recovery file that turned another user's after it was journaled.
  const std::string recovered = owned[owned.size() - 3];
  ASSERT_TRUE(recovered.ends_with(".m4a"));
  auto foreignRecovery = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  // The options were moved from above, so they start afresh; this also drops the file system that
  // reports a foreign staged link.
  options = {};
  options.fileSystem = foreignRecovery;
  // By this hook the journal exists, so the owner is checked again just before the move and not
  // only when the items were collected. The refusal then leaves a journal behind, unlike the two
  // before it.
  options.hooks.beforeFirstTrash = [foreignRecovery, recovered](const Uuid&) {
    foreignRecovery->reportOwner(recovered, ::geteuid() + 1);
  };
  EXPECT_EQ(testing::deletionCauseIn(remove(coordinatorWith(std::move(options)), record, std::nullopt)),
            Case::sourceChanged);
  EXPECT_TRUE(pathExists(recovered));
  ASSERT_TRUE(pathExists(journalOf(id)));

  // Once the file is the user's again the deletion goes on from its journal.
  EXPECT_FALSE(remove(coordinatorWith(), record, std::nullopt));
  // Counts both attempts together: whatever the refused one had already moved is not moved again,
  // and the total is the 11 owned paths.
  EXPECT_EQ(sortedEntries(library.trashDirectory()).size(), owned.size());
  for (const std::string& path : owned) EXPECT_FALSE(pathExists(path)) << path;
}

// Items that appear while a deletion waits join its journal.
TEST_F(RecordDeletionTest, ARefreshedJournalTakesInNewArtifacts) {
  auto record = library.makeRecord("Weekly");
  const Uuid id = record->id();
  EXPECT_TRUE(testing::deletionFailureIn(remove(coordinatorWith(throwingAt(&Hooks::beforeFirstTrash)), record,
                                                std::nullopt)));
  ASSERT_EQ(journal(coordinatorWith(), id)->trashedItems->size(), 5u);
  const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
  // Appears after the journal was written with five items, as if a transcription had saved its
  // progress while the deletion was waiting.
  testing::writeTestProgressJournal(joinPath(directory, ".transcription-progress.json"), id);
  auto coordinator = coordinatorWith();
  std::optional<Journal> refreshed;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    refreshed = co_await coordinator->deletionSteps().refreshedTrashJournal(*journal(coordinator, id), record);
  }));
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->trashedItems->size(), 6u);
  // The journal on disk must equal the returned one before anything is moved, or a crash after
  // moving the new item would leave no trace of it.
  EXPECT_EQ(journal(coordinator, id), refreshed) << "rewritten";
  std::vector<std::string> paths;
  for (const auto& item : *refreshed->trashedItems) paths.push_back(item.path);
  // The added item is placed by its path and not appended, as the order of the items is the order
  // in which they are moved.
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_FALSE(remove(coordinator, record, std::nullopt));
  EXPECT_EQ(sortedEntries(library.trashDirectory()).size(), 6u);
}

// ---- Folder deletion ----------------------------------------------------------------------

class FolderDeletionTest : public RecordDeletionTest {
protected:
  // Returns the result and hands out the exception through `thrown`, which is null on success.
  // Look at `thrown` first: after an exception the result is still the default one, the same that
  // a completed deletion of an empty tree gives.
  RecordFolderDeletionResult removeFolder(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                                          const Uuid& folderID, std::set<Uuid> expected, std::exception_ptr* thrown) {
    RecordFolderDeletionResult result;
    *thrown = testing::runOnMainActor(loop, [&]() -> Task<void> {
      result = co_await coordinator->deleteFolder(folderID, expected, library.context(),
                                                  [](const std::vector<std::shared_ptr<Record>>&) { return true; });
    });
    return result;
  }
  bool folderStored(const Uuid& id) {
    store::ModelContext context(library.container());
    return context.fetchByID<RecordFolder>(id) != nullptr;
  }
};

TEST_F(FolderDeletionTest, AnEmptyTreeGoesDeepestFirst) {
  auto top = library.makeFolder("Top");
  auto middle = library.makeFolder("Middle", top);
  auto deep = library.makeFolder("Deep", middle);
  auto sibling = library.makeFolder("Sibling", top);
  auto kept = library.makeFolder("Kept");
  auto order = std::make_shared<std::vector<Uuid>>();
  Hooks hooks;
  // The hook gets the id of each folder as its delete journal is written, so the list is the order
  // of removal.
  hooks.afterJournal = [order](const Uuid& id) { order->push_back(id); };
  std::exception_ptr thrown;
  RecordFolderDeletionResult result = removeFolder(coordinatorWith(hooks), top->id(), {}, &thrown);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(result, RecordFolderDeletionResult{});
  ASSERT_EQ(order->size(), 4u);
  EXPECT_EQ(order->back(), top->id());
  // Turns an id into its place in the order. Only parents are compared with their descendants:
  // whether "Sibling" goes before or after the "Middle" branch is left open.
  auto position = [&](const Uuid& id) { return std::find(order->begin(), order->end(), id) - order->begin(); };
  EXPECT_LT(position(deep->id()), position(middle->id()));
  EXPECT_LT(position(sibling->id()), position(top->id()));
  for (const auto& folder : {top, middle, deep, sibling}) EXPECT_FALSE(folderStored(folder->id()));
  EXPECT_TRUE(folderStored(kept->id()));
  // Of the directories only the kept folder and the journals' own directory remain.
  EXPECT_EQ(sortedEntries(library.recordsDirectory()), (std::vector<std::string>{".record-directory-operations", "Kept"}));
  EXPECT_EQ(joinedLines(testing::checkRecordLibraryInvariants(library)), "");
}

TEST_F(FolderDeletionTest, TheTreeMustHoldExactlyTheConfirmedRecords) {
  auto team = library.makeFolder("Team");
  auto sub = library.makeFolder("Sub", team);
  auto a = library.makeRecord("A", team);
  auto b = library.makeRecord("B", sub);
  auto coordinator = coordinatorWith();
  // The first set leaves out the record in the subfolder, the second names one that is not in the
  // tree. Both must fail, since the user confirmed a different set than the one that would be
  // deleted.
  for (const auto& expected : {std::set<Uuid>{a->id()}, std::set<Uuid>{a->id(), b->id(), Uuid::random()}}) {
    std::exception_ptr thrown;
    removeFolder(coordinator, team->id(), expected, &thrown);
    EXPECT_EQ(testing::coordinatorErrorIn(thrown), Case::branchChanged);
  }
  // Here the set is right, so the refusal comes from the predicate alone.
  std::exception_ptr refused = testing::runOnMainActor(loop, [&]() -> Task<void> {
    const std::set<Uuid> both{a->id(), b->id()};
    (void)co_await coordinator->deleteFolder(team->id(), both, library.context(),
                                             [](const std::vector<std::shared_ptr<Record>>&) { return false; });
  });
  EXPECT_EQ(testing::coordinatorErrorIn(refused), Case::branchChanged);
  std::exception_ptr missing;
  removeFolder(coordinator, Uuid::random(), {}, &missing);
  EXPECT_TRUE(holdsException<RecordFolderTreeError>(missing));
  EXPECT_TRUE(sortedEntries(library.trashDirectory()).empty());
  EXPECT_TRUE(stored(a->id()) && stored(b->id()) && folderStored(team->id()) && folderStored(sub->id()));
  EXPECT_EQ(coordinator->activeOperations(), 0);
}

TEST_F(FolderDeletionTest, ADeletionThatStopsReportsHowFarItCame) {
  auto team = library.makeFolder("Team");
  std::vector<std::shared_ptr<Record>> records;
  for (const char* title : {"One", "Two", "Three"}) records.push_back(library.makeRecord(title, team));
  // The records are deleted in the order of their id text. The ids are random, so creation order
  // says nothing about which one is second.
  std::sort(records.begin(), records.end(),
            [](const auto& x, const auto& y) { return x->id().uuidString() < y->id().uuidString(); });
  const std::set<Uuid> all{records[0]->id(), records[1]->id(), records[2]->id()};
  const Uuid second = records[1]->id();

  struct Row {
    const char* name;
    Hooks hooks;
    std::size_t deleted;
    Failure failure;
  };
  // Throws for one record's id instead of counting calls, so the stop falls on the second record
  // however often the hook runs for the others.
  auto atSecond = [second](Hooks::Hook Hooks::*member) {
    Hooks hooks;
    hooks.*member = [second](const Uuid& id) {
      if (id == second) throw std::runtime_error("stopped");
    };
    return hooks;
  };
  // Each case starts from this state with all three records, as the previous case has deleted some
  // of them and left a journal.
  const std::string snapshot = library.saveSnapshot();
  // Stopped before its items move, the second record is not deleted: 1 done, 2 remaining. Stopped
  // after its row is gone, it counts as deleted although its leftovers and journal are still
  // there: 2 done, 1 remaining.
  for (const Row& row : {Row{"the second cannot be trashed", atSecond(&Hooks::beforeFirstTrash), 1, Failure::files()},
                         Row{"the second's leftovers stay", atSecond(&Hooks::afterTrashMetadataSave), 2,
                             Failure::cleanup()}}) {
    SCOPED_TRACE(row.name);
    library.restoreSnapshot(snapshot);
    std::exception_ptr thrown;
    RecordFolderDeletionResult result = removeFolder(coordinatorWith(row.hooks), team->id(), all, &thrown);
    ASSERT_FALSE(thrown);
    std::vector<Uuid> expectedIDs;
    for (std::size_t i = 0; i < row.deleted; ++i) expectedIDs.push_back(records[i]->id());
    EXPECT_EQ(result.deletedRecordIDs, expectedIDs);
    EXPECT_EQ(result.remaining, 3 - row.deleted);
    EXPECT_EQ(result.failure, row.failure);
    EXPECT_TRUE(folderStored(team->id())) << "the folders stay";
  }

  // The folders themselves cannot go: their directory is not there.
  library.restoreSnapshot(snapshot);
  auto empty = library.makeFolder("Empty");
  // `rmdir` removes only an empty directory, so a result of 0 also confirms that the folder held
  // nothing on disk.
  ASSERT_EQ(::rmdir(library.folderDirectory(empty).c_str()), 0);
  std::exception_ptr thrown;
  RecordFolderDeletionResult result = removeFolder(coordinatorWith(), empty->id(), {}, &thrown);
  ASSERT_FALSE(thrown);
  // No record is left to delete, so `remaining` is 0 and only the failure tells that the folder is
  // still stored.
  EXPECT_EQ(result.failure, Failure::cleanup());
  EXPECT_EQ(result.remaining, 0u);
  EXPECT_TRUE(folderStored(empty->id()));
}

TEST_F(FolderDeletionTest, AnInterruptedDeletionOfTheFolderIsFinishedFirst) {
  auto team = library.makeFolder("Team");
  auto record = library.makeRecord("Weekly", team);
  const std::string directory = library.folderDirectory(team);
  std::exception_ptr thrown;
  // Deleting the record's row runs a different hook, so the first call of this one comes after the
  // folder's row was saved as deleted. The folder's directory is removed later and is therefore
  // still there.
  RecordFolderDeletionResult first =
      removeFolder(coordinatorWith(throwingAt(&Hooks::afterMetadataSave)), team->id(), {record->id()}, &thrown);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(first.failure, Failure::cleanup());
  EXPECT_FALSE(folderStored(team->id()));
  EXPECT_TRUE(pathExists(directory));
  ASSERT_TRUE(pathExists(joinPath(library.journalDirectory(), "folder-" + team->id().lowercaseString() + ".json")));

  // Stands for a new launch: nothing but the saved store and the journal carries over.
  library.reopenStore();
  RecordFolderDeletionResult again = removeFolder(coordinatorWith(), team->id(), {record->id()}, &thrown);
  ASSERT_FALSE(thrown);
  // The folder's row and its record are both gone by now, so the call can only finish the journal.
  // It still reports the confirmed record as deleted, so that repeating an interrupted deletion
  // reads as a success and not as a missing folder.
  EXPECT_EQ(again, (RecordFolderDeletionResult{{record->id()}, 0, std::nullopt}));
  EXPECT_FALSE(pathExists(directory));
  EXPECT_EQ(joinedLines(testing::checkRecordLibraryInvariants(library)), "");
}

}  // namespace
}  // namespace korvello
