/*
 * Exercises the preferences store that keeps its values in a JSON file: what reaches the disk,
 * what survives a damaged file, a refused value, an unusable directory or a power cut. The tests
 * that touch the real disk share a fixture with a scratch directory, while the power-cut test runs
 * on an in-memory file system that can stop at a chosen call. The typed reads belong to the base
 * class, so they are checked on the in-memory fake. The last tests feed path and language lookups
 * from a map in place of the process environment.
 */
#include "platform/defaults/file_user_defaults.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/file_system.h"
#include "core/json.h"
#include "core/log.h"
#include "core/testing/capturing_log_sink.h"
#include "core/testing/memory_durable_file_system.h"
#include "core/posix_file.h"
#include "core/user_directories.h"
#include "platform/defaults/preferred_languages.h"
#include "platform/defaults/testing/fake_user_defaults.h"

namespace korvello {
namespace {

// gtest builds a new fixture for each test, so no test sees another's files. The `Korvello`
// directory does not exist at first: either `writeFile` or the store under test has to create it.
class FileUserDefaultsTest : public ::testing::Test {
protected:
  FileUserDefaultsTest() : scratch_(PrivateScratchDirectory::create("defaults-test")) {}

  std::string path() const { return joinPath(joinPath(scratch_.path(), "Korvello"), "defaults.json"); }

  // Puts bytes in place without going through the store, so a test can plant contents the store
  // would not write itself. O_TRUNC makes them replace whatever was there.
  void writeFile(const std::string& contents) {
    createDirectories(parentPath(path()), 0700);
    UniqueFd fd = openFile(path(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    writeAll(fd.get(), contents, path());
  }

  // A missing directory gives an empty list, which the first round of the damaged-file loop relies
  // on. readdir promises no order, so compare the result only when one entry is expected.
  std::vector<std::string> directoryEntries() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(parentPath(path()).c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  PrivateScratchDirectory scratch_;
};

TEST_F(FileUserDefaultsTest, WritesAtomicallyWithPrivateModesAndReadsBack) {
  {
    // The inner scope ends this store before the checks, so `reread` below can have its values
    // only from the file.
    FileUserDefaults store(path());
    EXPECT_FALSE(store.contains("a"));
    store.setBool("flag", true);
    store.setText("name", "Ünïcode");
    store.setTextList("versions", {"1.2", "1.3"});
    store.setDouble("width", 212.5);
    // Set and then removed, so the second store also proves that a removal is written back.
    store.remove("flag");
  }
  struct stat fileStat {};
  ASSERT_EQ(::stat(path().c_str(), &fileStat), 0);
  // The mask strips the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
  struct stat dirStat {};
  ASSERT_EQ(::stat(parentPath(path()).c_str(), &dirStat), 0);
  EXPECT_EQ(dirStat.st_mode & 0777, 0700u);
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"defaults.json"});  // no temporary left behind

  FileUserDefaults reread(path());
  EXPECT_FALSE(reread.contains("flag"));
  EXPECT_EQ(reread.textValue("name"), "Ünïcode");
  EXPECT_EQ(reread.textList("versions"), (std::vector<std::string>{"1.2", "1.3"}));
  EXPECT_EQ(reread.numberValue("width"), 212.5);
}

TEST_F(FileUserDefaultsTest, DamagedFilesAreSetAsideAndWhatStillParsesIsKept) {
  const std::string aside = path() + ".corrupt";
  struct Case {
    std::string contents;
    Json kept;  // what the store reads afterwards
  };
  // The second case is broken only by its trailing comma, so both members stay. In the fourth,
  // `nested` is complete and stays, while `x` stops at `nul` and goes. An array or a text on its
  // own is valid JSON but not an object, so it counts as damage with nothing to keep.
  const Case cases[] = {
      {"", Json::object()},
      {"{\"flag\": true, \"width\": 3,}", {{"flag", true}, {"width", 3}}},
      // Cut off inside a nested value: that member goes, the ones before stay.
      {"{\"deleteAudioAfterTranscription\": false, \"appLanguage\": \"en\", \"list\": [\"1.2\", ",
       {{"deleteAudioAfterTranscription", false}, {"appLanguage", "en"}}},
      {"{\"nested\": {\"a\": [1, {\"b\": null}]}, \"x\": nul", {{"nested", {{"a", {1, {{"b", nullptr}}}}}}}},
      {"[1, 2]", Json::object()},
      {"\"text\"", Json::object()},
      {"\xff\xfe", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Removes the previous case's copy as well as its file; a copy still there would push the next
    // one to the name with "-2".
    for (const std::string& name : directoryEntries()) ::unlink(joinPath(parentPath(path()), name).c_str());
    writeFile(c.contents);
    // Must exist before the store, which reports the damage while it is being constructed.
    testing::CapturingLogSink log;
    FileUserDefaults store(path());
    // Stops the test here if there is no damage, as the next line dereferences the optional.
    ASSERT_TRUE(store.damage());
    EXPECT_EQ(store.damage()->keptAs, aside);
    EXPECT_TRUE(log.contains("defaults.json.corrupt", LogLevel::error));
    for (auto it = c.kept.begin(); it != c.kept.end(); ++it) EXPECT_EQ(store.object(it.key()), *it) << it.key();
    EXPECT_FALSE(store.contains("x"));
    // Moved aside at once, so no change can overwrite it; what was read is
    // what the file now holds.
    EXPECT_EQ(readFileContents(aside), c.contents);
    // With nothing kept, no file is written until the first change; otherwise the kept members are
    // written back at once.
    if (c.kept.empty()) {
      EXPECT_FALSE(pathExists(path()));
    } else {
      EXPECT_EQ(parseJson(readFileContents(path())), c.kept);
    }
    // The first change after the damage must add to the kept members, not replace them, and must
    // leave the copy alone.
    store.setBool("other", false);
    Json expected = c.kept;
    expected["other"] = false;
    EXPECT_EQ(parseJson(readFileContents(path())), expected);
    EXPECT_EQ(readFileContents(aside), c.contents);
    EXPECT_FALSE(FileUserDefaults(path()).damage()) << "the rewritten file reads whole";
  }

  // A second damaged file never replaces the first one kept aside.
  writeFile("{oops");
  // The clean-up runs at the start of a round, so the last case's copy is still there and this one
  // has to take the next free name.
  EXPECT_EQ(FileUserDefaults(path()).damage()->keptAs, aside + "-2");
  EXPECT_EQ(readFileContents(aside), cases[std::size(cases) - 1].contents);
  EXPECT_EQ(readFileContents(aside + "-2"), "{oops");

  // A readable object is no damage; null values read as absent.
  for (const std::string& name : directoryEntries()) ::unlink(joinPath(parentPath(path()), name).c_str());
  writeFile("{\"a\": null, \"b\": 1}");
  FileUserDefaults store(path());
  EXPECT_FALSE(store.damage());
  EXPECT_FALSE(store.contains("a"));
  EXPECT_EQ(store.numberValue("b"), 1.0);
  EXPECT_FALSE(pathExists(aside));
}

TEST_F(FileUserDefaultsTest, AnUnstorableValueIsRefusedAndLaterWritesStillWork) {
  FileUserDefaults store(path());
  store.setText("microphoneDeviceName", "USB Mic");
  // The bytes e2 82 open a three-byte UTF-8 sequence whose last byte is absent, so the text cannot
  // be encoded as JSON.
  const std::string invalid = "Mic \xe2\x82";  // a character cut in the middle
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  // One case overwrites an existing key, one hides the bad text behind a good list element, and
  // one would add a key.
  const std::vector<Case> cases = {
      {"text", [&] { store.setText("microphoneDeviceName", invalid); }},
      {"list", [&] { store.setTextList("versions", {"1.0", invalid}); }},
      {"new key", [&] { store.setText("other", invalid); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = readFileContents(path());
    try {
      c.write();
      // Reached only when the write did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const UserDefaultsError& error) {
      EXPECT_EQ(error.errorCase(), UserDefaultsError::Case::unstorableValue);
    }
    EXPECT_EQ(store.textValue("microphoneDeviceName"), "USB Mic");
    EXPECT_FALSE(store.contains("versions"));
    EXPECT_FALSE(store.contains("other"));
    // Compares the raw bytes, so a refused write may not even reformat the file.
    EXPECT_EQ(readFileContents(path()), before);
  }
  // Every later change of any key still reaches the file.
  store.setBool("flag", true);
  store.remove("microphoneDeviceName");
  // Comparing the whole object shows both that the name is gone and that none of the refused
  // values slipped in.
  EXPECT_EQ(parseJson(readFileContents(path())), Json({{"flag", true}}));
}

TEST_F(FileUserDefaultsTest, UnwritableDirectoryKeepsTheValueInMemory) {
  const std::string blocked = joinPath(scratch_.path(), "file");
  { UniqueFd fd = openFile(blocked, O_WRONLY | O_CREAT, 0600); }
  // A regular file stands where a directory is needed, so creating the path fails whatever the
  // user's rights are; permission bits alone would not stop root.
  FileUserDefaults store(joinPath(joinPath(blocked, "Korvello"), "defaults.json"));
  store.setText("key", "value");  // must not throw
  EXPECT_EQ(store.textValue("key"), "value");
}

// A power cut at any call of a change, through the file system the store is
// given, leaves the old preferences or the new ones, never a damaged file;
// once the change returned, the new ones. With a file there before and none.
TEST(FileUserDefaultsPowerCutTest, ACutAtAnyCallOfAChangeLeavesTheOldOrTheNewFile) {
  const std::string path = "/config/Korvello/defaults.json";
  for (const bool hadFile : {true, false}) {
    SCOPED_TRACE(hadFile);
    // Each run starts from a new file system, so one cut cannot affect the next. Without a cut it
    // serves to count the calls the change makes.
    auto run = [&](std::optional<std::size_t> cut) {
      auto fileSystem = std::make_shared<testing::MemoryDurableFileSystem>();
      fileSystem->createDirectories(FileURL::directory("/config/Korvello"));
      for (const char* level : {"/", "/config", "/config/Korvello"}) {
        // Makes the directories themselves durable first; otherwise a cut could lose them, and the
        // result would say nothing about the change.
        fileSystem->synchronizeDirectory(FileURL::directory(level));
      }
      FileUserDefaults store(path, fileSystem);
      // Written outside `runToPowerCut`, so the calls of this earlier write are neither counted
      // nor cut.
      if (hadFile) store.setText("name", "old");
      const auto [returned, changeCalls] =
          testing::runToPowerCut(*fileSystem, cut, [&] { store.setText("name", "new"); });
      // Opens the same file system again, as a restart after the cut would.
      FileUserDefaults reread(path, fileSystem);
      EXPECT_FALSE(reread.damage());
      const std::optional<std::string> name = reread.textValue("name");
      if (returned) {
        EXPECT_EQ(name, "new");
      } else {
        // Without an earlier file, the old state is an absent name.
        EXPECT_TRUE(name == "new" || name == (hadFile ? std::optional<std::string>("old") : std::nullopt))
            << name.value_or("none");
      }
      return changeCalls;
    };
    const std::size_t calls = run(std::nullopt);
    // Keeps the loop below from passing on a change that hardly touched the file system.
    ASSERT_GT(calls, 3u);
    // The end is included: a change of 5 calls is run with cuts 0 to 5, six times.
    for (std::size_t cut = 0; cut <= calls; ++cut) {
      SCOPED_TRACE(cut);
      run(cut);
    }
  }
}

TEST(UserDefaultsReadsTest, StrictAndCoerciveReads) {
  // The typed reads are not virtual, so what holds on this fake holds for any store whose `object`
  // returns the same JSON.
  FakeUserDefaults store;
  store.preset("bool", true);
  store.preset("int", 3);
  store.preset("zero", 0);
  store.preset("double", 2.5);
  store.preset("text", "hello");
  store.preset("yes", "YES");
  store.preset("numericText", "1");
  store.preset("list", Json::array({"a", "b"}));
  store.preset("mixedList", Json::array({"a", 1}));

  EXPECT_EQ(store.boolValue("bool"), true);
  // Strict reads do not convert: 3 is no Boolean, and `true` is no number.
  EXPECT_EQ(store.boolValue("int"), std::nullopt);
  EXPECT_EQ(store.boolValue("text"), std::nullopt);
  EXPECT_EQ(store.numberValue("int"), 3.0);
  EXPECT_EQ(store.numberValue("bool"), std::nullopt);
  EXPECT_EQ(store.numberValue("text"), std::nullopt);
  EXPECT_EQ(store.textValue("int"), std::nullopt);

  EXPECT_TRUE(store.coercedBool("bool"));
  EXPECT_TRUE(store.coercedBool("int"));
  EXPECT_FALSE(store.coercedBool("zero"));
  EXPECT_TRUE(store.coercedBool("yes"));
  // "1" is parsed as a number and is not zero, so it reads true; "hello" is neither a known word
  // nor a number, so it reads false.
  EXPECT_TRUE(store.coercedBool("numericText"));
  EXPECT_FALSE(store.coercedBool("text"));
  EXPECT_FALSE(store.coercedBool("missing"));

  EXPECT_EQ(store.coercedText("int"), "3");
  EXPECT_EQ(store.coercedText("double"), "2.5");
  EXPECT_EQ(store.coercedText("text"), "hello");
  EXPECT_EQ(store.coercedText("bool"), std::nullopt);
  EXPECT_EQ(store.textList("list"), (std::vector<std::string>{"a", "b"}));
  // A single number makes the whole list absent; the text elements are not returned alone.
  EXPECT_EQ(store.textList("mixedList"), std::nullopt);
  EXPECT_EQ(store.textList("text"), std::nullopt);
}

TEST(UserDefaultsLocationTest, StorePathsAndConfigHome) {
  EXPECT_EQ(FileUserDefaults::storePath("/h/.config"), "/h/.config/Korvello/defaults.json");
  EXPECT_EQ(FileUserDefaults::storePath("/h/.config", "acceptance"), "/h/.config/Korvello/defaults-acceptance.json");
  // The name becomes part of a file name, so separators, a leading dot and spaces are refused
  // outright, not replaced.
  for (std::string_view bad : {"../x", "a/b", ".hidden", "a b"}) {
    EXPECT_EQ(FileUserDefaults::storePath("/h/.config", bad), std::nullopt) << bad;
  }
  std::map<std::string, std::string> env;
  // The returned pointer points into `env`, so it is good only until the map is next assigned.
  auto get = [&env](const char* name) -> const char* {
    auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  };
  env = {{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}};
  EXPECT_EQ(FileUserDefaults::configHome(get), "/x/config");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  env = {{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}};
  EXPECT_EQ(FileUserDefaults::configHome(get), "/home/u/.config");
  // Without an absolute HOME, the user database's home, as the library's place.
  env = {{"XDG_CONFIG_HOME", ""}, {"HOME", "relative"}};
  EXPECT_EQ(FileUserDefaults::configHome(get), joinPath(accountHomeDirectory().value(), ".config"));
}

TEST(PreferredLanguagesTest, FromEnvironment) {
  std::map<std::string, std::string> env;
  auto get = [&env](const char* name) -> const char* {
    auto found = env.find(name);
    return found == env.end() ? nullptr : found->second.c_str();
  };
  // Gives de-AT and fr, drops the empty entry and the repeated de_AT, then adds ru-RU from LANG.
  env = {{"LANGUAGE", "de_AT:fr::de_AT"}, {"LANG", "ru_RU.UTF-8"}};
  EXPECT_EQ(preferredLanguagesFromEnvironment(get), (std::vector<std::string>{"de-AT", "fr", "ru-RU"}));
  env = {{"LC_ALL", "sr_RS.UTF-8@latin"}, {"LANG", "en_US.UTF-8"}};
  EXPECT_EQ(preferredLanguagesFromEnvironment(get), std::vector<std::string>{"sr-Latn-RS"});
  // The locale reduces to "C", so LANGUAGE is not consulted and even "de" is left out.
  env = {{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}};
  EXPECT_TRUE(preferredLanguagesFromEnvironment(get).empty());
  env = {};
  EXPECT_TRUE(preferredLanguagesFromEnvironment(get).empty());
}

}  // namespace
}  // namespace korvello
