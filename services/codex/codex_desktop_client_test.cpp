/*
 * Checks how the client runs the Codex command-line tool, which environment it gives it, where it
 * looks for it, and how it publishes the marketplace directory. The run tests script a fake codex
 * through its home, block until the client's coroutine ends, and then wait for the child process
 * to be gone. The environment and locator tests mostly call static functions with made-up
 * variables and files, though one changes the process's own PATH and HOME and must put them back.
 * The staging tests load a package from a fixture, publish it below a temporary state directory
 * and read it back from disk. Both fixtures use one clock and one runner that last as long as the
 * process.
 */
#include "services/codex/codex_desktop_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_error.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/testing/codex_package_fixture.h"
#include "services/codex/testing/fake_codex_script.h"
#include "services/local_process/local_process_runner.h"

namespace korvello {
namespace {

using korvello::testing::CodexPackageFixture;
using korvello::testing::FakeCodexHome;
using korvello::testing::TemporaryDirectory;
using korvello::testing::waitForProcessEnd;
using korvello::testing::writeTextFile;
using Failure = CodexPluginFailure::Case;

// Never deleted, so no destructor at process exit can take it from a runner or client that still
// refers to it.
MonotonicClock& desktopClientClock() {
  static auto* clock = new SystemMonotonicClock;
  return *clock;
}

LocalProcessRunner& runner() {
  static auto* runner = new LocalProcessRunner(desktopClientClock());
  return *runner;
}

// Lists one level only and includes names that begin with a dot, so a staging directory such as
// ".marketplace-A" left behind shows up. The set makes the comparison independent of the order in
// which the directory is read.
std::set<std::string> entriesOf(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// Runs the fake codex through a real child process. A test scripts the answer in home_, and the
// client passes that home's environment to the child.
class CodexDesktopClientRunTest : public ::testing::Test {
protected:
  CodexDesktopClientRunTest() { useTimeout(std::chrono::seconds(20)); }

  // The limit is part of the configuration a client is built with, so a new limit means a new
  // client. A pointer taken from client_ before this call is dangling after it.
  void useTimeout(std::chrono::milliseconds timeout) {
    CodexDesktopClientConfiguration configuration;
    configuration.stateDirectory = FileURL::directory(home_.path());
    configuration.environment = home_.environment();
    configuration.commandTimeout = timeout;
    client_ = std::make_unique<CodexDesktopClient>(configuration, runner(), desktopClientClock());
  }

  // Waits for the child before home_ is deleted, so that no process is left working in a directory
  // that is gone. Without a pid file, or with one that holds no number, there is nothing to wait
  // for.
  void TearDown() override {
    std::ifstream in(home_.pidFile().fileSystemPath());
    pid_t pid = 0;
    if (in >> pid) {
      EXPECT_TRUE(waitForProcessEnd(pid));
    }
  }

  std::string run(std::vector<std::string> arguments) {
    CodexDesktopClient* client = client_.get();
    // The coroutine reads its captures from the lambda object, not from its own frame. That is
    // sound because the temporary lives until blockingWait returns, when the coroutine has
    // finished.
    return korvello::testing::blockingWait([client, arguments]() -> Task<std::string> {
      Task<std::string> running = client->run(FileURL::file(KORVELLO_FAKE_CODEX), arguments);
      std::string output = co_await std::move(running);
      co_return output;
    });
  }

  // The output is dropped and only the failure case is reported, none meaning success. Other kinds
  // of exception pass through and fail the test.
  std::optional<Failure> failureOf(std::vector<std::string> arguments) {
    try {
      run(std::move(arguments));
      return std::nullopt;
    } catch (const CodexPluginFailure& failure) {
      return failure.value();
    }
  }

  // Must come before client_: the constructor's useTimeout reads its path and environment, and in
  // reverse order it is destroyed after the client.
  FakeCodexHome home_;
  std::unique_ptr<CodexDesktopClient> client_;
};

TEST_F(CodexDesktopClientRunTest, ReturnsStandardOutputAndDecodesTheListings) {
  // The entry has no source, which the decoder must accept as absent, not as an error.
  home_.script(nlohmann::json{{"args", {"plugin", "marketplace", "list", "--json"}},
                              {"stdout", R"({"marketplaces":[{"name":"korvello-local","root":"/m"}]})"}});
  CodexDesktopClient* client = client_.get();
  const auto list = korvello::testing::blockingWait([client]() -> Task<CodexMarketplaceList> {
    Task<CodexMarketplaceList> listing = client->marketplaceList(FileURL::file(KORVELLO_FAKE_CODEX));
    CodexMarketplaceList result = co_await std::move(listing);
    co_return result;
  });
  // An assertion that stops the test, since the next line would otherwise index into an empty
  // list.
  ASSERT_EQ(list.marketplaces.size(), 1u);
  EXPECT_EQ(list.marketplaces[0].root, "/m");
}

TEST_F(CodexDesktopClientRunTest, FailuresOfTheCommand) {
  struct Case {
    const char* name;
    nlohmann::json command;
    std::optional<Failure> outcome;
  };
  // The exit status outweighs the output: a readable listing with status 1 still fails. The output
  // bound is 4 × 1024 × 1024 = 4,194,304 bytes and is inclusive, so that many pass and one more
  // fails.
  const std::vector<Case> cases = {
      {"valid JSON with exit status 1", {{"stdout", "{\"marketplaces\":[]}"}, {"exit", 1}}, Failure::operationFailed},
      {"exactly the output bound", {{"flood", 4'194'304}}, std::nullopt},
      {"one byte past the output bound", {{"flood", 4'194'305}}, Failure::operationFailed},
      {"a command that never ends", {{"sleep", true}}, Failure::timedOut},
      {"a command that ignores SIGTERM too", {{"sleep", true}, {"ignoreTerm", true}}, Failure::timedOut},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    nlohmann::json command = cases[index].command;
    // The index gives each case its own arguments and its own pid file, so the pid read below
    // cannot be one left by an earlier case.
    command["args"] = {"case", std::to_string(index)};
    command["pidFile"] = home_.path() + "/pid" + std::to_string(index);
    home_.script(command);
    // A short limit only where the command hangs, so a loaded machine does
    // not turn a slow answer into a time-out.
    useTimeout(cases[index].outcome == Failure::timedOut ? std::chrono::milliseconds(500) : std::chrono::seconds(20));
    EXPECT_EQ(failureOf({"case", std::to_string(index)}), cases[index].outcome) << cases[index].name;
    std::ifstream in(command["pidFile"].get<std::string>());
    pid_t pid = 0;
    // A readable pid also proves that the fake was really started, so the expected failure did not
    // come from a launch that never happened.
    ASSERT_TRUE(in >> pid) << cases[index].name;
    // Reporting the time-out is not enough, the child must be gone too. For the case that ignores
    // SIGTERM, the client has to go on to a stronger signal.
    EXPECT_TRUE(waitForProcessEnd(pid)) << cases[index].name;
  }
}

// The client runs in the home whose library the application uses: a launch
// under another HOME installs the plug-in into that home's client, not the
// account's.
TEST(CodexDesktopClientTest, TheChildEnvironmentIsFixedAndTakesTheLibrarysHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    // The account's home directory, used when HOME is unset or relative. None stands for an
    // account without one.
    std::optional<std::string> account;
    std::map<std::string, std::string> expected;
  };
  const std::map<std::string, std::string> fixed{{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}, {"LANG", "en_US.UTF-8"}};
  // insert keeps a key that is already there, so a value given by a row would win over the fixed
  // one.
  auto with = [&fixed](std::map<std::string, std::string> values) {
    values.insert(fixed.begin(), fixed.end());
    return values;
  };
  // HOME loses its trailing slash, and without any home the child gets "/". CODEX_HOME is passed
  // on even when empty, because set-but-empty differs from unset. The caller's PATH never reaches
  // the child: the row with "/tmp/bin" still expects the fixed one.
  const Case cases[] = {
      {"HOME other than the account's", {{"HOME", "/tmp/other/"}}, "/home/account", with({{"HOME", "/tmp/other"}})},
      {"HOME unset: the account's", {}, "/home/account", with({{"HOME", "/home/account"}})},
      {"relative HOME: the account's", {{"HOME", "other"}}, "/home/account", with({{"HOME", "/home/account"}})},
      {"CODEX_HOME passed as set",
       {{"HOME", "/tmp/other"}, {"CODEX_HOME", "/tmp/codex"}},
       "/home/account",
       with({{"HOME", "/tmp/other"}, {"CODEX_HOME", "/tmp/codex"}})},
      {"empty CODEX_HOME passed too", {{"CODEX_HOME", ""}}, "/home/account", with({{"HOME", "/home/account"}, {"CODEX_HOME", ""}})},
      {"other variables stay behind",
       {{"HOME", "/tmp/other"}, {"XDG_DATA_HOME", "/tmp/data"}, {"PATH", "/tmp/bin"}},
       "/home/account",
       with({{"HOME", "/tmp/other"}})},
      {"no home anywhere", {}, std::nullopt, with({{"HOME", "/"}})},
  };
  for (const Case& c : cases) {
    // Answers like getenv: null for an unset variable and "" for an empty one, which is what the
    // CODEX_HOME rows depend on. The pointers lead into the row's map, which outlives the call.
    const UserEnvironment environment{[&c](const char* name) -> const char* {
                                        auto found = c.variables.find(name);
                                        return found == c.variables.end() ? nullptr : found->second.c_str();
                                      },
                                      c.account};
    EXPECT_EQ(CodexDesktopClient::commandEnvironment(environment), c.expected) << c.name;
  }
}

TEST(CodexDesktopClientTest, LocatorTable) {
  TemporaryDirectory directory("codex-locator");
  const std::string good = directory / "bin/codex";
  writeTextFile(good, "#!/bin/sh\n", 0755);
  ::symlink(good.c_str(), (directory / "link-to-codex").c_str());
  // The tool itself has sound permissions here. The chmod that follows makes its directory
  // group-writable, and being a separate call it is not cut down by the umask. Whoever can write
  // to the directory can swap the tool.
  writeTextFile(directory / "shared/codex", "#!/bin/sh\n", 0755);
  ::chmod((directory / "shared").c_str(), 0775);
  writeTextFile(directory / "writable/codex", "#!/bin/sh\n", 0775);
  writeTextFile(directory / "plain/codex", "#!/bin/sh\n", 0644);
  ::symlink((directory / "shared/codex").c_str(), (directory / "link-to-shared").c_str());
  // The temporary directory may itself be reached through a link, so the expected path is resolved
  // in the same way as the result.
  const std::string resolvedGood = canonicalDirectoryURL(good).fileSystemPath();

  struct Case {
    const char* name;
    std::optional<std::string> configured;
    std::vector<std::string> candidates;
    std::optional<std::string> found;
  };
  // A configured path is final: the row "a missing setting" offers a good candidate and still
  // finds nothing. Candidates are passed over while they do not exist. Permissions are judged at
  // the target of a link, so a link in a private directory does not hide a shared one behind it.
  const std::vector<Case> cases = {
      {"a private tool", good, {}, resolvedGood},
      {"a link in the path is resolved once", directory / "link-to-codex", {}, resolvedGood},
      {"a link to a tool in a group-writable directory", directory / "link-to-shared", {}, std::nullopt},
      {"a group-writable directory", directory / "shared/codex", {}, std::nullopt},
      {"a group-writable tool", directory / "writable/codex", {}, std::nullopt},
      {"no x bit", directory / "plain/codex", {}, std::nullopt},
      {"a missing setting", directory / "missing", {good}, std::nullopt},
      {"the first candidate that exists", std::nullopt, {directory / "missing", good, directory / "plain/codex"},
       resolvedGood},
      {"no candidate", std::nullopt, {directory / "missing"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodexDesktopClient::locateCommandLineTool(c.configured, c.candidates), c.found) << c.name;
  }
}

// A client installed through nvm or a per-user npm prefix is found on PATH,
// after the fixed places.
TEST(CodexDesktopClientTest, TheCandidatesAreTheFixedPlacesThenTheSearchPath) {
  const std::vector<std::string> fixed = {"/home/ada/.local/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = fixed;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // In "/usr/bin:/opt/codex/bin/:/usr/bin" both mentions of /usr/bin repeat a fixed place and drop
  // out, and the trailing slash does not double, which leaves /opt/codex/bin/codex. In
  // ".:bin::/opt/bin:" only /opt/bin is absolute. The root gives "/codex", not "//codex".
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> candidates;
  } cases[] = {
      {"no PATH", "", fixed},
      {"nvm and a per-user prefix", "/home/ada/.nvm/versions/node/v20.11.0/bin:/home/ada/.npm-global/bin",
       with({"/home/ada/.nvm/versions/node/v20.11.0/bin/codex", "/home/ada/.npm-global/bin/codex"})},
      {"a fixed place is not tried twice", "/usr/bin:/opt/codex/bin/:/usr/bin", with({"/opt/codex/bin/codex"})},
      {"relative and empty entries name nothing", ".:bin::/opt/bin:", with({"/opt/bin/codex"})},
      {"the root directory", "/", with({"/codex"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodexDesktopClientConfiguration::standardToolCandidates("/home/ada", c.path), c.candidates) << c.name;
  }
  // The application's own configuration reads the process's PATH and HOME.
  const char* saved = std::getenv("PATH");
  // Copied before setenv is called, because the pointer from getenv may no longer be valid once
  // the variable changes.
  const std::string kept = saved ? saved : "";
  const char* savedHome = std::getenv("HOME");
  // Kept as an optional, so that an unset HOME can be unset again instead of coming back as an
  // empty string.
  const std::optional<std::string> keptHome = savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
  ::setenv("PATH", "/home/ada/.nvm/versions/node/v20.11.0/bin:/usr/bin", 1);
  ::setenv("HOME", "/tmp/another-home", 1);
  // Read while both variables are changed. They are restored before the first check, so an
  // assertion that ends the test early cannot leave them changed for later tests.
  const CodexDesktopClientConfiguration configuration =
      CodexDesktopClientConfiguration::standard(FileURL::directory("/tmp"), FileURL::directory("/tmp"), std::nullopt);
  ::setenv("PATH", kept.c_str(), 1);
  if (keptHome) {
    ::setenv("HOME", keptHome->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  const std::vector<std::string>& standard = configuration.toolCandidates;
  EXPECT_NE(std::find(standard.begin(), standard.end(), "/home/ada/.nvm/versions/node/v20.11.0/bin/codex"),
            standard.end());
  // front() on an empty vector is undefined, so the test stops here if there are no candidates.
  ASSERT_FALSE(standard.empty());
  EXPECT_EQ(standard.front(), "/tmp/another-home/.local/bin/codex");
  EXPECT_EQ(configuration.environment.at("HOME"), "/tmp/another-home");
}

TEST(CodexDesktopClientTest, AnNpmWrapperGivesWayToItsNativeExecutable) {
  // npm puts the commands of installed packages into a .bin directory, and the path climbs from
  // the package to the one beside it.
  const std::string wrapper = std::string(KORVELLO_CODEX_CLI_PACKAGE) + "/../.bin/codex";
  if (::access(wrapper.c_str(), F_OK) != 0) GTEST_SKIP() << "the Codex CLI is not installed (setup/hooks/test/codex_cli.sh)";
  const auto found = CodexDesktopClient::locateCommandLineTool(wrapper, {});
  ASSERT_TRUE(found);
  // The processor architecture is left open: this check fixes only the end of the path, and the
  // next one only the start of the package's name.
  EXPECT_TRUE(found->ends_with("-unknown-linux-musl/bin/codex")) << *found;
  EXPECT_NE(found->find("/@openai/codex-linux-"), std::string::npos) << *found;
}

// Publishes real packages into a temporary state directory. package_ is what the client is
// expected to write and to read back.
class CodexMarketplaceStagingTest : public ::testing::Test {
protected:
  CodexMarketplaceStagingTest() : directory_("codex-staging") {
    fixture_.write(directory_ / "resources");
    package_ = CodexMarketplacePackage::load(directory_ / "resources");
    // "data/root" does not exist yet, so the first publication has to create the parents as well.
    client_ = makeClient(directory_ / "data/root");
  }

  std::unique_ptr<CodexDesktopClient> makeClient(const std::string& stateDirectory) {
    CodexDesktopClientConfiguration configuration;
    configuration.resources = FileURL::directory(directory_ / "resources");
    configuration.stateDirectory = FileURL::directory(stateDirectory);
    return std::make_unique<CodexDesktopClient>(configuration, runner(), desktopClientClock());
  }

  // A FileError is not caught here, which is why the test of an unwritable package expects it with
  // EXPECT_THROW instead.
  static std::optional<Failure> failureOf(const std::function<void()>& step) {
    try {
      step();
      return std::nullopt;
    } catch (const CodexPluginFailure& failure) {
      return failure.value();
    }
  }

  TemporaryDirectory directory_;
  CodexPackageFixture fixture_;
  CodexMarketplacePackage package_;
  std::unique_ptr<CodexDesktopClient> client_;
};

TEST_F(CodexMarketplaceStagingTest, FirstPublicationCreatesThePrivateIntegrationDirectory) {
  client_->publishPackage(package_);
  struct stat info {};
  // lstat looks at the entry itself, so a link to a private directory would not pass for one.
  ASSERT_EQ(::lstat(client_->integration().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The staging directory was renamed into place and not copied, so nothing may remain beside the
  // result.
  EXPECT_EQ(entriesOf(client_->integration()), (std::set<std::string>{"marketplace"}));
  EXPECT_EQ(client_->stagedPackage(), package_);
  EXPECT_TRUE(package_.matchesInstalledMarketplace(client_->marketplace(), CodexDesktopClient::isTrustedMeetingServer));
}

TEST_F(CodexMarketplaceStagingTest, RepublicationExchangesAndLeavesOnlyTheMarketplace) {
  client_->publishPackage(package_);
  CodexPackageFixture newer("1.3.0");
  newer.write(directory_ / "newer");
  const auto next = CodexMarketplacePackage::load(directory_ / "newer");
  client_->publishPackage(next);
  // An exchange moves the old tree to the staging path. Finding one entry shows that this old tree
  // was deleted afterwards.
  EXPECT_EQ(entriesOf(client_->integration()), (std::set<std::string>{"marketplace"}));
  EXPECT_EQ(client_->stagedPackage(), next);
}

TEST_F(CodexMarketplaceStagingTest, AFailedStepLeavesNoStagingDirectory) {
  client_->publishPackage(package_);
  CodexMarketplacePackage broken = package_;
  broken.files.erase(kCodexServerEntry);  // the written tree then has no server to check
  EXPECT_EQ(failureOf([&] { client_->publishPackage(broken); }), Failure::packageInvalid);
  CodexMarketplacePackage unwritable = package_;
  // The package already has build-info.json as a file, so writing below that name fails in the
  // file system and not in the package check. The failure is therefore a FileError.
  unwritable.files["build-info.json/x"] = "x";  // a file where a directory must go
  EXPECT_THROW(client_->publishPackage(unwritable), FileError);
  // Both failures came after a good publication, which must survive them unchanged, with no
  // half-written tree beside it.
  EXPECT_EQ(entriesOf(client_->integration()), (std::set<std::string>{"marketplace"}));
  EXPECT_EQ(client_->stagedPackage(), package_);
}

TEST_F(CodexMarketplaceStagingTest, RenamesNeverReplaceAndSwapOnlyWhatIsThere) {
  client_->prepareIntegrationDirectory();
  const std::string staging = client_->integration() + "/.marketplace-A";
  ::mkdir(staging.c_str(), 0700);
  // The flag asks for an exchange, and there is no marketplace yet to exchange with. The staging
  // directory stays where it is, so the next call can use it.
  EXPECT_EQ(failureOf([&] { client_->publishMarketplace(staging, true); }), Failure::operationFailed);
  client_->publishMarketplace(staging, false);
  ::mkdir(staging.c_str(), 0700);
  // The marketplace is now an empty directory, which a plain rename would silently replace. The
  // refusal shows that the move checks for an existing target.
  EXPECT_EQ(failureOf([&] { client_->publishMarketplace(staging, false); }), Failure::operationFailed);
  // The marker tells the two directories apart: after the exchange it must be found under the
  // marketplace and no longer under the staging path.
  writeTextFile(staging + "/marker", "new");
  client_->publishMarketplace(staging, true);
  EXPECT_TRUE(std::filesystem::exists(client_->marketplace() + "/marker"));
  EXPECT_FALSE(std::filesystem::exists(staging + "/marker"));
}

TEST_F(CodexMarketplaceStagingTest, ALinkedOrIncompleteIntegrationIsRefused) {
  const std::string elsewhere = directory_ / "elsewhere";
  ::mkdir(elsewhere.c_str(), 0700);
  // The link needs an existing parent, since here no publication has created one.
  std::filesystem::create_directories(directory_ / "data/root");
  ::symlink(elsewhere.c_str(), client_->integration().c_str());
  EXPECT_EQ(failureOf([&] { client_->publishPackage(package_); }), Failure::sourceConflict);
  EXPECT_EQ(failureOf([&] { client_->stagedPackage(); }), Failure::sourceConflict);
  // The refusal must come before the first write, otherwise files would have landed in the
  // directory the link points to.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  ::unlink(client_->integration().c_str());
  client_->publishPackage(package_);
  // The marketplace still exists but has lost a part of the package, so reading it back must fail
  // and not return what is left.
  std::filesystem::remove_all(client_->marketplace() + "/.korvello-package");
  EXPECT_EQ(failureOf([&] { client_->stagedPackage(); }), Failure::packageInvalid);
  // Needs no expectation: if a missing path were an error, the exception would fail the test.
  CodexDesktopClient::removeItemIfPresent(directory_ / "never-existed");
}

}  // namespace
}  // namespace korvello
