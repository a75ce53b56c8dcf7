/*
 * Checks the directory rules against invented environments, table by table. FakeEnvironment turns
 * a map of variables and an account home into the UserEnvironment the rules read, so the process's
 * real variables play no part. The first test compares path text alone; the second also lays out
 * directories, files and a link in a scratch folder, to show that what lies on disk does not
 * change the answer.
 */
#include "core/user_directories.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"

namespace korvello {
namespace {

// A test's environment: variables from a map, the account's home as given.
struct FakeEnvironment {
  // A name missing from the map reads as unset, while one mapped to an empty string reads as set
  // but empty.
  std::map<std::string, std::string> variables;
  std::optional<std::string> accountHome;

  // The returned lookup holds this object's address and hands out pointers into its map, so the
  // fake must outlive the UserEnvironment and keep its variables unchanged while a value is in
  // use.
  UserEnvironment environment() const {
    return {[this](const char* name) -> const char* {
              auto found = variables.find(name);
              return found == variables.end() ? nullptr : found->second.c_str();
            },
            accountHome};
  }
};

// Runs the same cases for the data and the config rule, which are expected to differ only in
// variable name and suffix.
TEST(UserDirectoriesTest, DataAndConfigHomesFollowTheConvention) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> account;
    std::optional<std::string> expectedBase;  // the home the suffix goes under, or the variable itself
    bool fromVariable;
  };
  const Case cases[] = {
      {"absolute variable wins", "/x/base", "/home/u", "/acct", "/x/base", true},
      {"variable's trailing slash", "/x/base/", "/home/u", "/acct", "/x/base", true},
      {"relative variable is ignored", "base", "/home/u", "/acct", "/home/u", false},
      {"empty variable is ignored", "", "/home/u", "/acct", "/home/u", false},
      {"unset variable", std::nullopt, "/home/u/", "/acct", "/home/u", false},
      {"relative HOME falls to the account", std::nullopt, "home/u", "/acct", "/acct", false},
      {"empty HOME falls to the account", "", "", "/acct", "/acct", false},
      {"nothing set: the account", std::nullopt, std::nullopt, "/acct/", "/acct", false},
      {"relative account home is none", std::nullopt, std::nullopt, "acct", std::nullopt, false},
      {"no home anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
  };
  struct Kind {
    const char* variable;
    const char* belowHome;
    std::optional<std::string> (*rule)(const UserEnvironment&);
  };
  const Kind kinds[] = {{"XDG_DATA_HOME", "/.local/share", userDataHome},
                        {"XDG_CONFIG_HOME", "/.config", userConfigHome}};
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      FakeEnvironment fake;
      if (c.xdg) fake.variables[kind.variable] = *c.xdg;
      if (c.home) fake.variables["HOME"] = *c.home;
      // The other kind's variable never counts.
      fake.variables[kind.variable == std::string("XDG_DATA_HOME") ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME"] = "/other";
      fake.accountHome = c.account;
      std::optional<std::string> expected;
      // For example, a base of /home/u is expected as /home/u/.local/share for the data rule and
      // /home/u/.config for the config rule, while /x/base from the variable stands as it is.
      if (c.expectedBase) expected = c.fromVariable ? *c.expectedBase : *c.expectedBase + kind.belowHome;
      EXPECT_EQ(kind.rule(fake.environment()), expected) << kind.variable << ": " << c.name;
    }
  }
}

// The data root, with a library (a directory) or settings at the places a
// case names. "~" stands for the case's own folder; the account's home is
// "~/account", where earlier versions kept the library whatever the
// environment said.
TEST(UserDirectoriesTest, DataRootFollowsTheDataHomeTheUserSet) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("korvello-user-directories");
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::vector<std::string> directories;
    std::optional<std::string> expected;
    std::vector<std::string> files = {};
    // Leaves the account home absent, as for a user without a database entry.
    bool noAccount = false;
  };
  const std::string earlier = "~/account/.local/share/Korvello";
  const Case cases[] = {
      {"fresh: the data home", {{"XDG_DATA_HOME", "~/data"}, {"HOME", "~/account"}}, {}, "~/data/Korvello"},
      {"fresh: HOME", {{"HOME", "~/other"}}, {}, "~/other/.local/share/Korvello"},
      {"relative data home is ignored",
       {{"XDG_DATA_HOME", "data"}, {"HOME", "~/other"}},
       {},
       "~/other/.local/share/Korvello"},
      {"the earlier library when nothing points elsewhere", {{"HOME", "~/account"}}, {earlier}, earlier},
      {"the earlier library without HOME", {}, {earlier}, earlier},
      {"the earlier library under a relative data home", {{"XDG_DATA_HOME", "data"}}, {earlier}, earlier},
      {"the earlier library under a link to the account's home",
       {{"HOME", "~/link"}},
       {earlier},
       "~/link/.local/share/Korvello"},
      {"a data home the user set is followed past the earlier library",
       {{"XDG_DATA_HOME", "~/data"}, {"HOME", "~/account"}},
       {earlier},
       "~/data/Korvello"},
      {"a data home the user set is followed without HOME", {{"XDG_DATA_HOME", "~/data"}}, {earlier}, "~/data/Korvello"},
      {"a library in the data home wins over the earlier one",
       {{"XDG_DATA_HOME", "~/data"}, {"HOME", "~/account"}},
       {earlier, "~/data/Korvello"},
       "~/data/Korvello"},
      {"another home starts its own", {{"HOME", "~/other"}}, {earlier}, "~/other/.local/share/Korvello"},
      {"another home with settings of its own starts its own too",
       {{"HOME", "~/other"}},
       {earlier, "~/other/.config/Korvello"},
       "~/other/.local/share/Korvello"},
      {"a new place with its settings is followed",
       {{"HOME", "~/other"}, {"XDG_DATA_HOME", "~/other/data"}, {"XDG_CONFIG_HOME", "~/other/config"}},
       {earlier, "~/other/config/Korvello"},
       "~/other/data/Korvello"},
      {"a file at the earlier place is no library",
       {{"XDG_DATA_HOME", "~/data"}, {"HOME", "~/account"}},
       {"~/account/.local/share"},
       "~/data/Korvello",
       {earlier}},
      {"no account: HOME alone", {{"HOME", "~/other"}}, {}, "~/other/.local/share/Korvello", {}, true},
      {"no home at all", {{"HOME", "relative"}}, {}, std::nullopt, {}, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case gets its own numbered folder, so what one lays out cannot show up in another.
    const std::string base = scratch.path() + "/" + std::to_string(index++);
    // With a base ending in /0, "~/data" becomes a path ending in /0/data; values without the
    // tilde, such as "data", pass unchanged and so stay relative.
    auto place = [&base](std::string path) { return path.starts_with('~') ? base + path.substr(1) : path; };
    createDirectories(base + "/account", 0700);
    createDirectories(base + "/other", 0700);
    // The link case expects its path to go on through the link, so the rule must not resolve it to
    // the account's folder.
    ASSERT_EQ(::symlink((base + "/account").c_str(), (base + "/link").c_str()), 0);
    // Directories come before files because the file listed at the earlier place needs its parent
    // there.
    for (const std::string& directory : c.directories) createDirectories(place(directory), 0700);
    for (const std::string& file : c.files) writeFileContents(place(file), "x", 0600);
    FakeEnvironment fake;
    for (const auto& [name, value] : c.variables) fake.variables[name] = place(value);
    // The trailing slash has to disappear from the result, since the expected paths hold none.
    if (!c.noAccount) fake.accountHome = base + "/account/";
    std::optional<std::string> expected;
    if (c.expected) expected = place(*c.expected);
    EXPECT_EQ(applicationDataRoot(fake.environment()), expected) << c.name;
    // Nothing is created, moved or copied.
    EXPECT_EQ(pathExists(base + "/data/Korvello"),
              std::find(c.directories.begin(), c.directories.end(), "~/data/Korvello") != c.directories.end())
        << c.name;
  }
}

}  // namespace
}  // namespace korvello
