// The Kokoro cache migration on temporary folders: a scripted hub that
// writes marked or unmarked bundles, and file operations that can fail from
// a chosen step on, to stand for a failing disk or a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/concurrency/testing/blocking_wait.h"
#include "core/file_io.h"
#include "core/scratch_files.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/testing/fake_model_hub_network.h"
#include "libs/sondrel/testing/log_capture.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_cache_migration.h"
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Sorted like the coordinator's own list, so the order of writes, moves and log lines can be
// predicted in the tests.
const std::vector<std::string>& kokoroMigrationNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> sorted(ModelNames::KokoroAne::requiredMLModels().begin(),
                                    ModelNames::KokoroAne::requiredMLModels().end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }();
  return names;
}

// The state of a bundle's "model.mil": with `none` there is no such file and the bundle is not
// stale, with `marked` it is current, with `unmarked` it is stale.
enum class KokoroProgram { none, marked, unmarked };

void kokoroWriteBundle(const fs::path& folder, const std::string& content, KokoroProgram program) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  korvello::writeFileContents((folder / "model.onnx").string(), content);
  if (program == KokoroProgram::marked) {
    korvello::writeFileContents((folder / "model.mil").string(), "program\n[FlexibleShapeInformation = x]\n");
  } else if (program == KokoroProgram::unmarked) {
    // A near miss: the space before the equals sign is absent, so the exact search for the marker
    // fails although the name is there.
    korvello::writeFileContents((folder / "model.mil").string(), "program\n[FlexibleShapeInformation= x]\n");
  }
}

// Real file operations, each counted as a step; from `failFrom` on every step throws.
class KokoroStepFiles final : public KokoroAneMigrationFiles {
public:
  // Counts attempted operations, failing ones included. It is public so that a test can add the
  // download as a step or start failures at the present count.
  int steps = 0;
  std::optional<int> failFrom;
  // Only this move fails (counted from 1).
  std::optional<int> failingMove;
  bool failRemovals = false;
  std::vector<std::string> log;

  // The index is taken before counting, so `failFrom` is zero-based: 0 makes the very first
  // operation throw. The throw comes before the real operation, so a failed step leaves the disk
  // unchanged.
  void step(const std::string& what) {
    const int index = steps++;
    log.push_back(what);
    if (failFrom && index >= *failFrom) throw std::runtime_error("disk gone at " + what);
  }
  bool exists(const fs::path& path) override {
    step("exists " + path.filename().string());
    return real_->exists(path);
  }
  void move(const fs::path& from, const fs::path& to) override {
    step("move " + from.filename().string());
    // Moves are counted only while `failingMove` is set, and the count is raised before the
    // comparison, so 3 fails the third move and lets later ones through.
    if (failingMove && ++moves_ == *failingMove) throw std::runtime_error("cannot move " + from.filename().string());
    real_->move(from, to);
  }
  void removeAll(const fs::path& path) override {
    step("remove " + path.filename().string());
    if (failRemovals) throw std::runtime_error("cannot remove");
    real_->removeAll(path);
  }
  std::string read(const fs::path& path) override {
    // The path ends in "model.mil", so the parent's name, the bundle, is the useful one to log.
    step("read " + path.parent_path().filename().string());
    return real_->read(path);
  }

private:
  std::shared_ptr<KokoroAneMigrationFiles> real_ = posixKokoroAneMigrationFiles();
  int moves_ = 0;
};

class KokoroMigration : public ::testing::Test {
protected:
  void SetUp() override {
    ModelHub::setNetwork(hub_);
    // Plays the hub: writes replacements straight to disk, outside the counted steps, under the
    // switches below. The hook captures `this` and reads the switches at download time, so a test
    // can set them after `SetUp`.
    hub_->onDownload = [this](const testing::FakeModelHubNetwork::DownloadCall& call) {
      // Runs after the old bundles have become backups and before any replacement is written, the
      // point where tests switch on failures for the rest of a run.
      if (beforeDownload) beforeDownload();
      EXPECT_EQ(call.directory, models());
      EXPECT_EQ(call.variant, std::nullopt);
      int written = 0;
      for (const std::string& name : kokoroMigrationNames()) {
        // Checked before each bundle is written, so 2 leaves exactly two new bundles on disk and
        // then breaks off.
        if (downloadStopsAfter && written == *downloadStopsAfter) throw std::runtime_error("connection lost");
        const auto program = unmarkedDownloads.contains(name) ? KokoroProgram::unmarked : downloadProgram;
        kokoroWriteBundle(folder() / name, "new " + name, program);
        ++written;
      }
      // Thrown after all bundles have been written, so the rollback has complete replacements to
      // clear away before it can put the old ones back.
      if (downloadError) throw std::runtime_error(*downloadError);
    };
  }
  // The network is process-wide and its hook points into this fixture, so it must not stay
  // installed after the test.
  void TearDown() override { ModelHub::setNetwork(nullptr); }

  fs::path models() const { return fs::path(scratch_.path()); }
  // Must be the folder that `Repo::kokoroAne` maps to below `models()`, as the hook writes its
  // replacements here.
  fs::path folder() const { return models() / "kokoro-82m-coreml" / "ANE"; }

  void writeOld(const std::string& name, KokoroProgram program) const {
    kokoroWriteBundle(folder() / name, "old " + name, program);
  }
  // Reads back the text that tells "old" from "new" from "backup". A bundle without "model.onnx"
  // reads as "missing", so a lost bundle fails a comparison instead of throwing.
  std::string content(const std::string& name) const {
    const fs::path file = folder() / name / "model.onnx";
    return fs::exists(file) ? korvello::readFileContents(file.string()) : "missing";
  }
  std::vector<std::string> backups() const {
    std::vector<std::string> found;
    // Without this test the directory iterator would throw when no bundle has been written yet.
    if (!fs::exists(folder())) return found;
    for (const auto& entry : fs::directory_iterator(folder())) {
      // The suffix is spelled out instead of taken from the coordinator, so changing the constant
      // there makes the tests notice backups they no longer recognise.
      if (entry.path().filename().string().ends_with(".pre-flexible-shape-migration")) {
        found.push_back(entry.path().filename().string());
      }
    }
    return found;
  }

  // The error's text, or "" on success.
  std::string migrate(KokoroAneModelCacheMigrationCoordinator& coordinator) const {
    try {
      // `blockingWait` runs the migration to its end and passes its exception on to the handler
      // below.
      korvello::testing::blockingWait([&]() -> korvello::Task<void> {
        co_await coordinator.migrateIfNeeded(Repo::kokoroAne, models(), folder(), nullptr);
      });
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  }

  std::shared_ptr<testing::FakeModelHubNetwork> hub_ = std::make_shared<testing::FakeModelHubNetwork>();
  KokoroProgram downloadProgram = KokoroProgram::marked;
  // Names listed here are written unmarked, whatever `downloadProgram` says.
  std::set<std::string> unmarkedDownloads;
  std::optional<int> downloadStopsAfter;
  std::optional<std::string> downloadError;
  std::function<void()> beforeDownload;

private:
  // GoogleTest builds a new fixture for each test, so each one starts with an empty folder of its
  // own.
  korvello::PrivateScratchDirectory scratch_ = korvello::PrivateScratchDirectory::create("kokoro-migration");
};

TEST_F(KokoroMigration, NothingStaleMeansNoDownloadAndNoLine) {
  KokoroAneModelCacheMigrationCoordinator coordinator(posixKokoroAneMigrationFiles());
  testing::LogCapture log;
  // No bundle at all, then seven bundles without a compiled program, then seven marked ones.
  EXPECT_EQ(migrate(coordinator), "");
  for (const std::string& name : kokoroMigrationNames()) writeOld(name, KokoroProgram::none);
  EXPECT_EQ(migrate(coordinator), "");
  for (const std::string& name : kokoroMigrationNames()) writeOld(name, KokoroProgram::marked);
  EXPECT_EQ(migrate(coordinator), "");
  EXPECT_EQ(hub_->downloadCount(), 0);
  EXPECT_TRUE(log.lines("KokoroAneModelCacheMigration").empty());
  EXPECT_EQ(content("KokoroTail.mlmodelc"), "old KokoroTail.mlmodelc");
}

TEST_F(KokoroMigration, TwoStaleBundlesAreReplaced) {
  for (const std::string& name : kokoroMigrationNames()) writeOld(name, KokoroProgram::none);
  writeOld("KokoroVocoder.mlmodelc", KokoroProgram::unmarked);
  // A program that cannot be read counts as lacking the marker.
  fs::remove(folder() / "KokoroAlbert.mlmodelc" / "model.onnx");
  // Making "model.mil" a directory lets the existence check succeed and the read fail, which works
  // whatever permissions the test runs with.
  fs::create_directories(folder() / "KokoroAlbert.mlmodelc" / "model.mil");
  KokoroAneModelCacheMigrationCoordinator coordinator(posixKokoroAneMigrationFiles());
  testing::LogCapture log;
  EXPECT_EQ(migrate(coordinator), "");
  EXPECT_EQ(hub_->downloadCount(), 1);
  // The stale names appear in sorted order, not in the order in which the test made them stale.
  EXPECT_EQ(log.lines("KokoroAneModelCacheMigration"),
            (std::vector<std::string>{"WARN Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                                      "KokoroAlbert.mlmodelc, KokoroVocoder.mlmodelc",
                                      "INFO Kokoro ANE flexible-shape cache migration completed"}));
  EXPECT_EQ(content("KokoroVocoder.mlmodelc"), "new KokoroVocoder.mlmodelc");
  EXPECT_TRUE(backups().empty());
}

TEST_F(KokoroMigration, FailedDownloadsAndVerificationPutTheOldBundlesBack) {
  // One way for a migration to fail after the moves: either the download throws, or it succeeds
  // and listed bundles arrive without the marker.
  struct FailureRow {
    std::string name;
    std::optional<std::string> downloadError;
    std::set<std::string> unmarked;
    std::string error;
  };
  const std::vector<FailureRow> rows{
      {"download fails", "hub down", {}, "hub down"},
      {"one replacement unmarked", std::nullopt, {"KokoroTail.mlmodelc"},
       "KokoroAne download failed: Replacement bundles still lack FlexibleShapeInformation: KokoroTail.mlmodelc"},
  };
  // The rows share one folder, so each begins by writing all the old bundles again.
  for (const FailureRow& row : rows) {
    for (const std::string& name : kokoroMigrationNames()) writeOld(name, KokoroProgram::none);
    writeOld("KokoroProsody.mlmodelc", KokoroProgram::unmarked);
    writeOld("KokoroTail.mlmodelc", KokoroProgram::unmarked);
    downloadError = row.downloadError;
    unmarkedDownloads = row.unmarked;
    KokoroAneModelCacheMigrationCoordinator coordinator(posixKokoroAneMigrationFiles());
    EXPECT_EQ(migrate(coordinator), row.error) << row.name;
    // In the second row this bundle's replacement was marked, yet it goes back as well: one bad
    // replacement undoes the whole migration.
    EXPECT_EQ(content("KokoroProsody.mlmodelc"), "old KokoroProsody.mlmodelc") << row.name;
    EXPECT_EQ(content("KokoroTail.mlmodelc"), "old KokoroTail.mlmodelc") << row.name;
    EXPECT_TRUE(backups().empty()) << row.name;
  }
}

TEST_F(KokoroMigration, LeftoverBackupsAreRemovedOrRestored) {
  for (const std::string& name : kokoroMigrationNames()) writeOld(name, KokoroProgram::marked);
  // Completed earlier: the bundle carries the marker, the backup goes.
  kokoroWriteBundle(folder() / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration", "old", KokoroProgram::unmarked);
  // Interrupted: the backup replaces a missing, an unmarked and a program-less bundle.
  fs::remove_all(folder() / "KokoroNoise_v2.mlmodelc");
  // The three backups to be restored have no "model.mil", so they are not stale after recovery.
  // That is why no download is expected at the end of the test.
  kokoroWriteBundle(folder() / "KokoroNoise_v2.mlmodelc.pre-flexible-shape-migration", "backup noise",
                    KokoroProgram::none);
  writeOld("KokoroTail.mlmodelc", KokoroProgram::unmarked);
  kokoroWriteBundle(folder() / "KokoroTail.mlmodelc.pre-flexible-shape-migration", "backup tail", KokoroProgram::none);
  writeOld("KokoroVocoder.mlmodelc", KokoroProgram::none);
  kokoroWriteBundle(folder() / "KokoroVocoder.mlmodelc.pre-flexible-shape-migration", "backup vocoder",
                    KokoroProgram::none);
  KokoroAneModelCacheMigrationCoordinator coordinator(posixKokoroAneMigrationFiles());
  testing::LogCapture log;
  EXPECT_EQ(migrate(coordinator), "");
  // Recovery goes through the bundles in sorted order and logs only restores. Removing the surplus
  // backup of KokoroAlbert succeeds without a line.
  EXPECT_EQ(log.lines("KokoroAneModelCacheMigration"),
            (std::vector<std::string>{"INFO Recovered interrupted Kokoro ANE cache migration for KokoroNoise_v2.mlmodelc",
                                      "INFO Recovered interrupted Kokoro ANE cache migration for KokoroTail.mlmodelc",
                                      "INFO Recovered interrupted Kokoro ANE cache migration for KokoroVocoder.mlmodelc"}));
  EXPECT_EQ(content("KokoroNoise_v2.mlmodelc"), "backup noise");
  EXPECT_EQ(content("KokoroTail.mlmodelc"), "backup tail");
  EXPECT_EQ(content("KokoroVocoder.mlmodelc"), "backup vocoder");
  EXPECT_EQ(content("KokoroAlbert.mlmodelc"), "old KokoroAlbert.mlmodelc");
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(hub_->downloadCount(), 0);
}

TEST_F(KokoroMigration, FailingMovesRemovalsAndRollBacks) {
  // Makes three bundles stale, which are moved in sorted order: KokoroAlbert, KokoroNoise_v2,
  // KokoroTail.
  const auto setUpThreeStale = [this] {
    for (const std::string& name : kokoroMigrationNames()) writeOld(name, KokoroProgram::none);
    for (const char* name : {"KokoroAlbert.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroTail.mlmodelc"}) {
      writeOld(name, KokoroProgram::unmarked);
    }
  };
  testing::LogCapture log;
  {
    // The third move fails: the first two are put back and no download is made.
    setUpThreeStale();
    auto files = std::make_shared<KokoroStepFiles>();
    files->failingMove = 3;
    KokoroAneModelCacheMigrationCoordinator coordinator(files);
    EXPECT_EQ(migrate(coordinator), "cannot move KokoroTail.mlmodelc");
    EXPECT_EQ(hub_->downloadCount(), 0);
    EXPECT_EQ(content("KokoroAlbert.mlmodelc"), "old KokoroAlbert.mlmodelc");
    EXPECT_EQ(content("KokoroNoise_v2.mlmodelc"), "old KokoroNoise_v2.mlmodelc");
    EXPECT_TRUE(backups().empty());
  }
  {
    // Backups that cannot be removed: a warning each, and success.
    setUpThreeStale();
    auto files = std::make_shared<KokoroStepFiles>();
    // Switched on only at the download, so the steps before it run normally and the failures fall
    // on the removal of the backups.
    beforeDownload = [files] { files->failRemovals = true; };
    KokoroAneModelCacheMigrationCoordinator coordinator(files);
    log.clear();
    EXPECT_EQ(migrate(coordinator), "");
    const std::vector<std::string> lines = log.lines("KokoroAneModelCacheMigration");
    // Five lines: the notice of stale bundles, one warning for each of the three backups, and the
    // completion.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "WARN Could not remove Kokoro ANE migration backup at " +
                            (folder() / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration").string() +
                            ": cannot remove");
    EXPECT_EQ(lines[4], "INFO Kokoro ANE flexible-shape cache migration completed");
    // The next run clears them: the bundles carry the marker now.
    files->failRemovals = false;
    EXPECT_EQ(migrate(coordinator), "");
    EXPECT_TRUE(backups().empty());
    // Stops the hook from acting in the next block, whose step files are a different object.
    beforeDownload = nullptr;
  }
  {
    // The download fails and so does the rollback: error lines, the download's error.
    setUpThreeStale();
    auto files = std::make_shared<KokoroStepFiles>();
    // Sets the limit to the present count, so the moves have succeeded and every operation from
    // the rollback on throws.
    beforeDownload = [files] { files->failFrom = files->steps; };
    downloadError = "hub down";
    KokoroAneModelCacheMigrationCoordinator coordinator(files);
    log.clear();
    EXPECT_EQ(migrate(coordinator), "hub down");
    const std::vector<std::string> lines = log.lines("KokoroAneModelCacheMigration");
    // Four lines: the notice and one error per bundle. The rollback goes backwards, so KokoroTail
    // is reported first and KokoroAlbert last, and all three are tried although the first fails.
    // The caller still receives the download's error.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "ERROR Failed to roll back Kokoro ANE cache migration for KokoroTail.mlmodelc: disk gone at "
                        "exists KokoroTail.mlmodelc");
    EXPECT_EQ(lines[3], "ERROR Failed to roll back Kokoro ANE cache migration for KokoroAlbert.mlmodelc: disk gone at "
                        "exists KokoroAlbert.mlmodelc");
  }
}

// Lets file operations fail from step k on, for each k in turn, then runs a new coordinator on
// what is left. Failing for good at one step leaves the disk as a crash there would, since the
// rollback fails too.
TEST_F(KokoroMigration, ACrashAtAnyStepLosesNoBundle) {
  const auto setUp = [this] {
    for (const std::string& name : kokoroMigrationNames()) writeOld(name, KokoroProgram::none);
    for (const char* name : {"KokoroAlbert.mlmodelc", "KokoroProsody.mlmodelc", "KokoroVocoder.mlmodelc"}) {
      writeOld(name, KokoroProgram::unmarked);
    }
    // Clears backups that a failed round may have left, so that each round starts from the same
    // folder.
    for (const std::string& backup : backups()) fs::remove_all(folder() / backup);
  };
  // A clean run gives the number of steps, the download counted as one.
  setUp();
  auto counting = std::make_shared<KokoroStepFiles>();
  // The download goes through the hub and not through the step files, so it is counted by hand to
  // give it an index of its own.
  beforeDownload = [counting] { counting->step("download"); };
  {
    KokoroAneModelCacheMigrationCoordinator coordinator(counting);
    ASSERT_EQ(migrate(coordinator), "");
  }
  // With seven bundles this comes to 40: 7 backup checks, 17 steps to find the three stale
  // bundles, 3 moves, the download, 9 steps to check the replacements and 3 removals.
  const int total = counting->steps;
  // Guards against a loop that proves little because the clean run did hardly any work.
  ASSERT_GT(total, 10);
  // The range includes `total`: in that round no step reaches the limit, so the first run finishes
  // cleanly and the second must find nothing to do.
  for (int k = 0; k <= total; ++k) {
    setUp();
    auto crashing = std::make_shared<KokoroStepFiles>();
    crashing->failFrom = k;
    // The download itself, when reached past the crash, writes two bundles and breaks off.
    beforeDownload = [this, crashing] {
      downloadStopsAfter.reset();
      // True when the download itself is the step that crashes. With the counts above, 27 steps
      // come before it, so this is the round k = 27: two bundles are written, the connection
      // breaks, and the rollback fails as well.
      if (crashing->steps >= *crashing->failFrom) downloadStopsAfter = 2;
      crashing->steps++;
    };
    {
      KokoroAneModelCacheMigrationCoordinator crashed(crashing);
      // The result is ignored because it varies with k: a crash among the final removals only logs
      // warnings, while an earlier one gives an error.
      migrate(crashed);
    }
    beforeDownload = nullptr;
    downloadStopsAfter.reset();
    // A new coordinator with working file operations stands for the restarted process. It knows
    // nothing of the first run but what is on disk.
    KokoroAneModelCacheMigrationCoordinator fresh(posixKokoroAneMigrationFiles());
    EXPECT_EQ(migrate(fresh), "") << "crash at step " << k;
    for (const std::string& name : kokoroMigrationNames()) {
      // Reads the bundle after both runs. Old or new text is accepted, as a bundle that was not
      // stale may or may not have been downloaded again; "missing" is not.
      const std::string found = content(name);
      EXPECT_TRUE(found == "old " + name || found == "new " + name) << "crash at step " << k << ": " << found;
    }
    // This bundle was stale at the start, so whichever run completed the migration must have
    // replaced it. Without this check a run that merely restored the backups would pass.
    EXPECT_EQ(content("KokoroVocoder.mlmodelc"), "new KokoroVocoder.mlmodelc") << "crash at step " << k;
    EXPECT_TRUE(backups().empty()) << "crash at step " << k;
  }
}

}  // namespace
}  // namespace sondrel
