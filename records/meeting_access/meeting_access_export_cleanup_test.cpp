/*
 * Checks which export directories MeetingAccessExportCleanup::sweep removes and which it leaves.
 * Each test plants directories named "staging-" plus an identifier, with or without a lease.json
 * and a writer.lock, runs a sweep and looks at what still exists. The fixture works on real files
 * in a scratch directory, where child processes hold the locks; MemoryExportArea does the same in
 * memory, where links, second lock handles and power cuts can be staged. RemovalRecorder sits
 * between the sweep and the file system to show which calls were made and to inject a failure. The
 * last test compares paths only.
 */
#include "records/meeting_access/meeting_access_export_cleanup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/date.h"
#include "core/file_error.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/memory_durable_file_system.h"
#include "core/testing/waiting_child.h"

namespace korvello {
namespace {

using korvello::testing::takingFileLock;
using korvello::testing::WaitingChild;

using namespace std::chrono_literals;

// Both the default owner of a planted lease and the connection passed to sweep. The two must be
// the same string, or each planted export would count as another connection's.
const std::string kConnection = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
const Uuid kRecordA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kRecordB = *Uuid::parse("22222222-2222-4222-8222-222222222222");

// The defaults describe a staged export of record A whose writer.lock exists and is free. The
// tests override single fields with designated initializers, which must follow the declaration
// order, so moving a field here breaks those that name several.
struct PlantedExport {
  std::string connection = kConnection;
  std::vector<Uuid> records = {kRecordA};
  std::optional<double> leaseUntil = std::nullopt;  // staged when absent
  bool writerLock = true;
  mode_t writerMode = 0600;
  bool lease = true;
  std::string exportID = {};  // defaults to the directory's identifier
};

class ExportCleanupTest : public ::testing::Test {
public:
  ExportCleanupTest()
      : scratch_(PrivateScratchDirectory::create("export-cleanup")), cleanup_(scratch_.path(), 200ms) {
    createDirectories(cleanup_.exportsPath().fileSystemPath(), 0700);
    // Sets each level to exactly 0700, whatever the umask and createDirectories made of the
    // intermediate ones, because sweep refuses an area directory with unsuitable rights.
    for (const char* d : {"meeting-workflow", "meeting-workflow/v1", "meeting-workflow/v1/exports"})
      ::chmod(joinPath(scratch_.path(), d).c_str(), 0700);
  }

  std::string addExport(const PlantedExport& planted) {
    const Uuid id = Uuid::random();
    // The name carries the lowercase identifier while the lease holds uuidString(), so the planted
    // leases also show that both spellings count as one identifier. If they did not, the live
    // export with a free writer would be removed like the one whose export id is "x".
    const std::string directory = cleanup_.exportsPath().appending("staging-" + id.lowercaseString(),
                                                                   false).fileSystemPath();
    createDirectories(directory, 0700);
    if (planted.lease) {
      Json items = Json::array();
      for (const Uuid& r : planted.records)
        items.push_back({{"recordID", r.lowercaseString()}, {"section", "transcript"}, {"version", "v1"}});
      Json lease = {{"exportID", planted.exportID.empty() ? id.uuidString() : planted.exportID},
                    {"connectionID", planted.connection},
                    {"items", items}};
      // A staged lease has no leaseUntil key at all, rather than a null value.
      if (planted.leaseUntil) lease["leaseUntil"] = *planted.leaseUntil;
      write(joinPath(directory, "lease.json"), lease.dump(), 0600);
    }
    if (planted.writerLock) write(joinPath(directory, "writer.lock"), "", planted.writerMode);
    return directory;
  }

  static void write(const std::string& path, std::string_view bytes, mode_t mode) {
    UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    writeAll(fd.get(), bytes, path);
    // The mode given to open is reduced by the umask and ignored for a file that already exists.
    // The explicit fchmod gives the exact bits that the 0644 cases depend on.
    ASSERT_EQ(::fchmod(fd.get(), mode), 0);
  }

  // Declared before cleanup_, whose initializer reads its path.
  PrivateScratchDirectory scratch_;
  MeetingAccessExportCleanup cleanup_;
};

// Runs each planted export through each form of sweep, giving 11 rows times 3 forms, and compares
// its survival with the column for that form.
TEST_F(ExportCleanupTest, TheThreeSweepFormsKeepOnlyWhatTheirRulesAllow) {
  const double now = secondsSince1970(std::chrono::system_clock::now());
  struct Row {
    const char* name;
    PlantedExport planted;
    bool holdWriter;
    bool keptWithoutConnection;
    bool keptRemovingB;
    bool keptKeepingA;
  };
  // Without a connection, a usable lease does not protect its export, not even while the writer
  // holds its lock. A lease with no items or with a malformed connection is not usable, so the
  // writer lock decides instead: held keeps the export in all three forms. The malformed export id
  // has a free writer and is removed in all three.
  const std::vector<Row> rows = {
      {"published, live", {.leaseUntil = now + 600}, false, false, true, true},
      {"published, expired", {.leaseUntil = now - 1}, false, false, false, false},
      {"published, holds B", {.records = {kRecordA, kRecordB}, .leaseUntil = now + 600}, false, false, false, false},
      {"other connection", {.connection = "00000000-0000-4000-8000-000000000000", .leaseUntil = now + 600}, false,
       false, false, false},
      {"staged, writer held", {}, true, false, true, true},
      {"staged, writer free", {}, false, false, false, false},
      {"staged, writer 0644", {.writerMode = 0644}, false, false, true, true},
      {"staged, no writer lock", {.writerLock = false}, false, false, false, false},
      {"empty items, writer held", {.records = {}}, true, true, true, true},
      {"export id not a UUID, writer free", {.exportID = "x"}, false, false, false, false},
      {"connection not a UUID, writer held", {.connection = "abc"}, true, true, true, true},
  };
  struct Form {
    const char* name;
    std::optional<std::string> connection;
    std::set<Uuid> removing;
    std::optional<std::set<Uuid>> keeping;
    // Points at the expectation column of Row that belongs to this form, so one loop can check all
    // three.
    bool Row::*kept;
  };
  // An export of records A and B fails both connected forms: one removed record is enough to end
  // it, and with keeping {A} its record B is not in the set. An export of A alone passes both
  // while its lease runs.
  const std::vector<Form> forms = {
      {"no connection", std::nullopt, {}, std::nullopt, &Row::keptWithoutConnection},
      {"removing B", kConnection, {kRecordB}, std::nullopt, &Row::keptRemovingB},
      {"keeping A", kConnection, {}, std::set<Uuid>{kRecordA}, &Row::keptKeepingA},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // Starts each row with an empty area, so an export kept by the previous row cannot affect
      // this one. The lock file lies beside the directory, not in it, and is left alone.
      removeTree(cleanup_.exportsPath().fileSystemPath());
      createDirectories(cleanup_.exportsPath().fileSystemPath(), 0700);
      const std::string directory = addExport(row.planted);
      // Declared inside the loop so that the child holds the lock through the sweep and the check,
      // and is gone before the next row clears the area.
      std::optional<WaitingChild> writer;
      if (row.holdWriter) writer.emplace(takingFileLock(joinPath(directory, "writer.lock"), LOCK_EX));
      cleanup_.sweep(form.connection, form.removing, form.keeping);
      EXPECT_EQ(pathExists(directory), row.*form.kept);
    }
  }
}

TEST_F(ExportCleanupTest, LeftoversForeignNamesAndAnEmptyKeepingSet) {
  // Here uuidString() is used in the directory name. Only the lowercase spelling is recognised as
  // an export, so this directory must stay although it is empty.
  const std::string upper = cleanup_.exportsPath().appending("staging-" + Uuid::random().uuidString(),
                                                             false).fileSystemPath();
  const std::string other = cleanup_.exportsPath().appending("something", false).fileSystemPath();
  createDirectories(upper, 0700);
  createDirectories(other, 0700);
  // Neither leftover has a lease or a writer lock. The empty one may go, while the one with a file
  // in it must stay, since nothing shows that its writer has finished.
  const std::string emptyLeftover = addExport({.writerLock = false, .lease = false});
  const std::string fullLeftover = addExport({.writerLock = false, .lease = false});
  write(joinPath(fullLeftover, "part"), "x", 0600);
  const std::string live = addExport({.leaseUntil = secondsSince1970(std::chrono::system_clock::now()) + 600});

  // An empty keeping set differs from an absent one: it allows no record, so even the live export
  // of record A is removed.
  cleanup_.sweep(kConnection, {}, std::set<Uuid>{});
  EXPECT_TRUE(pathExists(upper));
  EXPECT_TRUE(pathExists(other));
  EXPECT_FALSE(pathExists(emptyLeftover));
  EXPECT_TRUE(pathExists(fullLeftover));
  EXPECT_FALSE(pathExists(live));
}

TEST_F(ExportCleanupTest, UnsafeAreaAndMissingAreaAndHeldLock) {
  // A missing area means there is nothing to clean. The sweep must return quietly and must not
  // create the directories.
  removeTree(joinPath(scratch_.path(), "meeting-workflow"));
  EXPECT_NO_THROW(cleanup_.sweep(std::nullopt, {}, std::nullopt));
  EXPECT_FALSE(pathExists(joinPath(scratch_.path(), "meeting-workflow")));

  createDirectories(cleanup_.exportsPath().fileSystemPath(), 0700);
  for (const char* d : {"meeting-workflow", "meeting-workflow/v1"}) ::chmod(joinPath(scratch_.path(), d).c_str(), 0700);
  // A lock file with wrong rights is reported as unsafeFile instead of being repaired or used.
  write(cleanup_.exportsLockPath().fileSystemPath(), "", 0644);
  try {
    cleanup_.sweep(std::nullopt, {}, std::nullopt);
    ADD_FAILURE() << "an exports.lock of mode 0644 was used";
  } catch (const MeetingAccessProjectionError& error) {
    EXPECT_EQ(error.value(), MeetingAccessProjectionError::Case::unsafeFile);
  }

  ::chmod(cleanup_.exportsLockPath().fileSystemPath().c_str(), 0600);
  const std::string directory = addExport({});
  {
    // The block limits how long the child holds the lock. The sweep inside it waits out the 200ms
    // bound and fails with EWOULDBLOCK before removing anything.
    WaitingChild server(takingFileLock(cleanup_.exportsLockPath().fileSystemPath(), LOCK_EX));
    try {
      cleanup_.sweep(std::nullopt, {}, std::nullopt);
      ADD_FAILURE() << "the sweep ran while the server held exports.lock";
    } catch (const FileError& error) {
      EXPECT_EQ(error.errnoValue(), EWOULDBLOCK);
    }
    EXPECT_TRUE(pathExists(directory));
  }
  // The same call now succeeds, which shows that the held lock was the only thing protecting the
  // staged export.
  cleanup_.sweep(std::nullopt, {}, std::nullopt);
  EXPECT_FALSE(pathExists(directory));
}

// Notes the removals and synchronizations the sweep asks of the seam, and
// fails the removal of one tree.
class RemovalRecorder final : public korvello::testing::ForwardingDurableFileSystem {
public:
  using ForwardingDurableFileSystem::removeDirectory;
  using ForwardingDurableFileSystem::synchronizeDirectory;
  void removeItem(const FileURL& url) override {
    // Noted before the injected failure, so the list shows attempted removals and not only
    // completed ones.
    removedTrees.push_back(url.fileSystemPath());
    if (url.fileSystemPath() == failing) throwFileError("unlink", failing, EACCES);
    ForwardingDurableFileSystem::removeItem(url);
  }
  void removeDirectory(const FileURL& directory) override {
    removedDirectories.push_back(directory.fileSystemPath());
    ForwardingDurableFileSystem::removeDirectory(directory);
  }
  void synchronizeDirectory(const FileURL& directory) override {
    synchronized.push_back(directory.fileSystemPath());
    ForwardingDurableFileSystem::synchronizeDirectory(directory);
  }

  std::vector<std::string> removedTrees, removedDirectories, synchronized;
  std::string failing;
};

TEST_F(ExportCleanupTest, TheSweepRemovesThroughTheGivenFileSystemAndReportsItsFailures) {
  auto fileSystem = std::make_shared<RemovalRecorder>();
  // Shares the fixture's root, so exports planted through addExport are swept here through the
  // recorder.
  const MeetingAccessExportCleanup cleanup(scratch_.path(), 200ms, fileSystem);
  // A lease that ran out one second after the start of 1970, and so has expired by any current
  // clock.
  const std::string expired = addExport({.leaseUntil = 1});
  const std::string emptyLeftover = addExport({.writerLock = false, .lease = false});
  const std::string live = addExport({.leaseUntil = secondsSince1970(std::chrono::system_clock::now()) + 600});

  cleanup.sweep(kConnection, {}, std::nullopt);
  // The comparisons are exact: the expired export goes as a tree, the empty leftover through
  // removeDirectory, and one synchronization of the parent covers both removals.
  EXPECT_EQ(fileSystem->removedTrees, std::vector<std::string>{expired});
  EXPECT_EQ(fileSystem->removedDirectories, std::vector<std::string>{emptyLeftover});
  EXPECT_EQ(fileSystem->synchronized, std::vector<std::string>{cleanup.exportsPath().fileSystemPath()});
  EXPECT_FALSE(pathExists(expired));
  EXPECT_FALSE(pathExists(emptyLeftover));
  EXPECT_TRUE(pathExists(live));

  // Only this list is cleared, because the second sweep is checked for synchronizations alone.
  fileSystem->synchronized.clear();
  cleanup.sweep(kConnection, {}, std::nullopt);
  EXPECT_TRUE(fileSystem->synchronized.empty()) << "nothing removed, nothing to synchronize";

  // The recorder throws before it forwards the call, so the directory is still there afterwards,
  // and the sweep must pass EACCES on to its caller.
  const std::string stuck = addExport({.leaseUntil = 1});
  fileSystem->failing = stuck;
  try {
    cleanup.sweep(kConnection, {}, std::nullopt);
    ADD_FAILURE() << "a failed removal was not reported";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), EACCES);
  }
  EXPECT_TRUE(pathExists(stuck));
}

// The export area in memory, where a writer's lock is held by a second
// handle of the same file system, as the server's process holds its own.
class MemoryExportArea {
public:
  MemoryExportArea() {
    fileSystem->createDirectories(cleanup.exportsPath());
    // Makes the empty area durable, so that a simulated power cut cannot take the area itself
    // away.
    fileSystem->synchronizeFileSystem(FileURL::directory("/"));
  }

  // Plants no writer.lock; the tests add one in the state they need. With lease false the
  // directory starts out empty.
  FileURL addExport(std::optional<double> leaseUntil, bool lease = true) {
    const Uuid id = Uuid::random();
    const FileURL directory = cleanup.exportsPath().appending("staging-" + id.lowercaseString(), true);
    fileSystem->createDirectories(directory);
    if (lease) {
      Json item = {{"recordID", kRecordA.lowercaseString()}, {"section", "transcript"}, {"version", "v1"}};
      Json json = {{"exportID", id.uuidString()}, {"connectionID", kConnection}, {"items", Json::array({item})}};
      if (leaseUntil) json["leaseUntil"] = *leaseUntil;
      fileSystem->writeFile(directory.appending("lease.json", false), json.dump());
    }
    return directory;
  }

  static FileURL writerLock(const FileURL& exportDirectory) { return exportDirectory.appending("writer.lock", false); }

  bool exists(const FileURL& url) { return fileSystem->status(url).has_value(); }

  // Must stay above cleanup, whose initializer passes this pointer on.
  std::shared_ptr<korvello::testing::MemoryDurableFileSystem> fileSystem =
      std::make_shared<korvello::testing::MemoryDurableFileSystem>();
  MeetingAccessExportCleanup cleanup{"/data", 200ms, fileSystem};
};

TEST(ExportCleanupWriterTest, AnExportIsRemovedOnlyWhenItsWriterLockCanBeTaken) {
  using korvello::testing::MemoryDurableFileSystem;
  const struct {
    const char* name;
    bool lease;  // a staged lease of this connection, which the writer decides
    // Prepares the writer.lock and returns the handle that keeps it locked, or null when nobody
    // holds it.
    std::function<std::unique_ptr<LockFile>(MemoryDurableFileSystem&, const FileURL&)> writer;
    bool removed;
  } cases[] = {
      {"free writer", false,
       [](MemoryDurableFileSystem& fs, const FileURL& lock) {
         fs.writeFile(lock, "");
         return nullptr;
       },
       true},
      {"writer at work", false,
       [](MemoryDurableFileSystem& fs, const FileURL& lock) {
         fs.writeFile(lock, "");
         auto held = fs.openLockFile(lock, LockFile::Opening::existing);
         EXPECT_TRUE(held->lock(LockFile::Mode::exclusive, 0ms));
         return held;
       },
       false},
      {"writer reading under a shared lock", true,
       [](MemoryDurableFileSystem& fs, const FileURL& lock) {
         fs.writeFile(lock, "");
         auto held = fs.openLockFile(lock, LockFile::Opening::existing);
         // Even a shared lock keeps the export, because the sweep needs the writer lock
         // exclusively.
         EXPECT_TRUE(held->lock(LockFile::Mode::shared, 0ms));
         return held;
       },
       false},
      {"staged lease with a free writer", true,
       [](MemoryDurableFileSystem& fs, const FileURL& lock) {
         fs.writeFile(lock, "");
         return nullptr;
       },
       true},
      {"writer lock of mode 0644", false,
       [](MemoryDurableFileSystem& fs, const FileURL& lock) {
         // Nobody holds the lock in this case or the two after it, yet the export stays: a
         // writer.lock with other rights, with a second name or behind a link does not prove that
         // the writer has finished.
         fs.createFile(lock, 0644)->close();
         return nullptr;
       },
       false},
      {"writer lock with a second name", false,
       [](MemoryDurableFileSystem& fs, const FileURL& lock) {
         fs.writeFile(lock, "");
         fs.createHardLink(lock, FileURL::file("/data/twin"));
         return nullptr;
       },
       false},
      {"writer lock is a link", false,
       [](MemoryDurableFileSystem& fs, const FileURL& lock) {
         fs.writeFile(FileURL::file("/data/elsewhere"), "");
         fs.createSymbolicLink(lock, "/data/elsewhere");
         return nullptr;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryExportArea area;
    const FileURL directory = area.addExport(std::nullopt, c.lease);
    // Kept in a local so that the lock lasts through the sweep. Being declared after area, it is
    // released before the file system goes away.
    const std::unique_ptr<LockFile> held = c.writer(*area.fileSystem, MemoryExportArea::writerLock(directory));
    area.cleanup.sweep(kConnection, {}, std::nullopt);
    EXPECT_EQ(!area.exists(directory), c.removed);
  }
}

TEST(ExportCleanupWriterTest, AWriterLockGivenBackLetsTheNextSweepRemoveTheExport) {
  MemoryExportArea area;
  const FileURL directory = area.addExport(std::nullopt, false);
  area.fileSystem->writeFile(MemoryExportArea::writerLock(directory), "");
  auto held = area.fileSystem->openLockFile(MemoryExportArea::writerLock(directory), LockFile::Opening::existing);
  ASSERT_TRUE(held->lock(LockFile::Mode::exclusive, 0ms));
  area.cleanup.sweep(kConnection, {}, std::nullopt);
  EXPECT_TRUE(area.exists(directory));
  // Dropping the handle gives the lock back while the file stays, so it is the lock and not the
  // presence of writer.lock that protects an export.
  held.reset();
  area.cleanup.sweep(kConnection, {}, std::nullopt);
  EXPECT_FALSE(area.exists(directory));
}

// A power cut at any call of a sweep loses no export that must stay, and the
// next sweep finishes the removals, which then outlast a power cut.
TEST(ExportCleanupCrashTest, ASweepCutAtAnyCallIsFinishedByTheNextAndThenDurable) {
  const double future = secondsSince1970(std::chrono::system_clock::now()) + 3600;
  std::size_t cut = 0;
  // Each pass builds a fresh area and cuts the power one call later than the pass before. The loop
  // ends with the first pass in which the sweep returns before its cut is reached.
  for (bool finished = false; !finished; ++cut) {
    SCOPED_TRACE("cut at call " + std::to_string(cut));
    MemoryExportArea area;
    const FileURL expired = area.addExport(1);
    const FileURL live = area.addExport(future);
    const FileURL unleased = area.addExport(std::nullopt, false);
    area.fileSystem->writeFile(MemoryExportArea::writerLock(unleased), "");
    const std::string liveLease = *area.fileSystem->contents(live.appending("lease.json", false));
    // Makes the planted exports durable, so that whatever is missing after a cut was lost through
    // the sweep.
    area.fileSystem->synchronizeFileSystem(FileURL::directory("/"));

    finished = korvello::testing::runToPowerCut(*area.fileSystem, cut, [&] {
                 area.cleanup.sweep(kConnection, {}, std::nullopt);
               }).returned;
    if (!finished) {
      // Checked before the second sweep, so that damage done by the interrupted one shows up by
      // itself.
      EXPECT_EQ(area.fileSystem->contents(live.appending("lease.json", false)), liveLease);
      area.cleanup.sweep(kConnection, {}, std::nullopt);
      // Drops whatever was not synchronized. A removal that the second sweep left volatile would
      // bring its export back and fail the checks below.
      area.fileSystem->crash();
    }
    EXPECT_FALSE(area.exists(expired));
    EXPECT_FALSE(area.exists(unleased));
    EXPECT_EQ(area.fileSystem->contents(live.appending("lease.json", false)), liveLease);
  }
  // The counter ends one above the pass that finished, so a value over 5 means that at least the
  // cuts 0 to 4 interrupted the sweep. A sweep that returned at once would not pass.
  EXPECT_GT(cut, 5u);
}

// The meeting server finds the exports below the data root by these exact
// paths, however the root was spelled.
TEST(ExportCleanupPathsTest, TheExportAreaIsTheOneBelowTheRootAsGiven) {
  // The root is joined as written: a trailing slash is not doubled, and "lib/../data" keeps its
  // dots instead of being resolved.
  const struct {
    std::string root;
    std::string version;
  } cases[] = {
      {"/lib", "/lib/meeting-workflow/v1"},
      {"/lib/", "/lib/meeting-workflow/v1"},
      {"/", "/meeting-workflow/v1"},
      {"lib/../data", "lib/../data/meeting-workflow/v1"},
      {"", "meeting-workflow/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const MeetingAccessExportCleanup cleanup(c.root);
    EXPECT_EQ(cleanup.exportsPath(), FileURL::directory(c.version + "/exports"));
    EXPECT_EQ(cleanup.exportsLockPath(), FileURL::file(c.version + "/exports.lock"));
  }
}

}  // namespace
}  // namespace korvello
