/*
 * Checks the folder lookup on real directories, then the resolver's once-only behaviour, then the
 * process-wide bundle. The first test calls the static resolve() directly with lists of folders.
 * The second goes through a resolver whose candidate function counts its calls, first from eight
 * threads and then again after the folder has appeared.
 */
#include "libs/sondrel/runtime/resource_bundle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/scratch_files.h"

namespace sondrel {
namespace {

// GoogleTest builds a new fixture for each test, so each gets its own scratch directory.
// candidate() may be called again with the same name to add the bundle to a folder made without
// it, which the second test does.
class ResourceBundleTest : public ::testing::Test {
protected:
  // A candidate folder, holding the bundle or not.
  std::string candidate(const std::string& name, bool holdsBundle) {
    const std::string folder = scratch_.path() + "/" + name;
    korvello::createDirectories(folder);
    if (holdsBundle) korvello::createDirectories(folder + "/Sondrel_Sondrel.bundle");
    return folder;
  }

  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("sondrel-bundle-test");
};

TEST_F(ResourceBundleTest, TheFirstCandidateHoldingTheBundleWins) {
  const std::string application = candidate("application", true);
  const std::string code = candidate("code", true);
  const std::string executable = candidate("executable", true);
  // All three folders hold the bundle, so only their order can decide the result.
  const ResourceBundle first = ResourceBundleResolver::resolve({application, code, executable});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->resourcesDirectory(), application + "/Sondrel_Sondrel.bundle");

  // A program beside its bundle: only the executable's folder holds it.
  const ResourceBundle third = ResourceBundleResolver::resolve({candidate("bare-application", false), "", executable});
  // The search passes over a folder without the bundle and over an empty entry before it reaches
  // the third.
  ASSERT_TRUE(third);
  EXPECT_EQ(third->resourcesDirectory(), executable + "/Sondrel_Sondrel.bundle");
  // The file is written after the bundle was resolved, so the lookup below cannot rest on a
  // listing taken at that moment.
  korvello::writeFileContents(executable + "/Sondrel_Sondrel.bundle/luxtts_en_us_g2p_aux.json", "{}");
  EXPECT_EQ(third->resourcePath("luxtts_en_us_g2p_aux", "json"),
            executable + "/Sondrel_Sondrel.bundle/luxtts_en_us_g2p_aux.json");

  // A plain file of that name is no bundle.
  const std::string plain = candidate("plain", false);
  // stat succeeds on this path, so it is the directory check that turns it down.
  korvello::writeFileContents(plain + "/Sondrel_Sondrel.bundle", "not a folder");
  const ResourceBundle missing = ResourceBundleResolver::resolve({plain, "", candidate("empty", false)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().errorCase(), ResourceBundleError::Case::bundleNotFound);
  EXPECT_STREQ(missing.error().what(), "unable to find bundle named Sondrel_Sondrel");
}

TEST_F(ResourceBundleTest, ResolvedOnceForEveryThreadAndAFailureIsKept) {
  std::atomic<int> lookups{0};
  // The candidate function runs on whichever thread reads first, so the counter is atomic and
  // stays exact even if several threads were to run it.
  const ResourceBundleResolver resolver([&] {
    ++lookups;
    return std::vector<std::string>{candidate("nothing", false)};
  });
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // is reallocated. The joins come before the elements are read.
  std::vector<const ResourceBundle*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &resolver.bundle(); });
  for (auto& thread : threads) thread.join();
  // Equal addresses show that the threads share the one stored result and not equal copies.
  for (const ResourceBundle* bundle : seen) EXPECT_EQ(bundle, seen[0]);
  // The dereference gives the std::expected, which is false because it holds the error.
  EXPECT_FALSE(*seen[0]);
  // The folder appears later: the failure stays, nothing is looked up again.
  candidate("nothing", true);
  // A fresh search would now succeed, so a false result can only come from the stored failure.
  EXPECT_FALSE(resolver.bundle());
  EXPECT_EQ(lookups.load(), 1);

  // The library's own candidates, in order; the build lays the bundle out
  // beside the programs, so the first one holds it.
  const std::vector<std::string> defaults = ResourceBundleResolver::defaultCandidates();
  // An assertion and not an expectation, since the lines below index the list.
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_EQ(defaults[0], korvello::Bundle::main().resourcesDirectory());
  EXPECT_EQ(defaults[1], BundleLocator::resourcesDirectory());
  EXPECT_EQ(defaults[2], korvello::Bundle::executableDirectory());
  ASSERT_TRUE(resourceBundle());
  EXPECT_EQ(resourceBundle()->resourcesDirectory(),
            korvello::Bundle::main().resourcesDirectory() + "/" + std::string(kResourceBundleFolderName));
  // Both calls must return a reference to the same stored object.
  EXPECT_EQ(&resourceBundle(), &resourceBundle());
}

}  // namespace
}  // namespace sondrel
