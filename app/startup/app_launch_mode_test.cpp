/*
 * Checks the launch decision on made-up environments, then on the real environment of the test
 * process, which the second test changes.
 */
#include "app/startup/app_launch_mode.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace korvello {
namespace {

TEST(AppLaunchModeTest, EitherTestVariableMarksAHostedTestLaunch) {
  struct Case {
    ProcessEnvironment environment;
    AppLaunchMode expected;
  };
  // Names must match whole and in case: "XCTest" and "xctestbundlepath" do not count, while an
  // empty value does.
  const Case cases[] = {
      {{}, AppLaunchMode::production},
      {{{"HOME", "/home/u"}, {"XCTest", "1"}, {"xctestbundlepath", "x"}}, AppLaunchMode::production},
      {{{"XCTestBundlePath", ""}}, AppLaunchMode::hostedTests},
      {{{"XCTestConfigurationFilePath", "/tmp/config"}}, AppLaunchMode::hostedTests},
      {{{"XCTestConfigurationFilePath", ""}, {"XCTestBundlePath", "/b"}}, AppLaunchMode::hostedTests},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appLaunchMode(c.environment), c.expected) << c.environment.size() << " variables";
  }
}

TEST(AppLaunchModeTest, ReadsTheProcessEnvironment) {
  // The empty value shows that presence survives the copy from the process.
  ASSERT_EQ(::setenv("XCTestBundlePath", "", 1), 0);
  EXPECT_EQ(appLaunchMode(currentProcessEnvironment()), AppLaunchMode::hostedTests);
  // Both variables must go before production can be expected, since the process running this test
  // may have been started with either one.
  ASSERT_EQ(::unsetenv("XCTestBundlePath"), 0);
  ::unsetenv("XCTestConfigurationFilePath");
  EXPECT_EQ(appLaunchMode(currentProcessEnvironment()), AppLaunchMode::production);
}

}  // namespace
}  // namespace korvello
