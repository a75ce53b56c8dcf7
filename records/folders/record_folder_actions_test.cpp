/*
 * Tests the name rules on their own, then the three actions against a real store in a scratch
 * directory and a fake coordinator that records its calls. The fixture saves one folder and one
 * record, and a random id stands for an object that does not exist. Each action runs as a task on
 * the main actor while the test drives the loop, and its exception is brought back to be compared.
 * Failed checks must leave the coordinator's call list empty.
 */
#include "records/folders/record_folder_actions.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/posix_file.h"
#include "platform/store/model_container.h"
#include "records/record_schema.h"
#include "records/testing/fake_record_directory_coordinator.h"

namespace korvello {
namespace {

using testing::FakeRecordDirectoryCoordinator;

TEST(RecordFolderActionsNames, TrimsSpacesAndTabsAndRefusesEmptyOrMultilineNames) {
  struct Case {
    const char* input;
    std::optional<std::string> name;  // none: refused
  };
  // More than ASCII spaces are trimmed, but a line break is refused even at the end, where
  // trimming might have hidden it. Slashes and colons pass unchanged, so the validated name is not
  // yet fit for use as a file name as it stands.
  const Case cases[] = {
      {"Projects", "Projects"},
      {"  \tQ3 plans\t ", "Q3 plans"},
      {"\xC2\xA0\xE3\x80\x80Wide\xE2\x80\x83", "Wide"},  // no-break, ideographic and em spaces
      {"a / b: c", "a / b: c"},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"two\nlines", std::nullopt},
      {"ends with break\n", std::nullopt},
      {"\r\n", std::nullopt},
      {"carriage\rreturn", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.name) {
      EXPECT_EQ(RecordFolderActions::validatedName(c.input), *c.name);
    } else {
      try {
        RecordFolderActions::validatedName(c.input);
        // Reached only when no exception was thrown.
        ADD_FAILURE() << "accepted";
      } catch (const RecordFolderActionsError& error) {
        EXPECT_EQ(error, RecordFolderActionsError::invalidName());
      }
    }
  }
}

class RecordFolderActionsTest : public ::testing::Test {
protected:
  // The actions look objects up by id in the context, so the folder and the record must be
  // inserted there first.
  void SetUp() override {
    container = store::ModelContainer::open(recordsSchema(), joinPath(scratch.path(), kRecordsStoreFileName));
    auto& context = container->mainContext();
    folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{.id = Uuid::random(), .name = "F"});
    record = std::make_shared<Record>(Record::InitialValues{.id = Uuid::random(),
                                                            .title = "R",
                                                            .date = Date{},
                                                            .recordLanguage = RecordLanguage::detect(),
                                                            .transcriptFormat = TranscriptFormat::plain,
                                                            .transcriptionMode = RecordTranscriptionMode::cloud,
                                                            .audioOrigin = RecordAudioOrigin::captured,
                                                            .audioPreparationStatus = AudioPreparationStatus::ready,
                                                            .postRecordingStatus = PostRecordingStatus::notRequired});
    context.insert(folder);
    context.insert(record);
    context.save();
  }

  // Runs an action on the main actor; returns the error it threw, if any.
  std::exception_ptr run(std::function<Task<void>()> action) {
    std::exception_ptr error;
    bool done = false;
    // The task uses the locals and the action by reference, so this method must keep driving the
    // loop until the task has finished.
    spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      try {
        co_await action();
      } catch (...) {
        // Keeping the exception here lets done be set on failure too; otherwise the loop would
        // wait for a task that had already ended.
        error = std::current_exception();
      }
      done = true;
    });
    EXPECT_TRUE(loop.runUntil([&] { return done; }));
    return error;
  }

  static void expectError(std::exception_ptr error, const RecordFolderActionsError& expected) {
    // Rethrowing a null exception pointer is undefined, so an action that did not fail must stop
    // here. An exception of another type is not caught below and fails the test.
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const RecordFolderActionsError& e) {
      EXPECT_EQ(e, expected);
    }
  }

  // Members are destroyed in reverse order: the container goes before the scratch directory that
  // holds its store file, and the loop goes last.
  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("folder-actions-test");
  std::unique_ptr<store::ModelContainer> container;
  std::shared_ptr<RecordFolder> folder;
  std::shared_ptr<Record> record;
  FakeRecordDirectoryCoordinator coordinator;
  Uuid missing = Uuid::random();
};

TEST_F(RecordFolderActionsTest, CreateChecksNameThenParentThenRecordBeforeTheCoordinator) {
  RecordFolderActions actions{container->mainContext(), coordinator};
  // Each call corrects one more argument and leaves the later ones wrong, so the error shows which
  // check came first. The wrapping coroutine drops the returned folder, because run expects a task
  // without a result.
  expectError(run([&]() -> Task<void> { (void)co_await actions.createFolder(" \n", missing, missing); }), RecordFolderActionsError::invalidName());
  expectError(run([&]() -> Task<void> { (void)co_await actions.createFolder("New", missing, missing); }),
              RecordFolderActionsError::folderNotFound(missing));
  expectError(run([&]() -> Task<void> { (void)co_await actions.createFolder("New", folder->id(), missing); }),
              RecordFolderActionsError::recordNotFound(missing));
  EXPECT_TRUE(coordinator.calls.empty());

  // Everything is valid now. The coordinator must get the trimmed name, the parent as an id and
  // the record as an object.
  EXPECT_FALSE(run([&]() -> Task<void> { (void)co_await actions.createFolder("  New  ", folder->id(), record->id()); }));
  ASSERT_EQ(coordinator.calls.size(), 1u);
  const auto& call = coordinator.calls[0];
  EXPECT_EQ(call.operation, "createFolder");
  EXPECT_EQ(call.name, "New");
  EXPECT_EQ(call.parentID, folder->id());
  // Compares pointers: the lookup must return the very object that was inserted, not a second copy
  // of it.
  EXPECT_EQ(call.record, record);
  EXPECT_EQ(call.context, &container->mainContext());

  EXPECT_FALSE(run([&]() -> Task<void> { (void)co_await actions.createFolder("Top", std::nullopt, std::nullopt); }));
  ASSERT_EQ(coordinator.calls.size(), 2u);
  // An absent parent or record is passed on as absent and is not looked up, so it raises no error.
  EXPECT_EQ(coordinator.calls[1].parentID, std::nullopt);
  EXPECT_EQ(coordinator.calls[1].record, nullptr);
}

TEST_F(RecordFolderActionsTest, RenameAndMoveCheckInOrderAndPassCoordinatorErrorsThrough) {
  RecordFolderActions actions{container->mainContext(), coordinator};
  // As with creation, several arguments are wrong at once and the error gives the order: name
  // before folder for a rename, record before folder for a move.
  expectError(run([&] { return actions.renameFolder(missing, ""); }), RecordFolderActionsError::invalidName());
  expectError(run([&] { return actions.renameFolder(missing, "Name"); }),
              RecordFolderActionsError::folderNotFound(missing));
  expectError(run([&] { return actions.move(missing, missing, true); }),
              RecordFolderActionsError::recordNotFound(missing));
  expectError(run([&] { return actions.move(record->id(), missing, true); }),
              RecordFolderActionsError::folderNotFound(missing));
  EXPECT_TRUE(coordinator.calls.empty());

  EXPECT_FALSE(run([&] { return actions.renameFolder(folder->id(), "\tRenamed"); }));
  EXPECT_FALSE(run([&] { return actions.move(record->id(), folder->id(), true); }));
  EXPECT_FALSE(run([&] { return actions.move(record->id(), std::nullopt, false); }));
  ASSERT_EQ(coordinator.calls.size(), 3u);
  EXPECT_EQ(coordinator.calls[0].folder, folder);
  EXPECT_EQ(coordinator.calls[0].name, "Renamed");
  EXPECT_EQ(coordinator.calls[1].record, record);
  EXPECT_EQ(coordinator.calls[1].folder, folder);
  EXPECT_TRUE(coordinator.calls[1].expandsDestination);
  // No folder id reaches the coordinator as a null folder, meaning the top level.
  EXPECT_EQ(coordinator.calls[2].folder, nullptr);
  EXPECT_FALSE(coordinator.calls[2].expandsDestination);

  // A type unrelated to RecordFolderActionsError, so the check below proves that the action
  // neither wraps nor replaces what the coordinator throws.
  struct CoordinatorFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  coordinator.failure = std::make_exception_ptr(CoordinatorFailure("destinationOccupied"));
  auto error = run([&] { return actions.move(record->id(), folder->id(), false); });
  EXPECT_THROW(std::rethrow_exception(error), CoordinatorFailure);
}

}  // namespace
}  // namespace korvello
