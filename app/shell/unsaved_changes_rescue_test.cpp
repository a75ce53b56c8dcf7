#include "app/shell/unsaved_changes_rescue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file_url.h"
#include "core/testing/memory_durable_file_system.h"

namespace korvello {
namespace {

using testing::MemoryDurableFileSystem;
using testing::SimulatedCrash;

constexpr const char* kRoot = "/home/u/Korvello";
constexpr const char* kStamp = "2026-03-01 10.00.00.000";

// A power cut at any call of the rescue never leaves a copy that is not the
// whole document, and once the rescue has answered a place the copy there
// survives one. The draft store is tried fresh (its folder made here) and
// refused (a file where the folder belongs), which sends the copy beside the
// data root.
TEST(UnsavedChangesRescueTest, AKeptCopySurvivesAPowerCutWhole) {
  const std::vector<UnsavedChange> changes{{"Weekly sync, notes", "Ship on Friday"}};
  const std::string document = unsavedChangesDocument(changes, kStamp);
  const std::vector<std::string> places = unsavedChangesPlaces(kRoot, kStamp);
  ASSERT_EQ(places.size(), 2u);
  struct Case {
    const char* name;
    bool draftStoreRefused;
    std::string expectedPlace;
  };
  const Case cases[] = {{"fresh draft store", false, places[0]}, {"draft store refused", true, places[1]}};
  for (const Case& c : cases) {
    auto prepared = [&] {
      auto memory = std::make_unique<MemoryDurableFileSystem>();
      memory->createDirectories(FileURL::directory(kRoot));
      if (c.draftStoreRefused) {
        const FileURL blocker = FileURL::file(std::string(kRoot) + "/Unsaved Changes");
        memory->writeFile(blocker, "");
        memory->synchronizeFile(blocker);
      }
      for (const char* level : {kRoot, "/home/u", "/home", "/"}) memory->synchronizeDirectory(FileURL::directory(level));
      memory->restart();
      return memory;
    };
    auto keptWhole = [&](MemoryDurableFileSystem& memory, const std::string& context) {
      for (const std::string& path : keptUnsavedChanges(memory, kRoot)) {
        EXPECT_EQ(memory.contents(FileURL::file(path)), document) << c.name << ", " << context << ": " << path;
      }
    };
    std::size_t calls = 0;
    {
      auto memory = prepared();
      EXPECT_EQ(keepUnsavedChanges(*memory, kRoot, changes, kStamp), c.expectedPlace) << c.name;
      calls = memory->callCount();
      memory->crash();
      memory->restart();
      EXPECT_EQ(keptUnsavedChanges(*memory, kRoot), std::vector<std::string>{c.expectedPlace}) << c.name;
      keptWhole(*memory, "after the whole rescue");
    }
    for (std::size_t cut = 0; cut < calls; ++cut) {
      auto memory = prepared();
      memory->crashAfterCalls(cut);
      const std::string context = "cut before call " + std::to_string(cut);
      EXPECT_THROW((void)keepUnsavedChanges(*memory, kRoot, changes, kStamp), SimulatedCrash) << c.name << ", " << context;
      memory->restart();
      keptWhole(*memory, context);
    }
  }
}

}  // namespace
}  // namespace korvello
