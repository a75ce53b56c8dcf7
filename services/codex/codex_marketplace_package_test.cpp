/*
 * Exercises loading a plug-in package, extracting it and comparing it with trees on disk. Fixtures
 * write a small package into a temporary directory, and a test edits the fixture before that write
 * or the files after it, so a refusal can be traced to a single change. The loading tests are
 * table-driven, with accepted and refused variations run through the same helper. The on-disk
 * tests share a class that loads one package, extracts it under fresh names and checks that each
 * mutation ends the match.
 */
#include "services/codex/codex_marketplace_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_error.h"
#include "core/sha256.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/testing/codex_package_fixture.h"

namespace korvello {
namespace {

using korvello::testing::CodexPackageFixture;
using korvello::testing::readTextFile;
using korvello::testing::TemporaryDirectory;
using korvello::testing::writeTextFile;
using OrderedJson = nlohmann::ordered_json;

// Leaves the verdict to the package's own comparison, so a failed match in a test using it comes
// from the tree and not from the caller.
bool acceptAll(const std::string&) { return true; }

// True for `packageInvalid` alone. Another plug-in failure case gives false, and an exception of
// any other type leaves the helper and fails the test, so a file-system error cannot pass for a
// refusal.
bool loadRefused(const std::string& directory) {
  try {
    CodexMarketplacePackage::load(directory);
    return false;
  } catch (const CodexPluginFailure& failure) {
    return failure.value() == CodexPluginFailure::Case::packageInvalid;
  }
}

// Uses lstat, so a symbolic link would show its own mode and not its target's. The mask 07777
// keeps the set-user-ID, set-group-ID and sticky bits, so a comparison with 0700 also rules those
// out.
mode_t permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(CodexMarketplacePackageTest, ThePackageOfTheBuildLoads) {
  const auto package = CodexMarketplacePackage::load(KORVELLO_CODEX_PACKAGE_DIRECTORY);
  EXPECT_EQ(package.version.version, KORVELLO_MCP_SERVER_VERSION);
  EXPECT_EQ(package.version.schemaMajor, 1);
  // The digest is recomputed from the bytes held in the same object, which ties the record to the
  // archive actually loaded.
  EXPECT_EQ(package.version.sha256, sha256Hex(package.archive));
  EXPECT_EQ(package.files.at(kCodexServerEntry), readTextFile(KORVELLO_MCP_EXECUTABLE));
  EXPECT_EQ(package.files.size(), 6u);
}

TEST(CodexMarketplacePackageTest, LoadsAFixtureAndFillsTheRecord) {
  TemporaryDirectory directory("codex-package");
  CodexPackageFixture fixture;
  fixture.write(directory.path());
  const auto package = CodexMarketplacePackage::load(directory.path());
  // Compares the whole record at once. The revision has 40 lower-case hexadecimal digits, the
  // length that the refused cases miss by one on either side.
  EXPECT_EQ(package.version, (CodexPluginPackage{"1.2.3", sha256Hex(fixture.archive()),
                                                 "0123456789abcdef0123456789abcdef01234567", 1}));
  EXPECT_EQ(package.archive, fixture.archive());
  EXPECT_EQ(package.lock, readTextFile(directory / "openai-plugin.lock.json"));
}

TEST(CodexMarketplacePackageTest, AcceptedVariations) {
  struct Case {
    const char* name;
    std::function<void(CodexPackageFixture&)> edit;
  };
  // The version cases set the build facts and the plug-in document together, because a version
  // that differs between the two is refused further down.
  const std::vector<Case> cases = {
      {"pre-release version", [](auto& f) { f.build["version"] = f.plugin["version"] = "1.2.3-beta.1"; }},
      {"build metadata version", [](auto& f) { f.build["version"] = f.plugin["version"] = "1.2.3+build.5"; }},
      {"extra lock member", [](auto& f) { f.lockOverrides["note"] = "ignored"; }},
      {"mcp.json members reordered", [](auto& f) {
         // Replaces the entry's text as it stands, which gives the test control over member order.
         // Members and values are the required ones, so acceptance shows that their order does not
         // count.
         f.entryTextOverrides["plugins/korvello/mcp.json"] =
             R"({"mcpServers":{"korvello":{"cwd":".","args":["./bin/korvello-mcp"],"command":"/usr/bin/env","type":"stdio"}}})";
       }},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory("codex-package");
    CodexPackageFixture fixture;
    // The edit has to come before the write, since the files on disk are made from the fixture's
    // state at that moment.
    c.edit(fixture);
    fixture.write(directory.path());
    EXPECT_FALSE(loadRefused(directory.path())) << c.name;
  }
}

TEST(CodexMarketplacePackageTest, RefusedPackages) {
  struct Case {
    const char* name;
    std::function<void(CodexPackageFixture&)> edit;
  };
  // Builds an edit that puts the same value into both documents. The form of the version is then
  // the only fault, not a disagreement between them.
  auto version = [](const char* value) {
    return [value](CodexPackageFixture& f) { f.build["version"] = f.plugin["version"] = value; };
  };
  const std::vector<Case> cases = {
      {"build nested under a key", [](auto& f) {
         // A full copy of the build facts under "build" does not stand in for the "repository"
         // member left out at the top level.
         f.lockOverrides["build"] = f.build;
         f.lockOmissions = {"repository"};
       }},
      {"member missing", [](auto& f) { f.lockOmissions = {"signingTeam"}; }},
      {"other repository", [](auto& f) { f.lockOverrides["repository"] = "someone/else"; }},
      {"schema major 2", [](auto& f) { f.lockOverrides["schemaMajor"] = 2; }},
      {"other architecture", [](auto& f) {
         // Picks whichever architecture the build does not expect: "arm64" becomes "x86_64",
         // anything else becomes "arm64". The case therefore holds on either kind of machine.
         f.lockOverrides["architecture"] = f.expected.architecture == "arm64" ? "x86_64" : "arm64";
       }},
      {"other minimum system", [](auto& f) { f.lockOverrides["minimumMacOS"] = "14.0"; }},
      {"other signing team", [](auto& f) { f.lockOverrides["signingTeam"] = "ABCDEFGHIJ"; }},
      {"version 1.2", version("1.2")},
      {"version beginning with a letter", version("v1.2.3")},
      {"version with a lone hyphen", version("1.2.3-")},
      {"version with a space", version("1.2.3 ")},
      {"version longer than 64 bytes", version("1.2.3-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
      {"revision of 39 digits", [](auto& f) { f.lockOverrides["sourceRevision"] = std::string(39, 'a'); }},
      {"revision of 41 digits", [](auto& f) { f.lockOverrides["sourceRevision"] = std::string(41, 'a'); }},
      {"upper-case revision", [](auto& f) { f.lockOverrides["sourceRevision"] = std::string(40, 'A'); }},
      {"revision with a line feed", [](auto& f) { f.lockOverrides["sourceRevision"] = std::string(40, 'a') + "\n"; }},
      {"name of the other platform", [](auto& f) { f.lockOverrides["name"] = "korvello-marketplace-1.2.3-macos-arm64.zip"; }},
      {"size 0", [](auto& f) { f.lockOverrides["size"] = 0; }},
      {"negative size", [](auto& f) { f.lockOverrides["size"] = -1; }},
      {"size past the limit", [](auto& f) { f.lockOverrides["size"] = 16'777'217; }},
      {"size one short", [](auto& f) { f.lockOverrides["size"] = f.archive().size() - 1; }},
      {"size one long", [](auto& f) { f.lockOverrides["size"] = f.archive().size() + 1; }},
      {"upper-case digest", [](auto& f) {
         // The digest has the right value and differs only in the case of its letters, so the
         // refusal concerns its form.
         std::string digest = sha256Hex(f.archive());
         for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         f.lockOverrides["sha256"] = digest;
       }},
      {"mcpServers as an object", [](auto& f) { f.plugin["mcpServers"] = f.servers["mcpServers"]; }},
      {"plugin version differs", [](auto& f) { f.plugin["version"] = "1.2.4"; }},
      {"plugin name differs", [](auto& f) { f.plugin["name"] = "other"; }},
      {"mcp.json with env", [](auto& f) { f.servers["mcpServers"]["korvello"]["env"] = OrderedJson::object(); }},
      {"mcp.json with a top-level extra", [](auto& f) { f.servers["x"] = 1; }},
      {"mcp.json with a second server", [](auto& f) { f.servers["mcpServers"]["other"] = OrderedJson::object(); }},
      {"mcp.json with two arguments", [](auto& f) {
         f.servers["mcpServers"]["korvello"]["args"] = OrderedJson::array({"./bin/korvello-mcp", "--x"});
       }},
      {"mcp.json without cwd", [](auto& f) { f.servers["mcpServers"]["korvello"].erase("cwd"); }},
      {"mcp.json an array", [](auto& f) { f.entryTextOverrides["plugins/korvello/mcp.json"] = "[]"; }},
      {"second listing", [](auto& f) { f.marketplace["plugins"].push_back(f.marketplace["plugins"][0]); }},
      {"listing path without ./", [](auto& f) { f.marketplace["plugins"][0]["source"]["path"] = "plugins/korvello"; }},
      {"marketplace of another name", [](auto& f) { f.marketplace["name"] = "korvello"; }},
      {"archive not matching the expected set", [](auto& f) {
         // Renaming keeps the number of entries as it was, so a check that merely counted them
         // would miss this.
         f.editArchive = [](auto& entries, auto&) { entries[5].name = "plugins/korvello/skills/other/SKILL.md"; };
       }},
  };
  // Alters one build fact at a time inside the archive while the lock keeps the expected values.
  // This shows that build-info.json is checked in its own right for each of the seven facts.
  for (const char* field : {"repository", "version", "sourceRevision", "schemaMajor", "architecture", "minimumMacOS",
                            "signingTeam"}) {
    TemporaryDirectory directory("codex-package");
    CodexPackageFixture fixture;
    OrderedJson& value = fixture.build[field];
    // Makes a different value of the same type: "1.2.3" becomes "1.2.30" and schema major 1
    // becomes 2. A wrong type therefore cannot be the cause of the refusal.
    value = value.is_string() ? OrderedJson(value.get<std::string>() + "0") : OrderedJson(value.get<int>() + 1);
    // Only the archive's copy differs: the lock keeps the expected values.
    CodexPackageFixture lockSource;
    fixture.lockOverrides = OrderedJson::object();
    // Copies the facts of an untouched fixture into the overrides, which shields the lock from the
    // edit to `fixture.build`.
    for (const auto& [key, member] : lockSource.build.items()) fixture.lockOverrides[key] = member;
    // The archive name contains the version, so it is pinned as well; otherwise the lock could
    // disagree with itself when "version" is the altered field.
    fixture.lockOverrides["name"] = lockSource.expected.archiveName("1.2.3");
    // Keeps the plug-in document in step with the lock's version, leaving build-info.json as the
    // sole place that differs.
    if (std::string(field) == "version") fixture.plugin["version"] = "1.2.3";
    fixture.write(directory.path());
    EXPECT_TRUE(loadRefused(directory.path())) << "build-info.json differs in " << field;
  }
  for (const Case& c : cases) {
    TemporaryDirectory directory("codex-package");
    CodexPackageFixture fixture;
    c.edit(fixture);
    fixture.write(directory.path());
    EXPECT_TRUE(loadRefused(directory.path())) << c.name;
  }
}

TEST(CodexMarketplacePackageTest, LockSizeLimitIsInclusive) {
  // One size at the limit, which must load, and one a byte past it, which must not.
  for (std::size_t size : {16'384u, 16'385u}) {
    TemporaryDirectory directory("codex-package");
    CodexPackageFixture fixture;
    const std::string archive = fixture.archive();
    std::string lock = fixture.lockFor(archive).dump();
    // Trailing spaces are legal after a JSON document, so both locks mean the same and length
    // alone decides. The unpadded lock must be no longer than `size`, because the subtraction is
    // unsigned and would wrap.
    lock += std::string(size - lock.size(), ' ');
    writeTextFile(directory / "marketplace.zip", archive);
    writeTextFile(directory / "openai-plugin.lock.json", lock);
    EXPECT_EQ(loadRefused(directory.path()), size > 16'384u) << size;
  }
}

TEST(CodexMarketplacePackageTest, FilesReachedThroughLinksAreRefused) {
  // Covers four combinations: either of the two package files, reached through a symbolic or a
  // hard link.
  for (const char* file : {"marketplace.zip", "openai-plugin.lock.json"}) {
    for (bool symbolic : {true, false}) {
      TemporaryDirectory directory("codex-package");
      CodexPackageFixture fixture;
      // Both directories start as complete packages from the same fixture. Only the one file
      // replaced below differs, and it still leads to identical bytes.
      fixture.write(directory / "real");
      fixture.write(directory / "linked");
      const std::string target = directory / ("real/" + std::string(file));
      const std::string link = directory / ("linked/" + std::string(file));
      ASSERT_EQ(::unlink(link.c_str()), 0);
      ASSERT_EQ(symbolic ? ::symlink(target.c_str(), link.c_str()) : ::link(target.c_str(), link.c_str()), 0);
      EXPECT_TRUE(loadRefused(directory / "linked")) << file << (symbolic ? " symbolic" : " hard");
      // A hard link raises the link count of the shared file to two, so the original directory is
      // refused as well. A symbolic link leaves the target's count at one, and the original still
      // loads.
      EXPECT_EQ(loadRefused(directory / "real"), !symbolic) << file;
    }
  }
}

// Gives each test a temporary directory and a package loaded from its "source" subdirectory. Trees
// are extracted beside "source", so changing one leaves the package in memory and its origin
// alone.
class CodexPackageOnDiskTest : public ::testing::Test {
protected:
  CodexPackageOnDiskTest() : directory_("codex-on-disk") {
    fixture_.write(directory_ / "source");
    package_ = CodexMarketplacePackage::load(directory_ / "source");
  }

  // The name must be unused within the test, because extraction refuses a target that exists.
  std::string extracted(const std::string& name = "tree") {
    const std::string target = directory_ / name;
    package_.extract(target);
    return target;
  }

  TemporaryDirectory directory_;
  CodexPackageFixture fixture_;
  CodexMarketplacePackage package_;
};

TEST_F(CodexPackageOnDiskTest, ExtractionWritesThePrivateLayoutThatLoadsAgain) {
  const std::string tree = extracted();
  EXPECT_EQ(permissions(tree), 0700u);
  for (const auto& [name, bytes] : package_.files) {
    EXPECT_EQ(readTextFile(tree + "/" + name), bytes) << name;
    // The server is the one entry that gets execute permission.
    EXPECT_EQ(permissions(tree + "/" + name), name == kCodexServerEntry ? 0700u : 0600u) << name;
  }
  // These are the directories implied by the entry paths, intermediate ones included, and the one
  // for the package copy.
  for (const char* directory : {".agents", ".agents/plugins", "plugins", "plugins/korvello", "plugins/korvello/bin",
                                "plugins/korvello/.codex-plugin", "plugins/korvello/skills",
                                "plugins/korvello/skills/meeting-context", ".korvello-package"}) {
    EXPECT_EQ(permissions(tree + "/" + directory), 0700u) << directory;
  }
  for (const char* copied : {".korvello-package/openai-plugin.lock.json", ".korvello-package/marketplace.zip"}) {
    EXPECT_EQ(permissions(tree + "/" + copied), 0600u) << copied;
  }
  // Equality covers the lock and archive bytes as well as the record and the entries, so the copy
  // must be exact and not merely loadable.
  EXPECT_EQ(CodexMarketplacePackage::load(tree + "/.korvello-package"), package_);
  EXPECT_TRUE(package_.matchesInstalledMarketplace(tree, acceptAll));
}

TEST_F(CodexPackageOnDiskTest, ExtractingIntoAnExistingDirectoryFailsAndWritesNothing) {
  const std::string target = directory_ / "existing";
  // Mode 0755 differs from the 0700 that extraction gives its directories, so the last check would
  // notice if the existing directory had been adopted.
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  EXPECT_THROW(package_.extract(target), FileError);
  EXPECT_TRUE(std::filesystem::is_empty(target));
  EXPECT_EQ(permissions(target), 0755u);
}

// Each case works on a tree of its own, which must match before the mutation. The mismatch
// afterwards can then be put down to that one change.
TEST_F(CodexPackageOnDiskTest, EveryMutationBreaksTheMatch) {
  struct Case {
    const char* name;
    std::function<void(const std::string& tree, const std::string& outside)> mutate;
  };
  const std::string server = std::string("/") + kCodexServerEntry;
  const std::vector<Case> cases = {
      {"empty directory at the top", [](auto& t, auto&) { ::mkdir((t + "/extra").c_str(), 0700); }},
      {"empty directory deep down", [](auto& t, auto&) { ::mkdir((t + "/plugins/korvello/bin/x").c_str(), 0700); }},
      {".DS_Store", [](auto& t, auto&) { writeTextFile(t + "/plugins/.DS_Store", "x"); }},
      {"another file", [](auto& t, auto&) { writeTextFile(t + "/.korvello-package/notes", "x"); }},
      {"symbolic link to an identical file", [](auto& t, auto& o) {
         // The link leads to the same bytes, so comparing contents alone would accept it.
         const std::string file = t + "/build-info.json";
         writeTextFile(o + "/copy", readTextFile(file));
         ::unlink(file.c_str());
         ::symlink((o + "/copy").c_str(), file.c_str());
       }},
      {"hard link outside the tree", [](auto& t, auto& o) {
         ::link((t + "/build-info.json").c_str(), (o + "/second").c_str());
       }},
      {"one byte changed", [server](auto& t, auto&) {
         std::string bytes = readTextFile(t + server);
         // Flips the lowest bit of the first byte, which leaves the file's length unchanged.
         bytes[0] ^= 1;
         // Passes 0700 so that the server stays executable and the changed byte is the only reason
         // for the mismatch.
         writeTextFile(t + server, bytes, 0700);
       }},
      {"one byte appended", [](auto& t, auto&) {
         // The extra space leaves the JSON's meaning as it was, which shows that bytes are
         // compared and not parsed values.
         writeTextFile(t + "/plugins/korvello/mcp.json", readTextFile(t + "/plugins/korvello/mcp.json") + " ");
       }},
      {"a file missing", [](auto& t, auto&) { ::unlink((t + "/.korvello-package/marketplace.zip").c_str()); }},
      {"server not executable", [server](auto& t, auto&) { ::chmod((t + server).c_str(), 0600); }},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    // Yields "tree0", "tree1" and so on, because extraction needs a target that does not exist
    // yet.
    const std::string tree = extracted("tree" + std::to_string(index));
    // Lies beside the tree, so the files that link cases put here do not count as extra files
    // within it.
    const std::string outside = directory_ / ("outside" + std::to_string(index));
    std::filesystem::create_directories(outside);
    ASSERT_TRUE(package_.matchesInstalledMarketplace(tree, acceptAll)) << cases[index].name;
    cases[index].mutate(tree, outside);
    EXPECT_FALSE(package_.matchesInstalledMarketplace(tree, acceptAll)) << cases[index].name;
  }
}

TEST_F(CodexPackageOnDiskTest, TheCallersCheckDecidesLast) {
  const std::string tree = extracted();
  std::string checked;
  // The tree matches in every other respect, so the false result comes from the caller's check
  // alone.
  EXPECT_FALSE(package_.matchesInstalledMarketplace(tree, [&](const std::string& path) {
    checked = path;
    return false;
  }));
  // The check receives the directory as the caller gave it with the entry name appended. Had it
  // not been called, `checked` would still be empty and this would fail.
  EXPECT_EQ(checked, tree + "/" + kCodexServerEntry);
}

TEST_F(CodexPackageOnDiskTest, LinksAboveTheTreeCountButNotTheTreeItself) {
  const std::string tree = extracted();
  const std::string linkToTree = directory_ / "link-to-tree";
  ASSERT_EQ(::symlink(tree.c_str(), linkToTree.c_str()), 0);
  // The directory itself may not be a symbolic link, even though it leads to a matching tree.
  EXPECT_FALSE(package_.matchesInstalledMarketplace(linkToTree, acceptAll));

  const std::string linkedParent = directory_ / "linked-parent";
  ASSERT_EQ(::symlink(directory_.path().c_str(), linkedParent.c_str()), 0);
  // A link further up the path is followed as usual; only the named directory and what lies below
  // it must be free of links.
  EXPECT_TRUE(package_.matchesInstalledMarketplace(linkedParent + "/tree", acceptAll));
}

TEST_F(CodexPackageOnDiskTest, PluginCacheHoldsTheFourPluginFilesAndNothingElse) {
  const std::string tree = extracted();
  const std::string cache = tree + "/plugins/korvello";
  // The full marketplace tree holds more than the plug-in's own files and keeps them at other
  // relative paths, so it does not pass for a cache.
  EXPECT_FALSE(package_.matchesPluginCache(tree, acceptAll));
  // The cache is a copy of the plug-in directory alone.
  const std::string copy = directory_ / "cache";
  // The match below relies on the copy keeping the server's execute permission.
  std::filesystem::copy(cache, copy, std::filesystem::copy_options::recursive);
  EXPECT_TRUE(package_.matchesPluginCache(copy, acceptAll));
  ::chmod((copy + "/bin/korvello-mcp").c_str(), 0600);
  EXPECT_FALSE(package_.matchesPluginCache(copy, acceptAll));
  ::chmod((copy + "/bin/korvello-mcp").c_str(), 0700);
  // Both names belong to the marketplace tree but not to the plug-in directory, so they count as
  // extras here.
  for (const char* extra : {".agents", "build-info.json"}) {
    const std::string path = copy + "/" + extra;
    writeTextFile(path, "{}");
    EXPECT_FALSE(package_.matchesPluginCache(copy, acceptAll)) << extra;
    ::unlink(path.c_str());
  }
  // With every change undone the copy matches again, so the refusals above came from those changes
  // and not from lasting damage.
  EXPECT_TRUE(package_.matchesPluginCache(copy, acceptAll));
}

TEST(CodexPackageHelpersTest, CanonicalPathsOfMissingTails) {
  TemporaryDirectory directory("codex-canonical");
  const std::string real = directory / "real";
  ::mkdir(real.c_str(), 0700);
  ::symlink(real.c_str(), (directory / "link").c_str());
  // The temporary directory may itself lie behind a symbolic link, so the expected paths are built
  // on its canonical form.
  const std::string canonicalRoot = canonicalDirectoryURL(directory.path()).fileSystemPath();
  EXPECT_EQ(canonicalDirectoryURL(directory / "link").fileSystemPath(), canonicalRoot + "/real");
  // The existing part "link" resolves to "real", and the two missing components are appended
  // unchanged.
  EXPECT_EQ(canonicalDirectoryURL(directory / "link/missing/deeper").fileSystemPath(),
            canonicalRoot + "/real/missing/deeper");
  // The root has no parent to fall back on and must come back as a single slash.
  EXPECT_EQ(canonicalDirectoryURL("/").fileSystemPath(), "/");
}

}  // namespace
}  // namespace korvello
