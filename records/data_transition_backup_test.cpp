/*
 * Exercises the backup service at two levels. Fixture tests write real files under a scratch
 * directory, let the service copy them, then read the copies back or tamper with them and verify
 * again. The power-cut test runs the late material backup against an in-memory file system and
 * stops it at each call in turn. The remaining tests call the rule checks and bundle readers
 * directly, mostly from tables that break one thing in an otherwise valid value. Many cases share
 * the sample release, which supports source formats 1 and 2 but not 3, so changing that list
 * changes what several tests prove.
 */
#include "records/data_transition_backup.h"
#include "core/durable_file_system.h"

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/sha256.h"
#include "core/testing/memory_durable_file_system.h"
#include "core/uuid.h"
#include "platform/bundle/bundle.h"
#include "records/data_transition_state.h"

namespace korvello {
namespace {

using Backup = DataTransitionBackup;
using BackupError = DataTransitionBackup::BackupError;

// The temporary stream is destroyed at the end of the statement, which closes the file, so the
// next line can already read the bytes. An existing file is replaced whole, and the tampering
// tests depend on that.
void writeFile(const std::string& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Returns an empty list for a directory that cannot be opened as well as for an empty one, so the
// checks that nothing was left behind hold whether or not the backups directory itself was ever
// made. Names come in the order the system gives them.
std::vector<std::string> listDirectory(const std::string& path) {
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

// The lengths matter: the revision has 40 characters and the digest 64, and the rule table below
// shows that 39 and 63 are refused.
Backup::RecoveryRelease validRelease() {
  Backup::RecoveryRelease r;
  r.schemaVersion = 1;
  r.version = "1.4.2";
  r.build = 142;
  r.sourceRevision = std::string(40, 'a');
  r.dataFormat = 1;
  r.packageSha256 = std::string(64, '0');
  r.packageFilename = "Korvello-1.4.2.tar.gz";
  r.supportedSourceFormats = {1, 2};
  return r;
}

// Requires both the exception type and its kind. An exception of another type is not caught here
// and reaches the test framework, which fails the test; `context` names the table row in the
// message.
void expectBackupError(const std::function<void()>& f, BackupError::Kind kind, const std::string& context = {}) {
  try {
    f();
    ADD_FAILURE() << "expected a BackupError " << static_cast<int>(kind) << " " << context;
  } catch (const BackupError& error) {
    EXPECT_EQ(error.kind(), kind) << context;
  }
}

class DataTransitionBackupTest : public ::testing::Test {
protected:
  // Declaration order matters: `root_` is built from `dir_`, and `backup_` from `root_`. The root
  // lies one level below the scratch directory, so a test can also place files outside the data
  // root.
  PrivateScratchDirectory dir_ = PrivateScratchDirectory::create("korvello-backup-test");
  std::string root_ = joinPath(dir_.path(), "Korvello");
  std::function<Backup::RecoveryRelease()> recovery_ = [] { return validRelease(); };
  // The provider looks up `recovery_` through `this` each time it is called, so a test can swap
  // the release after the service has been constructed.
  Backup backup_{root_, 3, [this] { return recovery_(); },
                 [] { return Backup::SameFormatProvenance{Backup::SameFormatDev{"com.korvello.Korvello", "Dev", 3}}; },
                 DurableFileSystem::production()};

  void SetUp() override { createDirectories(root_); }
  // The directory name is spelled out instead of taken from `kBackupsDirectoryName`, so a change
  // of the constant makes these tests fail instead of following it silently.
  std::string backups() const { return joinPath(root_, "data-transition-backups"); }
  std::string inBackup(const std::string& name, const std::string& file) const {
    return joinPath(joinPath(backups(), name), file);
  }
};

TEST_F(DataTransitionBackupTest, AClosedStoreBackupCopiesWhatExistsAndVerifies) {
  writeFile(joinPath(root_, "records.store"), "store bytes");
  std::string name = backup_.createClosedStoreBackup(2, 3, R"({"appLanguage":null})", std::nullopt);
  EXPECT_TRUE(Uuid::parse(name).has_value());
  EXPECT_EQ(name, Uuid::parse(name)->uuidString()) << "names are upper-case UUID text";

  Backup::Manifest manifest = backup_.verifyBackup(name);
  EXPECT_EQ(manifest.schemaVersion, 1);
  EXPECT_EQ(manifest.scope, "closed-store-and-settings");
  EXPECT_EQ(manifest.sourceFormat, 2);
  EXPECT_EQ(manifest.targetFormat, 3);
  ASSERT_EQ(manifest.entries.size(), 1u);
  EXPECT_EQ(manifest.entries[0],
            (Backup::Entry{FileURL::file(joinPath(root_, "records.store")), "original-0", sha256Hex("store bytes")}));
  // No data-state bytes were passed, so the marker is recorded as absent and the supplements hold
  // `settings.json` alone. A restore reads this flag to decide whether to remove the marker.
  EXPECT_FALSE(manifest.sourceMarkerPresent);
  EXPECT_EQ(manifest.supplementHashes,
            (std::map<std::string, std::string>{{"settings.json", sha256Hex(R"({"appLanguage":null})")}}));
  EXPECT_EQ(manifest.recovery, validRelease());
  EXPECT_EQ(readFileContents(inBackup(name, "original-0")), "store bytes");
  EXPECT_EQ(readFileContents(inBackup(name, "settings.json")), R"({"appLanguage":null})");
  EXPECT_EQ(Backup::decodeManifest(readFileContents(inBackup(name, "complete.json"))), manifest);

  // `RECOVERY.md` has no entry in the supplement hashes compared above, so its text is checked
  // here in full. The package name, version, build and digest in it come from the sample release.
  std::string recovery = readFileContents(inBackup(name, "RECOVERY.md"));
  EXPECT_EQ(recovery,
            "Close all Korvello copies. Keep the failed current data root separately before restoring.\n"
            "Reinstall the compatible release Korvello-1.4.2.tar.gz, version 1.4.2, build 142, after checking that "
            "`sha256sum Korvello-1.4.2.tar.gz` prints " +
                std::string(64, '0') +
                ".\n"
                "Restore only manifest entries, settings.json allowlisted values (including absent keys), and "
                "source-data-state.json, or remove the marker if sourceMarkerPresent is false. Remove current "
                "SQLite sidecars before restoring the matching original set. Do not combine old and new sidecars.\n"
                "Install the verified compatible release and start it by its full path. Never start an older release "
                "on an incompatible newer database. Keep models, product-metrics-v1.json and summary-session.json "
                "untouched. Ask the owner for the compatible package if it is unavailable.");
}

TEST_F(DataTransitionBackupTest, CompanionsPendingDurationAndTheStateFileJoinTheBackup) {
  writeFile(joinPath(root_, "records.store"), "main");
  writeFile(joinPath(root_, "records.store-wal"), "wal");
  writeFile(joinPath(root_, "pending_duration_recovery.json"), R"({"duration":3})");
  // The state is handed over as bytes; no state file is written in the root here. Passing it is
  // what sets the marker flag and adds `source-data-state.json` to the supplements.
  std::string name = backup_.createClosedStoreBackup(1, 3, "{}", std::string(R"({"schemaVersion":1})"));
  Backup::Manifest manifest = backup_.verifyBackup(name);
  ASSERT_EQ(manifest.entries.size(), 3u);
  EXPECT_EQ(manifest.entries[0].originalPath.fileSystemPath(), joinPath(root_, "records.store"));
  EXPECT_EQ(manifest.entries[1].originalPath.fileSystemPath(), joinPath(root_, "records.store-wal"));
  EXPECT_EQ(manifest.entries[2].originalPath.fileSystemPath(), joinPath(root_, "pending_duration_recovery.json"));
  // Copies are numbered by their position in the entry list, counting from 0, so the third file
  // gets the number 2.
  EXPECT_EQ(manifest.entries[2].copyName, "original-2");
  EXPECT_TRUE(manifest.sourceMarkerPresent);
  EXPECT_EQ(manifest.supplementHashes.at("source-data-state.json"), sha256Hex(R"({"schemaVersion":1})"));
  EXPECT_EQ(readFileContents(inBackup(name, "source-data-state.json")), R"({"schemaVersion":1})");
}

TEST_F(DataTransitionBackupTest, VerificationFailsOnAnyChangedOrMissingCopy) {
  writeFile(joinPath(root_, "records.store"), "store bytes");
  std::string name = backup_.createClosedStoreBackup(2, 3, "{}", std::nullopt);
  std::string copy = inBackup(name, "original-0");

  // Both texts are 11 bytes long, so comparing sizes would miss the change; only the digest shows
  // it.
  writeFile(copy, "store bytez");  // one byte changed
  expectBackupError([&] { backup_.verifyBackup(name); }, BackupError::Kind::invalidManifest);
  // Putting the bytes back makes the same backup verify again, so an earlier failure is not
  // remembered and each check reads the files anew.
  writeFile(copy, "store bytes");
  EXPECT_NO_THROW(backup_.verifyBackup(name));

  // The added space leaves the JSON value the same but changes the bytes. Supplements are compared
  // by the hash of their bytes, not by their meaning.
  writeFile(inBackup(name, "settings.json"), "{ }");
  expectBackupError([&] { backup_.verifyBackup(name); }, BackupError::Kind::invalidManifest, "supplement");
  writeFile(inBackup(name, "settings.json"), "{}");

  ::unlink(copy.c_str());
  // A missing copy surfaces as the reading error, whereas a changed one is `invalidManifest`;
  // callers that tell the two apart depend on this.
  EXPECT_THROW(backup_.verifyBackup(name), FileError);

  ::unlink(inBackup(name, "complete.json").c_str());
  EXPECT_THROW(backup_.verifyBackup(name), FileError);
}

TEST_F(DataTransitionBackupTest, VerificationRefusesUnsafeNamesBeforeReadingAnything) {
  // Directories that would be read if the name were accepted.
  for (const std::string& name : std::vector<std::string>{"../Korvello", "backup-1", "late-" + std::string(64, 'A'), "late-" + std::string(63, 'a')}) {
    // The kind proves that the name itself was refused: a well-formed name without a directory
    // ends in `FileError`, as the two accepted forms below do. The last two names fail on
    // upper-case digits and on 63 digits instead of 64.
    expectBackupError([&] { backup_.verifyBackup(name); }, BackupError::Kind::invalidManifest, name);
  }
  // A lower-case UUID and a late name are accepted forms: they get as far as reading.
  EXPECT_THROW(backup_.verifyBackup(Uuid::random().lowercaseString()), FileError);
  EXPECT_THROW(backup_.verifyBackup("late-" + std::string(64, 'a')), FileError);

  // A manifest naming a copy outside its directory is refused.
  std::string name = Uuid::random().uuidString();
  createDirectories(joinPath(backups(), name));
  // Everything but the copy name is acceptable: the release supports source format 2, and the
  // digest is that of an empty file. The refusal can then come only from the `../outside` path.
  Backup::Manifest manifest{1, "closed-store-and-settings", 2, 3, {{FileURL::file("/x"), "../outside", sha256Hex("")}},
                            false, {}, validRelease(), std::nullopt, std::nullopt};
  writeFile(inBackup(name, "complete.json"), Backup::encodeManifest(manifest));
  // This is where `../outside` leads from the backup's directory. The file exists and is empty, so
  // it matches the recorded digest, and neither a missing file nor a wrong hash can explain the
  // error.
  writeFile(joinPath(backups(), "outside"), "");
  expectBackupError([&] { backup_.verifyBackup(name); }, BackupError::Kind::invalidManifest, "copy name");
}

TEST_F(DataTransitionBackupTest, AFailedBackupLeavesNoDirectoryBehind) {
  writeFile(joinPath(root_, "records.store"), "store");
  recovery_ = []() -> Backup::RecoveryRelease { throw BackupError(BackupError::Kind::recoveryPackageMissing); };
  expectBackupError([&] { backup_.createClosedStoreBackup(2, 3, "{}", std::nullopt); },
                    BackupError::Kind::recoveryPackageMissing);
  EXPECT_TRUE(listDirectory(backups()).empty());

  recovery_ = [] { return validRelease(); };
  // The provider works again here, but the source format is 3 and the release lists only 1 and 2,
  // so the failure comes from checking the release and not from fetching it.
  expectBackupError([&] { backup_.createClosedStoreBackup(3, 4, "{}", std::nullopt); },
                    BackupError::Kind::recoveryPackageMissing, "release does not support format 3");
  EXPECT_TRUE(listDirectory(backups()).empty());

  std::string outside = joinPath(dir_.path(), "outside");
  writeFile(outside, "secret");
  // The link sits inside the root while its target lies outside, and the target exists. Source
  // format 2 is supported again, so the link is the only thing left to refuse.
  ASSERT_EQ(::symlink(outside.c_str(), joinPath(root_, "records.store-wal").c_str()), 0);
  expectBackupError([&] { backup_.createClosedStoreBackup(2, 3, "{}", std::nullopt); },
                    BackupError::Kind::invalidSource);
  EXPECT_TRUE(listDirectory(backups()).empty());
}

// A power cut at any call of a late material backup leaves the sources as
// they were and either no manifest or a backup that verifies whole; the next
// request then completes it.
TEST(DataTransitionBackupPowerCutTest, ACutAtEveryCallLeavesNoManifestOrAWholeBackup) {
  using testing::MemoryDurableFileSystem;
  using testing::SimulatedCrash;
  const FileURL root = FileURL::directory("/home/u/Korvello");
  const FileURL record = root.appending("records/2025-03-05 Weekly", true);
  // The first two files are passed to the backup call, the third is not. It must still be in the
  // root, because a late manifest without a source marker does not validate.
  const std::vector<std::pair<FileURL, std::string>> sources = {
      {record.appending("notes.md", false), "notes v1"},
      {record.appending("transcript.md", false), "transcript v1"},
      {root.appending(DataTransitionState::kFileName, false), R"({"schemaVersion":1,"appliedFormat":3})"},
  };
  const std::vector<std::string> files = {sources[0].first.fileSystemPath(), sources[1].first.fileSystemPath()};

  const FileURL backups = root.appending("data-transition-backups", true);
  bool earlierBackups = false;  // whether the backups' directory is there already
  // Builds a fresh disk for every run, so no cut sees the remains of another. `earlierBackups` is
  // captured by reference and has to be set before the call.
  auto prepared = [&] {
    auto memory = std::make_shared<MemoryDurableFileSystem>();
    memory->createDirectories(record);
    if (earlierBackups) {
      memory->createDirectories(backups);
      memory->synchronizeDirectory(backups);
    }
    for (const auto& [url, bytes] : sources) {
      memory->writeFile(url, bytes);
      memory->synchronizeFile(url);
    }
    // Syncing a file does not make its directory entry durable, so each level up from the record
    // is synced too: the record, `records`, `Korvello`, `u` and `home`. The loop stops before `/`,
    // which is synced separately. The `Korvello` step also covers the entry of an earlier backups
    // directory.
    for (FileURL level = record; level.fileSystemPath() != "/"; level = level.deletingLastPathComponent()) {
      memory->synchronizeDirectory(level);
    }
    memory->synchronizeDirectory(FileURL::directory("/"));
    // The backup starts from what survives a restart, so a source lost after a later cut cannot be
    // blamed on an unsynced setup.
    memory->restart();
    return memory;
  };
  // The service shares the file system with the test, which keeps its own pointer to arm the cut
  // and inspect the disk afterwards.
  auto service = [&](std::shared_ptr<MemoryDurableFileSystem> memory) {
    return std::make_unique<Backup>(
        root.fileSystemPath(), 3, [] { return validRelease(); },
        [] { return Backup::SameFormatProvenance{Backup::SameFormatDev{"com.korvello.Korvello", "Dev", 3}}; },
        std::move(memory));
  };
  // The fixed label gives every run the same backup name: with format 3 the hashed text is
  // `3:edit:R`. The uncut run can therefore tell the cut runs where to look for the manifest.
  auto backUp = [&](Backup& backup) { return backup.createLateMaterialBackup(files, R"({"paths":{}})", "edit:R"); };
  // Verification errors are caught and reported as failures, so the loop goes on to the remaining
  // cuts. The digests are compared with the original source texts, because a backup could agree
  // with its own manifest and still hold the wrong bytes.
  auto expectWhole = [&](Backup& backup, const std::string& name) {
    Backup::Manifest manifest;
    try {
      manifest = backup.verifyBackup(name);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the backup does not verify: " << error.what();
      return;
    }
    ASSERT_EQ(manifest.entries.size(), 2u);
    for (std::size_t n = 0; n < 2; ++n) {
      EXPECT_EQ(manifest.entries[n].originalPath, sources[n].first);
      EXPECT_EQ(manifest.entries[n].sha256, sha256Hex(sources[n].second));
    }
  };

  std::size_t withManifest = 0;
  std::size_t cuts = 0;
  // The first pass has no backups directory, so the service must create it as well; the second
  // finds it there. The calls differ, so they are counted afresh for each pass.
  for (const bool earlier : {false, true}) {
    earlierBackups = earlier;
    std::size_t calls = 0;
    std::string name;
    {
      auto memory = prepared();
      auto backup = service(memory);
      name = backUp(*backup);
      calls = memory->callCount();
    }
    const FileURL manifestURL = backups.appending(name, true).appending("complete.json", false);
    // The uncut run made `calls` calls, so cuts 0 to `calls - 1` all fall inside the backup and
    // each must throw. A cut at `calls` would let it finish.
    for (std::size_t cut = 0; cut < calls; ++cut, ++cuts) {
      SCOPED_TRACE(fmt::format("earlier backups {}, cut before call {}", earlier, cut));
      auto memory = prepared();
      auto backup = service(memory);
      memory->crashAfterCalls(cut);
      EXPECT_THROW(backUp(*backup), SimulatedCrash);
      memory->restart();
      for (const auto& [url, bytes] : sources) EXPECT_EQ(memory->contents(url), bytes);
      // A manifest that survived the restart claims a complete backup, so it must verify at once,
      // before the second request has a chance to repair anything.
      if (memory->status(manifestURL)) {
        ++withManifest;
        expectWhole(*backup, name);
      }
      // The same service object is used again after the exception, so this also shows that its
      // mutex was released on the way out; otherwise the call would block.
      EXPECT_EQ(backUp(*backup), name);
      expectWhole(*backup, name);
    }
  }
  // Both outcomes occur: the manifest is made durable last.
  EXPECT_GT(withManifest, 0u);
  EXPECT_LT(withManifest, cuts);
}

TEST(RecoveryReleaseTest, EachRuleIsChecked) {
  struct Case {
    const char* name;
    std::function<void(Backup::RecoveryRelease&)> change;
    std::int64_t sourceFormat;
    bool valid;
  };
  // Apart from the first two rows, each changes one field and asks for format 1, which the release
  // supports, so only the changed field can cause the refusal. The second row changes nothing and
  // asks for format 3.
  const Case cases[] = {
      {"valid", [](auto&) {}, 2, true},
      {"unsupported source format", [](auto&) {}, 3, false},
      {"schema version 2", [](auto& r) { r.schemaVersion = 2; }, 1, false},
      {"build 0", [](auto& r) { r.build = 0; }, 1, false},
      {"upper-case revision", [](auto& r) { r.sourceRevision = std::string(40, 'A'); }, 1, false},
      {"short revision", [](auto& r) { r.sourceRevision = std::string(39, 'a'); }, 1, false},
      {"short digest", [](auto& r) { r.packageSha256 = std::string(63, 'f'); }, 1, false},
      {"empty version", [](auto& r) { r.version.clear(); }, 1, false},
      {"directory in the file name", [](auto& r) { r.packageFilename = "dir/Korvello.tar.gz"; }, 1, false},
      {"upper-case extension", [](auto& r) { r.packageFilename = "Korvello.TAR.GZ"; }, 1, false},
      {"other extension", [](auto& r) { r.packageFilename = "Korvello.zip"; }, 1, false},
  };
  for (const auto& c : cases) {
    auto release = validRelease();
    c.change(release);
    if (c.valid) {
      EXPECT_NO_THROW(release.isValid(c.sourceFormat)) << c.name;
    } else {
      expectBackupError([&] { release.isValid(c.sourceFormat); }, BackupError::Kind::recoveryPackageMissing, c.name);
    }
  }
}

TEST(ManifestTest, ValidationFollowsTheSchemaRules) {
  // The base case is valid, and every row works on a copy of it. The hashes `x` and `y` are not
  // digests, yet the unchanged row passes: `validate` needs the two keys, while the values count
  // only when the files are verified.
  Backup::Manifest late{2, "late-material-transform", 3, 3, {}, true,
                        {{"source-data-state.json", "x"}, {"path-mapping.json", "y"}},
                        std::nullopt, std::nullopt, Backup::SameFormatDev{"com.korvello.Korvello", "Dev", 3}};
  struct Case {
    const char* name;
    std::function<void(Backup::Manifest&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"dev provenance", [](auto&) {}, true},
      {"release provenance",
       [](auto& m) {
         m.sameFormatDev.reset();
         m.sameFormatRelease = Backup::SameFormatRelease{std::string(40, 'c'), 12, 3};
       },
       true},
      {"Debug configuration", [](auto& m) { m.sameFormatDev->configuration = "Debug"; }, true},
      {"source format 2",
       [](auto& m) {
         // All three formats move to 2 together. Otherwise the row would fail because they
         // disagree and would say nothing about format 2 itself.
         m.sourceFormat = m.targetFormat = 2;
         m.sameFormatDev->dataFormat = 2;
       },
       false},
      {"both provenances", [](auto& m) { m.sameFormatRelease = Backup::SameFormatRelease{std::string(40, 'c'), 12, 3}; }, false},
      {"Release in the dev record", [](auto& m) { m.sameFormatDev->configuration = "Release"; }, false},
      {"no provenance", [](auto& m) { m.sameFormatDev.reset(); }, false},
      {"empty bundle identifier", [](auto& m) { m.sameFormatDev->bundleIdentifier.clear(); }, false},
      {"provenance of another format", [](auto& m) { m.sameFormatDev->dataFormat = 4; }, false},
      {"target differs", [](auto& m) { m.targetFormat = 4; }, false},
      {"other scope", [](auto& m) { m.scope = "closed-store-and-settings"; }, false},
      {"no source marker", [](auto& m) { m.sourceMarkerPresent = false; }, false},
      {"no path mapping", [](auto& m) { m.supplementHashes.erase("path-mapping.json"); }, false},
      {"recovery present", [](auto& m) { m.recovery = validRelease(); }, false},
      {"release build 0",
       [](auto& m) {
         m.sameFormatDev.reset();
         m.sameFormatRelease = Backup::SameFormatRelease{std::string(40, 'c'), 0, 3};
       },
       false},
      {"schema 3", [](auto& m) { m.schemaVersion = 3; }, false},
      // Schema 1 checks only its release description.
      {"schema 1, any scope and entries",
       [](auto& m) {
         // Even the copy name `../b` passes here, so `validate` alone does not make the paths of a
         // schema 1 manifest fit to open; `verifyBackup` is what refuses such a name.
         m = Backup::Manifest{1, "anything", 2, 9, {{FileURL::file("/a"), "../b", "c"}}, false, {}, validRelease(),
                              std::nullopt, std::nullopt};
       },
       true},
      {"schema 1 with provenance",
       [](auto& m) {
         // The release is valid and supports format 2, and schema 1 accepts any scope, so the
         // provenance left over from the base case is the reason for the refusal.
         m.schemaVersion = 1;
         m.recovery = validRelease();
         m.sourceFormat = 2;
       },
       false},
  };
  for (const auto& c : cases) {
    auto manifest = late;
    c.change(manifest);
    if (c.valid) {
      EXPECT_NO_THROW(manifest.validate()) << c.name;
    } else {
      expectBackupError([&] { manifest.validate(); }, BackupError::Kind::invalidManifest, c.name);
    }
  }
  // A bad release inside a schema 1 manifest keeps its own error kind and is not turned into
  // `invalidManifest`, which is why this case stands outside the table.
  auto schema1 = Backup::Manifest{1, "x", 3, 3, {}, false, {}, validRelease(), std::nullopt, std::nullopt};
  expectBackupError([&] { schema1.validate(); }, BackupError::Kind::recoveryPackageMissing, "release lacks format 3");
}

TEST(SameFormatProvenanceTest, ComesFromTheBundleKeys) {
  // The resource path does not exist because these functions need only the info keys.
  auto bundle = [](std::map<std::string, BundleInfoValue, std::less<>> info) {
    return Bundle(std::string("com.korvello.Korvello"), std::move(info), "/nonexistent");
  };
  auto release = [&](std::optional<std::string> buildText) {
    std::map<std::string, BundleInfoValue, std::less<>> info{
        {"KorvelloDataFormatVersion", std::int64_t{3}},
        {"KorvelloBuildConfiguration", std::string("Release")},
        {"KorvelloSourceRevision", std::string(40, 'e')}};
    if (buildText) info.emplace("KorvelloBuildNumber", *buildText);
    auto provenance = Backup::currentSameFormatProvenance(bundle(info));
    return std::get<Backup::SameFormatRelease>(provenance);
  };
  // The whole text must be a signed decimal that fits 64 bits: leading zeros and a plus sign are
  // accepted, and `-4` keeps its sign. Trailing letters, empty text, a missing key and the
  // 20-digit number, which is above 9223372036854775807, all give 0. Nothing throws here; a
  // manifest with release build 0 is refused later by `validate`.
  EXPECT_EQ(release("007"), (Backup::SameFormatRelease{std::string(40, 'e'), 7, 3}));
  EXPECT_EQ(release("+12").build, 12);
  EXPECT_EQ(release("-4").build, -4);
  EXPECT_EQ(release("12a").build, 0);
  EXPECT_EQ(release("").build, 0);
  EXPECT_EQ(release(std::nullopt).build, 0);
  EXPECT_EQ(release("99999999999999999999").build, 0);

  // A development build gives neither a revision nor a build number and still yields a provenance.
  // The configuration text is kept as written, so `Debug` does not become `Dev`.
  auto dev = Backup::currentSameFormatProvenance(
      bundle({{"KorvelloDataFormatVersion", std::int64_t{5}}, {"KorvelloBuildConfiguration", std::string("Debug")}}));
  EXPECT_EQ(std::get<Backup::SameFormatDev>(dev), (Backup::SameFormatDev{"com.korvello.Korvello", "Debug", 5}));

  expectBackupError(
      [&] {
        Backup::currentSameFormatProvenance(
            bundle({{"KorvelloDataFormatVersion", std::int64_t{5}}, {"KorvelloBuildConfiguration", std::string("Beta")}}));
      },
      BackupError::Kind::invalidManifest, "unknown configuration");
  // The empty optional leaves the key out. The text `3` is refused although it reads as a valid
  // format, because the value must be stored as an integer.
  for (auto format : std::vector<std::optional<BundleInfoValue>>{std::nullopt, std::int64_t{0}, std::int64_t{-1},
                                                                 std::string("3")}) {
    std::map<std::string, BundleInfoValue, std::less<>> info;
    if (format) info.emplace("KorvelloDataFormatVersion", *format);
    expectBackupError([&] { Backup::bundleDataFormat(bundle(info)); }, BackupError::Kind::invalidManifest,
                      "data format key");
  }
}

TEST(RecoveryReleaseResourceTest, IsReadFromTheBundle) {
  auto dir = PrivateScratchDirectory::create("korvello-release-test");
  Bundle bundle(std::nullopt, {}, dir.path());
  // The scratch directory is still empty, so an absent resource gives the backup's own error kind.
  // A resource that is present but incomplete, as in the last step, gives `JsonError` instead.
  expectBackupError([&] { Backup::loadRecoveryReleaseResource(bundle, *DurableFileSystem::production()); }, BackupError::Kind::recoveryPackageMissing);
  writeFile(joinPath(dir.path(), "RecoveryRelease.json"), Backup::encodeRecoveryRelease(validRelease()));
  EXPECT_EQ(Backup::loadRecoveryReleaseResource(bundle, *DurableFileSystem::production()), validRelease());
  writeFile(joinPath(dir.path(), "RecoveryRelease.json"), R"({"schema_version":1})");
  EXPECT_THROW(Backup::loadRecoveryReleaseResource(bundle, *DurableFileSystem::production()), JsonError);
}

}  // namespace
}  // namespace korvello
