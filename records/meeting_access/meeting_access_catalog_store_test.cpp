/*
 * Exercises the catalog store against files in a scratch directory: generation counting, refusal
 * of broken catalogs, sealed files read as pending removals, withdrawal, and the meetings' order
 * and digest. The helpers build an open catalog that passes the reading checks, and the failure
 * cases then spoil it. Broken catalogs go to disk through the store's files object, which bypasses
 * the generation count, and are then read back through the store.
 */
#include "records/meeting_access/meeting_access_catalog_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <limits>

#include "core/posix_file.h"
#include "core/sha256.h"

namespace korvello {
namespace {

using Case = MeetingAccessProjectionError::Case;
using Access = MeetingAccessCatalog::Access;
using Meeting = MeetingAccessCatalog::Meeting;
using Section = MeetingAccessCatalog::Section;

// Turns a thrown projection error into its case, and a normal return into nullopt. Errors of other
// types pass through, so they fail the test instead of being mistaken for the expected case.
std::optional<Case> projectionFailure(const std::function<void()>& body) {
  try {
    body();
  } catch (const MeetingAccessProjectionError& error) {
    return error.value();
  }
  return std::nullopt;
}

CodexPluginReceipt receipt() {
  return {{"korvello", "local", "1.0.0"}, {"1.0.0", std::string(64, 'a'), "r1", 1}};
}

Meeting meeting(const char* id, const char* title = "T") {
  Meeting m;
  // The parse result is dereferenced unchecked, so callers must pass a well-formed identifier.
  m.id = *Uuid::parse(id);
  m.title = title;
  m.date = "2025-03-04T10:15:00.000Z";
  m.completeness = Meeting::Completeness::complete;
  Section transcript;
  transcript.kind = Section::Kind::transcript;
  transcript.state = Section::State::available;
  transcript.path = {"F", "a-transcript.md"};
  transcript.device = 1;
  transcript.inode = 2;
  transcript.byteCount = 3;
  transcript.sha256 = sha256Hex("abc");
  m.sections = {transcript};
  // Computed last, since the digest covers the identifier, completeness and sections set above.
  m.version = meetingReadingVersion(m.id, m.completeness, m.sections);
  return m;
}

// Access, connection and verified plug-in are set together because a read refuses open access
// without a connection, and a sealed read needs the plug-in's identity.
MeetingAccessCatalog openCatalog() {
  MeetingAccessCatalog c;
  c.access = Access::wholeLibrary;
  c.connectionID = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  c.verifiedPlugin = receipt();
  return c;
}

class CatalogStoreTest : public ::testing::Test {
protected:
  CatalogStoreTest()
      : scratch_(PrivateScratchDirectory::create("catalog-store")),
        store_(MeetingAccessFiles(FileURL::directory(scratch_.path()))) {
    store_.files().withAccessLock(true, [] {});
  }
  std::string bytesOnDisk() const { return readFileContents(store_.files().catalogPath().fileSystemPath()); }

  // Declared before the store because members are initialised in this order and the store is built
  // from the scratch path.
  PrivateScratchDirectory scratch_;
  MeetingAccessCatalogStore store_;
};

TEST_F(CatalogStoreTest, WritesCountGenerationsAndReadBackInBothReadings) {
  EXPECT_EQ(store_.readCatalog(), MeetingAccessCatalog{});
  MeetingAccessCatalog c = openCatalog();
  c.records = {meeting("11111111-1111-4111-8111-111111111111")};
  // The catalog is passed by value, so `c` stays at generation 0 while the stored copy becomes 1;
  // writing that copy again gives 2.
  MeetingAccessCatalog stored = store_.writeCatalog(c);
  EXPECT_EQ(stored.generation, 1u);
  EXPECT_EQ(store_.readCatalog(), stored);
  EXPECT_EQ(store_.writeCatalog(stored).generation, 2u);

  // The same bytes must also decode under the server reading, with the same generation and
  // meetings.
  const MeetingAccessCatalog server = decodeMeetingAccessCatalog(bytesOnDisk(), MeetingAccessReading::server);
  EXPECT_EQ(server.generation, 2u);
  EXPECT_EQ(server.records, stored.records);

  // At the largest generation the write must fail before it reaches the file, hence the comparison
  // of the bytes before and after.
  c.generation = std::numeric_limits<std::uint64_t>::max();
  const std::string before = bytesOnDisk();
  EXPECT_EQ(projectionFailure([&] { store_.writeCatalog(c); }), Case::generationExhausted);
  EXPECT_EQ(bytesOnDisk(), before);
}

TEST_F(CatalogStoreTest, BrokenInvariantsAndSealedFiles) {
  MeetingAccessCatalog noConnection = openCatalog();
  noConnection.connectionID.reset();
  store_.files().writePrivateFile(encodeMeetingAccessCatalog(noConnection),
                                  store_.files().catalogPath().fileSystemPath());
  EXPECT_EQ(projectionFailure([&] { store_.readCatalog(); }), Case::invalidCatalog);

  // The connection is still present, so this passes the first invariant and is refused by the
  // later one: a pending removal cannot coexist with open access.
  MeetingAccessCatalog pendingButOpen = openCatalog();
  pendingButOpen.verifiedPlugin.reset();
  pendingButOpen.pendingPluginRemoval = receipt().identity;
  store_.files().writePrivateFile(encodeMeetingAccessCatalog(pendingButOpen),
                                  store_.files().catalogPath().fileSystemPath());
  EXPECT_EQ(projectionFailure([&] { store_.readCatalog(); }), Case::invalidCatalog);

  // A catalog sealed for a removal whose rewrite never came reads as pending.
  MeetingAccessCatalog sealed = store_.writeCatalog(openCatalog());
  sealed.records = {meeting("11111111-1111-4111-8111-111111111111")};
  store_.files().sealCatalogFile();
  const MeetingAccessCatalog read = store_.readCatalog();
  EXPECT_EQ(read.access, Access::closed);
  EXPECT_FALSE(read.connectionID);
  EXPECT_FALSE(read.verifiedPlugin);
  EXPECT_TRUE(read.records.empty());
  EXPECT_EQ(read.pendingPluginRemoval, receipt().identity);
  // Reading a sealed file does not count as a write: the generation stays at the 1 it was stored
  // with.
  EXPECT_EQ(read.generation, sealed.generation);

  // Sealed with neither a verified plug-in nor a pending removal, the file gives no identity to
  // remove, so the read refuses it.
  MeetingAccessCatalog sealedWithoutPlugin = openCatalog();
  sealedWithoutPlugin.verifiedPlugin.reset();
  store_.files().writePrivateFile(encodeMeetingAccessCatalog(sealedWithoutPlugin),
                                  store_.files().catalogPath().fileSystemPath());
  store_.files().sealCatalogFile();
  EXPECT_EQ(projectionFailure([&] { store_.readCatalog(); }), Case::invalidCatalog);
}

TEST_F(CatalogStoreTest, WithdrawingWritesOnlyWhenAnOpenCatalogLosesAMeeting) {
  const Uuid a = *Uuid::parse("11111111-1111-4111-8111-111111111111");
  const Uuid other = Uuid::random();
  MeetingAccessCatalog c = openCatalog();
  c.records = {meeting("11111111-1111-4111-8111-111111111111")};
  store_.writeCatalog(c);
  // An unknown identifier drops nothing, so the generation stays at 1; dropping the listed meeting
  // below writes and gives 2.
  EXPECT_EQ(store_.withdrawMeetings({other}).generation, 1u);
  const MeetingAccessCatalog withdrawn = store_.withdrawMeetings({a});
  EXPECT_EQ(withdrawn.generation, 2u);
  EXPECT_TRUE(store_.readCatalog().records.empty());

  MeetingAccessCatalog closed;
  closed.generation = 5;
  closed.records = {};
  // Storing generation 5 puts 6 on disk. Withdrawing from a closed catalog returns early, so both
  // the result and the file stay at 6.
  store_.writeCatalog(closed);
  EXPECT_EQ(store_.withdrawMeetings({a}).generation, 6u);
  EXPECT_EQ(store_.readCatalog().generation, 6u);
}

TEST(MeetingOrderAndVersion, OrderFollowsIdTextAndVersionIgnoresTitle) {
  // Given as B, a, 9 and expected as 9, A, B: digits sort before letters, and the lower-case input
  // compares by its upper-case text.
  std::vector<Meeting> meetings = {meeting("BBBBBBBB-1111-4111-8111-111111111111", "first made"),
                                   meeting("aaaaaaaa-1111-4111-8111-111111111111", "later"),
                                   meeting("99999999-1111-4111-8111-111111111111")};
  sortMeetings(meetings);
  EXPECT_EQ(meetings[0].id.uuidString(), "99999999-1111-4111-8111-111111111111");
  EXPECT_EQ(meetings[1].id.uuidString(), "AAAAAAAA-1111-4111-8111-111111111111");

  const Meeting m = meeting("11111111-1111-4111-8111-111111111111", "Old title");
  const Meeting renamed = meeting("11111111-1111-4111-8111-111111111111", "New title");
  EXPECT_EQ(m.version, renamed.version);
  // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal characters.
  EXPECT_EQ(m.version.size(), 64u);
  std::vector<Section> changed = m.sections;
  changed[0].sha256 = sha256Hex("abcd");
  EXPECT_NE(meetingReadingVersion(m.id, m.completeness, changed), m.version);
  EXPECT_NE(meetingReadingVersion(m.id, Meeting::Completeness::partial, m.sections), m.version);
  // An unreadable section without a digest must also differ from the available one, as its state
  // is hashed and its digest key disappears.
  changed[0].state = Section::State::unreadable;
  changed[0].sha256.reset();
  EXPECT_NE(meetingReadingVersion(m.id, m.completeness, changed), m.version);
  // The digest input is the compact sorted form; pinned so both programs agree.
  std::vector<Section> bare(1);
  // The bare section has no digest, so the expected text has no sha256 key at all.
  bare[0].kind = Section::Kind::notes;
  bare[0].state = Section::State::missing;
  EXPECT_EQ(meetingReadingVersion(m.id, Meeting::Completeness::unknown, bare),
            sha256Hex("{\"completeness\":\"unknown\",\"id\":\"11111111-1111-4111-8111-111111111111\","
                      "\"sections\":[{\"kind\":\"notes\",\"state\":\"missing\"}]}"));
}

}  // namespace
}  // namespace korvello
