/*
 * Runs the catalog reader and the batch scan against a real library on disk, breaks its files or
 * its catalog in controlled ways, and asserts exactly which failure comes back. The catalog exists
 * twice, in the memory of the fixture library and as a file: tests change the first and publish it
 * with a new generation, or write edited JSON straight to the second. Failures are captured as
 * optionals, empty when nothing was thrown. Sections are loaded by two routes, one call or open,
 * read and re-check, and the table of broken section files expects the same answer from both.
 * Cases in a table can share one library, so damage to files has to be undone before the next case
 * runs.
 */
#include "meeting_server/meeting_access_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <utility>

#include "core/file_io.h"
#include "core/json.h"
#include "core/posix_file.h"
#include "core/reserved_names.h"
#include "meeting_server/scan_workers.h"
#include "meeting_server/testing/failure_matchers.h"
#include "meeting_server/testing/fixture_library.h"
#include "meeting_server/testing/section_bytes.h"

namespace korvello::mcp {
namespace {

using testing::failureOf;
using testing::FixtureLibrary;
using testing::FixtureMeeting;
using testing::SectionBytes;
using Kind = MeetingAccessCatalog::Section::Kind;

class MeetingAccessReaderTest : public ::testing::Test {
protected:
  // The library lives inside the scratch directory, so `scratch_` has to be declared, and thus
  // constructed, before `library_`. The body uses `meetingID_`, which its own initializer has set
  // by then.
  MeetingAccessReaderTest()
      : scratch_(PrivateScratchDirectory::create("mcp-reader")), library_(scratch_.path() + "/Korvello") {
    FixtureMeeting m;
    m.id = meetingID_;
    m.title = "Sync";
    m.date = *parseIso8601("2025-03-04T10:15:00.000Z");
    m.directory = {"Folder", "Sync"};
    m.baseName = "Sync";
    m.transcript = "[00:00:01] hello";
    // Notes that are set but empty are not the same as no notes: they load as `empty` with zero
    // bytes, while the summary, never set here, fails as `missing`. Tests below rely on both.
    m.notes = "";
    library_.addMeeting(m);
    library_.writeCatalog();
  }

  MeetingAccessReader reader() const { return MeetingAccessReader(library_.root()); }
  std::string accessFile(std::string_view name) const { return joinPath(library_.accessDirectory(), name); }
  // Starts from the library's catalog in memory, not from the file on disk, so an edit that an
  // earlier case wrote with `writeJson` does not leak into the next one.
  Json catalogJson() { return parseJson(encodeMeetingAccessCatalog(library_.catalog())); }
  void writeJson(const Json& j) { library_.writeCatalogBytes(j.dump()); }
  std::optional<MCPFailure> snapshotFailure() const {
    return failureOf([&] { reader().snapshot(); });
  }
  // The snapshot is taken inside the guarded step too, so a catalog that is refused outright shows
  // up here as its own failure. A case that expects `unreadable` or `missing` therefore also shows
  // that the catalog still decoded. The meeting must still be listed, because the result of
  // `record` is dereferenced unchecked.
  std::optional<MCPFailure> loadFailure(MaterialKind kind = MaterialKind::transcript) {
    return failureOf([&] {
      auto r = reader();
      MeetingCatalog c = r.snapshot();
      SectionBytes bytes;
      r.loadMaterial(c, *c.record(meetingID_), kind, bytes);
    });
  }
  // The same section loaded the way a search does: opened in a hold, read
  // and verified after it, re-checked at the end.
  std::optional<MCPFailure> scanFailure(MaterialKind kind = MaterialKind::transcript) {
    return failureOf([&] {
      auto r = reader();
      MeetingCatalog c = r.snapshot();
      MaterialScan scan(r, c);
      const std::vector<const MeetingRecord*> batch = {c.record(meetingID_)};
      // The callback must run the step once for each index of the batch before it returns. The
      // batch holds one meeting, so index 0 is all there is.
      auto opened = scan.open({}, batch, {kind}, [](const MaterialScan::OpenStep& open) { open(0); });
      // `open` records the failure of a meeting in its entry instead of throwing it. Raising it
      // here makes this route report it the way `loadMaterial` does, so the two helpers can be
      // compared.
      if (opened[0].failure) raise(*opened[0].failure);
      SectionBytes bytes;
      readOpenedSection(opened[0], kind, bytes);
      // The batch just read goes in as the meetings to re-check; no further records and no
      // generation are asked for, which matches a load of a single section.
      scan.finish(batch, {}, false);
    });
  }

  Uuid meetingID_ = *Uuid::parse("11111111-2222-4333-8444-555555555555");
  PrivateScratchDirectory scratch_;
  FixtureLibrary library_;
};

TEST_F(MeetingAccessReaderTest, ReadsAValidCatalog) {
  MeetingCatalog c = reader().snapshot();
  EXPECT_EQ(c.generation, 1u);
  EXPECT_EQ(c.connectionID, library_.connectionID());
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].date, "2025-03-04T10:15:00.000Z");
  EXPECT_TRUE(c.fileStamp);
  // The lookup gives the address of the entry inside the catalog, not a copy. Record pointers
  // taken in these tests are therefore good only as long as the catalog they came from.
  EXPECT_EQ(c.record(meetingID_), &c.records[0]);
}

// Each case breaks one rule about the files on the way to the catalog.
TEST_F(MeetingAccessReaderTest, RefusesUnsafeFilesAsNotConnected) {
  const std::string accessDir = joinPath(library_.root(), "meeting-access");
  const std::string catalog = accessFile("catalog.json");
  // `repair` must undo exactly what `breakIt` did: the cases run in order on one library, and
  // damage left behind would make the next case pass for the wrong reason.
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::function<void()> repair;
  };
  // Modes are compared exactly, not tested for whether the file can be opened: the owner can still
  // read a catalog at 0644 or 0400, yet both are refused because only 0600 will do. In the same
  // way 01700 differs from 0700 by nothing but the sticky bit. The link case keeps the real
  // catalog beside the link, so the target is good and the link alone causes the refusal.
  const Case cases[] = {
      {"meeting-access 0750", [&] { ::chmod(accessDir.c_str(), 0750); }, [&] { ::chmod(accessDir.c_str(), 0700); }},
      {"meeting-access sticky", [&] { ::chmod(accessDir.c_str(), 01700); }, [&] { ::chmod(accessDir.c_str(), 0700); }},
      {"v1 missing", [&] { ::rename(library_.accessDirectory().c_str(), (accessDir + "/v0").c_str()); },
       [&] { ::rename((accessDir + "/v0").c_str(), library_.accessDirectory().c_str()); }},
      {"catalog 0644", [&] { ::chmod(catalog.c_str(), 0644); }, [&] { ::chmod(catalog.c_str(), 0600); }},
      {"sealed catalog 0400", [&] { ::chmod(catalog.c_str(), 0400); }, [&] { ::chmod(catalog.c_str(), 0600); }},
      {"second hard link", [&] { ::link(catalog.c_str(), (catalog + ".2").c_str()); },
       [&] { ::unlink((catalog + ".2").c_str()); }},
      {"catalog is a symbolic link",
       [&] {
         ::rename(catalog.c_str(), (catalog + ".real").c_str());
         ::symlink((catalog + ".real").c_str(), catalog.c_str());
       },
       [&] {
         ::unlink(catalog.c_str());
         ::rename((catalog + ".real").c_str(), catalog.c_str());
       }},
      {"lock file missing", [&] { ::unlink(accessFile("access.lock").c_str()); },
       [&] { ::close(::open(accessFile("access.lock").c_str(), O_CREAT | O_WRONLY, 0600)); }},
      {"catalog missing", [&] { ::rename(catalog.c_str(), (catalog + ".x").c_str()); },
       [&] { ::rename((catalog + ".x").c_str(), catalog.c_str()); }},
  };
  for (const auto& c : cases) {
    c.breakIt();
    EXPECT_EQ(snapshotFailure(), MCPFailure::notConnected) << c.name;
    c.repair();
    // Succeeding again after the repair shows that the failure came from this one change and not
    // from something an earlier case left broken.
    EXPECT_EQ(snapshotFailure(), std::nullopt) << "after repairing " << c.name;
  }
}

TEST_F(MeetingAccessReaderTest, RootMustBeReachedWithoutLinksAndOwned) {
  EXPECT_EQ(failureOf([] { MeetingAccessReader("/").snapshot(); }), MCPFailure::notConnected);
  std::string link = scratch_.path() + "/linked";
  ASSERT_EQ(::symlink(library_.root().c_str(), link.c_str()), 0);
  // The link leads to a library that opens fine by its real path, so only the link itself can be
  // the reason for this failure.
  EXPECT_EQ(failureOf([&] { MeetingAccessReader(link).snapshot(); }), MCPFailure::notConnected);
  // Giving a file to another user needs root, so the ownership checks run only then. The id 4242
  // just has to differ from the user running the test.
  if (::geteuid() == 0) {
    // Only the last component's owner matters.
    ASSERT_EQ(::chown(scratch_.path().c_str(), 4242, 4242), 0);
    EXPECT_EQ(snapshotFailure(), std::nullopt);
    ASSERT_EQ(::chown(library_.root().c_str(), 4242, 4242), 0);
    EXPECT_EQ(snapshotFailure(), MCPFailure::notConnected);
    // The root goes back to the test's user before the catalog changes hands; otherwise the last
    // check would fail on the root and say nothing about the catalog file.
    ASSERT_EQ(::chown(library_.root().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(accessFile("catalog.json").c_str(), 4242, 4242), 0);
    EXPECT_EQ(snapshotFailure(), MCPFailure::notConnected);
  }
}

// Each case is a catalog whose contents the server must refuse.
TEST_F(MeetingAccessReaderTest, RefusesHostileCatalogContents) {
  struct Case {
    const char* name;
    std::function<void(Json&)> edit;
    MCPFailure expected;
  };
  // The expected value tells two answers apart: a catalog that cannot be understood is
  // `incompatible`, one that grants no access is `notConnected`. The first case breaks both rules
  // at once and expects `incompatible`, which fixes the order: the schema is judged before the
  // access field.
  const Case cases[] = {
      {"schema 2 before access", [](Json& j) { j["schemaMajor"] = 2; j["access"] = "closed"; },
       MCPFailure::incompatible},
      {"header without schema", [](Json& j) { j.erase("schemaMajor"); }, MCPFailure::incompatible},
      {"access closed", [](Json& j) { j["access"] = "closed"; j.erase("connectionID"); }, MCPFailure::notConnected},
      {"access partial", [](Json& j) { j["access"] = "partial"; }, MCPFailure::notConnected},
      {"empty connection", [](Json& j) { j["connectionID"] = ""; }, MCPFailure::notConnected},
      {"generation negative", [](Json& j) { j["generation"] = -1; }, MCPFailure::incompatible},
      {"duplicate record", [](Json& j) { j["records"].push_back(j["records"][0]); }, MCPFailure::incompatible},
      {"duplicate section kind",
       [](Json& j) { j["records"][0]["sections"][1]["kind"] = "transcript"; }, MCPFailure::incompatible},
      {"unknown completeness", [](Json& j) { j["records"][0]["completeness"] = "done"; }, MCPFailure::incompatible},
      {"unknown section state", [](Json& j) { j["records"][0]["sections"][0]["state"] = "gone"; },
       MCPFailure::incompatible},
      {"record id not a UUID", [](Json& j) { j["records"][0]["id"] = "x"; }, MCPFailure::incompatible},
      {"same directory twice",
       [](Json& j) {
         // The copy gets an id of its own, so the rule on duplicate ids does not fire and only the
         // repeated directory can cause the refusal.
         Json copy = j["records"][0];
         copy["id"] = "99999999-2222-4333-8444-555555555555";
         j["records"].push_back(copy);
       },
       MCPFailure::incompatible},
  };
  for (const auto& c : cases) {
    // A new copy for each case, so edits never add up.
    Json j = catalogJson();
    c.edit(j);
    writeJson(j);
    EXPECT_EQ(snapshotFailure(), c.expected) << c.name;
  }
  library_.writeCatalogBytes("{not json");
  EXPECT_EQ(snapshotFailure(), MCPFailure::incompatible);

  // Two records without directory identities are accepted; unknown keys too.
  Json j = catalogJson();
  Json copy = j["records"][0];
  copy["id"] = "99999999-2222-4333-8444-555555555555";
  copy.erase("directoryDevice");
  j["records"].push_back(copy);
  // The copy was taken while the first record still had its device, so the key has to be erased
  // from each of the two separately.
  j["records"][0].erase("directoryDevice");
  j["verifiedPlugin"] = "ignored";
  writeJson(j);
  EXPECT_EQ(snapshotFailure(), std::nullopt);
}

TEST_F(MeetingAccessReaderTest, ACatalogOverItsBoundIsNotRead) {
  const std::string catalogPath = accessFile(kMeetingAccessCatalogFile);
  const auto size = static_cast<std::int64_t>(readFileContents(catalogPath).size());
  // Tries one bound on both ways into the catalog, since the cleanup path reads only the header
  // but has to respect the same limit.
  auto failuresWithin = [&](std::int64_t bound) {
    MeetingAccessReader bounded(library_.root(), kCatalogLockTimeout, bound);
    return std::pair{failureOf([&] { bounded.snapshot(); }),
                     failureOf([&] { bounded.withConnectionForCleanup([](const auto&) {}); })};
  };
  // The bound is inclusive: a file of exactly `size` bytes is read, and a bound one byte smaller
  // refuses it.
  EXPECT_EQ(failuresWithin(size), std::pair(std::optional<MCPFailure>(), std::optional<MCPFailure>()));
  EXPECT_EQ(failuresWithin(size - 1), std::pair(std::optional(MCPFailure::incompatible),
                                                std::optional(MCPFailure::incompatible)));

  // A sparse terabyte under the default bound: refused without reading or
  // allocating it.
  ASSERT_EQ(::truncate(catalogPath.c_str(), std::int64_t{1} << 40), 0) << std::strerror(errno);
  // The file now claims 1 << 40 bytes against a default bound of 64 << 20, which is 16384 times as
  // much. The refusal has to come from the size alone, before any buffer is made for the content.
  EXPECT_EQ(snapshotFailure(), MCPFailure::incompatible);
}

TEST_F(MeetingAccessReaderTest, ReadsExactlyTheExpectedByteCount) {
  std::string path = scratch_.path() + "/bytes";
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // 200000 bytes are three full chunks of 65536 (196608) and a last one of 3392, so the read has
  // to join several chunks and end on a partial one.
  std::string content(200000, 'x');
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // Each read moves the offset of the shared descriptor, so it is rewound first. The content is
  // compared only when the read returns; a read that throws skips the comparison and yields its
  // failure.
  auto readWith = [&](std::int64_t count) {
    ::lseek(fd, 0, SEEK_SET);
    return failureOf([&] { EXPECT_EQ(readExactBytes(fd, count, MCPFailure::incompatible), content); });
  };
  EXPECT_EQ(readWith(200000), std::nullopt);
  EXPECT_EQ(readWith(199999), MCPFailure::incompatible);  // the file grew
  EXPECT_EQ(readWith(200001), MCPFailure::incompatible);  // the file shrank
  // A negative count is turned into the caller's failure before it can be used as a length.
  EXPECT_EQ(readWith(-1), MCPFailure::incompatible);
  ::close(fd);
}

TEST_F(MeetingAccessReaderTest, ReCheckComparesConnectionGenerationAndVersions) {
  auto r = reader();
  MeetingCatalog snapshot = r.snapshot();
  const MeetingRecord* record = snapshot.record(meetingID_);
  bool ran = false;
  // The flag shows that the step really ran: a `withCurrent` that returned without calling it
  // would otherwise look like success.
  r.withCurrent(snapshot, {record}, true, [&] { ran = true; });
  EXPECT_TRUE(ran);

  library_.writeCatalog();  // same records, next generation
  EXPECT_EQ(failureOf([&] { r.withCurrent(snapshot, {record}, true, [] {}); }), MCPFailure::changed);
  // The record kept its version, so without the generation requirement the older snapshot still
  // counts as current.
  EXPECT_EQ(failureOf([&] { r.withCurrent(snapshot, {record}, false, [] {}); }), std::nullopt);

  library_.rewriteSection(meetingID_, Kind::transcript, "new words");
  library_.writeCatalog();
  EXPECT_EQ(failureOf([&] { r.withCurrent(snapshot, {record}, false, [] {}); }), MCPFailure::changed);
  // With no records given, the changed meeting does not matter: only the connection is compared.
  EXPECT_EQ(failureOf([&] { r.withCurrent(snapshot, {}, false, [] {}); }), std::nullopt);

  library_.catalog().records.clear();
  library_.writeCatalog();
  // A record that is no longer listed gives `unavailable`, in contrast to `changed` for one that
  // is listed at another version.
  EXPECT_EQ(failureOf([&] { r.withCurrent(snapshot, {record}, false, [] {}); }), MCPFailure::unavailable);

  library_.catalog().connectionID = "another";
  library_.writeCatalog();
  // The connection is compared even when no records and no generation are asked for.
  EXPECT_EQ(failureOf([&] { r.withCurrent(snapshot, {}, false, [] {}); }), MCPFailure::notConnected);
}

TEST_F(MeetingAccessReaderTest, ReusesADecodedCatalogOnlyWhileTheFileIsUnchanged) {
  auto r = reader();
  auto first = r.snapshot(std::shared_ptr<const MeetingCatalog>());
  // Compares the pointers, not the contents: the same object must come back.
  EXPECT_EQ(r.snapshot(first), first);
  // A new modification time with the same bytes decodes again.
  const std::string catalog = accessFile("catalog.json");
  // `UTIME_OMIT` leaves the access time alone, and the modification time becomes 12345 s and 678
  // ns. The bytes and the inode stay the same, so only the times in the stamp can reveal a
  // difference.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(::utimensat(AT_FDCWD, catalog.c_str(), times, 0), 0);
  auto touched = r.snapshot(first);
  EXPECT_NE(touched, first);
  // The object is new but the generation is equal, so it was the stamp, not the content, that led
  // to the second decode.
  EXPECT_EQ(touched->generation, first->generation);
  library_.writeCatalog();
  auto renamed = r.snapshot(touched);
  EXPECT_NE(renamed, touched);
  EXPECT_EQ(renamed->generation, 2u);
}

TEST_F(MeetingAccessReaderTest, CleanupSeesTheConnectionOrNothing) {
  auto connection = [&] {
    // The starting text is a marker. An empty optional afterwards means the step ran and was given
    // nothing; "unset" would mean it never ran.
    std::optional<std::string> seen = "unset";
    auto failure = failureOf([&] { reader().withConnectionForCleanup([&](const auto& id) { seen = id; }); });
    return std::make_pair(failure, seen);
  };
  EXPECT_EQ(connection().second, library_.connectionID());
  Json j = catalogJson();
  j["access"] = "closed";
  j.erase("connectionID");
  writeJson(j);
  // Closed access is a normal answer here: no failure, and the step receives nothing. `snapshot`
  // fails as `notConnected` on the same catalog.
  EXPECT_EQ(connection(), std::make_pair(std::optional<MCPFailure>(), std::optional<std::string>()));
  j["connectionID"] = "x";
  writeJson(j);
  // A closed catalog that still names a connection contradicts itself, so it is refused and not
  // taken as closed.
  EXPECT_EQ(connection().first, MCPFailure::incompatible);
  j["access"] = "wholeLibrary";
  j["connectionID"] = "";
  writeJson(j);
  // An open catalog with an empty connection is `incompatible` on this path, although `snapshot`
  // reports `notConnected` for it. Cleanup must not mistake it for access that was closed.
  EXPECT_EQ(connection().first, MCPFailure::incompatible);
}

TEST_F(MeetingAccessReaderTest, WaitsForTheWritersExclusiveLock) {
  int lockFd = ::open(accessFile("access.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
  // `flock` locks belong to the open file description, so the reader's own descriptor conflicts
  // with `lockFd` although both are in one process. The read runs on another thread because it
  // blocks until the lock is released below.
  auto pending = std::async(std::launch::async, [&] { return reader().snapshot().generation; });
  // Still waiting after 200 ms means the reader is blocked by the lock. That is far below its
  // bound of 10000 ms, so it does not give up before the release.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  EXPECT_EQ(pending.get(), 1u);
}

TEST_F(MeetingAccessReaderTest, LoadsVerifiedSectionBytes) {
  auto r = reader();
  MeetingCatalog c = r.snapshot();
  SectionBytes transcript;
  EXPECT_EQ(r.loadMaterial(c, *c.record(meetingID_), MaterialKind::transcript, transcript).state,
            MaterialState::available);
  EXPECT_EQ(transcript.bytes, "[00:00:01] hello");
  SectionBytes notes;
  // An empty section is a success with zero bytes; only a section with no file to offer, like the
  // summary below, throws `missing`.
  EXPECT_EQ(r.loadMaterial(c, *c.record(meetingID_), MaterialKind::notes, notes).state, MaterialState::empty);
  EXPECT_EQ(notes.bytes, "");
  SectionBytes summary;
  EXPECT_EQ(failureOf([&] { r.loadMaterial(c, *c.record(meetingID_), MaterialKind::summary, summary); }),
            MCPFailure::missing);
}

TEST(ValidComponentTest, RefusesEscapesAndWorkingAreasInAnyLetterCase) {
  // A leading dot or two dots inside a name are fine. Only the whole names "." and "..", and the
  // reserved ones, are refused.
  for (const char* ok : {"Meeting", "notes.md", ".hidden", "Réunion", "a..b"}) EXPECT_TRUE(validComponent(ok)) << ok;
  for (std::string_view bad : {std::string_view(), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view(".Recording-Staging"),
                               std::string_view(".RECORD-DIRECTORY-OPERATIONS"), std::string_view(".record-folder-case-1"),
                               std::string_view(".Record-Artifact-Case-x"), reserved_names::segmentedCaptureSegments}) {
    EXPECT_FALSE(validComponent(bad)) << bad;
  }
  // The length is passed explicitly because the constructor from a C string would stop at the NUL
  // and test "a", which is valid.
  EXPECT_FALSE(validComponent(std::string("a\0b", 3)));
}

// Each case breaks the link between the catalog entry and the file on disk.
TEST_F(MeetingAccessReaderTest, RefusesSectionFilesThatDoNotMatchTheCatalog) {
  const std::string folder = library_.recordsDirectory() + "/Folder";
  const std::string dir = folder + "/Sync";
  const std::string file = dir + "/Sync-transcript.md";
  // Returns a step that edits the transcript's entry, the first section, when the case runs and
  // not while the table is being built. `edit` is captured by value because the parameter is gone
  // by then.
  auto editSection = [&](std::function<void(Json&)> edit) {
    return [this, edit] {
      Json j = catalogJson();
      edit(j["records"][0]["sections"][0]);
      writeJson(j);
    };
  };
  auto editRecord = [&](std::function<void(Json&)> edit) {
    return [this, edit] {
      Json j = catalogJson();
      edit(j["records"][0]);
      writeJson(j);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::function<void()> repair;
    MCPFailure expected;
  };
  // Cases that only edit the catalog need no repair of their own: the loop writes the unedited
  // catalog back after every case.
  auto none = [] {};
  // `missing` is kept for a section the catalog lists so or whose file is gone; a mismatch, or
  // something else in the file's place, is `unreadable`. The recreated directory receives the same
  // file by hard link, and the old name is then removed, so the file keeps its inode and a link
  // count of one and only the directory differs. The pipe case also guards against a hang: opening
  // a pipe for reading blocks until a writer appears unless the open is non-blocking.
  const Case cases[] = {
      {"state unreadable", editSection([](Json& s) { s["state"] = "unreadable"; }), none, MCPFailure::unreadable},
      {"state missing", editSection([](Json& s) { s["state"] = "missing"; }), none, MCPFailure::missing},
      {"available with 0 bytes", editSection([](Json& s) { s["byteCount"] = 0; }), none, MCPFailure::unreadable},
      {"empty with 5 bytes",
       editSection([](Json& s) { s["state"] = "empty"; s["byteCount"] = 5; }), none, MCPFailure::unreadable},
      {"no byte count", editSection([](Json& s) { s.erase("byteCount"); }), none, MCPFailure::unreadable},
      {"wrong suffix", editSection([](Json& s) { s["path"][2] = "Sync-notes.md"; }), none, MCPFailure::unreadable},
      {"capital suffix", editSection([](Json& s) { s["path"][2] = "Sync-TRANSCRIPT.MD"; }), none,
       MCPFailure::unreadable},
      {"path outside directory", editSection([](Json& s) { s["path"] = {"Other", "Sync", "Sync-transcript.md"}; }),
       none, MCPFailure::unreadable},
      {"file name escapes", editSection([](Json& s) { s["path"][2] = ".."; }), none, MCPFailure::unreadable},
      {"upper-case digest",
       editSection([](Json& s) {
         std::string d = s["sha256"];
         // The digest keeps its value and changes only its letter case, so the comparison accepts
         // lower-case hex alone.
         for (char& ch : d) ch = static_cast<char>(std::toupper(ch));
         s["sha256"] = d;
       }),
       none, MCPFailure::unreadable},
      {"no digest", editSection([](Json& s) { s.erase("sha256"); }), none, MCPFailure::unreadable},
      {"working-area directory", editRecord([](Json& r) {
         // The directory and the section's path change together, so the path still lies inside the
         // directory and only the rule on reserved names is left to refuse it. The ".." case below
         // does the same.
         r["directory"][0] = ".Recording-Staging";
         r["sections"][0]["path"][0] = ".Recording-Staging";
       }),
       none, MCPFailure::unreadable},
      {"dot-dot directory", editRecord([](Json& r) {
         r["directory"][0] = "..";
         r["sections"][0]["path"][0] = "..";
       }),
       none, MCPFailure::unreadable},
      {"identities missing", editRecord([](Json& r) { r.erase("directoryIdentities"); }), none,
       MCPFailure::unreadable},
      {"identity of records differs", editRecord([](Json& r) { r["directoryIdentities"][0]["inode"] = 1; }), none,
       MCPFailure::unreadable},
      {"directory replaced by a link to a copy",
       [&] {
         ::rename(dir.c_str(), (dir + ".real").c_str());
         ::symlink((dir + ".real").c_str(), dir.c_str());
       },
       [&] {
         ::unlink(dir.c_str());
         ::rename((dir + ".real").c_str(), dir.c_str());
       },
       MCPFailure::unreadable},
      {"directory recreated (new inode)",
       [&] {
         ::rename(dir.c_str(), (dir + ".old").c_str());
         ::mkdir(dir.c_str(), 0700);
         ::link((dir + ".old/Sync-transcript.md").c_str(), file.c_str());
         ::unlink((dir + ".old/Sync-transcript.md").c_str());
       },
       [&] {
         ::link(file.c_str(), (dir + ".old/Sync-transcript.md").c_str());
         ::unlink(file.c_str());
         ::rmdir(dir.c_str());
         ::rename((dir + ".old").c_str(), dir.c_str());
       },
       MCPFailure::unreadable},
      {"second hard link", [&] { ::link(file.c_str(), (dir + "/copy").c_str()); },
       [&] { ::unlink((dir + "/copy").c_str()); }, MCPFailure::unreadable},
      {"file deleted", [&] { ::rename(file.c_str(), (dir + "/away").c_str()); },
       [&] { ::rename((dir + "/away").c_str(), file.c_str()); }, MCPFailure::missing},
      {"file replaced by a directory",
       [&] {
         ::rename(file.c_str(), (dir + "/away").c_str());
         ::mkdir(file.c_str(), 0700);
       },
       [&] {
         ::rmdir(file.c_str());
         ::rename((dir + "/away").c_str(), file.c_str());
       },
       MCPFailure::unreadable},
      {"file replaced by a pipe",
       [&] {
         ::rename(file.c_str(), (dir + "/away").c_str());
         ::mkfifo(file.c_str(), 0600);
       },
       [&] {
         ::unlink(file.c_str());
         ::rename((dir + "/away").c_str(), file.c_str());
       },
       MCPFailure::unreadable},
      {"file replaced by a link",
       [&] {
         ::rename(file.c_str(), (dir + "/away").c_str());
         ::symlink((dir + "/away").c_str(), file.c_str());
       },
       [&] {
         ::unlink(file.c_str());
         ::rename((dir + "/away").c_str(), file.c_str());
       },
       MCPFailure::unreadable},
  };
  for (const auto& c : cases) {
    c.breakIt();
    EXPECT_EQ(loadFailure(), c.expected) << c.name;
    // Both routes must give the same failure, or a search and a direct read would disagree about
    // the same section.
    EXPECT_EQ(scanFailure(), c.expected) << "scanning, " << c.name;
    c.repair();
    // Encodes the catalog held in memory, which the JSON edits never touched. It runs after the
    // repair, so files and catalog match again before the success checks.
    library_.writeCatalogBytes(encodeMeetingAccessCatalog(library_.catalog()));
    EXPECT_EQ(loadFailure(), std::nullopt) << "after repairing " << c.name;
    EXPECT_EQ(scanFailure(), std::nullopt) << "scanning, after repairing " << c.name;
  }
}

TEST_F(MeetingAccessReaderTest, RefusesChangedBytesAndChangedRecords) {
  const std::string file = library_.recordsDirectory() + "/Folder/Sync/Sync-transcript.md";
  // Same size, other bytes, same inode: the digest catches it.
  {
    int fd = ::open(file.c_str(), O_WRONLY);
    // Overwrites one byte in place: "[00:00:01] hello" becomes "X00:00:01] hello", still 16 bytes
    // in the same inode.
    ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
    ::close(fd);
  }
  EXPECT_EQ(loadFailure(), MCPFailure::unreadable);
  // A longer file: the size no longer matches.
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    // The file is now 20 bytes long while the catalog lists 16.
    ASSERT_EQ(::write(fd, "more", 4), 4);
    ::close(fd);
  }
  EXPECT_EQ(loadFailure(), MCPFailure::unreadable);
  if (::geteuid() == 0) {
    // Repairs the damage done above and publishes it, so that the owner is the only thing wrong
    // when the next load fails.
    library_.rewriteSection(meetingID_, Kind::transcript, "fresh");
    library_.writeCatalog();
    EXPECT_EQ(loadFailure(), std::nullopt);
    ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
    EXPECT_EQ(loadFailure(), MCPFailure::unreadable);
  }

  // The catalog moved on since the snapshot.
  auto r = reader();
  library_.rewriteSection(meetingID_, Kind::transcript, "fresh again");
  library_.writeCatalog();
  MeetingCatalog snapshot = r.snapshot();
  const MeetingRecord& record = *snapshot.record(meetingID_);
  library_.rewriteSection(meetingID_, Kind::transcript, "newer");
  library_.writeCatalog();
  SectionBytes bytes;
  auto staleLoad = [&] {
    return failureOf([&] { r.loadMaterial(snapshot, record, MaterialKind::transcript, bytes); });
  };
  // The bytes on disk no longer match the snapshot's digest either, but the caller is told
  // `changed`, so it can tell an outdated snapshot from a damaged file.
  EXPECT_EQ(staleLoad(), MCPFailure::changed);
  library_.catalog().connectionID = "other";
  library_.writeCatalog();
  // The record's version is still out of date here, so this also shows that the connection is
  // judged before the records.
  EXPECT_EQ(staleLoad(), MCPFailure::notConnected);
  // The snapshot's connection is put back so that the missing record, and not the connection,
  // decides the next answer.
  library_.catalog().connectionID = snapshot.connectionID;
  library_.catalog().records.clear();
  library_.writeCatalog();
  EXPECT_EQ(staleLoad(), MCPFailure::unavailable);
}

TEST_F(MeetingAccessReaderTest, ScanOpensBatchesAndRechecksThemInTheNextHold) {
  FixtureMeeting other;
  other.title = "Other";
  other.date = *parseIso8601("2025-03-05T10:15:00.000Z");
  other.summary = "in short";
  const Uuid otherID = library_.addMeeting(other).id;
  library_.writeCatalog();
  const std::vector<MaterialKind> all = {MaterialKind::summary, MaterialKind::notes, MaterialKind::transcript};
  auto r = reader();
  ScanWorkers workers(2);
  // Opens the two meetings of the batch on worker threads while the lock is held. `forEach` covers
  // the indexes 0 and 1, so this fits only batches of two.
  auto onWorkers = [&](const MaterialScan::OpenStep& open) { workers.forEach(2, open); };
  auto read = [&](OpenedMeeting& meeting, MaterialKind kind) {
    SectionBytes bytes;
    readOpenedSection(meeting, kind, bytes);
    return bytes.bytes;
  };

  MeetingCatalog c = r.snapshot();
  {
    MaterialScan scan(r, c);
    const std::vector<const MeetingRecord*> batch = {c.record(meetingID_), c.record(otherID)};
    auto opened = scan.open({}, batch, all, onWorkers);
    // A section's failure is stored when it is opened and thrown only when that section is read,
    // so the other sections of the same meeting stay readable.
    EXPECT_EQ(failureOf([&] { read(opened[0], MaterialKind::summary); }), MCPFailure::missing);
    EXPECT_EQ(read(opened[0], MaterialKind::notes), "");
    EXPECT_EQ(read(opened[0], MaterialKind::transcript), "[00:00:01] hello");
    EXPECT_EQ(read(opened[1], MaterialKind::summary), "in short");
    // Nothing was published since the snapshot, so even the strict check with the generation
    // passes.
    scan.finish(batch, {c.record(otherID)}, true);
  }

  // The meeting read changes before its check: the next hold, or the final
  // check, fails although its bytes matched their digest.
  for (bool atFinish : {false, true}) {
    // Each pass changes the meeting's version, so the second one needs a snapshot of its own; with
    // the first it would fail already at its first open.
    MeetingCatalog snapshot = r.snapshot();
    MaterialScan scan(r, snapshot);
    const std::vector<const MeetingRecord*> readBefore = {snapshot.record(meetingID_)};
    auto opened = scan.open({}, readBefore, all, [](const auto& open) { open(0); });
    EXPECT_EQ(read(opened[0], MaterialKind::transcript), "[00:00:01] hello");
    // Only the version in the catalog changes. The files stay as they are, so the failure below
    // can come only from the re-check.
    library_.meeting(meetingID_).version += "-next";
    library_.writeCatalog();
    EXPECT_EQ(failureOf([&] {
                if (atFinish) {
                  scan.finish(readBefore, {}, false);
                } else {
                  // The batch itself is current; the whole hold fails because of the meeting read
                  // before it, and nothing from this batch is handed out.
                  scan.open(readBefore, std::vector{snapshot.record(otherID)}, all, [](const auto& open) { open(0); });
                }
              }),
              MCPFailure::changed);
  }

  // A meeting of the batch that changed or went before the hold keeps its
  // failure; the hold and the other meetings go on.
  {
    MeetingCatalog snapshot = r.snapshot();
    library_.meeting(meetingID_).version += "-again";
    library_.writeCatalog();
    MaterialScan scan(r, snapshot);
    // The unchanged meeting comes first and the changed one second, so the results also show that
    // entries keep the order of the batch.
    auto opened = scan.open({}, std::vector{snapshot.record(otherID), snapshot.record(meetingID_)}, all, onWorkers);
    EXPECT_EQ(opened[0].failure, std::nullopt);
    EXPECT_EQ(read(opened[0], MaterialKind::summary), "in short");
    EXPECT_EQ(opened[1].failure, MCPFailure::changed);
    std::erase_if(library_.catalog().records, [&](const auto& m) { return m.id == meetingID_; });
    library_.writeCatalog();
    // The same scan goes on after a second publication: the new hold must notice that the file
    // changed again and not answer from the catalog it decoded before.
    opened = scan.open({}, std::vector{snapshot.record(meetingID_)}, all, [](const auto& open) { open(0); });
    EXPECT_EQ(opened[0].failure, MCPFailure::unavailable);
    // With nothing to re-check, `finish` passes although the catalog was published twice since the
    // snapshot: the connection is the same and the generation was not asked for.
    EXPECT_EQ(failureOf([&] { scan.finish({}, {}, false); }), std::nullopt);
  }
}

TEST_F(MeetingAccessReaderTest, ScanOfARecreatedDirectoryKeepsWhatTheCatalogListsAsMissing) {
  MeetingCatalog snapshot = reader().snapshot();
  const std::string directory = library_.recordsDirectory() + "/Folder/Sync";
  // The old directory is renamed, not removed, so its inode stays in use and the new directory
  // cannot be given the same number.
  ASSERT_EQ(::rename(directory.c_str(), (directory + "-old").c_str()), 0);
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  auto r = reader();
  MaterialScan scan(r, snapshot);
  auto opened = scan.open({}, std::vector{snapshot.record(meetingID_)},
                          {MaterialKind::summary, MaterialKind::notes, MaterialKind::transcript},
                          [](const auto& open) { open(0); });
  auto failure = [&](MaterialKind kind) {
    SectionBytes bytes;
    return failureOf([&] { readOpenedSection(opened[0], kind, bytes); });
  };
  EXPECT_EQ(failure(MaterialKind::summary), MCPFailure::missing);
  // The new directory is empty, yet the answer is not `missing`: its identity fails before any
  // file is looked up. This holds for the notes too, although they have no bytes to read. The
  // summary keeps `missing` because the catalog already lists it so.
  EXPECT_EQ(failure(MaterialKind::notes), MCPFailure::unreadable);
  EXPECT_EQ(failure(MaterialKind::transcript), MCPFailure::unreadable);
  // The catalog file itself was never touched, so the connection and the generation still match.
  scan.finish({}, {}, true);
}

TEST_F(MeetingAccessReaderTest, AHeldCatalogLockGivesUnavailableAfterTheBound) {
  UniqueFd writer = openFile(accessFile("access.lock"), O_RDWR);
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
  // Taken before the reader starts, so the measured time covers the whole wait; a steady clock is
  // not moved by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  std::optional<MCPFailure> failure =
      failureOf([&] { MeetingAccessReader(library_.root(), std::chrono::milliseconds(150)).snapshot(); });
  EXPECT_EQ(failure, MCPFailure::unavailable);
  // Only the lower limit is checked: giving up early would be wrong, while a slow machine may take
  // longer than 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  ::flock(writer.get(), LOCK_UN);
  // Once the lock is released the same library reads normally, so the timeout left nothing behind
  // that blocks later readers.
  EXPECT_EQ(snapshotFailure(), std::nullopt);
}

}  // namespace
}  // namespace korvello::mcp
