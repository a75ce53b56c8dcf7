// Interrupting folder creation, rename and move at every step, by a failing
// file-system call in process and by ending the process at each hook: a
// later launch settles the library with the folders all as before the
// command or all as after it.
#include <gtest/gtest.h>

#include "core/file_path.h"
#include "platform/store/model_context.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_crash_host_run.h"
#include "records/testing/record_library_invariants.h"
#include "records/testing/scripted_record_directory_file_system.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

// Inbox/Standup, Team/Kickoff, Team/Sub/Meeting and an empty Archive; the
// parameter picks one of the scenarios.
class FolderCrashTest : public ::testing::TestWithParam<int> {
protected:
  // One list of scenarios drives both tests: run() reads `command` in process, and the crash host
  // receives the same words as its command line. An interruption by an exception and one by a dead
  // process therefore hit the same commands.
  struct Scenario {
    std::string name;
    std::vector<std::string> command;  // the crash host's command line
  };

  // Keeps IDs rather than model objects, because the tests restore the snapshot before each run
  // and run() looks the folders and records up again in the current context.
  void SetUp() override {
    auto inbox = library.makeFolder("Inbox");
    standupID = library.makeRecord("Standup", inbox)->id();
    auto team = library.makeFolder("Team");
    teamID = team->id();
    library.makeRecord("Kickoff", team);
    library.makeRecord("Meeting", library.makeFolder("Sub", team));
    archiveID = library.makeFolder("Archive")->id();
    // Taken once the whole tree exists. `before` describes this same state, so a command that was
    // rolled back must bring the library back to exactly what the snapshot holds.
    snapshot = library.saveSnapshot();
    before = testing::describeFolders(library.container());
    scenarios = {
        {"creation", {"create-folder", "Projects", "none", "none"}},
        {"creation with a moving record", {"create-folder", "Projects", teamID.uuidString(), standupID.uuidString()}},
        {"rename", {"rename-folder", teamID.uuidString(), "Crew"}},
        {"case-only rename", {"rename-folder", teamID.uuidString(), "team"}},
        {"move", {"move-folder", teamID.uuidString(), archiveID.uuidString()}},
    };
  }

  // Runs a scenario's command in process on `coordinator`.
  std::exception_ptr run(RecordDirectoryCoordinator& coordinator, const Scenario& scenario) {
    // The word "none" becomes an absent ID; other words are parsed as an ID. A creation with
    // "none" "none" thus makes a top-level folder and moves no record.
    auto optionalID = [](const std::string& text) { return text == "none" ? std::nullopt : Uuid::parse(text); };
    const auto& command = scenario.command;
    auto& context = library.context();
    return testing::runOnMainActor(loop, [&]() -> Task<void> {
      if (command[0] == "create-folder") {
        std::shared_ptr<Record> moving;
        if (auto id = optionalID(command[3])) moving = library.record(*id);
        (void)co_await coordinator.createFolder(command[1], optionalID(command[2]), moving, context);
      } else if (command[0] == "rename-folder") {
        co_await coordinator.renameFolder(context.fetchByID<RecordFolder>(*Uuid::parse(command[1])), command[2]);
      } else {
        const Uuid folderID = *Uuid::parse(command[1]);
        const std::optional<Uuid> parentID = optionalID(command[2]);
        FolderCommandTargets targets;
        targets.folderIDs = {folderID};
        // The body captures by reference. folderID and parentID live in the frame of the enclosing
        // coroutine, which stays suspended until runFolderCommand is done, so the references
        // outlast the body.
        RecordDirectoryCoordinator::FolderCommandBody body = [&]() -> Task<void> {
          co_await coordinator.moveFolder(folderID, parentID, RecordFolderPlacement::atEnd(), context);
        };
        co_await coordinator.runFolderCommand(targets, std::move(body));
      }
    });
  }

  // The folders after the scenario ran to its end.
  std::string after(const Scenario& scenario) {
    // The reference run: no hook and no scripted failure. It leaves the library in the finished
    // state, so a caller must restore the snapshot before its own runs.
    library.restoreSnapshot(snapshot);
    auto coordinator = library.makeCoordinator();
    EXPECT_FALSE(run(*coordinator, scenario));
    EXPECT_EQ(testing::joinedViolations(testing::checkRecordLibraryInvariants(library)), "");
    return testing::describeFolders(library.container());
  }

  // A fresh launch: one folder command settles the folder journals, then
  // every record passes the gate.
  void settleAfterRelaunch() {
    library.reopenStore();
    // Built without hooks or a scripted file system, so the injected failure can't strike again
    // while the leftovers are being settled.
    auto coordinator = library.makeCoordinator();
    FolderCommandTargets everything;
    everything.everything = true;
    EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
      RecordDirectoryCoordinator::FolderCommandBody nothing = []() -> Task<void> { co_return; };
      co_await coordinator->runFolderCommand(everything, std::move(nothing));
    }));
    for (const auto& record : library.context().fetch<Record>()) {
      EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
        // The lease from the first call has to be handed to the second, which ends the operation
        // before the next record has its turn.
        auto lease = co_await coordinator->beginRecordOperation(record);
        co_await coordinator->transactionCoordinator()->finishRecordTransaction(lease);
      }));
    }
  }

  // Permits two folder states, the one before the command and the one after it. A mixture, such as
  // a folder renamed in the store while its siblings or records still stand as before, counts as a
  // violation.
  std::string violations(const std::string& afterState) {
    testing::RecordLibraryInvariantOptions options;
    options.folderStates = {before, afterState};
    return testing::joinedViolations(testing::checkRecordLibraryInvariants(library, options));
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  Uuid standupID;
  Uuid teamID;
  Uuid archiveID;
  std::string snapshot;
  std::string before;
  std::vector<Scenario> scenarios;
};

TEST_P(FolderCrashTest, AFailingCallAtEveryStepIsSettled) {
  {
    const Scenario& scenario = scenarios.at(static_cast<std::size_t>(GetParam()));
    const std::string afterState = after(scenario);
    // If the command changed nothing, the two permitted states would be the same and the loop
    // below would prove nothing.
    ASSERT_NE(afterState, before) << scenario.name;
    bool completed = false;
    int failures = 0;
    // `n` is the number of the file-system call that fails, counted from 1. Were a command to make
    // three calls, passes 1 to 3 would each fail one and pass 4 would run undisturbed and end the
    // loop.
    for (std::size_t n = 1; !completed; ++n) {
      SCOPED_TRACE(scenario.name + ", call " + std::to_string(n));
      ASSERT_LT(n, 2000u) << "the command never completed";
      library.restoreSnapshot(snapshot);
      // A new scripted file system for each pass keeps the calls of one pass out of the count of
      // the next.
      auto fileSystem = std::make_shared<testing::ScriptedRecordDirectoryFileSystem>();
      auto coordinator = library.makeCoordinator({}, fileSystem);
      fileSystem->failCall(n);
      std::exception_ptr error = run(*coordinator, scenario);
      // A missing error isn't enough: the command may tolerate a failing call and still succeed.
      // The loop ends when the command also made fewer than `n` calls, so that the failure was
      // never reached.
      completed = !error && fileSystem->calls().size() < n;
      if (error) ++failures;
      settleAfterRelaunch();
      EXPECT_EQ(violations(afterState), "");
      // An interrupted command may settle either way, but one that reported success must end in
      // the finished state.
      if (completed) {
        EXPECT_EQ(testing::describeFolders(library.container()), afterState);
      }
    }
    EXPECT_GT(failures, 0) << scenario.name;
  }
}

#ifdef KORVELLO_RECORD_DIRECTORY_CRASH_HOST

TEST_P(FolderCrashTest, AProcessEndedAtEveryHookIsSettledAtTheNextLaunch) {
  // The exit status by which the host tells that it was ended at hook call `n`. Zero means the
  // command ran to its end; other values fail the test.
  constexpr int kStopped = 75;
  {
    const Scenario& scenario = scenarios.at(static_cast<std::size_t>(GetParam()));
    const std::string afterState = after(scenario);
    int stops = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE(scenario.name + ", hook call " + std::to_string(n));
      ASSERT_LT(n, 100) << "the command never completed";
      library.restoreSnapshot(snapshot);
      // The command runs in another process, so this process must reopen the store, as
      // settleAfterRelaunch does, before it reads the outcome.
      const int status = runRecordDirectoryCrashHost(KORVELLO_RECORD_DIRECTORY_CRASH_HOST, library, n, scenario.command);
      ASSERT_TRUE(status == 0 || status == kStopped) << "host status " << status;
      settleAfterRelaunch();
      EXPECT_EQ(violations(afterState), "");
      // With four hook calls in a command, passes 1 to 4 stop the host and pass 5 finds no fifth
      // call, exits with 0 and leaves the loop.
      if (status == 0) {
        EXPECT_EQ(testing::describeFolders(library.container()), afterState);
        break;
      }
      ++stops;
    }
    // Guards against a host that doesn't stop at hooks: its first pass would return 0 and the test
    // would pass without one interruption.
    EXPECT_GT(stops, 0) << scenario.name;
  }
}

#endif

// Creation, creation with a moving record, rename, case-only rename, move.
INSTANTIATE_TEST_SUITE_P(Scenarios, FolderCrashTest, ::testing::Range(0, 5));

}  // namespace
}  // namespace korvello
