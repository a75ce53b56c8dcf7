/*
 * Drives the export store through its whole life cycle on a real scratch library: staging,
 * publishing, renewing, releasing and sweeping. Each check goes through a freshly built store, so
 * what one call leaves for the next lives on disk and in the shared hand-moved clock, not in a
 * store object. The tests read results back from the directories and the lease file as well as
 * from return values. One test swaps in a file system held in memory, and others spoil a lease,
 * hold the area's lock or delete the area to reach the failure paths.
 */
#include "meeting_server/export_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "core/json.h"
#include "core/posix_file.h"
#include "core/testing/memory_durable_file_system.h"
#include "meeting_server/testing/failure_matchers.h"

namespace korvello::mcp {
namespace {

using testing::failureOf;
using namespace std::chrono_literals;

// A clock the test moves by hand; seconds since 1970 with a fraction.
struct TestClock {
  // Shared by pointer because a store keeps its own copy of the clock: setting the time in the
  // fixture then reaches those copies too. The fraction .25 makes rounding of lease ends visible.
  std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(1772000000.25);
  Date operator()() const { return dateFromSecondsSince1970(seconds->load()); }
  void set(double value) const { seconds->store(value); }
};

std::vector<ExportItem> oneItem() {
  return {ExportItem{*Uuid::parse("00000000-0000-4000-8000-000000000001"), MaterialKind::notes, "v1"}};
}

class ExportStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::umask(077);
    // The root itself must exist before a test runs; the first `start` creates the workflow
    // directories below it.
    root = scratch.path() + "/Korvello";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  }
  std::string exportsPath() const { return root + "/meeting-workflow/v1/exports"; }
  ExportStore store(std::chrono::milliseconds timeout = kWorkflowLockTimeout) const {
    return ExportStore(root, clock, timeout);
  }
  // Publishes an export for `connection` and returns its lease and path.
  std::pair<ExportLease, std::string> published(const std::string& connection = "conn-a") {
    // The staged export is local, so its writer lock is free again once this returns. After that
    // the lease alone protects the export from a sweep.
    StagedExport staged = store().start(connection, oneItem());
    staged.directory.write("notes", "1-notes.md");
    auto lease = store().publish(staged, oneItem(), {});
    EXPECT_TRUE(lease);
    return {*lease, staged.directory.url()};
  }
  Json leaseFile(const std::string& directory) { return parseJson(readFileContents(directory + "/lease.json")); }

  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("export-store");
  std::string root;
  TestClock clock;
};

TEST_F(ExportStoreTest, StagesPublishesWithALeaseAndDiscardsFiles) {
  StagedExport staged = store().start("conn-a", oneItem());
  std::string path = staged.directory.url();
  EXPECT_TRUE(isStagingName(lastPathComponent(path)));
  auto st = lstatPath(path);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->st_mode & 07777, 0700u);
  Json unpublished = leaseFile(path);
  EXPECT_FALSE(unpublished.contains("leaseUntil"));
  EXPECT_EQ(unpublished["connectionID"], "conn-a");

  staged.directory.write("a", "1-notes.md");
  staged.directory.write("b", "2-notes.md");
  // A discarded name that does not exist is passed over and does not fail the publication.
  auto lease = store().publish(staged, oneItem(), {"2-notes.md", "3-missing.md"});
  ASSERT_TRUE(lease);
  // The lease end is a whole second: with the clock at 1772000000.25 it is 1772000001 + 900 =
  // 1772000901.
  EXPECT_EQ(*lease->leaseUntil, 1772000001.0 + 900);
  EXPECT_EQ(lease->exportID, staged.lease.exportID);
  EXPECT_FALSE(pathExists(path + "/2-notes.md"));
  EXPECT_TRUE(pathExists(path + "/1-notes.md"));
  std::string bytes = readFileContents(path + "/lease.json");
  // Compares raw text because a parsed object would not show the order of the keys. The number is
  // left out here and checked by value below.
  EXPECT_TRUE(bytes.starts_with(R"({"exportID":")" + lease->exportID + R"(","connectionID":"conn-a","items":[{"recordID":"00000000-0000-4000-8000-000000000001","section":"notes","version":"v1"}],"leaseUntil":)"))
      << bytes;
  EXPECT_EQ(leaseFile(path)["leaseUntil"].get<double>(), 1772000901.0);

  // Once the staged directory is gone, publication gives nothing.
  StagedExport other = store().start("conn-a", oneItem());
  store().discard(other);
  EXPECT_FALSE(pathExists(other.directory.url()));
  EXPECT_FALSE(store().publish(other, oneItem(), {}));
}

// The store's files are those of the file system it is given.
TEST_F(ExportStoreTest, WorksInTheFileSystemItIsGiven) {
  auto memory = std::make_shared<korvello::testing::MemoryDurableFileSystem>();
  // `SetUp` made the root on the real disk only, so the memory file system needs its own.
  memory->createDirectories(FileURL::directory(root));
  ExportStore inMemory(root, clock, kWorkflowLockTimeout, memory);
  StagedExport staged = inMemory.start("conn-a", oneItem());
  staged.directory.write("a", "1-notes.md");
  staged.directory.write("b", "2-notes.md");
  ASSERT_TRUE(inMemory.publish(staged, oneItem(), {"2-notes.md"}));
  const std::string path = staged.directory.url();
  EXPECT_EQ(memory->contents(FileURL::file(path + "/1-notes.md")), "a");
  EXPECT_FALSE(memory->contents(FileURL::file(path + "/2-notes.md")));
  auto lease = memory->contents(FileURL::file(path + "/lease.json"));
  ASSERT_TRUE(lease);
  EXPECT_EQ(parseJson(*lease)["leaseUntil"].get<double>(), 1772000901.0);
  // Nothing may leak to the real disk when another file system is given.
  EXPECT_FALSE(pathExists(root + "/meeting-workflow"));
  // `staged` still holds its writer lock here; a published export is released all the same.
  inMemory.release(staged.lease.exportID);
  EXPECT_FALSE(memory->status(FileURL::directory(path)));
}

TEST_F(ExportStoreTest, RenewExtendsNeverShortensAndRefusesBadEnds) {
  auto [lease, path] = published();
  const double end = *lease.leaseUntil;
  const double now = clock.seconds->load();
  auto at = [](double seconds) { return dateFromSecondsSince1970(seconds); };

  EXPECT_EQ(failureOf([&] { store().renew(lease.exportID, at(now - 1), "conn-a"); }), MCPFailure::invalidInput);
  // The new end must lie strictly after the current time, so an end equal to now is refused too.
  EXPECT_EQ(failureOf([&] { store().renew(lease.exportID, at(now), "conn-a"); }), MCPFailure::invalidInput);
  // A valid end before the current one is no failure: 1772000801 is asked for, and 1772000901
  // stays in force and is returned.
  EXPECT_EQ(store().renew(lease.exportID, at(end - 100), "conn-a"), end);
  EXPECT_EQ(leaseFile(path)["leaseUntil"].get<double>(), end);
  // At most a day ahead, so private copies cannot be kept for ever.
  EXPECT_EQ(failureOf([&] { store().renew(lease.exportID, at(now + 86400 + 1), "conn-a"); }),
            MCPFailure::invalidInput);
  // Exactly 86400 seconds ahead is still allowed, one second more is not. The tolerance absorbs
  // rounding in the conversion between dates and seconds.
  EXPECT_NEAR(store().renew(lease.exportID, at(now + 86400), "conn-a"), now + 86400, 1e-6);
  EXPECT_NEAR(store().renew(lease.exportID, at(end + 60.5), "conn-a"), now + 86400, 1e-6);
  EXPECT_NEAR(leaseFile(path)["leaseUntil"].get<double>(), now + 86400, 1e-6);

  // Another connection's export fails just as an unknown identifier does.
  EXPECT_EQ(failureOf([&] { store().renew(lease.exportID, at(now + 1000), "conn-b"); }), MCPFailure::unavailable);
  EXPECT_EQ(failureOf([&] { store().renew("00000000-0000-4000-8000-00000000000f", at(now + 1000), "conn-a"); }),
            MCPFailure::unavailable);

  // A lease that ends exactly now has ended: it is removed, and stays unavailable.
  clock.set(now + 86400);
  // The requested end is 100 seconds past the moved clock and so valid in itself; the failure
  // comes from the ended lease, hence unavailable and not invalid input.
  EXPECT_EQ(failureOf([&] { store().renew(lease.exportID, at(now + 86500), "conn-a"); }), MCPFailure::unavailable);
  EXPECT_FALSE(pathExists(path));
  EXPECT_EQ(failureOf([&] { store().renew(lease.exportID, at(now + 86500), "conn-a"); }), MCPFailure::unavailable);
}

TEST_F(ExportStoreTest, ReleaseRemovesAPublishedExportOfAnyConnection) {
  auto [lease, path] = published("conn-a");
  StagedExport staged = store().start("conn-a", oneItem());
  store().release(staged.lease.exportID);  // unpublished: untouched
  EXPECT_TRUE(pathExists(staged.directory.url()));
  store().release("00000000-0000-4000-8000-00000000000f");
  store().release(lease.exportID);
  EXPECT_FALSE(pathExists(path));
  // Releasing twice, like releasing an unknown identifier, does nothing and raises no failure.
  store().release(lease.exportID);
}

TEST_F(ExportStoreTest, SweepKeepsLiveWorkAndRemovesTheRest) {
  auto [live, livePath] = published("conn-a");
  auto [expiring, expiringPath] = published("conn-a");
  auto [foreign, foreignPath] = published("conn-b");
  // Stays in scope to the end of the test, so its writer lock is held during both sweeps.
  StagedExport writing = store().start("conn-a", oneItem());
  std::string abandonedPath;
  {
    // Leaving this block frees the writer lock without a publication, which is how a writer that
    // died looks to the sweep.
    StagedExport abandoned = store().start("conn-a", oneItem());
    abandonedPath = abandoned.directory.url();
  }
  // Entries of other names are never touched.
  std::string upper = exportsPath() + "/staging-" + Uuid::random().uuidString();
  ASSERT_EQ(::mkdir(upper.c_str(), 0700), 0);
  std::string fileNamed = exportsPath() + "/staging-" + Uuid::random().lowercaseString();
  ::close(::open(fileNamed.c_str(), O_CREAT | O_WRONLY, 0600));
  // Without a lease or writer lock: removed only when empty.
  std::string empty = exportsPath() + "/staging-" + Uuid::random().lowercaseString();
  std::string full = exportsPath() + "/staging-" + Uuid::random().lowercaseString();
  ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
  ::close(::open((full + "/x.md").c_str(), O_CREAT | O_WRONLY, 0600));

  // The expiring one ends exactly now.
  Json lease = leaseFile(expiringPath);
  lease["leaseUntil"] = secondsSince1970(clock());
  // Written through the workflow directory so that it still reads as a lease. An unreadable one
  // would be swept as well, and the expiry rule would go untested.
  workflowDirectory(root, false)->folder("exports", false, false)->folder(lastPathComponent(expiringPath), false, false)->encode(lease, "lease.json");

  store().sweep("conn-a");
  EXPECT_TRUE(pathExists(livePath));
  EXPECT_FALSE(pathExists(expiringPath));
  // Its lease is still live; it goes because the sweep names another connection.
  EXPECT_FALSE(pathExists(foreignPath));
  EXPECT_TRUE(pathExists(writing.directory.url()));
  EXPECT_FALSE(pathExists(abandonedPath));
  EXPECT_TRUE(pathExists(upper));
  EXPECT_TRUE(pathExists(fileNamed));
  EXPECT_FALSE(pathExists(empty));
  EXPECT_TRUE(pathExists(full));

  // Without a connection every export with a readable lease goes, writer or not.
  store().sweep(std::nullopt);
  EXPECT_FALSE(pathExists(livePath));
  EXPECT_FALSE(pathExists(writing.directory.url()));
  // It has no readable lease and is not empty, so even the sweep without a connection leaves it.
  EXPECT_TRUE(pathExists(full));
}

// A lease that is not a private file is as good as none: renew and release
// do not see the export, and a sweep treats it as lease-less.
TEST_F(ExportStoreTest, ForeignLeaseFilesAreInvisible) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
  };
  const Case cases[] = {
      {"mode 0644", [](const std::string& p) { ::chmod((p + "/lease.json").c_str(), 0644); }},
      {"second link", [&](const std::string& p) {
         // The link lies outside the export but in the same scratch directory, and carries the
         // export's name so that it stays unique.
         ASSERT_EQ(::link((p + "/lease.json").c_str(), (scratch.path() + "/lease-" + lastPathComponent(p)).c_str()), 0);
       }},
      {"torn", [](const std::string& p) {
         std::string bytes = readFileContents(p + "/lease.json");
         ::truncate((p + "/lease.json").c_str(), static_cast<off_t>(bytes.size() / 2));
       }},
  };
  for (const auto& c : cases) {
    auto [lease, path] = published();
    c.spoil(path);
    // An end 1000 seconds ahead is within the permitted range, so only the spoilt lease can cause
    // the failure.
    EXPECT_EQ(failureOf([&] { store().renew(lease.exportID, Date(clock()) + 1000s, "conn-a"); }),
              MCPFailure::unavailable)
        << c.name;
    store().release(lease.exportID);
    EXPECT_TRUE(pathExists(path)) << c.name;
    // Its writer lock is free, so the sweep removes it.
    store().sweep("conn-a");
    EXPECT_FALSE(pathExists(path)) << c.name;
  }
}

TEST_F(ExportStoreTest, GivesUpWhenTheExportLockIsNotReleased) {
  auto [lease, path] = published();
  auto held = workflowDirectory(root, false)->lock("exports.lock", false, false);
  ASSERT_TRUE(held && held->acquired());
  // Each refused call waits out the lock time-out, so a short one keeps the test quick.
  auto impatient = store(200ms);
  EXPECT_EQ(failureOf([&] { impatient.renew(lease.exportID, clock() + 1000s, "conn-a"); }), MCPFailure::unavailable);
  EXPECT_EQ(failureOf([&] { impatient.start("conn-a", oneItem()); }), MCPFailure::unavailable);
  EXPECT_EQ(failureOf([&] { impatient.sweep("conn-b"); }), MCPFailure::unavailable);
  // A sweep for "conn-b" would remove this export of "conn-a"; its survival shows that nothing
  // changes without the lock.
  EXPECT_TRUE(pathExists(path));
  held.reset();
  impatient.sweep("conn-b");
  EXPECT_FALSE(pathExists(path));
}

TEST_F(ExportStoreTest, NoExportAreaIsNoFailureExceptForRenew) {
  StagedExport staged = store().start("conn-a", oneItem());
  // Deletes the area while `staged` still has its handles open, so publishing and discarding meet
  // a directory that has vanished.
  removeTree(root + "/meeting-workflow");
  EXPECT_FALSE(store().publish(staged, oneItem(), {}));
  store().discard(staged);
  store().release("00000000-0000-4000-8000-00000000000f");
  store().sweep("conn-a");
  EXPECT_EQ(failureOf([&] { store().renew("00000000-0000-4000-8000-00000000000f", clock() + 100s, "conn-a"); }),
            MCPFailure::unavailable);
  // None of these calls may create the area anew; only `start` does that here.
  EXPECT_FALSE(pathExists(root + "/meeting-workflow"));
}

}  // namespace
}  // namespace korvello::mcp
