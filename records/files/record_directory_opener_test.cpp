/*
 * Runs the opener against a fake workspace and a real scratch directory, checking which error each
 * outcome gives and how far the call got. The fixture's `open` starts the opener as a main actor
 * task, drives the loop until it ends and hands back the exception as a value, which `expectCase`
 * or a rethrow then unpacks. The fake's lookup count and list of opened directories show that an
 * early failure stops the later steps.
 */
#include "records/files/record_directory_opener.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/posix_file.h"
#include "platform/desktop/testing/fake_desktop_workspace.h"

namespace korvello {
namespace {

using OpenCase = RecordDirectoryOpenError::Case;

class RecordDirectoryOpenerTest : public ::testing::Test {
protected:
  RecordDirectoryOpenerTest() {
    createDirectories(dir_, 0700);
    // With no permission bits set, `stat` on the directory still works, as it needs access only to
    // the parents, while the read check fails.
    createDirectories(scratch_.path() + "/locked", 0000);
  }
  // The destructor body runs before the members are destroyed, so the locked directory is
  // accessible again by the time `scratch_` goes.
  ~RecordDirectoryOpenerTest() override { ::chmod((scratch_.path() + "/locked").c_str(), 0700); }

  // The error of an open on the main actor, or none; `cancelBefore` cancels
  // the task before it starts, `cancelDuring` while the open runs.
  std::exception_ptr open(RecordDirectoryOpener& opener, std::optional<std::string> path) {
    std::exception_ptr error;
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&, path]() -> Task<void> {
      try {
        Task<void> opening = opener.open(path);
        co_await std::move(opening);
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    // Stored before the loop is run, so that an open operation can reach the very task it runs in
    // and cancel it.
    handle_ = handle;
    if (cancelBefore_) handle.cancel();
    EXPECT_TRUE(loop_.runUntil([&] { return done; }));
    return error;
  }
  static void expectCase(std::exception_ptr error, OpenCase expected) {
    try {
      // Rethrowing a null pointer is undefined, so a call that ended without an error is reported
      // separately.
      if (error) std::rethrow_exception(error);
      ADD_FAILURE() << "no error";
    } catch (const RecordDirectoryOpenError& e) {
      EXPECT_EQ(e.errorCase(), expected);
    } catch (...) {
      ADD_FAILURE() << "another error";
    }
  }

  TestMainLoop loop_;
  // Must stay declared before `dir_`, whose initializer reads its path: members are initialized in
  // declaration order.
  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("korvello-opener");
  std::string dir_ = scratch_.path() + "/rec";
  testing::FakeDesktopWorkspace workspace_;
  std::optional<TaskHandle<void>> handle_;
  bool cancelBefore_ = false;
};

TEST_F(RecordDirectoryOpenerTest, OpensTheRecordDirectoryWithTheLookedUpApplication) {
  RecordDirectoryOpener opener(workspace_);
  EXPECT_FALSE(open(opener, dir_ + "/rec-notes.md"));
  ASSERT_EQ(workspace_.opened.size(), 1u);
  EXPECT_EQ(workspace_.opened[0].first, dir_);
  EXPECT_EQ(workspace_.opened[0].second, "org.freedesktop.FileManager1");
}

TEST_F(RecordDirectoryOpenerTest, EachFailureIsItsOwnCase) {
  RecordDirectoryOpener opener(workspace_);
  std::string file = dir_ + "/plain";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  // The first four fail on the form of the path alone. For `gone` the `stat` call fails; in the
  // last one the parent is the plain file, so `stat` succeeds and the directory test refuses it.
  const std::pair<std::optional<std::string>, OpenCase> paths[] = {
      {std::nullopt, OpenCase::invalidRecordPath},
      {"", OpenCase::invalidRecordPath},
      {"notes.md", OpenCase::invalidRecordPath},
      {"~/rec/notes.md", OpenCase::invalidRecordPath},
      {scratch_.path() + "/gone/notes.md", OpenCase::directoryUnavailable},
      {file + "/notes.md", OpenCase::directoryUnavailable},
  };
  for (const auto& [path, expected] : paths) {
    SCOPED_TRACE(path.value_or("<none>"));
    expectCase(open(opener, path), expected);
  }
  // Root passes the read check whatever the mode, so this case holds only for other users.
  if (::geteuid() != 0) expectCase(open(opener, scratch_.path() + "/locked/notes.md"), OpenCase::directoryUnavailable);
  // The paths above were all refused before the application was asked for.
  EXPECT_EQ(workspace_.lookups, 0);

  workspace_.application.reset();
  expectCase(open(opener, dir_ + "/n.md"), OpenCase::fileManagerUnavailable);
  EXPECT_TRUE(workspace_.opened.empty()) << "no open attempt without an application";

  workspace_.application = "/usr/bin/xdg-open";
  workspace_.openFailure = std::make_exception_ptr(std::runtime_error("refused"));
  expectCase(open(opener, dir_ + "/n.md"), OpenCase::openFailed);
}

TEST_F(RecordDirectoryOpenerTest, CancellationWinsOverEveryOtherOutcome) {
  // Cancelled before it starts: nothing is looked up.
  cancelBefore_ = true;
  RecordDirectoryOpener opener(workspace_);
  EXPECT_THROW(std::rethrow_exception(open(opener, dir_ + "/n.md")), CancellationError);
  EXPECT_EQ(workspace_.lookups, 0);
  cancelBefore_ = false;

  // Cancelled while the file manager opens: a failure and a success alike
  // end with the cancellation error.
  for (bool fails : {true, false}) {
    RecordDirectoryOpener cancelling([] { return std::optional<std::string>("app"); },
                                     [this, fails](std::string, std::string) -> Task<void> {
                                       // Cancels the running task from inside the open call. With
                                       // `fails` the opener then meets the cancellation check
                                       // after its handler, otherwise the one at its end.
                                       handle_->cancel();
                                       if (fails) throw std::runtime_error("failed");
                                       co_return;
                                     });
    EXPECT_THROW(std::rethrow_exception(open(cancelling, dir_ + "/n.md")), CancellationError) << fails;
  }
}

}  // namespace
}  // namespace korvello
