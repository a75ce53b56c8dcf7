// A record edit through the record directory coordinator, on disk: one
// lease, one publication to the catalog, and the title with the files done
// together or not at all.
#include "records/edit/record_editor.h"

#include <dirent.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/file_error.h"
#include "core/file_system.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/record_directory_making.h"
#include "records/edit/record_edit_files.h"
#include "records/record.h"
#include "records/testing/fake_meeting_access_projection.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_crash_host_run.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

class RecordEditorTest : public ::testing::Test {
protected:
  void make(RecordDirectoryCoordinatorHooks hooks = {}) {
    testing::RecordLibraryCoordinatorOptions options;
    options.meetingAccess = projection;
    options.hooks = std::move(hooks);
    directory = library.makeDirectory(std::move(options));
    record = library.makeRecord("Weekly");
    TemporaryRecordLibrary::writeFile(record->summaryFilePath()->fileSystemPath(), "");
    record->setHasSummary(false);
    library.context().save();
  }

  std::exception_ptr apply(RecordEdit edit) {
    RecordEditor editor(directory.edits, library.context());
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      Task<void> applying = editor.apply(record, edit);
      co_await std::move(applying);
    });
  }

  std::string notes() const { return TemporaryRecordLibrary::readFile(record->notesFilePath()->fileSystemPath()); }
  std::string summary() const { return TemporaryRecordLibrary::readFile(record->summaryFilePath()->fileSystemPath()); }
  void expectNothingLeftBehind() {
    for (const std::string& name : entriesOf(TemporaryRecordLibrary::recordDirectory(*record))) {
      EXPECT_FALSE(isRecordEditEntry(name, record->id())) << name;
    }
  }
  std::vector<std::string> catalogCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : projection->calls()) {
      if (call.starts_with("retract") || call.starts_with("changed")) calls.push_back(call.substr(0, 7));
    }
    return calls;
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  std::shared_ptr<testing::FakeMeetingAccessProjection> projection =
      std::make_shared<testing::FakeMeetingAccessProjection>();
  MadeRecordDirectory directory;
  std::shared_ptr<Record> record;
};

TEST_F(RecordEditorTest, AnEditOfTitleNotesAndSummaryIsOneOperationThatTheCatalogHearsOnce) {
  make();
  const std::string oldDirectory = TemporaryRecordLibrary::recordDirectory(*record);
  ASSERT_FALSE(apply({"Planning", "new notes", "a summary"}));
  EXPECT_EQ(record->title(), "Planning");
  EXPECT_NE(TemporaryRecordLibrary::recordDirectory(*record), oldDirectory);
  EXPECT_FALSE(pathExists(oldDirectory));
  EXPECT_EQ(notes(), "new notes");
  EXPECT_EQ(summary(), "a summary");
  EXPECT_TRUE(record->hasSummary());
  expectNothingLeftBehind();
  EXPECT_EQ(catalogCalls(), (std::vector<std::string>{"retract", "changed"}));

  // What the store kept is what the files say.
  const Uuid id = record->id();
  library.reopenStore();
  record = library.record(id);
  EXPECT_EQ(record->title(), "Planning");
  EXPECT_TRUE(record->hasSummary());
  EXPECT_EQ(notes(), "new notes");
}

// The coordinator's rename stopped at one of its steps: before its commit
// the edit leaves title, files and flag as they were; after it (the store
// already holds the new title) the edit is done and the error still reported.
TEST_F(RecordEditorTest, ARenameStoppedBeforeItsCommitUndoesTheEdit) {
  RecordDirectoryCoordinatorHooks hooks;
  hooks.afterMove = [](const Uuid&) { throw std::runtime_error("stopped"); };
  make(std::move(hooks));
  EXPECT_TRUE(apply({"Planning", "new notes", "a summary"}));
  EXPECT_EQ(record->title(), "Weekly");
  EXPECT_EQ(notes(), "Notes of Weekly");
  EXPECT_EQ(summary(), "");
  EXPECT_FALSE(record->hasSummary());
  expectNothingLeftBehind();
}

TEST_F(RecordEditorTest, ARenameStoppedAfterItsCommitFinishesTheEditAndReportsTheError) {
  RecordDirectoryCoordinatorHooks hooks;
  hooks.afterMetadataSave = [](const Uuid&) { throw std::runtime_error("stopped"); };
  make(std::move(hooks));
  EXPECT_TRUE(apply({"Planning", "new notes", "a summary"}));
  EXPECT_EQ(record->title(), "Planning");
  EXPECT_EQ(notes(), "new notes");
  EXPECT_EQ(summary(), "a summary");
  EXPECT_TRUE(record->hasSummary());
  expectNothingLeftBehind();
}

TEST_F(RecordEditorTest, AFileTheRecordDoesNotNameFailsTheEditBeforeAnythingChanges) {
  make();
  record->setSummaryFilePath(std::nullopt);
  const std::exception_ptr error = apply({"Planning", "new notes", "a summary"});
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
  } catch (...) {
    ADD_FAILURE() << "another error";
  }
  EXPECT_EQ(record->title(), "Weekly");
  EXPECT_EQ(notes(), "Notes of Weekly");
  expectNothingLeftBehind();
}

// The file system refuses to rename once the edit's files are staged and
// logged, as a crash there would leave them: the next look at the record
// finishes the edit; a record without such traces is not even leased.
TEST_F(RecordEditorTest, AnEditCutShortAfterItsCommitIsFinishedByTheNextLook) {
  struct RefusingRenames final : testing::ForwardingDurableFileSystem {
    void rename(const FileURL& source, const FileURL&) override {
      throwFileError("rename", source.fileSystemPath(), EIO);
    }
  };
  make();
  RecordEditor refusing(directory.edits, library.context(), std::make_shared<RefusingRenames>());
  const RecordEdit edit{"Planning", "new notes", "a summary"};
  EXPECT_TRUE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    Task<void> applying = refusing.apply(record, edit);
    co_await std::move(applying);
  }));
  ASSERT_EQ(record->title(), "Planning");
  ASSERT_EQ(notes(), "Notes of Weekly");

  RecordEditor editor(directory.edits, library.context());
  const std::size_t callsBefore = projection->calls().size();
  const auto finish = [&]() -> Task<void> {
    Task<void> finishing = editor.finishInterruptedEdit(record);
    co_await std::move(finishing);
  };
  EXPECT_FALSE(testing::runOnMainActor(loop, finish));
  EXPECT_EQ(notes(), "new notes");
  EXPECT_EQ(summary(), "a summary");
  EXPECT_TRUE(record->hasSummary());
  expectNothingLeftBehind();
  EXPECT_GT(projection->calls().size(), callsBefore);

  const std::size_t callsSettled = projection->calls().size();
  EXPECT_FALSE(testing::runOnMainActor(loop, finish));
  EXPECT_EQ(projection->calls().size(), callsSettled);
}

TEST_F(RecordEditorTest, AnOutsideCopyTakesTheFirstFreeNameAndNeverReplacesAFile) {
  make();
  RecordEditor editor(directory.edits, library.context());
  const std::string transcript = record->transcriptFilePath()->fileSystemPath();
  const std::string first = editor.keepOutsideCopy(transcript, "one");
  const std::string second = editor.keepOutsideCopy(transcript, "two");
  EXPECT_EQ(first, transcript.substr(0, transcript.size() - 3) + " (changed outside).md");
  EXPECT_EQ(second, transcript.substr(0, transcript.size() - 3) + " (changed outside 2).md");
  EXPECT_EQ(TemporaryRecordLibrary::readFile(first), "one");
  EXPECT_EQ(TemporaryRecordLibrary::readFile(second), "two");
}

#ifdef KORVELLO_RECORD_DIRECTORY_CRASH_HOST

// The process ends at each step of an edit of title, notes and summary in
// turn (each hook of the coordinator's rename, each call of the edit's own
// file system); the next launch settles the record, and the next look at it
// finishes its edit: title, files and flag are all as before or all as after.
TEST_F(RecordEditorTest, AProcessEndedAtEveryStepOfAnEditLeavesTheRecordAsBeforeOrAsAfter) {
  constexpr int kStopped = 75;
  make();
  const Uuid id = record->id();
  const std::string snapshot = library.saveSnapshot();
  struct State {
    std::string title;
    std::string notes;
    std::string summary;
    bool flag = false;
    bool operator==(const State&) const = default;
  };
  const State before{"Weekly", "Notes of Weekly", "", false};
  const State after{"Planning", "new notes", "a summary", true};
  std::set<std::string> outcomes;
  long stops = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    ASSERT_LT(n, 200) << "the edit never completed";
    library.restoreSnapshot(snapshot);
    const int status = testing::runRecordDirectoryCrashHost(
        KORVELLO_RECORD_DIRECTORY_CRASH_HOST, library, n,
        {"edit", id.uuidString(), after.title, after.notes, after.summary});
    ASSERT_TRUE(status == 0 || status == kStopped) << "host status " << status;

    // A fresh launch: the record settled through the gate, then looked at.
    library.reopenStore();
    directory = library.makeDirectory();
    record = library.record(id);
    ASSERT_TRUE(record);
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      auto lease = co_await directory.operations->beginRecordOperation(record);
      co_await directory.operations->transactionCoordinator()->finishRecordTransaction(lease);
    }));
    RecordEditor editor(directory.edits, library.context());
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      Task<void> finishing = editor.finishInterruptedEdit(record);
      co_await std::move(finishing);
    }));
    const State state{record->title(), notes(), summary(), record->hasSummary()};
    ASSERT_TRUE(state == before || state == after)
        << state.title << ", " << state.notes << ", " << state.summary << ", " << state.flag;
    expectNothingLeftBehind();
    EXPECT_EQ(testing::joinedViolations(testing::checkRecordLibraryInvariants(library)), "");
    outcomes.insert(state == before ? "before" : "after");
    if (status == 0) {
      EXPECT_EQ(state, after);
      break;
    }
    ++stops;
  }
  EXPECT_EQ(outcomes, (std::set<std::string>{"before", "after"}));
  // The edit's own file steps stopped it too, not only the rename's hooks.
  EXPECT_GT(stops, 20);
}

#endif

}  // namespace
}  // namespace korvello
