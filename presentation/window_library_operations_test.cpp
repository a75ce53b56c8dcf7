/*
 * Runs the window's record and folder operations against a temporary library, with fakes for the
 * services that a deletion has to inform. Fixture tests make their folders and records first, then
 * call open(), which builds the coordinator, queries, operations and window state and joins the
 * last two. The fakes and a hook in the directory append to one shared log, so the order of steps
 * across services can be compared as a list. Operations run as tasks on the test's main loop; the
 * helpers spawn or start them and drive the loop until a condition holds. Outcomes are then read
 * from the window state, the queries, the log and the Trash.
 */
#include "presentation/window_library_operations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/testing/capturing_log_sink.h"
#include "feedback/testing/recorded_feedback_issues.h"
#include "presentation/library_queries.h"
#include "presentation/record_detail/record_detail_drafts.h"
#include "presentation/record_detail/record_failed_drafts.h"
#include "presentation/testing/fake_environment.h"
#include "presentation/testing/fake_record_detail_services.h"
#include "presentation/testing/fake_window_library.h"
#include "records/directory/record_directory_coordinator_error.h"
#include "records/folders/record_folder_actions.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using FolderFailure = RecordFolderDeletionResult::Failure;
using FolderErrorCase = RecordFolderErrorPresentation::Case;

// Members are destroyed in reverse order of declaration. The log and the names come before the
// fakes built with them, and the library comes before everything that works on its context.
class WindowLibraryOperationsTest : public ::testing::Test {
protected:
  ~WindowLibraryOperationsTest() override {
    // The window goes before the library it lists.
    operations.reset();
    state.reset();
    // The state's environment was given the queries as a raw pointer, so they may go only after
    // the state.
    queries.reset();
  }

  // Makes a record and keeps its title under its ID. The fakes build their log entries from that
  // map, which is how a test can expect "let go Weekly" instead of a random ID.
  std::shared_ptr<Record> record(std::string_view title, const std::shared_ptr<RecordFolder>& folder = nullptr) {
    auto made = library.makeRecord(title, folder);
    names[made->id()] = std::string(title);
    return made;
  }

  // Call it once the test's folders and records exist. Options carry the test's own hooks and
  // savers, but afterJournal is replaced here. A change made directly to the library afterwards
  // needs a save and queries->reload() before the window's lists show it.
  void open(testing::RecordLibraryCoordinatorOptions options = {}) {
    // The directory's part of a deletion shows in the same log.
    options.hooks.afterJournal = [this](const Uuid&) {
      // Consecutive entries are folded into one: a branch with two records still logs a single
      // "directory", so a test need not know how often the hook runs.
      if (log.empty() || log.back() != "directory") log.push_back("directory");
    };
    coordinator = library.makeDirectory(std::move(options)).library;
    queries = std::make_unique<LibraryQueries>(library.context());
    WindowLibraryServices services;
    services.modelContext = &library.context();
    services.coordinator = coordinator;
    // One fake stands in for recording, jobs and documents, so its tombstone sets and its onLetGo
    // hook are all reached through `preparing`.
    services.recording = preparing;
    services.jobs = preparing;
    services.documents = preparing;
    services.newWork = newWork;
    saving->context = &library.context();
    services.saving = saving;
    services.diagnostics = diagnostics;
    services.titles = std::make_shared<testing::LoggingTitleDeletionMarks>(log, names);
    services.summaries = std::make_shared<testing::LoggingSummaryDeletion>(log, names);
    operations = std::make_shared<WindowLibraryOperations>(std::move(services));
    // Feedback calls may come in any number without failing a test; the tests look at the issues
    // kept by `diagnostics` instead.
    EXPECT_CALL(fakes.feedbackRecording, record(::testing::_)).Times(::testing::AnyNumber());
    ContentViewEnvironment environment = fakes.environment({.recordDeletion = operations.get(),
                                                            .library = queries.get(),
                                                            .libraryOperations = operations,
                                                            .recordDetailDrafts = drafts.get()});
    state = std::make_shared<ContentViewState>(std::move(environment));
    // The environment needs the operations before the state can be built, so the operations get
    // the state only afterwards.
    operations->attach(state);
  }

  // Runs one deletion to its end. The map of records is taken from the list as it stands at the
  // call, so a pending deletion whose record is not listed has no entry in it.
  void deleteAndWait(std::vector<PendingRecordDeletion> deletions) {
    std::map<Uuid, std::shared_ptr<Record>> recordsByID;
    for (const auto& listedRecord : queries->records()) recordsByID.emplace(listedRecord->id(), listedRecord);
    bool done = false;
    (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await operations->deleteRecords(std::move(deletions), std::move(recordsByID));
      done = true;
    });
    // A failed ASSERT leaves only this helper, not the test that called it. The task refers to
    // locals of this function, which is why it waits for `done` before returning.
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
  }

  // Runs a branch deletion and hands back its result. EXPECT is used because ASSERT cannot stand
  // in a function that returns a value; if no result arrives, a default one is returned, so the
  // caller never reads an empty optional.
  RecordFolderDeletionResult deleteFolder(const std::shared_ptr<RecordFolder>& folder) {
    std::optional<RecordFolderDeletionResult> result;
    (void)spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      result = co_await operations->deleteFolderBranch(folder);
    });
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }));
    return result.value_or(RecordFolderDeletionResult{});
  }

  // Gives back what the action threw, or null when it ended normally. EXPECT_FALSE(run(...))
  // therefore means success.
  std::exception_ptr run(std::function<Task<void>()> action) { return testing::runOnMainActor(loop, std::move(action)); }

  // Lets spawned tasks end (the directory's work hops through its actor).
  void settle() {
    // The main loop can be idle while the work is still with the actor, so one pass is not enough.
    // The rounds are a fixed number because there is no single condition to wait for.
    for (int i = 0; i < 50; ++i) loop.runUntilIdle();
  }
  void waitFor(const std::function<bool()>& condition) { ASSERT_TRUE(loop.runUntil(condition)); }

  // Asks the window's own list, not the library's files, so it shows what the user would see.
  bool listed(const Uuid& id) const {
    for (const auto& r : queries->records()) {
      if (r->id() == id) return true;
    }
    return false;
  }

  // Counts only the top level of the Trash: a trashed directory is one entry however many files it
  // holds. Tests compare against an earlier count or a lower bound.
  std::size_t trashed() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(library.trashDirectory())) ++count;
    return count;
  }

  // Checks the window's claims and both tombstone sets. It applies after successes, refusals and
  // failures alike, since each way out of a deletion has to lift the marks it set.
  void expectNoMarksLeft() {
    EXPECT_TRUE(state->library().deletingRecordIDs().empty());
    EXPECT_TRUE(preparing->finalizationTombstones.empty());
    EXPECT_TRUE(preparing->queueTombstones.empty());
  }

  TestMainLoop loop;
  ManualClock draftClock;
  std::shared_ptr<RecordDetailDrafts> drafts = std::make_shared<RecordDetailDrafts>(draftClock);
  testing::TemporaryRecordLibrary library;
  std::vector<std::string> log;
  std::map<Uuid, std::string> names;
  std::shared_ptr<testing::LoggingDeletionServices> preparing =
      std::make_shared<testing::LoggingDeletionServices>(log, names);
  FakeContentEnvironment fakes;
  std::shared_ptr<testing::FakeNewWorkGate> newWork = std::make_shared<testing::FakeNewWorkGate>();
  std::shared_ptr<FakeModelSaving> saving = std::make_shared<FakeModelSaving>();
  std::shared_ptr<testing::RecordedFeedbackIssues> diagnostics = std::make_shared<testing::RecordedFeedbackIssues>();
  std::shared_ptr<RecordLibraryCoordinating> coordinator;
  std::unique_ptr<LibraryQueries> queries;
  std::shared_ptr<ContentViewState> state;
  std::shared_ptr<WindowLibraryOperations> operations;
};

// `folder` is where the record was when the user confirmed, none for the top level. Passing a
// folder the record is not in plays a move made since the confirmation.
PendingRecordDeletion pendingFor(const std::shared_ptr<Record>& record, std::optional<Uuid> folder = std::nullopt) {
  return PendingRecordDeletion{record->id(), record->title(), folder};
}

// Sets the same services as open() except the summaries, so the exception can only be put down to
// that one.
TEST(WindowLibraryServicesTest, OperationsWithAServiceMissingAreRefused) {
  TestMainLoop loop;
  testing::TemporaryRecordLibrary library;
  std::vector<std::string> log;
  std::map<Uuid, std::string> names;
  WindowLibraryServices services;
  services.modelContext = &library.context();
  services.coordinator = library.makeDirectory().library;
  auto preparing = std::make_shared<testing::LoggingDeletionServices>(log, names);
  services.recording = preparing;
  services.jobs = preparing;
  services.documents = preparing;
  services.newWork = std::make_shared<testing::FakeNewWorkGate>();
  services.saving = std::make_shared<FakeModelSaving>();
  services.diagnostics = FeedbackIssueRecording::none();
  services.titles = std::make_shared<testing::LoggingTitleDeletionMarks>(log, names);
  // No summary port: the build must give one that offers nothing.
  EXPECT_THROW(WindowLibraryOperations{services}, std::invalid_argument);
}

// ---- Record deletion -----------------------------------------------------------------

TEST_F(WindowLibraryOperationsTest, DeletingARecordLetsGoInOrderTrashesItAndSelectsTheNewestRemaining) {
  auto weekly = record("Weekly");
  auto other = record("Other");
  open();
  const std::size_t before = trashed();
  // The record about to go is the selected one, so the deletion has to choose a new selection.
  state->selection().setCurrent(SidebarDestination{weekly->id()});
  // Through the confirmation, as the window starts it.
  state->library().setPendingRecordDeletion({pendingFor(weekly)});
  state->library().confirmRecordDeletion();
  // Being unlisted is not the end of the deletion; the claim on the ID is lifted separately, so
  // both are waited for.
  ASSERT_TRUE(loop.runUntil([&] { return !listed(weekly->id()) && state->library().deletingRecordIDs().empty(); }));
  // Lets steps that are still queued reach the log before it is compared as a whole.
  settle();
  // The steps before "directory" mark the record and make each service let go of it while its
  // files are still in place. Those after it lift the marks. A folder deletion lifts them in
  // another order, so the two tests cannot share one list.
  EXPECT_EQ(log, (std::vector<std::string>{"title mark Weekly", "let go Weekly", "queue Weekly", "summary Weekly",
                                           "document Weekly", "directory", "summary state Weekly", "title end Weekly",
                                           "queue end Weekly", "tombstone end Weekly"}));
  EXPECT_GT(trashed(), before) << "the record's files are in the Trash";
  EXPECT_EQ(state->selection().current(), SidebarDestination{other->id()});
  EXPECT_FALSE(state->library().recordDeletionError());
  expectNoMarksLeft();

  deleteAndWait({pendingFor(other)});
  EXPECT_EQ(state->selection().current(), std::nullopt) << "no record remains";
  EXPECT_TRUE(queries->records().empty());
}

TEST_F(WindowLibraryOperationsTest, TheLastSelectedRecordLeavesNoSelection) {
  auto only = record("Only");
  open();
  // With no other record in the library, there is nothing to move the selection to.
  state->selection().setCurrent(SidebarDestination{only->id()});
  deleteAndWait({pendingFor(only)});
  EXPECT_EQ(state->selection().current(), std::nullopt);
  expectNoMarksLeft();
}

TEST_F(WindowLibraryOperationsTest, RefusedAndSkippedDeletions) {
  auto recording = record("Recording");
  auto kept = record("Kept");
  open();
  state->selection().setCurrent(SidebarDestination{recording->id()});
  state->recording().setActiveRecording(ActiveRecording{recording->id(), {}});
  // A random ID that the library does not hold, so deleteAndWait finds no record for it.
  auto ghost = PendingRecordDeletion{Uuid::random(), "Ghost", std::nullopt};
  // The empty log shows that neither deletion reached even its first step, the title mark. Neither
  // counts as a failure to show to the user.
  deleteAndWait({pendingFor(recording), ghost});
  EXPECT_TRUE(log.empty()) << "the recording record is refused and the vanished one skipped";
  EXPECT_TRUE(listed(recording->id()));
  EXPECT_EQ(state->selection().current(), SidebarDestination{recording->id()});
  EXPECT_FALSE(state->library().recordDeletionError());

  // A vanished record does not stop the ones after it.
  deleteAndWait({ghost, pendingFor(kept)});
  EXPECT_FALSE(listed(kept->id()));
  expectNoMarksLeft();
}

TEST_F(WindowLibraryOperationsTest, ARecordMovedSinceTheConfirmationStaysAndGetsItsSelectionBack) {
  auto team = library.makeFolder("Team");
  auto weekly = record("Weekly");
  open();
  state->selection().setCurrent(SidebarDestination{weekly->id()});
  testing::CapturingLogSink logs;
  // The confirmation names Team, but the record lies at the top level. The directory refuses the
  // mismatch before anything is committed, so the record stays listed and no files are confirmed
  // in the Trash.
  deleteAndWait({pendingFor(weekly, team->id())});
  EXPECT_TRUE(listed(weekly->id()));
  // ASSERT, because the next lines read the error and would otherwise dereference an empty
  // optional.
  ASSERT_TRUE(state->library().recordDeletionError());
  EXPECT_FALSE(state->library().recordDeletionError()->isAfterCommit());
  EXPECT_FALSE(std::get<RecordDeletionErrorPresentation::BeforeCommit>(state->library().recordDeletionError()->value)
                   .filesConfirmedInTrash);
  EXPECT_EQ(state->selection().current(), SidebarDestination{weekly->id()});
  EXPECT_TRUE(logs.contains("Failed to delete record: korvello::RecordDirectoryCoordinatorError", LogLevel::error));
  expectNoMarksLeft();
}

TEST_F(WindowLibraryOperationsTest, ACleanUpFailureAfterTheCommitCountsAsDeletedAndIsShown) {
  auto weekly = record("Weekly");
  auto other = record("Other");
  testing::RecordLibraryCoordinatorOptions options;
  // Throws once the trashed state has been saved. The record is gone by then, and only the
  // cleaning up is cut short.
  options.hooks.afterTrashMetadataSave = [](const Uuid&) { throw std::runtime_error("stopped"); };
  open(std::move(options));
  state->selection().setCurrent(SidebarDestination{weekly->id()});
  deleteAndWait({pendingFor(weekly)});
  EXPECT_FALSE(listed(weekly->id()));
  ASSERT_TRUE(state->library().recordDeletionError());
  EXPECT_TRUE(state->library().recordDeletionError()->isAfterCommit());
  // The selection moves on as after a success. Giving it back, as a failure before the commit
  // does, would select a record that no longer exists.
  EXPECT_EQ(state->selection().current(), SidebarDestination{other->id()});
  expectNoMarksLeft();
}

TEST_F(WindowLibraryOperationsTest, TwoConfirmationsOfOneRecordDeleteItOnce) {
  auto weekly = record("Weekly");
  open();
  // Both start on the main actor, the second while the first is under way.
  EXPECT_FALSE(run([&]() -> Task<void> {
    // Each call returns before its deletion has ended, so the second one meets the claim that the
    // first holds on the same ID.
    operations->deletePendingRecords({pendingFor(weekly)});
    operations->deletePendingRecords({pendingFor(weekly)});
    co_return;
  }));
  ASSERT_TRUE(loop.runUntil([&] { return !listed(weekly->id()) && state->library().deletingRecordIDs().empty(); }));
  settle();
  // A second pass would have asked the services to let go again, so one entry shows that it was
  // stopped by the claim.
  EXPECT_EQ(std::count(log.begin(), log.end(), "let go Weekly"), 1);
  EXPECT_FALSE(state->library().recordDeletionError()) << "the second is refused silently";
  expectNoMarksLeft();
}

TEST_F(WindowLibraryOperationsTest, ASelectionTheUserMadeMeanwhileStays) {
  auto weekly = record("Weekly");
  auto other = record("Other");
  auto third = record("Third");
  auto team = library.makeFolder("Team");
  open();
  // A success would select the newest remaining record and a failure would give the old selection
  // back. Both have to yield to a choice the user made in between.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failure" : "success");
    auto target = fails ? other : weekly;
    state->selection().setCurrent(SidebarDestination{target->id()});
    // Runs in the middle of the deletion, after the target was selected and before the outcome is
    // known.
    preparing->onLetGo = [&](const Uuid&) { state->selection().setCurrent(SidebarDestination{third->id()}); };
    // In the failing round the confirmation names Team while the target is unfiled, which the
    // directory refuses. The target then stays listed, hence the comparison with `fails` below.
    deleteAndWait({pendingFor(target, fails ? std::optional<Uuid>(team->id()) : std::nullopt)});
    EXPECT_EQ(state->selection().current(), SidebarDestination{third->id()});
    EXPECT_EQ(listed(target->id()), fails);
  }
}

// ---- Folder deletion -------------------------------------------------------------------

TEST_F(WindowLibraryOperationsTest, DeletingAFolderBranchLetsGoOfEachRecordAndSelectsTheNewestRemaining) {
  auto unfiled = record("Unfiled");
  auto team = library.makeFolder("Team");
  auto sub = library.makeFolder("Sub", team);
  auto inTeam = record("InTeam", team);
  auto inSub = record("InSub", sub);
  open();
  // Read while the folder still exists, since it is needed after the deletion to check that the
  // directory is gone.
  const std::string teamDirectory = library.folderDirectory(team);
  state->selection().setCurrent(SidebarDestination{inSub->id()});
  std::vector<std::string> branchOrder;
  // The order inside the branch is taken from the operations instead of being assumed, and the
  // expected log is built from it.
  for (const auto& r : operations->recordsInFolderBranch(team->id())) branchOrder.push_back(names[r->id()]);
  ASSERT_EQ(branchOrder.size(), 2u);
  EXPECT_FALSE(operations->branchHoldsActiveRecording(team->id()));

  EXPECT_TRUE(deleteFolder(team).completed());
  // The title marks are set and lifted over the claimed set, in its order.
  std::vector<std::string> claimed;
  // A std::set sorts by ID, and the IDs differ from run to run. The claimed order can thus be
  // InSub, InTeam while the branch order is InTeam, InSub.
  for (const Uuid& id : std::set<Uuid>{inTeam->id(), inSub->id()}) claimed.push_back(names[id]);
  std::vector<std::string> expected;
  for (const auto& name : claimed) expected.push_back("title mark " + name);
  for (const auto& name : branchOrder) {
    // One record goes through all four steps before the next one starts. With two records the
    // whole log has 19 entries: 2 title marks, 8 of these steps, 1 "directory", 6 ends and 2 title
    // ends.
    for (const char* step : {"let go ", "queue ", "summary ", "document "}) {
      expected.push_back(step + name);
    }
  }
  expected.push_back("directory");
  for (const auto& name : branchOrder) {
    expected.push_back("queue end " + name);
    expected.push_back("tombstone end " + name);
    expected.push_back("summary state " + name);
  }
  // The title marks enclose everything else: they are set first and lifted last, for the whole
  // branch.
  for (const auto& name : claimed) expected.push_back("title end " + name);
  EXPECT_EQ(log, expected);
  EXPECT_FALSE(listed(inTeam->id()));
  EXPECT_FALSE(listed(inSub->id()));
  EXPECT_TRUE(queries->folders().empty());
  EXPECT_FALSE(std::filesystem::exists(teamDirectory));
  EXPECT_GE(trashed(), 2u);
  EXPECT_EQ(state->selection().current(), SidebarDestination{unfiled->id()});
  expectNoMarksLeft();
}

TEST_F(WindowLibraryOperationsTest, FolderDeletionRefusalsAndFailures) {
  auto empty = library.makeFolder("Empty");
  auto team = library.makeFolder("Team");
  auto sub = library.makeFolder("Sub", team);
  auto inTeam = record("InTeam", team);
  auto inSub = record("InSub", sub);
  open();
  // Nothing deleted, both records of the branch remaining, and a branch that is not as it was
  // confirmed. The three refusals below share this result.
  const RecordFolderDeletionResult refused{{}, 2, FolderFailure{FolderFailure::Case::branchChanged}};

  // An empty folder: nothing to let go of.
  EXPECT_TRUE(deleteFolder(empty).completed());
  // Even without records the folder itself goes through the directory, so its entry is the only
  // one.
  EXPECT_EQ(log, std::vector<std::string>{"directory"});
  log.clear();

  // A subfolder holding the active recording: offered as disabled, refused
  // untouched when asked anyway.
  state->recording().setActiveRecording(ActiveRecording{inSub->id(), {}});
  EXPECT_TRUE(operations->branchHoldsActiveRecording(team->id()));
  EXPECT_EQ(deleteFolder(team), refused);
  state->recording().setActiveRecording(std::nullopt);

  // A record being deleted on its own.
  ASSERT_TRUE(state->library().claimRecordDeletions({inTeam->id()}));
  EXPECT_EQ(deleteFolder(team), refused);
  state->library().finishRecordDeletions({inTeam->id()});
  // Both refusals came before the first title mark, so no service was asked to let go.
  EXPECT_TRUE(log.empty());

  // A recording started into the branch while the records were let go of:
  // the branch check says no.
  preparing->onLetGo = [&](const Uuid&) {
    state->recording().setActiveRecording(ActiveRecording{inTeam->id(), {}});
  };
  // Here the services had already let go of records when the check refused, so the marks set until
  // then have to be lifted again, as the last line of the test checks.
  EXPECT_EQ(deleteFolder(team), refused);
  EXPECT_TRUE(listed(inTeam->id()));
  // A refusal is an expected answer, so it is not recorded as a feedback issue.
  EXPECT_TRUE(diagnostics->issues.empty());
  expectNoMarksLeft();
}

TEST_F(WindowLibraryOperationsTest, AMetadataFailureAfterTheTrashKeepsTheCounts) {
  auto team = library.makeFolder("Team");
  auto first = record("First", team);
  auto second = record("Second", team);
  testing::RecordLibraryCoordinatorOptions options;
  options.metadataSaver = testing::failingSaves("disk full", 2);
  open(std::move(options));
  for (const auto& r : {first, second}) {
    // Both records get an unsaved draft, so the test can tell a draft that was dropped with its
    // record from one that was kept.
    drafts->failedDrafts()->setDraft(r->id(), RecordFailedDrafts::Field::notes,
                                     {"unsaved", RecordFailedDrafts::FailureDetail::external("disk full"), {}});
  }
  RecordFolderDeletionResult result = deleteFolder(team);
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(*result.failure, FolderFailure::metadata(true));
  EXPECT_EQ(result.deletedRecordIDs.size(), 1u);
  EXPECT_EQ(result.remaining, 1u);
  // Which record goes first is left open, so the test only requires that one of the two is still
  // listed: true counts as 1 and false as 0.
  EXPECT_EQ(listed(first->id()) + listed(second->id()), 1);
  // Drafts go only with the record that went.
  for (const auto& r : {first, second}) {
    EXPECT_EQ(drafts->failedDrafts()->draft(r->id(), RecordFailedDrafts::Field::notes).has_value(), listed(r->id()));
  }
  expectNoMarksLeft();
}

TEST_F(WindowLibraryOperationsTest, AFailureOfTheLibraryIsLoggedRecordedAndShownAsFilesInPlace) {
  auto team = library.makeFolder("Team");
  auto weekly = record("Weekly", team);
  testing::RecordLibraryCoordinatorOptions options;
  bool canStart = true;
  // The admission follows the local flag, so the library can open normally and refuse only what is
  // started after the flag changes.
  options.canStartOperation = std::make_shared<testing::FollowingRecordOperationAdmission>(canStart);
  open(std::move(options));
  canStart = false;
  testing::CapturingLogSink logs;
  RecordFolderDeletionResult result = deleteFolder(team);
  // No record was deleted and one remains. Unlike a refused branch, this failure is also logged
  // and recorded as an issue.
  EXPECT_EQ(result, (RecordFolderDeletionResult{{}, 1, FolderFailure::files()}));
  EXPECT_TRUE(logs.contains("Failed to delete folder: korvello::CancellationError", LogLevel::error));
  EXPECT_EQ(diagnostics->issues, (std::vector<FeedbackIssue>{{FeedbackStage::folder, FeedbackCause::storageFailed}}));
  EXPECT_TRUE(listed(weekly->id()));
  expectNoMarksLeft();
}

// ---- Folder commands -------------------------------------------------------------------

TEST_F(WindowLibraryOperationsTest, TheNameSheetShowsTheParentPath) {
  auto a = library.makeFolder("A");
  auto b = library.makeFolder("B", a);
  auto parent = library.makeFolder("Parent", b);
  record("InA", a);
  open();
  // The branch holds one record now, so the empty result after the cycle below cannot come from an
  // empty folder.
  ASSERT_EQ(operations->recordsInFolderBranch(a->id()).size(), 1u);
  operations->requestSubfolder(parent->id());
  ASSERT_TRUE(state->library().recordFolderNameRequest());
  EXPECT_TRUE(state->library().isRecordFolderNameSheetPresented());
  EXPECT_EQ(state->library().recordFolderNameRequest()->parentID, parent->id());
  // The path runs from the top level down and includes the parent itself.
  EXPECT_EQ(operations->parentPath(*state->library().recordFolderNameRequest()), "A / B / Parent");
  EXPECT_EQ(operations->parentPath({Uuid::random(), Uuid::random(), {}, {}}), std::nullopt) << "a parent not listed";
  operations->requestRootFolder();
  EXPECT_EQ(operations->parentPath(*state->library().recordFolderNameRequest()), std::nullopt);

  // A folder list with a cycle: no path, and no branch to delete.
  a->setParentID(parent->id());
  library.context().save();
  queries->reload();
  EXPECT_EQ(operations->parentPath({Uuid::random(), parent->id(), {}, {}}), std::nullopt);
  EXPECT_TRUE(operations->recordsInFolderBranch(a->id()).empty());
}

TEST_F(WindowLibraryOperationsTest, AFolderRequestedAsDestinationMovesIntoTheNewFolderAtTheEnd) {
  auto moving = library.makeFolder("Moving");
  open();
  operations->requestDestinationFolder(moving->id());
  RecordFolderNameRequest request = *state->library().recordFolderNameRequest();
  // The name is given with spaces around it and is stored trimmed, as "Target".
  EXPECT_FALSE(run([&] { return operations->createFolder("  Target ", request); }));
  // Looked up by ID in the context, so the check reads the library and not an object the test
  // already holds.
  auto fetched = RecordFolderActions::fetchFolder(moving->id(), library.context());
  ASSERT_TRUE(fetched->parentID());
  auto target = RecordFolderActions::fetchFolder(*fetched->parentID(), library.context());
  EXPECT_EQ(target->name(), "Target");
  EXPECT_EQ(target->parentID(), std::nullopt) << "the new folder is at the top level";
  EXPECT_FALSE(state->library().recordFolderError());
  EXPECT_FALSE(state->library().pendingRecordFolderError());
}

TEST_F(WindowLibraryOperationsTest, MoveErrorsWaitForTheNameSheetWhileOtherFolderErrorsShowAtOnce) {
  auto team = library.makeFolder("Team");
  open();
  // The requesting folder vanished: created, then the move fails.
  operations->requestDestinationFolder(Uuid::random());
  RecordFolderNameRequest request = *state->library().recordFolderNameRequest();
  EXPECT_FALSE(run([&] { return operations->createFolder("Target", request); })) << "the sheet closes normally";
  EXPECT_FALSE(state->library().recordFolderError());
  ASSERT_TRUE(state->library().pendingRecordFolderError());

  // An expand failure meanwhile shows at once.
  newWork->allows = false;
  operations->setFolderExpanded(team->id(), true);
  ASSERT_TRUE(state->library().recordFolderError());
  EXPECT_EQ(state->library().recordFolderError()->errorCase, FolderErrorCase::persistence);
  EXPECT_FALSE(team->isExpanded());
  // Cleared so that the error found after the sheet closes can only be the one that was waiting.
  state->library().setRecordFolderError(std::nullopt);

  state->library().setRecordFolderNameRequest(std::nullopt);
  // Moves the waiting error to the shown one and leaves none waiting. didCreateDestination tells
  // the user that the new folder exists although nothing was moved into it.
  operations->folderNameSheetDismissed();
  ASSERT_TRUE(state->library().recordFolderError());
  EXPECT_EQ(state->library().recordFolderError()->errorCase, FolderErrorCase::movePartialFailure);
  EXPECT_TRUE(state->library().recordFolderError()->didCreateDestination);
  EXPECT_FALSE(state->library().pendingRecordFolderError());
  EXPECT_FALSE(state->library().isRecordFolderNameSheetPresented());

  // The name sheet's own failures go back to it.
  EXPECT_TRUE(run([&] { return operations->createFolder(" ", RecordFolderNameRequest{Uuid::random(), {}, {}, {}}); }));
}

TEST_F(WindowLibraryOperationsTest, ExpandingSavesOnlyAChangeAndAFailedSaveRestoresTheFlag) {
  auto team = library.makeFolder("Team");
  open();
  const bool initial = team->isExpanded();
  // Asking for the state the folder already has must not cause a save.
  operations->setFolderExpanded(team->id(), initial);
  EXPECT_EQ(saving->saves, 0);
  saving->fails = true;
  operations->setFolderExpanded(team->id(), !initial);
  // The fake counts the failed attempt as well, so the save was tried before the flag went back.
  EXPECT_EQ(saving->saves, 1);
  EXPECT_EQ(team->isExpanded(), initial);
  ASSERT_TRUE(state->library().recordFolderError());
  EXPECT_EQ(state->library().recordFolderError()->errorCase, FolderErrorCase::persistence);
  saving->fails = false;
  state->library().setRecordFolderError(std::nullopt);
  operations->setFolderExpanded(team->id(), !initial);
  EXPECT_EQ(team->isExpanded(), !initial);
  EXPECT_FALSE(state->library().recordFolderError());
}

TEST_F(WindowLibraryOperationsTest, RecordMovesPassTheSelectedFlagAndShowFailures) {
  auto collapsedForSelected = library.makeFolder("Selected");
  auto collapsedForOther = library.makeFolder("Other");
  auto weekly = record("Weekly");
  auto daily = record("Daily");
  open();
  ASSERT_FALSE(collapsedForSelected->isExpanded());
  state->selection().setCurrent(SidebarDestination{weekly->id()});
  // True means only that the move was accepted. It finishes later on the loop, so the folders are
  // read after waiting.
  EXPECT_TRUE(operations->moveRecord(weekly->id(), collapsedForSelected->id()));
  EXPECT_TRUE(operations->moveRecord(daily->id(), collapsedForOther->id()));
  waitFor([&] { return weekly->folder() && daily->folder(); });
  EXPECT_EQ(weekly->folder(), collapsedForSelected);
  EXPECT_EQ(daily->folder(), collapsedForOther);
  EXPECT_TRUE(collapsedForSelected->isExpanded()) << "the selected record's destination opens";
  EXPECT_FALSE(collapsedForOther->isExpanded());

  // Back to the top level, then a record deleted meanwhile.
  operations->moveRecord(weekly->id(), std::nullopt);
  waitFor([&] { return weekly->folder() == nullptr; });
  // A record that no longer exists is found out only when the move runs, so the failure arrives as
  // a shown error.
  operations->moveRecord(Uuid::random(), std::nullopt);
  waitFor([&] { return state->library().recordFolderError().has_value(); });
  ASSERT_TRUE(state->library().recordFolderError());
  EXPECT_EQ(state->library().recordFolderError()->errorCase, FolderErrorCase::persistence);
}

TEST_F(WindowLibraryOperationsTest, FolderMoveFailuresShowAtOnceAsMoveErrors) {
  auto team = library.makeFolder("Team");
  auto other = library.makeFolder("Other");
  testing::RecordLibraryCoordinatorOptions options;
  bool canStart = true;
  options.canStartOperation = std::make_shared<testing::FollowingRecordOperationAdmission>(canStart);
  open(std::move(options));
  // Shown at once even while a name sheet is open.
  state->library().setRecordFolderNameSheetPresented(true);
  struct FolderMoveCase {
    const char* name;
    RecordFolderPlacement placement;
    bool canStart;
  };
  // The first case may start but names a sibling that does not exist. The second has a valid
  // placement but is not allowed to start. Both must show the same kind of error and leave the
  // folder where it was.
  for (const FolderMoveCase& c : {FolderMoveCase{"a vanished sibling", RecordFolderPlacement::before(Uuid::random()), true},
                                  FolderMoveCase{"a refused start", RecordFolderPlacement::atEnd(), false}}) {
    SCOPED_TRACE(c.name);
    canStart = c.canStart;
    // Without this the wait below would be met at once by the error of the previous case.
    state->library().setRecordFolderError(std::nullopt);
    operations->moveFolder(team->id(), other->id(), c.placement);
    waitFor([&] { return state->library().recordFolderError().has_value(); });
    ASSERT_TRUE(state->library().recordFolderError());
    EXPECT_EQ(state->library().recordFolderError()->errorCase, FolderErrorCase::movePartialFailure);
    EXPECT_FALSE(state->library().recordFolderError()->didCreateDestination);
    EXPECT_EQ(team->parentID(), std::nullopt);
  }
  canStart = true;
  state->library().setRecordFolderError(std::nullopt);
  // The same move works once it may start, so the failures before it left nothing behind that
  // blocks the folder.
  operations->moveFolder(team->id(), other->id(), RecordFolderPlacement::atEnd());
  waitFor([&] { return team->parentID() == other->id(); });
  EXPECT_FALSE(state->library().recordFolderError());
}

}  // namespace
}  // namespace korvello
