/*
 * Runs the library settlement over a temporary record library and a real directory coordinator,
 * and checks which steps run and in what order. The fakes for the window's library, the audio
 * preparations and the meeting-access projection append to one `steps` vector, so a single
 * comparison shows both. Hooks in the library fake change the state in the middle of a run, to
 * clear a blocker or release an owner. Runs hold the caller and the settlement weakly, so
 * resetting the fixture's pointer really ends either one.
 */
#include "records/directory/record_library_settlement.h"

#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "records/directory/internal/record_directory_coordinator.h"
#include "records/directory/record_directory_making.h"
#include "records/edit/record_edit.h"
#include "records/edit/record_editor.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/fake_meeting_access_projection.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using testing::TemporaryRecordLibrary;

// Each fake writes what it was asked into one shared list of steps.
using Steps = std::vector<std::string>;

// A null `listing` would make the settlement skip both the reconciliation and the resumption.
class ListingLibrary final : public LibraryUnderSettlement {
public:
  explicit ListingLibrary(Steps& steps) : steps_(steps) {}
  std::optional<ListedLibrary> listedLibrary() const override {
    steps_.push_back("list");
    // Logged before the hook, so the listing counts even when the hook releases the settlement.
    if (onList) onList();
    return listing;
  }
  void directoryOperationsFailed(std::exception_ptr error) override {
    steps_.push_back("failed");
    failures.push_back(error);
    if (onFailure) onFailure();
  }

  std::optional<ListedLibrary> listing;
  std::vector<std::exception_ptr> failures;
  // A full run lists twice, so the hook must bear being called again.
  std::function<void()> onList;
  std::function<void()> onFailure;

private:
  // Being a reference, it lets the const `listedLibrary` append.
  Steps& steps_;
};

class RecordingPreparations final : public InterruptedAudioPreparations {
public:
  explicit RecordingPreparations(Steps& steps) : steps_(steps) {}
  Task<void> resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) override {
    std::string step = "resume";
    // Titles go in as received, so the step also shows whether the listing's order was kept.
    for (const auto& record : records) step += " " + record->title();
    steps_.push_back(step);
    co_return;
  }

private:
  Steps& steps_;
};

class RefreshLoggingProjection final : public testing::FakeMeetingAccessProjection {
public:
  RefreshLoggingProjection(Steps& steps, const std::map<Uuid, std::string>& titles) : steps_(steps), titles_(titles) {}
  void setFailedTransitions(std::set<Uuid> recordIDs) override {
    // Sorted by title: `titles_` is keyed by UUID, whose order says nothing about the names and
    // would make the expected step unpredictable.
    std::set<std::string> named;
    for (const auto& [id, title] : titles_) {
      if (recordIDs.contains(id)) named.insert(title);
    }
    std::string step = "refresh";
    for (const auto& title : named) step += " " + title;
    steps_.push_back(step);
    FakeMeetingAccessProjection::setFailedTransitions(std::move(recordIDs));
  }

private:
  Steps& steps_;
  // Still empty when the projection is built; the fixture's constructor fills it before a run.
  const std::map<Uuid, std::string>& titles_;
};

class RecordLibrarySettlementTest : public ::testing::Test {
protected:
  RecordLibrarySettlementTest() {
    // Two folders that are each other's parent: their records cannot be
    // placed, and nothing on disk is touched for it.
    auto first = library.makeFolder("First");
    auto second = library.makeFolder("Second");
    auto newest = library.makeRecord("Newest");
    auto inFirst = library.makeRecord("InFirst", first);
    auto oldest = library.makeRecord("Oldest");
    auto inSecond = library.makeRecord("InSecond", second);
    first->setParentID(second->id());
    second->setParentID(first->id());
    library.context().save();
    for (const auto& record : {newest, inFirst, oldest, inSecond}) titles[record->id()] = record->title();
    // Placeable and unplaceable records alternate, so dropping InFirst and InSecond must leave
    // Newest and Oldest in that order.
    caller->listing = ListedLibrary{{newest, inFirst, oldest, inSecond}, {first, second}};

    testing::RecordLibraryCoordinatorOptions options;
    options.meetingAccess = projection;
    directory = library.makeCoordinator(std::move(options));
    settlement = RecordLibrarySettlement::make(directory, std::make_shared<RecordingPreparations>(steps));
  }

  void run() {
    std::weak_ptr<LibraryUnderSettlement> weak = caller;
    std::weak_ptr<LibrarySettlement> running = settlement;
    EXPECT_FALSE(testing::runOnMainActor(loop, [running, weak]() -> Task<void> {
      if (auto held = running.lock()) {
        Task<void> settling = held->settleLibrary(weak);
        // The task has its own weak reference to the settlement. Keeping this strong one across
        // the wait would hide a release made during the run.
        held.reset();
        co_await std::move(settling);
      }
    }));
  }

  TestMainLoop loop;
  TemporaryRecordLibrary library;
  // `steps` and `titles` must stay declared before `projection` and `caller`, whose initializers
  // bind references to them.
  Steps steps;
  std::map<Uuid, std::string> titles;
  std::shared_ptr<RefreshLoggingProjection> projection = std::make_shared<RefreshLoggingProjection>(steps, titles);
  std::shared_ptr<ListingLibrary> caller = std::make_shared<ListingLibrary>(steps);
  std::shared_ptr<RecordDirectoryCoordinator> directory;
  std::shared_ptr<RecordLibrarySettlement> settlement;
};

TEST_F(RecordLibrarySettlementTest, EachStepRunsInOrderAndTheUnsettledRecordsAreNotResumed) {
  // A journal directory that cannot be listed fails the first step only:
  // the caller hears of it, and the blocker is gone before the next step.
  TemporaryRecordLibrary::writeFile(library.journalDirectory(), "not a directory");
  caller->onFailure = [&] { ASSERT_EQ(::unlink(library.journalDirectory().c_str()), 0); };

  run();

  // The failed first step does not end the run. Both folder records come back unsettled, so they
  // are named in the refresh and left out of the resumption.
  EXPECT_EQ(steps, (Steps{"failed", "list", "refresh InFirst InSecond", "list", "resume Newest Oldest"}));
  ASSERT_EQ(caller->failures.size(), 1u);
  // A cancellation is swallowed by the settlement and would not reach the caller.
  EXPECT_FALSE(isCancellation(caller->failures.front()));
  EXPECT_EQ(directory->failures().size(), 2u) << "the unplaced records keep their reason";
}

// An edit cut short after its commit (here the file system refuses the
// renames that would publish it) is finished by the launch.
TEST_F(RecordLibrarySettlementTest, AnEditACrashCutShortIsFinishedAtLaunch) {
  struct RefusingRenames final : testing::ForwardingDurableFileSystem {
    void rename(const FileURL& source, const FileURL&) override {
      throwFileError("rename", source.fileSystemPath(), EIO);
    }
  };
  const std::shared_ptr<Record> newest = caller->listing->records.front();
  const RecordEditor refusing(recordDirectoryFaces(directory).edits, library.context(),
                              std::make_shared<RefusingRenames>());
  // Two files in one edit make `writeRecordEdit` keep a log. The refused rename also defeats its
  // immediate retry, so the log and both staged files stay for the launch.
  RecordEdit edit;
  edit.notes = "typed before the crash";
  edit.summary = "summed up before the crash";
  EXPECT_TRUE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    Task<void> applying = refusing.apply(newest, edit);
    co_await std::move(applying);
  }));
  const std::string notes = newest->notesFilePath()->fileSystemPath();
  // Proves that the edit is still unpublished; otherwise the checks after the run could pass with
  // nothing left to finish.
  ASSERT_EQ(TemporaryRecordLibrary::readFile(notes), "Notes of Newest");
  run();

  EXPECT_EQ(TemporaryRecordLibrary::readFile(notes), "typed before the crash");
  EXPECT_EQ(TemporaryRecordLibrary::readFile(newest->summaryFilePath()->fileSystemPath()), "summed up before the crash");
  // Finishing the edit also aligns the flag with the summary file, which now has content.
  EXPECT_TRUE(newest->hasSummary());
}

TEST_F(RecordLibrarySettlementTest, NoStepBeginsOnceTheCallerOrTheSettlementIsGone) {
  struct Case {
    const char* name;
    bool releasesCaller;  // else the settlement
    Steps expected;
    // Failures the coordinator holds afterwards: InFirst and InSecond if the reconciliation ran,
    // none if it was skipped.
    std::size_t placementFailures;
  };
  const std::vector<Case> cases = {
      // Released as the reconciliation stores a failure: no refresh, no resumption.
      {"caller", true, {"list"}, 2},
      // Released as the library is listed: the reconciliation does not run either.
      {"settlement", false, {"list", "list"}, 0},
  };
  // A copy, because `caller` is replaced in each pass and may be released in it.
  const ListedLibrary listing = *caller->listing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steps.clear();
    // Clears what the previous pass stored, before the observer below exists, so that only this
    // run's failures can trigger it.
    for (const auto& record : listing.records) directory->removeFailure(record->id());
    caller = std::make_shared<ListingLibrary>(steps);
    caller->listing = listing;
    settlement = RecordLibrarySettlement::make(directory, std::make_shared<RecordingPreparations>(steps));
    // The fixture holds the only owner of each.
    store::ObservationToken placementFailed;
    if (c.releasesCaller) {
      // The reconciliation under way still ends, hence two failures; the expired caller then stops
      // the run before the refresh.
      placementFailed = directory->observationRegistrar().observe(RecordDirectoryCoordinator::kFailures,
                                                                  [this] { caller.reset(); });
    } else {
      // The caller lives on, so the library is listed a second time, but each step that needs the
      // settlement is skipped.
      caller->onList = [this] { settlement.reset(); };
    }
    run();
    // Lets queued work finish, so that a step begun late would show in `steps`.
    loop.runUntilIdle();
    EXPECT_EQ(steps, c.expected);
    EXPECT_EQ(directory->failures().size(), c.placementFailures);
  }
}

}  // namespace
}  // namespace korvello
