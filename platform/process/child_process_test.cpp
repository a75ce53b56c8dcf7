#include "platform/process/child_process.h"

#include <poll.h>
#include <signal.h>
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/unique_fd.h"

namespace korvello {
namespace {

constexpr const char* kReportVariable = "KORVELLO_CHILD_PROCESS_REPORT_FD";

// Whether the process behind `pidfd` ends within `milliseconds`.
bool endsWithin(int pidfd, int milliseconds) {
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, milliseconds) == 1;
}

std::shared_ptr<ChildProcess> launchSleeper() {
  ChildProcessLaunch launch;
  launch.executablePath = "/bin/sleep";
  launch.arguments = {"1000"};
  launch.standardOutput = STDERR_FILENO;
  launch.standardError = STDERR_FILENO;
  auto child = ChildProcess::launch(launch);
  if (!child) {
    ADD_FAILURE() << "launch failed: errno " << child.error();
    return nullptr;
  }
  return *child;
}

// Run by the test below in a process of its own, which stands for the
// application: it starts a child from a thread that then ends, reports the
// child's id and waits to be killed.
TEST(ChildProcessApplication, DISABLED_StartsAChildAndWaits) {
  const char* report = std::getenv(kReportVariable);
  ASSERT_NE(report, nullptr);
  std::shared_ptr<ChildProcess> child;
  std::thread([&] { child = launchSleeper(); }).join();
  ASSERT_TRUE(child);
  const pid_t pid = child->processIdentifier();
  ASSERT_EQ(::write(std::atoi(report), &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  for (;;) ::pause();
}

TEST(ChildProcess, AChildHasItsOwnGroupAndEndsWhenTheApplicationIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t application = ::fork();
  ASSERT_GE(application, 0);
  if (application == 0) {
    ::close(report[0]);
    ::setenv(kReportVariable, std::to_string(report[1]).c_str(), 1);
    ::execl("/proc/self/exe", "child-process-application", "--gtest_also_run_disabled_tests",
            "--gtest_filter=ChildProcessApplication.DISABLED_StartsAChildAndWaits", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(report[1]);
  pid_t child = 0;
  const ssize_t got = ::read(report[0], &child, sizeof child);
  ::close(report[0]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof child)) << "the application ended before it reported its child";
  const UniqueFd pidfd(::pidfd_open(child, 0));
  ASSERT_TRUE(pidfd);

  // The thread that started it has ended; the child has not.
  EXPECT_FALSE(endsWithin(pidfd.get(), 200));
  EXPECT_EQ(::getpgid(child), child);

  ::kill(application, SIGKILL);
  ::waitpid(application, nullptr, 0);
  const bool ended = endsWithin(pidfd.get(), 10'000);
  EXPECT_TRUE(ended) << "the child outlived the application";
  if (!ended) ::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0);
}

TEST(ChildProcess, AFailedExecIsTheLaunchsError) {
  ChildProcessLaunch launch;
  launch.executablePath = "/nonexistent/program";
  launch.standardOutput = STDERR_FILENO;
  launch.standardError = STDERR_FILENO;
  auto child = ChildProcess::launch(launch);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), ENOENT);
}

}  // namespace
}  // namespace korvello
