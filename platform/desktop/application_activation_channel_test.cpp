/*
 * Runs both ends of the activation channel in one process: a listener made by the fixture's
 * helper, and requests sent to it over a real socket from the test thread. The fixture lays out a
 * runtime directory and a library directory under a scratch directory, derives the channel's path
 * from the two and counts the handler's runs. The tests compare each request's result with that
 * count and with what lies on disk, through repeated activation, stale and replaced sockets, a
 * hanging handler and directories that are open to others.
 */
#include "platform/desktop/application_activation_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core/file_path.h"
#include "core/file_system.h"
#include "core/scratch_files.h"

namespace korvello {
namespace {

using namespace std::chrono_literals;

class ActivationChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    runtime_ = joinPath(scratch_.path(), "runtime");
    // Mode 0700 matters: a runtime directory with access for others is refused, and every test
    // here would then see no channel.
    ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(joinPath(scratch_.path(), "library").c_str(), 0700), 0);
    // The scratch path has to be short, since the slash and the file name take 37 bytes of the
    // socket address (1 + 9 + 16 + 11).
    path_ = *activationChannelPath(runtime_, joinPath(scratch_.path(), "library"));
  }

  // A run is counted before `activate` is called, so a callback that hangs has been counted too.
  // The handler holds the fixture, which must therefore outlive the listener.
  std::unique_ptr<ActivationListener> listen(std::function<void()> activate = {}) {
    return ActivationListener::listen(path_, executor_, [this, activate] {
      ++activations_;
      if (activate) activate();
    });
  }

  PrivateScratchDirectory scratch_ = PrivateScratchDirectory::create("korvello-activation");
  SerialExecutor executor_;
  std::string runtime_;
  std::string path_;
  // Atomic because the handler counts on the executor while the test thread reads.
  std::atomic<int> activations_{0};
};

TEST_F(ActivationChannelTest, ASecondLaunchActivatesTheHolderEachTime) {
  auto listener = listen();
  EXPECT_EQ(requestActivation(path_, 3s), ActivationResult::activated);
  EXPECT_EQ(requestActivation(path_, 3s), ActivationResult::activated);
  EXPECT_EQ(activations_, 2);
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Closed (as at the end of the process): gone, and nobody answers.
  listener->close();
  EXPECT_NE(::access(path_.c_str(), F_OK), 0);
  EXPECT_EQ(requestActivation(path_, 3s), ActivationResult::noRunningCopy);
  EXPECT_EQ(activations_, 2);
}

TEST_F(ActivationChannelTest, AKilledHoldersSocketAnswersNothingAndTheNextHolderTakesItsPlace) {
  EXPECT_EQ(requestActivation(path_, 3s), ActivationResult::noRunningCopy) << "no socket";
  // What a killed copy leaves: a bound socket nobody listens on.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    // bind creates the file and closing the descriptor leaves it there. Since listen was never
    // called, a connection to it is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(requestActivation(path_, 3s), ActivationResult::noRunningCopy);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "a stale socket refuses at once";
  auto listener = listen();
  EXPECT_EQ(requestActivation(path_, 3s), ActivationResult::activated);

  // A later holder's socket is not the earlier one's to remove.
  auto later = listen();
  // The first listener closes while the second one's socket is at the same path, so removing by
  // path alone would cut off the later holder.
  listener->close();
  EXPECT_EQ(requestActivation(path_, 3s), ActivationResult::activated);
  // One run through the first listener and one through the later one.
  EXPECT_EQ(activations_, 2);
}

TEST_F(ActivationChannelTest, AHolderWhoseWindowHangsGoesUnanswered) {
  std::promise<void> release;
  // Shared, because the handler is stored in a std::function and so has to be copyable.
  std::shared_future<void> released = release.get_future().share();
  auto listener = listen([released] { released.wait(); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(requestActivation(path_, 300ms), ActivationResult::noAnswer);
  // Well below the listener's own 5 s handler limit, so it was the requester's 300 ms that ended
  // the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // Ends the handler's wait before the listener, and after it the executor, is torn down.
  release.set_value();
}

TEST_F(ActivationChannelTest, EachLibraryHasAChannelOfItsOwn) {
  const std::string library = joinPath(scratch_.path(), "library");
  const std::string other = joinPath(scratch_.path(), "other");
  const std::string link = joinPath(scratch_.path(), "link");
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(library.c_str(), link.c_str()), 0);
  EXPECT_NE(activationChannelPath(runtime_, other), path_);
  EXPECT_EQ(activationChannelPath(runtime_, link), path_) << "the library, whatever link leads to it";
  EXPECT_EQ(parentPath(path_), runtime_);
  EXPECT_EQ(activationChannelPath("", library), std::nullopt) << "no runtime directory";
  EXPECT_EQ(activationChannelPath("/" + std::string(120, 'r'), library), std::nullopt) << "too long for a socket";
}

TEST_F(ActivationChannelTest, NothingIsServedThroughADirectoryOthersCanEnterOrFromAnotherUser) {
  // A file of somebody's at the path stays, and no listener starts there.
  std::ofstream(path_) << "not a socket";
  try {
    listen();
    ADD_FAILURE() << "listened over a file";
  } catch (const ActivationChannelError& error) {
    EXPECT_EQ(error.errorCase(), ActivationChannelError::Case::occupied);
  }
  // Succeeds only if the refused listener left the file in place.
  EXPECT_EQ(::unlink(path_.c_str()), 0);

  ASSERT_EQ(::chmod(runtime_.c_str(), 0755), 0);
  try {
    listen();
    ADD_FAILURE() << "listened in a directory others can enter";
  } catch (const ActivationChannelError& error) {
    EXPECT_EQ(error.errorCase(), ActivationChannelError::Case::unsafeRuntimeDirectory);
  }
  ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);
  auto listener = listen();
  // The listener is already running, so this shows that the requester checks the directory itself
  // before it trusts a socket there.
  ASSERT_EQ(::chmod(runtime_.c_str(), 0755), 0);
  EXPECT_EQ(requestActivation(path_, 3s), ActivationResult::noRunningCopy) << "a directory others could plant in";
  ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);

  if (::geteuid() != 0) GTEST_SKIP() << "another user can only be tried as root";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. The child
    // reports by exit status: 0 for not activated, 1 for activated, 2 when it could not change
    // user. It leaves through _exit so that it runs none of the parent's cleanup.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(requestActivation(path_, 1s) == ActivationResult::activated ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "another user activated the window";
  EXPECT_EQ(activations_, 0);
}

}  // namespace
}  // namespace korvello
