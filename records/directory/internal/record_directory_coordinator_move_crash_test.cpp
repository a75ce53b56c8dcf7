// Interrupting a record move into a folder that has no directory yet (the
// folder binding, then the relocation) at every step: a later launch settles
// the library into one sound state.

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/file_path.h"
#include "core/file_system.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/journals/record_directory_journal.h"
#include "records/record_folder.h"
#include "core/testing/capturing_log_sink.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_error_matchers.h"
#include "records/testing/record_directory_crash_host_run.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using testing::checkRecordLibraryInvariants;
using testing::TemporaryRecordLibrary;

class RecordMoveCrashTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto inbox = library.makeFolder("Inbox");
    inboxID = inbox->id();
    recordID = library.makeRecord("Standup", inbox)->id();
    auto legacy = library.makeFolder("Legacy");
    legacyID = legacy->id();
    const std::string directory = library.folderDirectory(legacy);
    legacy->setArtifactDirectoryName(std::nullopt);
    library.context().save();
    ASSERT_EQ(::rmdir(directory.c_str()), 0);
    snapshot = library.saveSnapshot();
  }

  // A fresh launch: every folder journal settled by a folder command, then
  // every record through the gate. Returns the record's folder.
  std::optional<Uuid> settleAfterRelaunch() {
    library.reopenStore();
    auto coordinator = library.makeCoordinator();
    FolderCommandTargets everything;
    everything.everything = true;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      RecordDirectoryCoordinator::FolderCommandBody nothing = []() -> Task<void> { co_return; };
      co_await coordinator->runFolderCommand(everything, std::move(nothing));
    }));
    for (const auto& record : library.context().fetch<Record>()) {
      EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
        auto lease = co_await coordinator->beginRecordOperation(record);
        co_await coordinator->transactionCoordinator()->finishRecordTransaction(lease);
      }));
    }
    auto record = library.record(recordID);
    EXPECT_NE(record, nullptr);
    if (!record || !record->folder()) return std::nullopt;
    return record->folder()->id();
  }

  // The invariants, apart from the legacy folder still lacking a directory,
  // which is where every interruption before its binding leaves it.
  std::string violations() {
    const std::string unbound = "folder: folder " + legacyID.uuidString() + " has no directory";
    std::string text;
    for (const auto& line : checkRecordLibraryInvariants(library)) {
      if (line != unbound) text += line + "\n";
    }
    return text;
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  Uuid inboxID;
  Uuid legacyID;
  Uuid recordID;
  std::string snapshot;
};

TEST_F(RecordMoveCrashTest, AFailingCallAtEveryStepIsSettled) {
  bool completed = false;
  for (std::size_t n = 1; !completed; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    ASSERT_LT(n, 1000u) << "the move never completed";
    library.restoreSnapshot(snapshot);
    auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
    auto coordinator = library.makeCoordinator({}, fileSystem);
    auto record = library.record(recordID);
    auto legacy = library.context().fetchByID<RecordFolder>(legacyID);
    fileSystem->failCall(n);
    std::exception_ptr error = testing::runOnMainActor(loop, [&] { return coordinator->moveRecord(record, legacy, true); });
    completed = !error && fileSystem->calls().size() < n;

    std::optional<Uuid> folder = settleAfterRelaunch();
    EXPECT_TRUE(folder == inboxID || folder == legacyID);
    if (completed) {
      EXPECT_EQ(folder, legacyID);
      EXPECT_EQ(testing::joinedViolations(checkRecordLibraryInvariants(library)), "");
    }
    EXPECT_EQ(violations(), "");
  }
}

// A failed move whose rollback fails too names the record or folder in the
// log, keeps its journal and is put back by the next launch.
TEST_F(RecordMoveCrashTest, AFailedRollbackIsLoggedAndLeftToTheNextLaunch) {
  struct Scenario {
    const char* name;
    bool intoLegacy;
    Uuid rolledBackID;
    std::string journal;
  };
  for (const Scenario& scenario :
       {Scenario{"move to the top level", false, recordID, record_directory::recordJournalFileName(recordID)},
        Scenario{"move into an unbound folder", true, legacyID, record_directory::folderJournalFileName(legacyID)}}) {
    SCOPED_TRACE(scenario.name);
    library.restoreSnapshot(snapshot);
    testing::RecordLibraryCoordinatorOptions options;
    options.metadataSaver = testing::failingSaves("the store cannot be saved");
    options.hooks.beforeRollback = [](const Uuid&) { throw std::runtime_error("no rollback"); };
    auto coordinator = library.makeCoordinator(std::move(options));
    auto destination = scenario.intoLegacy ? library.context().fetchByID<RecordFolder>(legacyID) : nullptr;
    testing::CapturingLogSink logs;
    std::exception_ptr error = testing::runOnMainActor(
        loop, [&] { return coordinator->moveRecord(library.record(recordID), destination, true); });
    EXPECT_EQ(testing::coordinatorErrorIn(error), RecordDirectoryCoordinatorError::Case::rollbackFailed);
    EXPECT_TRUE(logs.contains("rollback of", LogLevel::error));
    EXPECT_TRUE(logs.contains(scenario.rolledBackID.uuidString(), LogLevel::error));
    EXPECT_TRUE(pathExists(joinPath(library.journalDirectory(), scenario.journal)));

    EXPECT_EQ(settleAfterRelaunch(), inboxID);
    EXPECT_EQ(violations(), "");
  }
}

#ifdef KORVELLO_RECORD_DIRECTORY_CRASH_HOST

// The process ends at each hook call of the binding and the relocation in
// turn; a fresh launch settles it.
TEST_F(RecordMoveCrashTest, AProcessEndedAtEveryHookIsSettledAtTheNextLaunch) {
  constexpr int kStopped = 75;
  struct Scenario {
    const char* name;
    std::vector<std::string> command;
  };
  for (const Scenario& scenario :
       {Scenario{"move into an unbound folder", {"move", recordID.uuidString(), legacyID.uuidString()}},
        Scenario{"move to the top level", {"move", recordID.uuidString(), "none"}},
        Scenario{"binding", {"bind", legacyID.uuidString()}}}) {
    int stops = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(scenario.name) + ", hook call " + std::to_string(n));
      ASSERT_LT(n, 100) << "the operation never completed";
      library.restoreSnapshot(snapshot);
      const int status = runRecordDirectoryCrashHost(KORVELLO_RECORD_DIRECTORY_CRASH_HOST, library, n, scenario.command);
      ASSERT_TRUE(status == 0 || status == kStopped) << "host status " << status;
      settleAfterRelaunch();
      EXPECT_EQ(violations(), "");
      if (status == 0) break;
      ++stops;
    }
    EXPECT_GT(stops, 0) << scenario.name;
  }
}

// A move whose store save fails is rolled back; the process ends at each
// hook call of it in turn, the last one just before the rollback, when the
// disk holds the new state, the store the old and the journal the way back.
// A fresh launch puts the record back where the store says.
TEST_F(RecordMoveCrashTest, AFailedMoveEndedBeforeItsRollbackIsRecoveredAtTheNextLaunch) {
  constexpr int kStopped = 75;
  constexpr int kFailed = 1;
  struct Scenario {
    const char* name;
    std::string destination;
    // Before the rollback: the journal and the directory the move left.
    std::string journal;
    std::string leftDirectory;
    int stops;
  };
  const std::string recordDirectory = TemporaryRecordLibrary::recordDirectory(*library.record(recordID));
  const std::string movedDirectory = joinPath(library.recordsDirectory(), lastPathComponent(recordDirectory));
  const std::string legacyDirectory = joinPath(library.recordsDirectory(), "Legacy");
  // The move to the top level: publication, move, rollback. The binding of
  // the unbound folder: publication, journal, move done, rollback.
  for (const Scenario& scenario :
       {Scenario{"move to the top level", "none", record_directory::recordJournalFileName(recordID), movedDirectory, 3},
        Scenario{"move into an unbound folder", legacyID.uuidString(), record_directory::folderJournalFileName(legacyID),
                 legacyDirectory, 4}}) {
    int stops = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(std::string(scenario.name) + ", hook call " + std::to_string(n));
      ASSERT_LT(n, 100) << "the move never failed";
      library.restoreSnapshot(snapshot);
      const int status = runRecordDirectoryCrashHost(KORVELLO_RECORD_DIRECTORY_CRASH_HOST, library, n,
                                                     {"move-failing-save", recordID.uuidString(), scenario.destination});
      ASSERT_TRUE(status == kFailed || status == kStopped) << "host status " << status;
      if (status == kStopped) ++stops;
      if (status == kStopped && stops == scenario.stops) {
        EXPECT_TRUE(pathExists(joinPath(library.journalDirectory(), scenario.journal)));
        EXPECT_TRUE(pathExists(scenario.leftDirectory));
      }
      if (status == kFailed) {
        EXPECT_FALSE(pathExists(scenario.leftDirectory)) << "the rollback in process";
      }
      EXPECT_EQ(settleAfterRelaunch(), inboxID);
      EXPECT_TRUE(pathExists(recordDirectory));
      EXPECT_FALSE(pathExists(scenario.leftDirectory));
      EXPECT_EQ(violations(), "");
      if (status == kFailed) break;
    }
    EXPECT_EQ(stops, scenario.stops) << scenario.name;
  }
}

#endif

}  // namespace
}  // namespace korvello
