/*
 * Checks the parts of the desktop workspace that need no session bus: the escaping of file URIs
 * and the launch of an executable. Small shell scripts in a scratch directory stand for the
 * opener, one recording its arguments and one failing.
 */
#include "platform/desktop/desktop_workspace.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/posix_file.h"

namespace korvello {
namespace {

TEST(DesktopWorkspaceTest, FileURIsEscapeEverythingButUnreservedBytes) {
  EXPECT_EQ(ProductionDesktopWorkspace::fileURI("/home/u/Записи/a b#1"),
            "file:///home/u/%D0%97%D0%B0%D0%BF%D0%B8%D1%81%D0%B8/a%20b%231");
}

// The launch path runs a program with the directory as its single argument,
// without a shell, and reports a failing program.
TEST(DesktopWorkspaceTest, AnExecutableApplicationGetsTheDirectoryAsOneArgument) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-desktop");
  std::string script = scratch.path() + "/opener";
  std::string output = scratch.path() + "/args";
  // Writes the argument count, a bar and the first argument, so a directory split at its spaces
  // would show a count above 1.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << output << "'\nexit 0\n";
  ::chmod(script.c_str(), 0700);
  std::string failing = scratch.path() + "/failing";
  std::ofstream(failing) << "#!/bin/sh\nexit 3\n";
  ::chmod(failing.c_str(), 0700);

  ProductionDesktopWorkspace workspace;
  // Holds a space, a semicolon and a command substitution, each of which a shell would act on.
  std::string directory = scratch.path() + "/dir with; $(rm -rf x)";
  testing::blockingWait([&]() -> Task<void> { return workspace.openDirectory(directory, script); });
  EXPECT_EQ(readFileContents(output), "1|" + directory);

  // Here the program runs and exits with 3; in the next case there is no program to run.
  EXPECT_THROW(testing::blockingWait([&]() -> Task<void> { return workspace.openDirectory(directory, failing); }),
               DesktopWorkspaceError);
  EXPECT_THROW(testing::blockingWait(
                   [&]() -> Task<void> { return workspace.openDirectory(directory, scratch.path() + "/missing"); }),
               DesktopWorkspaceError);
}

}  // namespace
}  // namespace korvello
