/*
 * Runs the start-up sequence on a test main loop against a scratch data root, then checks what it
 * publishes, logs and leaves on disk. A fixture class builds the start-up object around a counting
 * root factory and records its notifications in order. One table-driven test breaks a single step
 * per case, reads the error line, mends the fault and prepares again on the same object. The
 * remaining tests call the static value functions with in-memory preferences and bundles, so they
 * need neither loop nor disk.
 */
#include "app/root/application_startup.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "app/startup/startup_data_transition.h"
#include "app/startup/store_ownership_lock.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/json.h"
#include "core/testing/capturing_log_sink.h"

namespace korvello {
namespace {

using Field = ApplicationStartup::Field;

// Member order matters: the loop is declared first and so outlives the rest, and the start-up
// object comes after the storage and the fixture, because it keeps a reference to the one and
// pointers into what the other supplies.
class ApplicationStartupTest : public ::testing::Test {
protected:
  void TearDown() override {
    // The start-up object goes first, while everything it points at is still alive; the loop then
    // drains whatever main-actor work it left queued.
    startup_.reset();
    loop_.runUntilIdle();
  }

  // Builds the start-up object; every root it builds is counted.
  ApplicationStartup& makeStartup(ApplicationStartup::Environment environment) {
    // Replaces the environment's factory but still builds the real root. The count rises before
    // construction, so a root whose constructor throws is counted as well; the retry checks allow
    // for that.
    environment.makeRoot = [this](ProductionApplicationRoot::Dependencies dependencies) {
      ++rootsBuilt_;
      return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
    };
    // The environment is moved in here, so a later change to the caller's copy has no effect.
    // Faults that must be mended afterwards have to be reached through pointers or shared state.
    startup_ = std::make_unique<ApplicationStartup>(std::move(environment), *storage_);
    // Registered before any preparation, so the recorded list begins with the first change to
    // isPreparing.
    changesObserver_ = startup_->addObserver([this](Field field) { changes_.push_back(field); });
    return *startup_;
  }

  // Runs one preparation on the main actor to its end.
  void prepare() {
    bool done = false;
    auto handle = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      co_await startup_->prepare();
      done = true;
    });
    // Preparation resumes on the main actor after each detached task, so the loop must be pumped
    // until the flag is set. A fatal failure here leaves this helper only; the calling test goes
    // on to its own checks.
    ASSERT_TRUE(loop_.runUntil([&] { return done; }));
  }

  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  // Held by pointer so that the failure test can swap in a fresh fixture for each case; the raw
  // pointer below must be reassigned at the same time.
  std::unique_ptr<testing::StartupFixture> fixtureOwner_ = std::make_unique<testing::StartupFixture>();
  testing::StartupFixture* fixture_ = fixtureOwner_.get();
  std::unique_ptr<ApplicationStartup> startup_;
  std::vector<Field> changes_;
  ObserverRegistration changesObserver_;
  int rootsBuilt_ = 0;
};

TEST_F(ApplicationStartupTest, PublishesTheRootAfterEveryStepAndOnlyOnce) {
  ApplicationStartup& startup = makeStartup(fixture_->environment());
  // Two calls before the first finishes: the second returns at once.
  bool firstDone = false, secondDone = false;
  auto first = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await startup.prepare();
    firstDone = true;
  });
  // Between the guard in prepare() and the setting of isPreparing there is no suspension, so the
  // two calls cannot both pass it, whichever gets there first.
  auto second = spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    co_await startup.prepare();
    secondDone = true;
  });
  ASSERT_TRUE(loop_.runUntil([&] { return firstDone && secondDone; }));

  ASSERT_NE(startup.root(), nullptr);
  EXPECT_FALSE(startup.isPreparing());
  EXPECT_FALSE(startup.failed());
  EXPECT_FALSE(startup.writerFailure());
  EXPECT_TRUE(startup.holdsOwnership());
  EXPECT_EQ(rootsBuilt_, 1);
  // Four entries, since assign() skips equal values: failed and writerFailure are already false
  // when the preparation clears them. isPreparing appears twice, once for true and once for false,
  // and the root is announced before the latter.
  EXPECT_EQ(changes_, (std::vector<Field>{Field::isPreparing, Field::ownership, Field::root, Field::isPreparing}));

  // The data format was committed after the root was built, and the root was started.
  auto state = DataTransitionState::decode(
      readFileContents(fixture_->dataRoot().appending(StartupDataTransition::kStateFileName, false).fileSystemPath()));
  // Decoded from the file on disk, so this checks what the commit step really wrote.
  EXPECT_EQ(state.appliedFormat, 3);
  EXPECT_TRUE(pathExists(fixture_->dataRoot().appending("records.store", false).fileSystemPath()));
  EXPECT_EQ(storage_->modelContainer(), &startup.root()->modelContainer());
  EXPECT_TRUE(startup.root()->showsCodexPluginOffer());

  // Ready is final.
  ProductionApplicationRoot* root = startup.root();
  prepare();
  EXPECT_EQ(startup.root(), root);
  EXPECT_EQ(rootsBuilt_, 1);
  // One attempt over three calls to prepare(): the second and third return at the guard, ahead of
  // the lock step.
  EXPECT_EQ(fixture_->lockAttempts->load(), 1);
}

TEST_F(ApplicationStartupTest, ATestHostPreparesNothing) {
  auto environment = fixture_->environment();
  environment.processEnvironment = {{"XCTestBundlePath", ""}};
  ApplicationStartup& startup = makeStartup(std::move(environment));
  prepare();
  // The launch-mode check comes before the first assign(), which is why no field changes, no
  // observer is called and the data root is not even created.
  EXPECT_EQ(startup.root(), nullptr);
  EXPECT_FALSE(startup.isPreparing());
  EXPECT_FALSE(startup.failed());
  EXPECT_TRUE(changes_.empty());
  EXPECT_FALSE(pathExists(fixture_->dataRoot().fileSystemPath()));
}

// Each case breaks one step, checks the failed state, mends the fault and
// retries, which must then publish a root.
struct Faults {
  // Shared because the commit function holding it is moved into the start-up object and copied
  // into a detached task; every copy then sees the flag that the mending step clears.
  std::shared_ptr<bool> failCommit = std::make_shared<bool>(false);
  std::unique_ptr<StoreOwnershipLock> heldLock;  // another copy's lock
};

struct FailureCase {
  const char* name;
  bool writerFailure;
  // What the one error line of the failure names: the step and the error
  // ("%root" stands for the data root).
  std::vector<std::string> logged;
  // Runs before the start-up object exists, so it may still edit the environment. The mending
  // function runs after the move and gets no environment: a fault must be undone through the
  // fixture or Faults.
  std::function<void(testing::StartupFixture&, ApplicationStartup::Environment&, Faults&)> breakIt;
  std::function<void(testing::StartupFixture&, Faults&)> mendIt;
};

TEST_F(ApplicationStartupTest, EachFailingStepGivesTheFailedStateAndARetryRecovers) {
  const std::vector<FailureCase> cases = {
      // The refusal names the library's own lock, not the type that carries it.
      {"another copy holds the lock", true, {"ownership lock", "store ownership lock %root/.store-ownership.lock"},
       [](auto& f, auto&, Faults& faults) {
         // A second lock object in the same process is enough to make the lock busy. Its
         // running-copy check answers false, so it takes the lock itself.
         faults.heldLock = std::make_unique<StoreOwnershipLock>(f.dataRoot(), [] { return false; });
       },
       [](auto&, Faults& faults) { faults.heldLock.reset(); }},
      {"another copy is running", true, {"ownership lock", "store ownership lock", "lock file deleted since"},
       [](auto& f, auto&, Faults&) { *f.anotherWriterRunning = true; },
       [](auto& f, Faults&) { *f.anotherWriterRunning = false; }},
      {"no data format in the bundle", false, {"data format", "DataTransitionBackup.BackupError 2"},
       [](auto& f, auto&, Faults&) { f.bundle = testing::StartupFixture::makeBundle(f.resourcesDirectory(), false); },
       [](auto& f, Faults&) { f.bundle = testing::StartupFixture::makeBundle(f.resourcesDirectory()); }},
      {"no legacy-store catalog", false, {"legacy-store catalog", "StartupDataTransition.TransitionError 0"},
       [](auto& f, auto&, Faults&) {
         ::unlink(f.resourcesDirectory().appending("SupportedLegacyStores.json", false).fileSystemPath().c_str());
       },
       [](auto& f, Faults&) { f.restoreCatalog(); }},
      {"an invalid legacy-store catalog", false, {"legacy-store catalog"},
       [](auto& f, auto&, Faults&) {
         // The file exists but its JSON object is never closed, so this case fails in parsing,
         // whereas the case before it fails because the file is missing.
         writeDataAtomically("{", f.resourcesDirectory().appending("SupportedLegacyStores.json",
                                                                   false).fileSystemPath());
       },
       [](auto& f, Faults&) { f.restoreCatalog(); }},
      {"no valid model-resource catalog", false, {"composition root"},
       [](auto& f, auto&, Faults&) {
         // By this point the lock is held and the data transition has run; the failure comes out
         // of the root's constructor, after the factory has counted it.
         writeDataAtomically(R"({"schemaVersion":2})",
                             f.resourcesDirectory().appending("model-resource-catalog.json", false).fileSystemPath());
       },
       [](auto& f, Faults&) { f.restoreCatalog(); }},
      {"a preference that JSON cannot hold", false, {"settings snapshot", "JsonError 3"},
       [](auto& f, auto&, Faults&) { f.userDefaults.preset("summaryModel", std::string("\xff\xfe")); },
       [](auto& f, Faults&) { f.userDefaults.remove("summaryModel"); }},
      {"the data transition refuses a newer format", false,
       {"data transition", "StartupDataTransition.TransitionError 2"},
       [](auto& f, auto&, Faults&) {
         // Start-up has not run yet, so the data root has to be created by hand before a file can
         // be planted in it.
         createDirectories(f.dataRoot().fileSystemPath(), 0700);
         writeDataAtomically(R"({"schemaVersion":1,"appliedFormat":99})",
                             f.dataRoot().appending("data-state-v1.json", false).fileSystemPath());
       },
       [](auto& f, Faults&) { ::unlink(f.dataRoot().appending("data-state-v1.json",
                                                              false).fileSystemPath().c_str()); }},
      {"a damaged store", false, {"data transition", "StoreError 1", "(\"%root/records.store\")"},
       [](auto& f, auto&, Faults&) {
         createDirectories(f.dataRoot().fileSystemPath(), 0700);
         // A store file that exists but holds no valid store. Deleting it lets the retry begin as
         // on a first launch.
         writeDataAtomically(std::string(4096, 'x'), f.dataRoot().appending("records.store", false).fileSystemPath());
       },
       [](auto& f, Faults&) { ::unlink(f.dataRoot().appending("records.store", false).fileSystemPath().c_str()); }},
      {"the data root is a symbolic link", false, {"composition root", "FileError 3 (mkdir \"%root\"): Not a directory"},
       [](auto& f, auto&, Faults&) {
         createDirectories(joinPath(f.scratch(), "elsewhere"), 0700);
         // The link leads to a real directory, so the lock and the transition pass through it; it
         // is the composition root that refuses the link.
         ASSERT_EQ(::symlink(joinPath(f.scratch(), "elsewhere").c_str(), f.dataRoot().fileSystemPath().c_str()), 0);
       },
       [](auto& f, Faults&) { ::unlink(f.dataRoot().fileSystemPath().c_str()); }},
      {"the root cannot be built", false,
       {"composition root", "AppPaths.OwnedServiceDirectoryError 0", "records/.recording-staging"},
       [](auto& f, auto&, Faults&) {
         createDirectories(f.dataRoot().appending("records", false).fileSystemPath(), 0700);
         ASSERT_EQ(
             ::symlink(f.scratch().c_str(), f.dataRoot().appending("records/.recording-staging",
                                                                   false).fileSystemPath().c_str()), 0);
       },
       [](auto& f, Faults&) { ::unlink(f.dataRoot().appending("records/.recording-staging",
                                                              false).fileSystemPath().c_str()); }},
      {"the data format cannot be committed", false, {"data-format commit", "std::runtime_error"},
       [](auto&, auto& environment, Faults& faults) {
         // With the flag cleared the function performs the real commit, so the retry goes through
         // the normal path. While it is set, a root has been built but stays unpublished.
         environment.commitAppliedFormat = [failCommit = faults.failCommit](const StartupDataTransition& transition) {
           if (*failCommit) throw std::runtime_error("disk full");
           transition.commitAppliedFormat();
         };
         *faults.failCommit = true;
       },
       [](auto&, Faults& faults) { *faults.failCommit = false; }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old start-up object must be gone, and its queued work drained, before the fixture and
    // the storage it refers to are replaced below.
    startup_.reset();
    loop_.runUntilIdle();
    fixtureOwner_ = std::make_unique<testing::StartupFixture>();
    fixture_ = fixtureOwner_.get();
    rootsBuilt_ = 0;
    changes_.clear();
    storage_ = AppTerminationStorage::make();

    Faults faults;
    auto environment = fixture_->environment();
    c.breakIt(*fixture_, environment, faults);
    ApplicationStartup& startup = makeStartup(std::move(environment));
    testing::CapturingLogSink log;
    prepare();
    // Copied before the retry, so whatever the second preparation logs is not counted here.
    auto errors = log.lines();
    // Start-up's own lines only: an earlier case's background model
    // maintenance may still log about its removed data root.
    std::erase_if(errors,
                  [](const auto& line) { return line.level < LogLevel::error || line.category != "ApplicationStartup"; });
    // Fatal rather than a plain expectation, because the loop below indexes the first line.
    ASSERT_EQ(errors.size(), 1u) << "one error line per failure";
    for (std::string fragment : c.logged) {
      // Replaces the five characters of the placeholder, first occurrence only. With a root of
      // /tmp/r, "lock %root/.store-ownership.lock" becomes "lock /tmp/r/.store-ownership.lock".
      if (auto at = fragment.find("%root"); at != std::string::npos) fragment.replace(at, 5, fixture_->dataRoot().fileSystemPath());
      EXPECT_NE(errors[0].message.find(fragment), std::string::npos) << errors[0].message << "\nlacks " << fragment;
    }
    EXPECT_TRUE(startup.failed());
    EXPECT_EQ(startup.writerFailure(), c.writerFailure);
    EXPECT_FALSE(startup.isPreparing());
    EXPECT_EQ(startup.root(), nullptr);
    // Holds because each case that is not a writer failure breaks a step after the lock. A case
    // where the lock fails for another reason, such as a full disk, would have both values false
    // and need its own expectation.
    EXPECT_EQ(startup.holdsOwnership(), !c.writerFailure) << "a later failure keeps the lock";
    // Depends on the step: 0 when the failure comes before the composition root, 1 when the root's
    // constructor or the commit fails. The retry must add exactly one, so a failed commit goes
    // from 1 to 2.
    int rootsAfterFailure = rootsBuilt_;
    int attemptsAfterFailure = fixture_->lockAttempts->load();

    c.mendIt(*fixture_, faults);
    prepare();
    EXPECT_FALSE(startup.failed());
    EXPECT_FALSE(startup.writerFailure());
    EXPECT_NE(startup.root(), nullptr);
    EXPECT_EQ(rootsBuilt_, rootsAfterFailure + 1) << "the retry builds a new root";
    if (!c.writerFailure) {
      EXPECT_EQ(fixture_->lockAttempts->load(), attemptsAfterFailure) << "the lock is kept";
    }
  }
}

TEST(ApplicationStartupValuesTest, SettingsSnapshotHoldsThe29KeysSortedWithNulls) {
  FakeUserDefaults defaults;
  Json empty = parseJson(ApplicationStartup::settingsSnapshot(defaults));
  // Absent preferences stay in the object as null, so the size follows the key list and not what
  // is stored; adding a key there means changing this number.
  ASSERT_EQ(empty.size(), 29u);
  for (const auto& [key, value] : empty.items()) EXPECT_TRUE(value.is_null()) << key;

  defaults.preset("cloudAPIBaseURL", "https://example.test/v1");
  defaults.preset("deleteAudioAfterTranscription", true);
  defaults.preset("transcriptMergeGapSec", 2.5);
  // Must not show up below, since the snapshot walks its own key list and not the stored
  // preferences.
  defaults.preset("unrelated", 1);
  std::string bytes = ApplicationStartup::settingsSnapshot(defaults);
  // Each of the three slashes gets a backslash; parsing at the end of the test gives the plain
  // address back.
  EXPECT_NE(bytes.find(R"("cloudAPIBaseURL":"https:\/\/example.test\/v1")"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(R"("deleteAudioAfterTranscription":true)"), std::string::npos);
  EXPECT_NE(bytes.find(R"("transcriptMergeGapSec":2.5)"), std::string::npos);
  EXPECT_EQ(bytes.find("unrelated"), std::string::npos);
  // Searching backwards from position 0 can match only at the start. The key list begins with
  // recordLanguage, so this shows the sorting, which goes by byte: "appL" comes before "appe"
  // because capitals precede small letters.
  EXPECT_EQ(bytes.rfind(R"({"appLanguage":null,"appearanceTheme":null,)", 0), 0u) << "sorted keys";
  EXPECT_EQ(parseJson(bytes)["cloudAPIBaseURL"], "https://example.test/v1");
}

TEST(ApplicationStartupValuesTest, VersionTextsOfTheBundle) {
  auto bundleWith = [](std::map<std::string, BundleInfoValue, std::less<>> info) {
    return Bundle(std::nullopt, std::move(info), "");
  };
  EXPECT_EQ(ApplicationStartup::bundleVersion(bundleWith({})), "0.0.0");
  EXPECT_EQ(ApplicationStartup::bundleVersion(bundleWith({{"KorvelloVersion", std::string("2.1")}})), "2.1");
  // A number is not a text, so it counts as absent and the default is returned.
  EXPECT_EQ(ApplicationStartup::bundleVersion(bundleWith({{"KorvelloVersion", std::int64_t{2}}})), "0.0.0");

  // "+7" works because the sign is stripped before parsing. "+" leaves no digits, and " 5" and
  // "12a" fail the digit check. Twenty nines overflow and give 0, while the smallest 64-bit
  // integer parses because its minus sign is put back first: its magnitude alone would be one too
  // large.
  const std::pair<BundleInfoValue, std::int64_t> builds[] = {
      {std::string("12"), 12}, {std::string("+7"), 7}, {std::string("-3"), -3}, {std::string("12a"), 0},
      {std::string(""), 0}, {std::string("+"), 0}, {std::string(" 5"), 0}, {std::int64_t{9}, 0},
      {std::string("99999999999999999999"), 0}, {std::string("-9223372036854775808"), INT64_MIN},
  };
  for (const auto& [value, expected] : builds) {
    EXPECT_EQ(ApplicationStartup::bundleBuild(bundleWith({{"KorvelloBuildNumber", value}})), expected);
  }
  EXPECT_EQ(ApplicationStartup::bundleBuild(bundleWith({})), 0);
}

TEST(ApplicationStartupValuesTest, InterfaceLanguageFromThePreferenceElseTheSystem) {
  FakeUserDefaults defaults;
  EXPECT_EQ(ApplicationStartup::interfaceLanguage(defaults, {"he-IL"}), AppLanguage::he);
  // "auto" names no language, so the lookup falls through to the system's list, just as with
  // nothing stored.
  defaults.preset("appLanguage", "auto");
  EXPECT_EQ(ApplicationStartup::interfaceLanguage(defaults, {"fa"}), AppLanguage::fa);
  // A stored language wins although the system prefers another one.
  defaults.preset("appLanguage", "ar");
  EXPECT_EQ(ApplicationStartup::interfaceLanguage(defaults, {"de"}), AppLanguage::ar);
}

}  // namespace
}  // namespace korvello
