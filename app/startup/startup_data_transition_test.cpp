/*
 * Checks the start-up format test of a data root against real stores that are built from small
 * hand-written schemas inside a scratch directory. The fixture joins one backup service and one
 * transition over the same root, both aimed at format 3. A typical test arranges a store and a
 * state file, calls `run`, and then looks at the state file, the backup directory or the kind of
 * error. `run` precedes `commitAppliedFormat` as in a launch; for an older store the state file
 * carries the pending backup from the one to the other. The last test uses the real bundle and the
 * real records schema instead.
 */
#include "app/startup/startup_data_transition.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "records/data_transition_backup.h"
#include "core/durable_file_system.h"
#include "core/base64.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "platform/bundle/bundle.h"
#include "platform/store/model_container.h"
#include "platform/store/schema.h"
#include "platform/store/store_metadata.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

using Transition = StartupDataTransition;
using TransitionError = StartupDataTransition::TransitionError;
using Backup = DataTransitionBackup;
using BackupError = DataTransitionBackup::BackupError;

void writeTransitionFile(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A directory that cannot be opened gives an empty list, so "no backups" holds whether or not the
// backup directory was ever created. The names come in the order of `readdir`, so a caller that
// expects several must sort them.
std::vector<std::string> transitionDirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The tests need a store's metadata and no objects, so a function that materialises nothing is
// enough.
store::MaterializeFunction noObjects() {
  return [](store::BackingData) -> std::shared_ptr<store::PersistentModel> { return nullptr; };
}

// Three generations of a small model: an older format, the build's format
// and a model no catalog knows.
struct Models {
  // `recordV1` and `recordV3` share the entity name "Record" and differ only in `duration`. An
  // older store can therefore be told apart by its hash, not by its entity names alone.
  store::Entity recordV1{"Record",
                         {store::Property::attribute("id", store::AttributeType::uuid, false),
                          store::Property::attribute("title", store::AttributeType::string, false)},
                         noObjects()};
  store::Entity recordV3{"Record",
                         {store::Property::attribute("id", store::AttributeType::uuid, false),
                          store::Property::attribute("title", store::AttributeType::string, false),
                          store::Property::attribute("duration", store::AttributeType::double_, false, 0.0)},
                         noObjects()};
  store::Entity folder{"RecordFolder", {store::Property::attribute("name", store::AttributeType::string, false)},
                       noObjects()};
  store::Entity other{"Other", {store::Property::attribute("x", store::AttributeType::int64, true)}, noObjects()};
  // The schemas are built from pointers to the entities above. Members are initialised in the
  // order of declaration, so the entities must stay in front of the schemas.
  store::Schema v1{{&recordV1}};
  store::Schema v3{{&recordV3, &folder}};
  store::Schema unknown{{&other}};
};

// One instance that is built at first use and never moves, which keeps the entity pointers given
// to the schemas valid for the whole test run.
const Models& models() {
  static const Models m;
  return m;
}

// Gives the hashes in the form that both a catalog entry and `storeModelHashes` use, so one result
// serves as catalog input and as expected value.
std::map<std::string, std::string> base64Hashes(const store::Schema& schema) {
  std::map<std::string, std::string> result;
  for (const auto& [name, digest] : schema.modelVersionHashes()) {
    // The raw digest bytes are encoded, with an explicit length because a digest may contain zero
    // bytes.
    result[name] = base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  }
  return result;
}

Backup::RecoveryRelease release() {
  return {1, "1.0", 10, std::string(40, 'a'), 1, std::string(64, 'b'), "Korvello-1.0.tar.gz", {1, 2}};
}

// `Error` is named by the caller and `Kind` is deduced. An exception of another type is not caught
// here and fails the test as an uncaught one; a missing error is recorded without ending the test.
template <class Error, class Kind>
void expectError(const std::function<void()>& f, Kind kind, const std::string& context) {
  try {
    f();
    ADD_FAILURE() << "expected an error: " << context;
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), kind) << context;
  }
}

// The members depend on each other in the order of declaration: the root lies in the scratch
// directory, the backup uses the root and `recovery_`, and the transition uses the backup.
// Destruction runs the other way, so the scratch directory goes last.
class StartupDataTransitionTest : public ::testing::Test {
protected:
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-transition-test");
  // One level below the scratch directory, so that a test can delete and recreate the root and can
  // place other files beside it.
  std::string root_ = joinPath(dir_.path(), "Korvello");
  std::function<Backup::RecoveryRelease()> recovery_ = [] { return release(); };
  // The release is fetched through `this` at each call. A test can thus replace `recovery_` after
  // construction; passing `recovery_` itself would have copied the first function.
  std::shared_ptr<Backup> backup_ = std::make_shared<Backup>(
      root_, 3, [this] { return recovery_(); },
      [] { return Backup::SameFormatProvenance{Backup::SameFormatDev{"com.korvello.Korvello", "Dev", 3}}; },
      DurableFileSystem::production());
  // The catalog knows formats 1 and 3 but not 2. The refusal of a store marked as format 2 relies
  // on that gap.
  Transition transition_{FileURL::directory(root_), 3, {{1, "r1", base64Hashes(models().v1)}, {3, std::nullopt, base64Hashes(models().v3)}},
                         backup_};

  void SetUp() override { createDirectories(root_); }

  std::string path(std::string_view name) const { return joinPath(root_, name); }
  // The returned container is dropped at once, since the transition expects to work before the
  // store is opened.
  void makeStore(const store::Schema& schema) { store::ModelContainer::open(schema, path("records.store")); }
  // Writes the text as given, so a test controls the exact keys, which the typed `writeState` of
  // the transition does not allow.
  void writeState(std::string_view json) { writeTransitionFile(path("data-state-v1.json"), json); }
  // No state file gives an empty optional, which differs from a file that merely lacks an applied
  // format.
  std::optional<Transition::State> state() const {
    if (!pathExists(path("data-state-v1.json"))) return std::nullopt;
    return DataTransitionState::decode(readFileContents(path("data-state-v1.json")));
  }
  std::vector<std::string> backups() const { return transitionDirectoryNames(path("data-transition-backups")); }
};

TEST_F(StartupDataTransitionTest, RootStatesThatNeedNoBackup) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<Transition::State> stateAfterCommit;
  };
  // The fields are, in order, schema version, applied format, pending backup, target format and
  // last complete backup.
  const std::optional<Transition::State> applied3 = Transition::State{1, 3, std::nullopt, std::nullopt, std::nullopt};
  const Case cases[] = {
      {"empty root", [] {}, applied3},
      {"state without an applied format, no store", [&] { writeState(R"({"schemaVersion":1})"); }, applied3},
      {"unmarked store of the current format", [&] { makeStore(models().v3); }, applied3},
      {"applied and current",
       [&] {
         makeStore(models().v3);
         // No backup called "B" exists, yet run and commit succeed and keep the name: it is
         // carried along, not looked up.
         writeState(R"({"schemaVersion":1,"appliedFormat":3,"lastCompleteBackup":"B"})");
       },
       Transition::State{1, 3, std::nullopt, std::nullopt, "B"}},
      {"applied and current: the store is not read",
       [&] {
         // Hashes cannot be read from this text, so a run that passes shows that the applied
         // format alone decided.
         writeTransitionFile(path("records.store"), "not a database");
         writeState(R"({"schemaVersion":1,"appliedFormat":3})");
       },
       applied3},
  };
  for (const auto& c : cases) {
    // The commit of the previous case leaves a state file behind, which would change what the next
    // case tests.
    removeTree(root_);
    createDirectories(root_);
    c.arrange();
    auto before = state();
    ASSERT_NO_THROW(transition_.run("{}")) << c.name;
    EXPECT_EQ(state(), before) << c.name << ": the run writes nothing";
    EXPECT_TRUE(backups().empty()) << c.name;
    ASSERT_NO_THROW(transition_.commitAppliedFormat()) << c.name;
    EXPECT_EQ(state(), c.stateAfterCommit) << c.name;
  }
  // The first commit on an empty root writes exactly these two keys.
  removeTree(root_);
  createDirectories(root_);
  transition_.commitAppliedFormat();
  // Comparing the JSON shows that empty fields are left out rather than written as null.
  EXPECT_EQ(parseJson(readFileContents(path("data-state-v1.json"))), parseJson(R"({"schemaVersion":1,"appliedFormat":3})"));
}

TEST_F(StartupDataTransitionTest, RootStatesThatAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    TransitionError::Kind expected;
  };
  // The cases also fix the order of the checks. Applied format 4 or 0 without a store gives
  // `unsupportedFormat`, so the format is judged before the missing store. In the last case the
  // hashes match entry 1 only, so the applied format 2 finds no entry that agrees with it.
  const Case cases[] = {
      {"unknown store", [&] { makeStore(models().unknown); }, TransitionError::Kind::unknownStore},
      {"newer applied format", [&] { makeStore(models().v3); writeState(R"({"schemaVersion":1,"appliedFormat":4})"); },
       TransitionError::Kind::unsupportedFormat},
      {"newer applied format, no store", [&] { writeState(R"({"schemaVersion":1,"appliedFormat":4})"); },
       TransitionError::Kind::unsupportedFormat},
      {"applied format 0", [&] { writeState(R"({"schemaVersion":1,"appliedFormat":0})"); },
       TransitionError::Kind::unsupportedFormat},
      {"store missing", [&] { writeState(R"({"schemaVersion":1,"appliedFormat":3})"); },
       TransitionError::Kind::storeMissing},
      {"state schema 2", [&] { makeStore(models().v3); writeState(R"({"schemaVersion":2,"appliedFormat":3})"); },
       TransitionError::Kind::unknownStore},
      {"applied 2 but the store matches only format 1",
       [&] { makeStore(models().v1); writeState(R"({"schemaVersion":1,"appliedFormat":2})"); },
       TransitionError::Kind::unsupportedFormat},
  };
  for (const auto& c : cases) {
    removeTree(root_);
    createDirectories(root_);
    c.arrange();
    // Decoding must accept schema version 2 here, so that the refusal comes from the run and not
    // from the decoder.
    auto before = state();
    expectError<TransitionError>([&] { transition_.run("{}"); }, c.expected, c.name);
    EXPECT_EQ(state(), before) << c.name << ": a failed run leaves the state file as it was";
  }
  // The commit refuses a state file of another schema as well.
  writeState(R"({"schemaVersion":2})");
  expectError<TransitionError>([&] { transition_.commitAppliedFormat(); }, TransitionError::Kind::unknownStore, "commit");
}

// Follows one change from format 1 to 3. The run keeps applied format 1 and adds the pending
// backup with target 3. The commit sets the applied format to 3, clears both pending fields and
// puts the backup's name in the place of "OLD".
TEST_F(StartupDataTransitionTest, AnOlderStoreIsBackedUpBecomesPendingAndIsCommitted) {
  makeStore(models().v1);
  writeState(R"({"schemaVersion":1,"appliedFormat":1,"lastCompleteBackup":"OLD"})");
  // Read before the run, which rewrites the file; the backup must hold the state as it was before
  // the change.
  std::string stateBytes = readFileContents(path("data-state-v1.json"));
  transition_.run(R"({"k":null})");

  auto pending = state();
  ASSERT_TRUE(pending && pending->pendingBackup);
  EXPECT_EQ(*pending, (Transition::State{1, 1, pending->pendingBackup, 3, "OLD"}));
  std::string name = *pending->pendingBackup;
  // Exactly one backup exists, and it is the one that the state file names.
  EXPECT_EQ(backups(), std::vector<std::string>{name});
  auto manifest = backup_->verifyBackup(name);
  EXPECT_EQ(manifest.sourceFormat, 1);
  EXPECT_EQ(manifest.targetFormat, 3);
  EXPECT_TRUE(manifest.sourceMarkerPresent);
  EXPECT_EQ(readFileContents(joinPath(joinPath(path("data-transition-backups"), name), "source-data-state.json")),
            stateBytes);
  EXPECT_EQ(readFileContents(joinPath(joinPath(path("data-transition-backups"), name), "settings.json")),
            R"({"k":null})");

  // A launch that ended before the commit: the same build finds and verifies
  // the backup and goes on without a new one.
  transition_.run("{}");
  // The second run passes other settings, but the unchanged count and state show that the first
  // backup was reused.
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(state(), pending);

  transition_.commitAppliedFormat();
  EXPECT_EQ(state(), (Transition::State{1, 3, std::nullopt, std::nullopt, name}));
  EXPECT_EQ(parseJson(readFileContents(path("data-state-v1.json"))),
            (Json{{"schemaVersion", 1}, {"appliedFormat", 3}, {"lastCompleteBackup", name}}));
}

// Without a state file the source format comes from the hashes alone. The pending state leaves the
// applied format empty, because only a commit records one, and the manifest notes that there was
// no marker to save.
TEST_F(StartupDataTransitionTest, AnUnmarkedOlderStoreGetsABackupWithoutSourceMarker) {
  makeStore(models().v1);
  transition_.run("{}");
  auto pending = state();
  ASSERT_TRUE(pending && pending->pendingBackup);
  EXPECT_EQ(*pending, (Transition::State{1, std::nullopt, pending->pendingBackup, 3, std::nullopt}));
  EXPECT_FALSE(backup_->verifyBackup(*pending->pendingBackup).sourceMarkerPresent);
}

// Starts from a real pending backup and spoils one thing at a time: first the target in the state
// file, then the files of the backup.
TEST_F(StartupDataTransitionTest, APendingBackupThatNoLongerVerifiesRefusesTheLaunch) {
  makeStore(models().v1);
  transition_.run("{}");
  std::string name = *state()->pendingBackup;
  std::string directory = joinPath(path("data-transition-backups"), name);

  // A sound backup, but the change in progress leads to another format.
  writeState(R"({"schemaVersion":1,"pendingBackup":")" + name + R"(","targetFormat":4})");
  expectError<TransitionError>([&] { transition_.run("{}"); }, TransitionError::Kind::unsupportedFormat, "other target");
  Transition::State missingTarget{1, std::nullopt, name, std::nullopt, std::nullopt};
  transition_.writeState(missingTarget);
  expectError<TransitionError>([&] { transition_.run("{}"); }, TransitionError::Kind::unsupportedFormat, "no target");
  // With target 3 back in place the same backup passes, which proves that the two refusals above
  // came from the target and not from the backup.
  transition_.writeState(Transition::State{1, std::nullopt, name, 3, std::nullopt});
  EXPECT_NO_THROW(transition_.run("{}"));

  writeTransitionFile(joinPath(directory, "original-0"), "damaged");
  expectError<BackupError>([&] { transition_.run("{}"); }, BackupError::Kind::invalidManifest, "changed copy");
  ::unlink(joinPath(directory, "complete.json").c_str());
  // "original-0" is still damaged, yet the error is now a `FileError`: the missing "complete.json"
  // is met before the copies are compared.
  EXPECT_THROW(transition_.run("{}"), FileError);
}

// Both catalog entries carry the same hashes, so these cannot decide. Without a marker the first
// entry wins and the source is 1; with applied format 2 the second entry wins and the source is 2.
TEST_F(StartupDataTransitionTest, TiesGoToTheFirstEntryOrToTheAppliedFormat) {
  Transition twoEntries{FileURL::directory(root_), 3, {{1, std::nullopt, base64Hashes(models().v1)}, {2, std::nullopt, base64Hashes(models().v1)}},
                        backup_};
  makeStore(models().v1);
  twoEntries.run("{}");
  EXPECT_EQ(backup_->verifyBackup(*state()->pendingBackup).sourceFormat, 1);

  // The first run left a pending backup that the second would otherwise verify and reuse, keeping
  // source format 1.
  removeTree(root_);
  createDirectories(root_);
  makeStore(models().v1);
  writeState(R"({"schemaVersion":1,"appliedFormat":2})");
  twoEntries.run("{}");
  EXPECT_EQ(backup_->verifyBackup(*state()->pendingBackup).sourceFormat, 2);
}

TEST_F(StartupDataTransitionTest, WithoutAReleaseDescriptionNothingIsLeftBehind) {
  makeStore(models().v1);
  writeState(R"({"schemaVersion":1,"appliedFormat":1})");
  auto before = state();
  // Takes effect although `backup_` already exists, because the service calls `recovery_` through
  // the fixture.
  recovery_ = []() -> Backup::RecoveryRelease { throw BackupError(BackupError::Kind::recoveryPackageMissing); };
  expectError<BackupError>([&] { transition_.run("{}"); }, BackupError::Kind::recoveryPackageMissing, "no release");
  EXPECT_TRUE(backups().empty());
  // With the state unchanged, the next launch starts again as if this one had not happened.
  EXPECT_EQ(state(), before);
}

TEST_F(StartupDataTransitionTest, IdentificationReadsPrivateCopiesAndLeavesNoScratchBehind) {
  std::string temporary = joinPath(dir_.path(), "tmp");
  createDirectories(temporary);
  const char* previous = std::getenv("TMPDIR");
  // Copied now, because `setenv` may invalidate the pointer that `getenv` returned.
  std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);

  makeStore(models().v3);
  // An empty rollback journal holds nothing for SQLite to roll back, so it is a harmless companion
  // that must still be copied. No "-wal" or "-shm" file is made, which covers the skipped ones.
  writeTransitionFile(path("records.store-journal"), "");
  {
    // Lives in its own block so that the removal by the destructor can be checked right after it.
    auto scratch = Transition::copyStoreToPrivateScratch(*DurableFileSystem::production(), path("records.store"));
    struct stat st {};
    ASSERT_EQ(::lstat(scratch.path().c_str(), &st), 0);
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so the mode must
    // be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(parentPath(scratch.path()), temporary);
    auto names = transitionDirectoryNames(scratch.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"records.store", "records.store-journal"}));
    for (const auto& name : names) {
      ASSERT_EQ(::lstat(joinPath(scratch.path(), name).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }
  }
  EXPECT_TRUE(transitionDirectoryNames(temporary).empty());

  EXPECT_EQ(Transition::storeModelHashes(*DurableFileSystem::production(), path("records.store")), base64Hashes(models().v3));
  EXPECT_TRUE(transitionDirectoryNames(temporary).empty()) << "after success";

  // A companion that is a link fails identification; a missing one is skipped.
  std::string outside = joinPath(dir_.path(), "outside-wal");
  writeTransitionFile(outside, "");
  // The link's target exists and can be read, so it is the link itself that is refused.
  ASSERT_EQ(::symlink(outside.c_str(), path("records.store-wal").c_str()), 0);
  expectError<TransitionError>([&] { Transition::storeModelHashes(*DurableFileSystem::production(), path("records.store")); },
                               TransitionError::Kind::unknownStore, "linked companion");
  EXPECT_TRUE(transitionDirectoryNames(temporary).empty()) << "after a refused companion";
  ::unlink(path("records.store-wal").c_str());

  // A database without model hashes is unknown; the copies are gone as well.
  ::unlink(path("records.store").c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path("records.store").c_str(), &db), SQLITE_OK);
  // SQLite creates the file on disk only with the first write. The table makes it a valid database
  // that lacks nothing but the model hashes.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  expectError<TransitionError>([&] { transition_.run("{}"); }, TransitionError::Kind::unknownStore, "no hashes");
  EXPECT_TRUE(transitionDirectoryNames(temporary).empty()) << "after a failed identification";

  // A given scratch directory is removed too.
  std::string given = joinPath(dir_.path(), "given/scratch");
  expectError<TransitionError>([&] { Transition::storeModelHashes(*DurableFileSystem::production(), path("records.store"), given); },
                               TransitionError::Kind::unknownStore, "given scratch");
  EXPECT_FALSE(pathExists(given));

  // The environment belongs to the whole process, and the directory set above disappears with the
  // fixture, so later tests need the old value, or none if there was none.
  if (previous) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(StartupDataTransitionTest, TheCatalogComesFromTheBundle) {
  auto resources = PrivateScratchDirectory::create("korvello-catalog-test");
  // A bundle over an empty resource directory lets the test add the catalog later and change it
  // between loads.
  Bundle bundle(std::nullopt, {}, resources.path());
  expectError<TransitionError>([&] { Transition::loadSupportedStores(bundle, *DurableFileSystem::production()); }, TransitionError::Kind::catalogMissing,
                               "no catalog");
  writeTransitionFile(joinPath(resources.path(), "SupportedLegacyStores.json"),
            R"([{"format":1,"sourceRevision":"abc","modelHashes":{"Record":"AAA="}},{"format":2,"modelHashes":{}}])");
  // The second entry shows that a missing `sourceRevision` and an empty hash map are both
  // accepted.
  auto stores = Transition::loadSupportedStores(bundle, *DurableFileSystem::production());
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[0], (Transition::LegacyStore{1, "abc", {{"Record", "AAA="}}}));
  EXPECT_EQ(stores[1], (Transition::LegacyStore{2, std::nullopt, {}}));
  writeTransitionFile(joinPath(resources.path(), "SupportedLegacyStores.json"), R"([{"format":1}])");
  // An entry without `modelHashes` makes the whole load fail with `JsonError`; `catalogMissing` is
  // kept for an absent file.
  EXPECT_THROW(Transition::loadSupportedStores(bundle, *DurableFileSystem::production()), JsonError);
}

TEST(SupportedLegacyStoresTest, TheBundledCatalogKnowsThisBuildsStore) {
  // A change of the records model must come with a new data format and its
  // catalog entry; this catches the one without the other.
  const Bundle& bundle = Bundle::main();
  std::int64_t format = Backup::bundleDataFormat(bundle);
  auto stores = Transition::loadSupportedStores(bundle, *DurableFileSystem::production());
  auto entry = std::find_if(stores.begin(), stores.end(), [&](const auto& s) { return s.format == format; });
  // Must end the test on failure, because the next line dereferences the iterator.
  ASSERT_NE(entry, stores.end()) << "no catalog entry for format " << format;
  // On a mismatch the message prints the current hashes as compact JSON, in the form that the
  // catalog entry needs.
  EXPECT_EQ(entry->modelHashes, base64Hashes(recordsSchema())) << dumpCompact(Json(base64Hashes(recordsSchema())));
}

}  // namespace
}  // namespace korvello
