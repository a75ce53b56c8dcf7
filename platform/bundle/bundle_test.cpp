/*
 * Checks the bundle both with the values and resources of the real build and with made-up ones.
 * Tests of the main bundle rely on the test program sitting in a bin folder with the resources
 * laid out beside it, and they work out the expected paths from the kernel's link to the
 * executable. The others pass their own keys and folder to the constructor, so their results do
 * not depend on the build's settings.
 */
#include "platform/bundle/bundle.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "core/file_system.h"
#include "core/posix_file.h"

namespace korvello {
namespace {

TEST(BundleTest, MainBundleCarriesTheBuildFacts) {
  const Bundle& bundle = Bundle::main();
  auto format = bundle.infoInteger("KorvelloDataFormatVersion");
  ASSERT_TRUE(format.has_value());
  EXPECT_GE(*format, 1);
  auto configuration = bundle.infoString("KorvelloBuildConfiguration");
  ASSERT_TRUE(configuration.has_value());
  EXPECT_TRUE(*configuration == "Release" || *configuration == "Debug" || *configuration == "Dev") << *configuration;
  // The build number is text, as the information file stores it.
  EXPECT_TRUE(bundle.infoString("KorvelloBuildNumber").has_value());
  // The same key read as a number must fail, which pins the stored type and not just its presence.
  EXPECT_FALSE(bundle.infoInteger("KorvelloBuildNumber").has_value());
  EXPECT_EQ(bundle.bundleIdentifier(), std::string(Bundle::kApplicationIdentifier));
  EXPECT_TRUE(bundle.resourcePath("SupportedLegacyStores", "json").has_value());
}

TEST(BundleTest, AHostBundleKeepsEverythingButTheOutsideServices) {
  std::map<std::string, BundleInfoValue, std::less<>> info{
      {"SummaryServiceOrigin", std::string("https://summaries.example")},
      {"FeedbackServiceHost", std::string("feedback.example")},
      {"UpdateFeedURL", std::string("https://updates.example/feed.json")},
      {"ProductEventsHost", std::string("events.example")},
      {"KorvelloDataFormatVersion", std::int64_t{3}},
      {"MediaRuntimeFFmpegPath", std::string("/usr/bin/ffmpeg")},
  };
  const Bundle bundle(std::string("org.example.Test"), info, "/resources");
  const Bundle host = bundle.withoutOutsideServices();
  for (std::string_view key : Bundle::kOutsideServiceKeys) {
    // The source bundle is checked as well, since the keys must vanish from the copy alone.
    EXPECT_TRUE(bundle.infoValue(key)) << key;
    EXPECT_FALSE(host.infoValue(key)) << key;
  }
  EXPECT_EQ(host.infoInteger("KorvelloDataFormatVersion"), 3);
  EXPECT_EQ(host.infoString("MediaRuntimeFFmpegPath"), "/usr/bin/ffmpeg");
  EXPECT_EQ(host.bundleIdentifier(), "org.example.Test");
  EXPECT_EQ(host.resourcesDirectory(), "/resources");
}

// With the build's default settings no outside service is named at all.
TEST(BundleTest, TheDefaultBuildNamesNoOutsideService) {
  // This holds only for a build configured without these services; setting one of them makes it
  // fail.
  for (std::string_view key : Bundle::kOutsideServiceKeys) EXPECT_FALSE(Bundle::main().infoValue(key)) << key;
}

TEST(BundleTest, ResourcesAreFoundBesideTheRunningProgramNotInTheSourceTree) {
  // These paths need not exist: the folder is worked out from the text alone, without looking at
  // the disk.
  EXPECT_EQ(Bundle::resourcesDirectoryOfExecutable("/opt/korvello/bin/korvello"),
            "/opt/korvello/share/korvello/resources");
  EXPECT_EQ(Bundle::resourcesDirectoryOfExecutable("/usr/bin/korvello-mcp"), "/usr/share/korvello/resources");
  EXPECT_EQ(Bundle::resourcesDirectoryOfExecutable(""), "");

  // This test program sits in the build tree's bin/, like the application.
  char self[4096] = {};
  // One byte is held back because readlink writes no terminator; the zeroed buffer then always
  // ends the string.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto recovery = Bundle::main().resourcePath("UpdateRecovery", "md");
  ASSERT_TRUE(recovery.has_value());
  // Comparing the full path shows that the file came from beside this program, not merely that
  // some copy was found.
  EXPECT_EQ(*recovery, Bundle::resourcesDirectoryOfExecutable(self) + "/UpdateRecovery.md");
}

TEST(BundleTest, TheFoldersOfTheExecutableAndOfLoadedCode) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(Bundle::executableDirectory(), parentPath(self));
  // Code of this program: the program's own resources folder.
  EXPECT_EQ(Bundle::resourcesDirectoryOfCode(reinterpret_cast<const void*>(&Bundle::executableDirectory)),
            Bundle::resourcesDirectoryOfExecutable(self));
  EXPECT_EQ(Bundle::main().resourcesDirectory(), Bundle::resourcesDirectoryOfExecutable(self));
  // Code of a shared library: the folder beside the library's own.
  const std::string beside = Bundle::resourcesDirectoryOfCode(reinterpret_cast<const void*>(&::readlink));
  // readlink belongs to the C library, so this takes the branch that uses the loader's file name.
  // It needs that library to be loaded as a shared file of its own.
  EXPECT_TRUE(beside.ends_with("/share/korvello/resources")) << beside;
  EXPECT_NE(beside, Bundle::resourcesDirectoryOfExecutable(self));
  // No loaded segment covers address zero, so the search ends without a match and gives an empty
  // path.
  EXPECT_EQ(Bundle::resourcesDirectoryOfCode(nullptr), "");
}

TEST(BundleTest, FindsOnlyExistingResourceFilesInsideItsDirectory) {
  auto dir = PrivateScratchDirectory::create("korvello-bundle-test");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // lookups.
  std::ofstream(joinPath(dir.path(), "Catalog.json")) << "[]";
  // A folder with a fitting name shows that existing is not enough: the lookup wants a regular
  // file.
  createDirectories(joinPath(dir.path(), "Folder.json"));
  Bundle bundle(std::nullopt, {{"Key", std::int64_t{7}}}, dir.path());

  EXPECT_EQ(bundle.resourcePath("Catalog", "json"), joinPath(dir.path(), "Catalog.json"));
  EXPECT_FALSE(bundle.resourcePath("Missing", "json").has_value());
  EXPECT_FALSE(bundle.resourcePath("Folder", "json").has_value());
  // The slash alone gets this name refused, before the disk is consulted.
  EXPECT_FALSE(bundle.resourcePath("../Catalog", "json").has_value());
  EXPECT_EQ(bundle.infoInteger("Key"), 7);
  // Key holds the number 7, so asking for it as text gives nothing.
  EXPECT_FALSE(bundle.infoString("Key").has_value());
  EXPECT_FALSE(bundle.bundleIdentifier().has_value());
}

}  // namespace
}  // namespace korvello
