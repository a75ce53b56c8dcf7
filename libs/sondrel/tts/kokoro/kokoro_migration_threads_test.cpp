// Two variants' cache migrations at once through one coordinator (thread
// sanitizer): each run's file operations stay together, and both finish
// with the new bundles.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_cache_migration.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Real operations, each logged with the variant folder it touched.
class KokoroSharedLogFiles final : public KokoroAneMigrationFiles {
public:
  // Guards `folders` while the threads run. The test reads the list without it, after joining
  // them.
  std::mutex lock;
  std::vector<std::string> folders;

  bool exists(const fs::path& path) override {
    note(path);
    return real_->exists(path);
  }
  void move(const fs::path& from, const fs::path& to) override {
    note(from);
    real_->move(from, to);
  }
  void removeAll(const fs::path& path) override {
    note(path);
    real_->removeAll(path);
  }
  std::string read(const fs::path& path) override {
    note(path);
    return real_->read(path);
  }

private:
  // The last path component starting with "ANE" names the variant:
  // ".../ANE/KokoroTail.mlmodelc/model.mil" gives "ANE". A path without such a component is logged
  // as an empty string and would count as a change of folder.
  void note(const fs::path& path) {
    std::string variant;
    for (const fs::path& part : path) {
      if (part.string().starts_with("ANE")) variant = part.string();
    }
    // Held for the append alone. The file operation itself runs outside the lock, so the log does
    // not serialize the two migrations and hide an overlap.
    const std::lock_guard guard(lock);
    folders.push_back(variant);
  }
  std::shared_ptr<KokoroAneMigrationFiles> real_ = posixKokoroAneMigrationFiles();
};

// The marked text contains the coordinator's marker, "[FlexibleShapeInformation =", while "plain"
// does not, so an unmarked bundle counts as stale. The old folder is removed first so that nothing
// of it survives in the new one.
void kokoroThreadsBundle(const fs::path& folder, const std::string& content, bool marked) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  korvello::writeFileContents((folder / "model.onnx").string(), content);
  korvello::writeFileContents((folder / "model.mil").string(), marked ? "[FlexibleShapeInformation = 1]" : "plain");
}

TEST(KokoroMigrationThreads, TwoVariantsAtOnceNeverInterleave) {
  const korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("kokoro-threads");
  const fs::path models(scratch.path());
  const std::vector<Repo> variants{Repo::kokoroAne, Repo::kokoroAneJa};
  for (Repo variant : variants) {
    for (const std::string& name : ModelNames::KokoroAne::requiredMLModels()) {
      kokoroThreadsBundle(models / folderName(variant) / name, "old", false);
    }
  }
  auto hub = std::make_shared<testing::FakeModelHubNetwork>();
  // Writes straight to disk and not through the logged file operations, so downloads leave no
  // entries in `folders`. It captures nothing and takes the folder from the call, so it serves
  // both variants.
  hub->onDownload = [](const testing::FakeModelHubNetwork::DownloadCall& call) {
    for (const std::string& name : ModelNames::KokoroAne::requiredMLModels()) {
      kokoroThreadsBundle(call.directory / folderName(call.repo) / name, "new", true);
    }
  };
  ModelHub::setNetwork(hub);
  auto files = std::make_shared<KokoroSharedLogFiles>();
  // Both threads must use this one coordinator, because the turn they wait for is kept in the
  // object.
  KokoroAneModelCacheMigrationCoordinator coordinator(files);

  // Lets both threads go at once, so that the second call is likely to arrive while the first is
  // still running.
  std::latch start(2);
  std::vector<std::thread> threads;
  for (Repo variant : variants) {
    threads.emplace_back([&, variant] {
      start.arrive_and_wait();
      korvello::testing::blockingWait([&]() -> korvello::Task<void> {
        co_await coordinator.migrateIfNeeded(variant, models, models / folderName(variant), nullptr);
      });
    });
  }
  // After the joins, the log can be read without its lock and no download still needs the network
  // that is cleared next.
  for (std::thread& thread : threads) thread.join();
  ModelHub::setNetwork(nullptr);

  // One change of folder at most: one run, then the other.
  int changes = 0;
  // Counts neighbouring entries that differ. With variants A and B, the log A A B B gives 1, while
  // A B A B gives 3. A result of 0 would mean that only one variant was touched, so the test asks
  // for exactly 1.
  for (std::size_t i = 1; i < files->folders.size(); ++i) changes += files->folders[i] != files->folders[i - 1] ? 1 : 0;
  EXPECT_EQ(changes, 1);
  // One download per variant: waiting for the other variant's run does not replace a variant's
  // own.
  EXPECT_EQ(hub->downloadCount(), 2);
  for (Repo variant : variants) {
    EXPECT_EQ(korvello::readFileContents((models / folderName(variant) / "KokoroTail.mlmodelc" / "model.onnx").string()),
              "new");
  }
}

}  // namespace
}  // namespace sondrel
