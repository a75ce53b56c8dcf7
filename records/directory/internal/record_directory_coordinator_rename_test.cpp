/*
 * Drives renames of a record's directory against real temporary libraries and checks that the
 * directory, its files, the stored title and the journal agree afterwards. Most tests build a
 * library, run the rename on the main actor through the fixture, and then compare directory
 * listings and run the library invariant check. File system calls are recorded or made to fail by
 * a scripted file system, and hooks throw at chosen points of the rename. The tests that interrupt
 * a rename then reopen the store and settle the record with a new coordinator, so what they judge
 * is the state left on disk and in the store.
 */
#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/error_causes.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "platform/store/model_context.h"
#include "records/meeting_title_state.h"
#include "records/post_recording_status.h"
#include "records/record.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/record_folder.h"
#include "records/testing/case_folding_record_directory_file_system.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_crash_host_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Case = RecordDirectoryCoordinatorError::Case;
using Hooks = RecordDirectoryCoordinator::Hooks;
using testing::checkRecordLibraryInvariants;
using testing::coordinatorErrorIn;
using testing::TemporaryRecordLibrary;

class RecordRenameTest : public ::testing::Test {
protected:
  // Returns the error the rename ended with, or null when it ended without one, so a refusal can
  // be inspected instead of unwinding the test. An empty shouldApply stands for a title the user
  // typed; passing one makes the title an automatic one, which is applied under stricter
  // conditions.
  std::exception_ptr rename(const std::shared_ptr<RecordDirectoryCoordinator>& coordinator,
                            const std::shared_ptr<Record>& record, const std::string& title,
                            RecordDirectoryCoordinator::ShouldApply shouldApply = {}, bool cancelled = false) {
    return testing::runOnMainActor(
        loop, [=] { return coordinator->renameRecordDirectory(record, title, shouldApply); }, cancelled);
  }

  // A fresh launch on the same library settles the record: only saved state counts.
  std::shared_ptr<Record> settleAfterRelaunch(TemporaryRecordLibrary& library, const Uuid& id) {
    // The record is looked up by id after the reopening, because the object a test held before may
    // carry changes that were never saved.
    library.reopenStore();
    auto record = library.record(id);
    // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and so
    // don't compile in a function that returns one.
    EXPECT_NE(record, nullptr);
    auto coordinator = library.makeCoordinator();
    EXPECT_FALSE(testing::runOnMainActor(loop, [=] { return coordinator->settleRecord(record); }));
    return record;
  }

  // Directory listings come in no fixed order, so the names are sorted to be comparable with
  // another listing or a literal list.
  static std::vector<std::string> entryNames(const std::string& directory) {
    auto names = directoryEntryNames(directory);
    std::sort(names.begin(), names.end());
    return names;
  }

  TestMainLoop loop;
};

// One record goes through a chain of titles, so each step starts from the names the step before
// left. The two other records stay put and occupy "Design" and "Design-2", which is why the fourth
// step has to end at "Design-3".
TEST_F(RecordRenameTest, RoundTripsKeepTheLibrarySound) {
  TemporaryRecordLibrary library;
  auto folder = library.makeFolder("Team");
  auto design = library.makeRecord("Design", folder);
  auto design2 = library.makeRecord("Design", folder);
  auto record = library.makeRecord("weekly sync", folder);
  const std::string folderDirectory = library.folderDirectory(folder);
  EXPECT_EQ(lastPathComponent(TemporaryRecordLibrary::recordDirectory(*design2)), "2025-03-05-Design-2");

  auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
  auto coordinator = library.makeCoordinator({}, fileSystem);
  // Looks at the source path of the recorded calls. An intermediate name shows up as a source when
  // the second half of a case-only rename moves the entry on from it to its final name.
  auto renamedExclusively = [&](std::string_view prefix) {
    return std::any_of(fileSystem->calls().begin(), fileSystem->calls().end(), [&](const auto& call) {
      return call.operation == "renameWithoutReplacing" && lastPathComponent(call.path).starts_with(prefix);
    });
  };

  // caseOnly marks a step whose new name differs from the current one in letter case alone; such a
  // step, and no other, has to pass through intermediate names for the directory and for its
  // files.
  struct Step {
    std::string title;
    std::string directoryName;
    bool caseOnly = false;
  };
  // The order matters: the second title is a case-only change only because the first came before
  // it, and the third repeats it so that nothing has to move. The last returns to the starting
  // title, which closes the round trip.
  const std::vector<Step> steps = {
      {"Quarterly review", "2025-03-05-Quarterly review"},
      {"Quarterly Review", "2025-03-05-Quarterly Review", true},
      {"Quarterly Review", "2025-03-05-Quarterly Review"},  // the title it has
      {"Design", "2025-03-05-Design-3"},                    // "-2" and "-3" taken in turn
      {"weekly sync", "2025-03-05-weekly sync"},
  };
  for (const auto& step : steps) {
    // The checks below concern this step alone. Without clearing, the intermediate names of the
    // second step would still be found in the third, which expects none.
    fileSystem->clearCalls();
    ASSERT_FALSE(rename(coordinator, record, step.title)) << step.title;
    const std::string directory = joinPath(folderDirectory, step.directoryName);
    EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), directory) << step.title;
    EXPECT_EQ(record->title(), step.title);
    EXPECT_EQ(library.record(record->id())->title(), step.title);
    EXPECT_EQ(renamedExclusively(".record-directory-case-"), step.caseOnly) << step.title;
    EXPECT_EQ(renamedExclusively(".record-artifact-case-"), step.caseOnly) << step.title;
    // The journal is published even when nothing moves.
    EXPECT_TRUE(std::any_of(fileSystem->calls().begin(), fileSystem->calls().end(), [&](const auto& call) {
      // The journal is recognised by a rename whose source lies in the journal directory. The
      // added slash keeps a sibling directory whose name merely begins the same way from matching.
      return call.operation == "renameWithoutReplacing" && call.path.starts_with(library.journalDirectory() + "/");
    })) << step.title;
    EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "") << step.title;
  }
  // Comparing the whole listing also shows that no intermediate name was left among the five files
  // after all the steps.
  EXPECT_EQ(entryNames(TemporaryRecordLibrary::recordDirectory(*record)),
            (std::vector<std::string>{"2025-03-05-weekly sync-audio.m4a", "2025-03-05-weekly sync-notes.md",
                                      "2025-03-05-weekly sync-record.md", "2025-03-05-weekly sync-summary.md",
                                      "2025-03-05-weekly sync-transcript.md"}));
}

TEST_F(RecordRenameTest, ACaseOnlyRenameOnACaseInsensitiveVolumeTakesTheDirectoryItself) {
  TemporaryRecordLibrary library;
  auto folder = library.makeFolder("Team");
  auto record = library.makeRecord("weekly sync", folder);
  const std::string folderDirectory = library.folderDirectory(folder);
  // A temporary name left by a crash of an earlier rename blocks nothing.
  const std::string leftover =
      joinPath(folderDirectory, ".record-directory-case-" + record->id().lowercaseString() + "-" +
                                    Uuid::random().lowercaseString());
  // The leftover has the same prefix and record id that a new intermediate name would have, and
  // differs in its random last part.
  createDirectories(leftover, 0700);
  // The scripted layer is outermost so that it records the calls, while the case-folding layer
  // beneath answers them. The test therefore does not depend on how the volume it runs on treats
  // letter case.
  auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>(
      std::make_shared<testing::CaseFoldingRecordDirectoryFileSystem>(FileURL::directory(library.recordsDirectory())));
  auto coordinator = library.makeCoordinator({}, fileSystem);

  ASSERT_FALSE(rename(coordinator, record, "Weekly Sync"));
  const std::string directory = joinPath(folderDirectory, "2025-03-05-Weekly Sync");
  EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record), directory);
  // The new spelling was looked up and found the record's own directory.
  EXPECT_TRUE(fileSystem->called("status", directory));
  std::vector<std::string> sources;
  for (const auto& call : fileSystem->calls()) {
    if (call.operation == "renameWithoutReplacing") sources.push_back(lastPathComponent(call.path));
  }
  auto passedThrough = [&](std::string_view prefix) {
    return std::count_if(sources.begin(), sources.end(), [&](const auto& name) { return name.starts_with(prefix); });
  };
  // Each case-only rename takes two moves, old name to intermediate and intermediate to new name.
  // Only the second has the intermediate name as its source, so one directory gives 1 and its five
  // files give 5.
  EXPECT_EQ(passedThrough(".record-directory-case-"), 1);
  EXPECT_EQ(passedThrough(".record-artifact-case-"), 5);
  // The listing shows the spelling an entry really has. Asking whether a path exists would say yes
  // to both spellings on a case-insensitive volume.
  auto names = entryNames(folderDirectory);
  EXPECT_NE(std::find(names.begin(), names.end(), "2025-03-05-Weekly Sync"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "2025-03-05-weekly sync"), names.end());
  for (const auto& name : entryNames(directory)) EXPECT_TRUE(name.starts_with("2025-03-05-Weekly Sync-")) << name;
  // The planted leftover is removed first, so that the invariant check judges the result of the
  // rename and not the test's own preparation.
  removeTree(leftover);
  EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
}

TEST_F(RecordRenameTest, HostileTitlesEndAsOneComponentInsideTheFolder) {
  // The last two fit no name: one too long, one a single character longer
  // than a name may be (a letter with 200 accents).
  std::string accented = "e";
  // Each accent takes two bytes in UTF-8, so the title is 1 + 200 * 2 = 401 bytes that form a
  // single visible character. Shortening it at a character boundary leaves either all of it or
  // nothing.
  for (int i = 0; i < 200; ++i) accented += "\u0301";
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01b" would be the one character 0x1b, not 0x01 followed by b.
  const std::vector<std::string> titles = {"../../x/y", "/", "..", "a\x01" "b\nc\x7f", "a:b", "", " ",
                                           std::string(400, 'x'), accented};
  for (const std::string& title : titles) {
    // A new library for each title keeps the directories of earlier titles out of the folder,
    // which the count of exactly one entry below relies on.
    TemporaryRecordLibrary library;
    auto folder = library.makeFolder("Team");
    auto record = library.makeRecord("Weekly", folder);
    auto coordinator = library.makeCoordinator();
    ASSERT_FALSE(rename(coordinator, record, title)) << title;
    const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
    EXPECT_EQ(parentPath(directory), library.folderDirectory(folder)) << title;
    EXPECT_TRUE(lastPathComponent(directory).starts_with("2025-03-05-")) << title;
    EXPECT_EQ(entryNames(library.folderDirectory(folder)).size(), 1u) << title;
    // Only the directory name is adapted to what a file name may be; the title itself is kept byte
    // for byte, even when it is empty or holds control characters.
    EXPECT_EQ(library.record(record->id())->title(), title) << "stored as given";
    EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "") << title;
  }
}

TEST_F(RecordRenameTest, AutomaticTitlesOnlyReplaceTheAwaitedOne) {
  // The defaults describe a refused rename in which the condition is never asked, so most rows
  // state only what makes them differ. asks is the number of times shouldApply has to be called.
  struct Case_ {
    const char* name;
    std::optional<MeetingTitleState> state;
    PostRecordingStatus status;
    bool deleted = false;
    bool cancelled = false;
    bool condition = true;
    std::string title = "Automatic";
    bool renames = false;
    int asks = 0;
  };
  // Only the first row meets every requirement. The row with a false condition is still asked
  // once, while the rows refused for another reason are not asked at all, so the condition comes
  // after those checks.
  const std::vector<Case_> cases = {
      {"awaited", MeetingTitleState::attempted, PostRecordingStatus::completed, false, false, true, "Automatic", true, 1},
      {"eligible", MeetingTitleState::eligible, PostRecordingStatus::completed},
      {"manual", MeetingTitleState::manual, PostRecordingStatus::completed},
      {"no state", std::nullopt, PostRecordingStatus::completed},
      {"still processing", MeetingTitleState::attempted, PostRecordingStatus::pending},
      {"deleted", MeetingTitleState::attempted, PostRecordingStatus::completed, true},
      {"cancelled", MeetingTitleState::attempted, PostRecordingStatus::completed, false, true},
      {"condition false", MeetingTitleState::attempted, PostRecordingStatus::completed, false, false, false, "Automatic",
       false, 1},
      {"same title", MeetingTitleState::attempted, PostRecordingStatus::completed, false, false, true, "Weekly"},
  };
  for (const auto& c : cases) {
    TemporaryRecordLibrary library;
    auto record = library.makeRecord("Weekly");
    if (c.state) record->setMeetingTitleStateRawValue(std::string(rawValue(*c.state)));
    record->setPostRecordingStatus(c.status);
    library.context().save();
    const std::string directory = TemporaryRecordLibrary::recordDirectory(*record);
    // The deletion is made in the context and not saved, so the coordinator is handed a record
    // object the test still holds but whose model is deleted.
    if (c.deleted) library.context().deleteModel(record);
    int asked = 0;
    auto coordinator = library.makeCoordinator();
    // No row may give an error, not even the cancelled one: an automatic title that no longer
    // applies is dropped silently.
    EXPECT_FALSE(rename(coordinator, record, c.title, [&] { ++asked; return c.condition; }, c.cancelled)) << c.name;
    EXPECT_EQ(asked, c.asks) << c.name;
    EXPECT_EQ(TemporaryRecordLibrary::recordDirectory(*record) != directory, c.renames) << c.name;
    EXPECT_EQ(record->title(), c.renames ? c.title : "Weekly") << c.name;
    // The title state stays as it was: an automatic title is no manual one.
    if (!c.deleted) {
      EXPECT_EQ(record->meetingTitleState(), c.state) << c.name;
    }
    // The journal directory may be absent or empty, since rows that are refused need never have
    // created it.
    EXPECT_FALSE(pathExists(library.journalDirectory()) && !entryNames(library.journalDirectory()).empty()) << c.name;
  }
}

// No shouldApply is passed, so these count as the user's titles. "eligible" turns into "manual",
// the unrecognised value "later" is left alone, and a rename to the title the record already has
// does not touch "attempted".
TEST_F(RecordRenameTest, AUsersTitleBecomesManualOnlyWhenTheRecordHasATitleState) {
  TemporaryRecordLibrary library;
  auto withState = library.makeRecord("Weekly");
  withState->setMeetingTitleStateRawValue("eligible");
  auto unknown = library.makeRecord("Standup");
  unknown->setMeetingTitleStateRawValue("later");
  auto same = library.makeRecord("Retro");
  same->setMeetingTitleStateRawValue("attempted");
  library.context().save();
  auto coordinator = library.makeCoordinator();

  ASSERT_FALSE(rename(coordinator, withState, "Planning"));
  ASSERT_FALSE(rename(coordinator, unknown, "Daily"));
  ASSERT_FALSE(rename(coordinator, same, "Retro"));
  // Reading from a reopened store shows that the states were saved and not just set on the objects
  // in memory.
  library.reopenStore();
  EXPECT_EQ(library.record(withState->id())->meetingTitleStateRawValue(), "manual");
  EXPECT_EQ(library.record(unknown->id())->meetingTitleStateRawValue(), "later");
  EXPECT_EQ(library.record(same->id())->meetingTitleStateRawValue(), "attempted");
}

TEST_F(RecordRenameTest, RefusedBeforeAnythingChanges) {
  TemporaryRecordLibrary library;
  auto folder = library.makeFolder("Team");
  auto record = library.makeRecord("Weekly", folder);
  auto coordinator = library.makeCoordinator();

  // Its directory lies outside its folder's.
  auto stray = library.makeRecord("Stray");
  // This changes the folder in the model alone; the directory stays where it was made, so the two
  // disagree.
  stray->setFolder(folder);
  EXPECT_EQ(coordinatorErrorIn(rename(coordinator, stray, "Moved")), Case::invalidPlacement);
  // No record file.
  auto detached = library.makeRecord("Detached");
  detached->setRecordFilePath(std::nullopt);
  EXPECT_EQ(coordinatorErrorIn(rename(coordinator, detached, "Moved")), Case::recordNotAttached);
  // A file of the record in another directory.
  record->setNotesFilePath(*stray->notesFilePath());
  EXPECT_EQ(coordinatorErrorIn(rename(coordinator, record, "Moved")), Case::invalidPlacement);
  // A missing journal directory shows that all three refusals came before any journal was
  // published.
  EXPECT_FALSE(pathExists(library.journalDirectory()));
}

// What a hook that throws leaves behind, for each hook a case-only rename
// reaches, and that the settlement of a later launch brings the library back.
TEST_F(RecordRenameTest, EachHookThrowingLeavesTheStateOfTheRollbackTable) {
  // The states follow the progress of the rename. Before the journal nothing is left; once it is
  // published but nothing has moved, only the journal stays; after the move has begun the files
  // are put back and the journal is removed; after the save the new names stand and the journal is
  // kept for settlement.
  enum class Left { unchanged, journalKept, rolledBack, savedJournalKept };
  struct Case_ {
    const char* hook;
    std::function<void(Hooks&, Hooks::Hook)> install;
    Left left;
    bool rollbackFails = false;
  };
  // Builds an installer from a pointer to member, which serves the hooks that share the plain Hook
  // type. beforeRenameValidation returns a task, so its row wraps the throwing hook in a coroutine
  // instead.
  auto member = [](Hooks::Hook Hooks::*m) { return [m](Hooks& h, Hooks::Hook hook) { h.*m = std::move(hook); }; };
  const std::vector<Case_> cases = {
      {"beforeRenameValidation",
       [](Hooks& h, Hooks::Hook hook) {
         h.beforeRenameValidation = [hook](Uuid id) -> Task<void> {
           hook(id);
           co_return;
         };
       },
       Left::unchanged},
      {"afterJournalPublication", member(&Hooks::afterJournalPublication), Left::journalKept},
      {"afterJournal", member(&Hooks::afterJournal), Left::journalKept},
      {"beforeMove", member(&Hooks::beforeMove), Left::rolledBack},
      {"afterIntermediateMove", member(&Hooks::afterIntermediateMove), Left::rolledBack},
      {"afterArtifactIntermediateMove", member(&Hooks::afterArtifactIntermediateMove), Left::rolledBack},
      {"afterArtifactRename", member(&Hooks::afterArtifactRename), Left::rolledBack},
      {"afterMove", member(&Hooks::afterMove), Left::rolledBack},
      {"afterMetadataSave", member(&Hooks::afterMetadataSave), Left::savedJournalKept},
      {"beforeRollback after afterMove", member(&Hooks::afterMove), Left::journalKept, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    TemporaryRecordLibrary library;
    auto folder = library.makeFolder("Team");
    auto record = library.makeRecord("weekly sync", folder);
    const Uuid id = record->id();
    const std::string oldDirectory = TemporaryRecordLibrary::recordDirectory(*record);
    const std::vector<std::string> oldNames = entryNames(oldDirectory);
    int rollbacks = 0;
    Hooks hooks;
    c.install(hooks, [](const Uuid&) { throw std::runtime_error("hook"); });
    // Counting comes before the throw, so a rollback that fails here still counts as one. The hook
    // runs before any file is restored, so its throw leaves the files where the rename had put
    // them.
    hooks.beforeRollback = [&](const Uuid&) {
      ++rollbacks;
      if (c.rollbackFails) throw std::runtime_error("rollback hook");
    };
    auto coordinator = library.makeCoordinator(hooks);

    std::exception_ptr error = rename(coordinator, record, "Weekly Sync");
    ASSERT_TRUE(error);
    if (c.rollbackFails) {
      // A failed rollback replaces the original error, since the hook's own error would hide that
      // the files are not back.
      EXPECT_EQ(coordinatorErrorIn(error), Case::rollbackFailed);
    } else {
      EXPECT_TRUE(holdsException<std::runtime_error>(error)) << "the hook's own error";
    }
    // The conditional operator binds last, so this reads as (rolled back or rollback fails) ? 1 :
    // 0. Rows that fail before the move or after the save must not start a rollback.
    EXPECT_EQ(rollbacks, c.left == Left::rolledBack || c.rollbackFails ? 1 : 0);

    const std::string journal = id.lowercaseString() + ".json";
    switch (c.left) {
      case Left::unchanged:
      case Left::rolledBack:
        // No kept journal is named to the invariant check in these two cases, as none may remain.
        EXPECT_EQ(entryNames(oldDirectory), oldNames);
        EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
        break;
      case Left::journalKept:
        EXPECT_TRUE(pathExists(joinPath(library.journalDirectory(), journal)));
        // After a failed rollback the files are still under their new names, so there is no old
        // listing to compare; the settlement below has to bring them back.
        if (!c.rollbackFails) {
          EXPECT_EQ(entryNames(oldDirectory), oldNames);
          EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library, {.keptJournals = {journal}})), "");
        }
        break;
      case Left::savedJournalKept: {
        EXPECT_TRUE(pathExists(joinPath(library.journalDirectory(), journal)));
        // Only the record file still names the old title.
        for (const auto& violation : checkRecordLibraryInvariants(library, {.keptJournals = {journal}})) {
          EXPECT_TRUE(violation.starts_with("front matter")) << violation;
        }
        break;
      }
    }

    auto settled = settleAfterRelaunch(library, id);
    // The saved title decides the direction: settlement completes the rename if the save came
    // before the throw, and otherwise returns to the old title.
    EXPECT_EQ(settled->title(), c.left == Left::savedJournalKept ? "Weekly Sync" : "weekly sync");
    EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
  }
}

// The seam fails its n-th call, for every n until the rename goes through;
// whatever the rename left, a later launch settles the record into one of
// the two titles with matching names.
TEST_F(RecordRenameTest, AFailingCallAtEveryStepIsSettled) {
  TemporaryRecordLibrary library;
  auto folder = library.makeFolder("Team");
  // Only the id is kept, because each round restores the snapshot and has to fetch the record
  // anew.
  const Uuid id = library.makeRecord("weekly sync", folder)->id();
  const std::string snapshot = library.saveSnapshot();
  bool completed = false;
  for (std::size_t n = 1; !completed; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    ASSERT_LT(n, 1000u) << "the rename never completed";
    library.restoreSnapshot(snapshot);
    auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
    auto coordinator = library.makeCoordinator({}, fileSystem);
    fileSystem->failCall(n);
    std::exception_ptr error = rename(coordinator, library.record(id), "Weekly Sync");
    // The loop ends once the rename made fewer than n calls, so the planned failure was never
    // reached. With 40 calls, rounds 1 to 40 each hit a failure and round 41 ends it. A missing
    // error alone is not enough, since a failed call may be tolerated.
    completed = !error && fileSystem->calls().size() < n;

    auto settled = settleAfterRelaunch(library, id);
    ASSERT_NE(settled, nullptr);
    EXPECT_TRUE(settled->title() == "weekly sync" || settled->title() == "Weekly Sync") << settled->title();
    EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
  }
}

#ifdef KORVELLO_RECORD_DIRECTORY_CRASH_HOST

// The process ends at each hook call in turn; a fresh launch settles it.
TEST_F(RecordRenameTest, AProcessEndedAtEveryHookIsSettledAtTheNextLaunch) {
  // The exit status that means the host stopped at the chosen hook call. Zero means that the
  // rename ran to its end, and any other status fails the test as a fault of the host itself.
  constexpr int kStopped = 75;
  // The two pairs cover both routes: a direct move to a different name, and a case-only change
  // through intermediate names.
  for (const auto& [oldTitle, newTitle] : std::vector<std::pair<std::string, std::string>>{
           {"weekly sync", "Quarterly review"}, {"weekly sync", "Weekly Sync"}}) {
    TemporaryRecordLibrary library;
    auto folder = library.makeFolder("Team");
    const Uuid id = library.makeRecord(oldTitle, folder)->id();
    const std::string snapshot = library.saveSnapshot();
    int stops = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(newTitle + ", hook call " + std::to_string(n));
      ASSERT_LT(n, 100) << "the rename never completed";
      library.restoreSnapshot(snapshot);
      // The rename runs in a process of its own, so that its end leaves no chance for a rollback
      // or for destructors in this one.
      const int status = runRecordDirectoryCrashHost(KORVELLO_RECORD_DIRECTORY_CRASH_HOST, library, n, {"rename", id.uuidString(), newTitle});
      ASSERT_TRUE(status == 0 || status == kStopped) << "host status " << status;
      auto settled = settleAfterRelaunch(library, id);
      ASSERT_NE(settled, nullptr);
      EXPECT_TRUE(settled->title() == oldTitle || settled->title() == newTitle) << settled->title();
      EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
      // The n-th hook call was never reached, so the rename is complete and the old title is no
      // longer acceptable.
      if (status == 0) {
        EXPECT_EQ(settled->title(), newTitle);
        break;
      }
      ++stops;
    }
    // Validation, publication, journal, move, each file (twice when only
    // letter case changes), move done, save.
    EXPECT_EQ(stops, newTitle == "Weekly Sync" ? 17 : 11) << newTitle;
  }
}

#endif

}  // namespace
}  // namespace korvello
