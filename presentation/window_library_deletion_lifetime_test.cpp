// A deletion started just before its window closes: it keeps the window's
// state to its end and leaves nothing behind (run under the sanitizers).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/concurrency/main_actor.h"
#include "presentation/library_queries.h"
#include "presentation/testing/fake_environment.h"
#include "presentation/testing/fake_record_detail_services.h"
#include "presentation/testing/fake_window_library.h"
#include "presentation/window_library_operations.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

// Starts two deletions, of one record and of a folder with a record in it, then drops the test's
// own hold on the state and the operations before running the loop to the end. What must hold
// then: both objects are freed, both records are gone and no deletion mark is left.
TEST(WindowLibraryDeletionLifetimeTest, DeletionsStartedBeforeTheWindowClosesFinishCleanly) {
  TestMainLoop loop;
  testing::TemporaryRecordLibrary library;
  auto weekly = library.makeRecord("Weekly");
  auto team = library.makeFolder("Team");
  auto inTeam = library.makeRecord("InTeam", team);
  const Uuid weeklyID = weekly->id();
  const Uuid inTeamID = inTeam->id();
  LibraryQueries queries(library.context());
  FakeContentEnvironment fakes;
  EXPECT_CALL(fakes.feedbackRecording, record(::testing::_)).Times(::testing::AnyNumber());

  // No meeting titles or summaries: their calls go nowhere that matters here.
  std::vector<std::string> calls;
  // Left empty, so the log names records by identifier. The logging fakes keep references to this
  // map and to `calls`, so both are declared before them and outlive them.
  std::map<Uuid, std::string> names;
  // Held outside the block below, so its marks can still be read after the window is gone. One
  // object stands in for the recording, the job queue and the document writes.
  auto preparing = std::make_shared<testing::LoggingDeletionServices>(calls, names);
  // Weak, so these show when the last owner has let go without keeping anything alive themselves.
  std::weak_ptr<ContentViewState> weakState;
  std::weak_ptr<WindowLibraryOperations> weakOperations;
  bool folderDone = false;
  {
    WindowLibraryServices services;
    services.modelContext = &library.context();
    services.coordinator = library.makeDirectory().library;
    services.recording = preparing;
    services.jobs = preparing;
    services.documents = preparing;
    services.newWork = std::make_shared<testing::FakeNewWorkGate>();
    auto saving = std::make_shared<FakeModelSaving>();
    saving->context = &library.context();
    services.saving = saving;
    services.diagnostics = FeedbackIssueRecording::none();
    services.titles = std::make_shared<testing::LoggingTitleDeletionMarks>(calls, names);
    auto summaries = std::make_shared<testing::LoggingSummaryDeletion>(calls, names);
    summaries->offered = false;
    services.summaries = summaries;
    auto operations = std::make_shared<WindowLibraryOperations>(std::move(services));
    ContentViewEnvironment environment = fakes.environment(
        {.recordDeletion = operations.get(), .library = &queries, .libraryOperations = operations});
    auto state = std::make_shared<ContentViewState>(std::move(environment));
    // The state's environment was given the operations, so an owning link back to the state would
    // keep the pair alive and the wait below could not succeed.
    operations->attach(state);
    state->selection().setCurrent(SidebarDestination{weeklyID});
    // Puts up the deletion that the next line confirms, so the order matters.
    state->library().setPendingRecordDeletion({PendingRecordDeletion{weeklyID, "Weekly", std::nullopt}});
    state->library().confirmRecordDeletion();
    // The sheet's call: it starts before the window goes.
    Task<RecordFolderDeletionResult> folderDeletion = operations->deleteFolderBranch(team);
    (void)spawn(TaskPriority::medium, MainActor::executor(),
                [deletion = std::move(folderDeletion), &folderDone]() mutable -> Task<void> {
                  (void)co_await std::move(deletion);
                  // Reached only once the folder's deletion has ended. The flag is captured by
                  // reference, so the test must wait for it before leaving its scope.
                  folderDone = true;
                });
    weakState = state;
    weakOperations = operations;
    // The window closes here: its state and its view of the operations go.
  }
  // The folder's flag covers that deletion alone; the pointers expire only when nothing owns the
  // state or the operations any longer, a deletion still running included.
  ASSERT_TRUE(loop.runUntil([&] { return folderDone && weakState.expired() && weakOperations.expired(); }));
  EXPECT_EQ(library.record(weeklyID), nullptr);
  EXPECT_EQ(library.record(inTeamID), nullptr);
  // `letGoOf` and `beginRecordDeletion` insert the marks and their matching end calls erase them,
  // so an entry left here is a deletion that began without being ended.
  EXPECT_TRUE(preparing->finalizationTombstones.empty());
  EXPECT_TRUE(preparing->queueTombstones.empty());
}

}  // namespace
}  // namespace korvello
