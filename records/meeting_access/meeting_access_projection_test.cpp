/*
 * Runs the meeting-access projection against a real record store and real files in a scratch
 * directory, then reads the stored catalog back to see what was published. Fixture tests add a
 * record with its transcript file, open the catalog with a connection identifier or a plugin
 * grant, change something, and compare catalog snapshots or write and lock counts. The clock and
 * the partial-transcript answer are fixture fields that the projection consults through callbacks,
 * so a test steers it by assigning them. The launch test builds its own library and coordinator,
 * and counts catalog writes through a substituted writer.
 */
#include "records/meeting_access/meeting_access_projection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/posix_file.h"
#include "platform/store/model_context.h"
#include "records/record_schema.h"
#include "records/testing/main_actor_run.h"
#include "records/testing/record_directory_test_access.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using Access = MeetingAccessCatalog::Access;
using Completeness = MeetingAccessCatalog::Meeting::Completeness;
using State = MeetingAccessCatalog::Section::State;

// Passing this identifier to rebuildCatalog opens a catalog that does not exist yet. Later calls
// leave it out and still work on the opened catalog.
const std::string kProjectionConnection = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// O_TRUNC lets a test call this again on the same path to replace a transcript in place. The 0600
// mode takes effect only when the call creates the file.
void writeProjectionFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  writeAll(fd.get(), bytes, path);
}

// Member order matters: container_ opens its store inside scratch_, so scratch_ must be
// constructed first. Destruction runs the other way, so the projection goes before the container
// it points to, and the container before the directory.
class ProjectionTest : public ::testing::Test {
protected:
  ProjectionTest()
      : scratch_(PrivateScratchDirectory::create("projection")),
        container_(store::ModelContainer::open(recordsSchema(), joinPath(scratch_.path(), "records.store"))) {
    createDirectories(joinPath(scratch_.path(), "records"), 0700);
  }

  // Built on the first call and then kept, so one test works with one projection throughout. The
  // callbacks capture the fixture and read now_ and partialConfirmed_ when called, which is why
  // changing those fields later still has an effect.
  MeetingAccessProjection& projection() {
    if (!projection_) {
      projection_.emplace(MeetingAccessProjection::Dependencies{
          .applicationSupportDirectory = FileURL::directory(scratch_.path()),
          .modelContainer = container_.get(),
          .clock = [this] { return now_; },
          .confirmedPartialTranscript = [this](const Record&) { return partialConfirmed_; },
      });
    }
    return *projection_;
  }

  // Lays a record out as records/NAME/NAME-transcript.md, the directory-and-base-name pattern that
  // MeetingAccessSource::sections compares recorded paths with. Only the transcript is written:
  // the record file path is set without a file behind it, and no notes or summary path is given.
  // Pass an id when the test has to know it before the record exists.
  std::shared_ptr<Record> addRecord(const std::string& name, PostRecordingStatus status,
                                    std::optional<Uuid> job = std::nullopt, std::string_view transcript = "Hello there",
                                    std::optional<Uuid> id = std::nullopt) {
    const std::string directory = joinPath(joinPath(scratch_.path(), "records"), name);
    createDirectories(directory, 0700);
    const std::string base = joinPath(directory, name);
    writeProjectionFile(base + "-transcript.md", transcript);
    auto record = std::make_shared<Record>(Record::InitialValues{.id = id.value_or(Uuid::random()),
                                                                 .title = name,
                                                                 .date = now_,
                                                                 .recordLanguage = RecordLanguage::detect(),
                                                                 .transcriptFormat = TranscriptFormat::plain,
                                                                 .transcriptionMode = RecordTranscriptionMode::cloud,
                                                                 .audioOrigin = RecordAudioOrigin::captured,
                                                                 .audioPreparationStatus = AudioPreparationStatus::ready,
                                                                 .transcriptFilePath = FileURL::file(base + "-transcript.md"),
                                                                 .recordFilePath = FileURL::file(base + "-record.md"),
                                                                 .postRecordingStatus = status,
                                                                 .postRecordingJobIdentity = job});
    container_->mainContext().insert(record);
    container_->mainContext().save();
    return record;
  }

  // Reads the stored catalog again on each call and returns it by value, so a result kept in a
  // variable is a snapshot that later writes leave alone.
  MeetingAccessCatalog catalog() { return projection().catalogStore().readCatalog(); }
  // The pointer refers into the catalog passed in, so that catalog must be a live variable, and
  // assigning to it ends the pointer's use. Null means the record is not listed.
  const MeetingAccessCatalog::Meeting* meeting(const MeetingAccessCatalog& c, const Uuid& id) {
    for (const auto& m : c.records)
      if (m.id == id) return &m;
    return nullptr;
  }

  PrivateScratchDirectory scratch_;
  std::unique_ptr<store::ModelContainer> container_;
  // 33330 seconds after midnight UTC, that is 09:15:30, on the day the test directory names start
  // with. It moves only when a test assigns it, so expected timestamps can be computed exactly.
  Date now_ = dateFromSecondsSince1970(1'741'166'130);
  // Answer to whether a record's partial transcript is confirmed. The statuses test flips it
  // between two rebuilds to move the failed record from partial to unknown.
  bool partialConfirmed_ = false;
  std::optional<MeetingAccessProjection> projection_;
};

TEST_F(ProjectionTest, RebuildingWithoutAccessCreatesNothingAndAnUnchangedLibraryIsNotRewritten) {
  addRecord("2025-03-05-Sync", PostRecordingStatus::completed);
  // No connection has been given yet, so even with a completed record in the store the rebuild
  // must leave the meeting-access directory uncreated.
  projection().rebuildCatalog();
  EXPECT_FALSE(pathExists(joinPath(scratch_.path(), "meeting-access")));

  projection().rebuildCatalog(kProjectionConnection);
  const MeetingAccessCatalog first = catalog();
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(first.access, Access::wholeLibrary);
  ASSERT_EQ(first.records.size(), 1u);
  // Whole-file bytes are compared rather than decoded fields, so a rewrite that merely raised the
  // generation would show up too.
  const std::string bytes = readFileContents(joinPath(scratch_.path(), "meeting-access/v1/catalog.json"));
  projection().rebuildCatalog();
  EXPECT_EQ(readFileContents(joinPath(scratch_.path(), "meeting-access/v1/catalog.json")), bytes);
  // What the server reads is what was written.
  EXPECT_EQ(decodeMeetingAccessCatalog(bytes, MeetingAccessReading::server).records.size(), 1u);
}

// Covers four cases: pending is not listed, completed without a job is complete, completed with a
// job identity is unknown, and failed is partial or unknown depending on the confirmation
// callback.
TEST_F(ProjectionTest, StatusesDecideListingCompletenessAndWithheldTranscripts) {
  const Uuid job = Uuid::random();
  auto pending = addRecord("2025-03-05-Pending one", PostRecordingStatus::pending);
  auto complete = addRecord("2025-03-05-Complete one", PostRecordingStatus::completed);
  auto completedWithJob = addRecord("2025-03-05-Completed job", PostRecordingStatus::completed, job);
  auto failed = addRecord("2025-03-05-Failed one", PostRecordingStatus::failed, job);
  // Applies to the failed record only: the completed record that still has a job stays unknown
  // although the callback answers true.
  partialConfirmed_ = true;
  projection().rebuildCatalog(kProjectionConnection);
  MeetingAccessCatalog c = catalog();
  EXPECT_EQ(meeting(c, pending->id()), nullptr);
  ASSERT_NE(meeting(c, complete->id()), nullptr);
  EXPECT_EQ(meeting(c, complete->id())->completeness, Completeness::complete);
  EXPECT_EQ(meeting(c, completedWithJob->id())->completeness, Completeness::unknown);
  const auto* partial = meeting(c, failed->id());
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->completeness, Completeness::partial);
  // Index 0 is the transcript, because sections are built in the order transcript, notes, summary.
  EXPECT_EQ(partial->sections[0].state, State::available);

  partialConfirmed_ = false;
  // Nothing in the store has changed since the last rebuild; the callback's new answer alone has
  // to alter the published entry.
  projection().rebuildCatalog();
  c = catalog();
  // Looked up again because the assignment to c replaced the records that the earlier pointer
  // referred to.
  const auto* unknown = meeting(c, failed->id());
  EXPECT_EQ(unknown->completeness, Completeness::unknown);
  EXPECT_EQ(unknown->sections[0].state, State::unreadable);
  // A withheld transcript gives away no path, unlike one that was looked for on disk and could not
  // be read.
  EXPECT_TRUE(unknown->sections[0].path.empty());
  // Strictly ascending identifiers prove both the sort order and the absence of duplicates.
  // Starting at 1 gives each entry a predecessor to compare with.
  for (std::size_t i = 1; i < c.records.size(); ++i)
    EXPECT_LT(c.records[i - 1].id.uuidString(), c.records[i].id.uuidString());
}

// While a transaction changes a record its last entry stays listed, a
// rebuild included; its end swaps the entry for the new one in one write,
// under the one exclusive hold of the lock.
TEST_F(ProjectionTest, ATransactionKeepsTheEntryListedAndItsEndReplacesItInOneWrite) {
  auto record = addRecord("2025-03-05-Weekly", PostRecordingStatus::completed);
  auto other = addRecord("2025-03-05-Other", PostRecordingStatus::completed);
  projection().rebuildCatalog(kProjectionConnection);
  const MeetingAccessCatalog published = catalog();
  ASSERT_EQ(published.records.size(), 2u);
  // The activity counters only make sense as differences, so the test copies them at several
  // points and subtracts.
  const MeetingAccessFiles& files = projection().catalogStore().files();
  const MeetingAccessFiles::Activity start = files.activity();

  // Opens the transaction: the identifier joins mutations(), which is what makes later rebuilds
  // carry the old entry over. recordsDidChange with the same identifier closes it.
  projection().retractRecordsForTransaction({record->id()});
  EXPECT_EQ(catalog(), published) << "nothing is withdrawn";
  EXPECT_TRUE(projection().mutations().contains(record->id()));
  // Mid-change: renamed, its transcript rewritten.
  record->setTitle("Renamed");
  container_->mainContext().save();
  writeProjectionFile(record->transcriptFilePath()->fileSystemPath(), "Half written");
  // This record is outside the transaction. Its new title appearing in the catalog shows that the
  // rebuild really wrote, and that the first record's old entry was kept on purpose.
  other->setTitle("Other renamed");
  container_->mainContext().save();
  projection().rebuildCatalog();
  const MeetingAccessCatalog rebuilt = catalog();
  ASSERT_EQ(rebuilt.records.size(), 2u);
  EXPECT_EQ(*meeting(rebuilt, record->id()), *meeting(published, record->id()))
      << "a record being changed keeps the entry it was published with";
  EXPECT_EQ(meeting(rebuilt, other->id())->title, "Other renamed");

  // The final text differs from the "Hello there" that was first published, which is what makes
  // the version change below; a new title alone would not.
  writeProjectionFile(record->transcriptFilePath()->fileSystemPath(), "Hello again");
  const MeetingAccessFiles::Activity before = files.activity();
  projection().recordsDidChange({record->id()});
  EXPECT_FALSE(projection().mutations().contains(record->id()));
  const MeetingAccessCatalog c = catalog();
  ASSERT_EQ(c.records.size(), 2u);
  // One step above the rebuilt catalog's generation: dropping the old entry and adding the new one
  // must not become two stored catalogs.
  EXPECT_EQ(c.generation, rebuilt.generation + 1);
  EXPECT_EQ(meeting(c, record->id())->title, "Renamed");
  EXPECT_NE(meeting(c, record->id())->version, meeting(published, record->id())->version);
  EXPECT_EQ(files.activity().catalogWrites - before.catalogWrites, 1u);
  EXPECT_EQ(files.activity().exclusiveLocks - before.exclusiveLocks, 1u);

  // A change that left everything the catalog holds as it was stores nothing
  // and never takes the lock exclusively.
  const MeetingAccessFiles::Activity quiet = files.activity();
  projection().retractRecordsForTransaction({record->id()});
  projection().recordsDidChange({record->id()});
  // The same quiet round with two records in one transaction, since a batch must not cause a write
  // either when none of its entries differ.
  projection().retractRecordsForTransaction({record->id(), other->id()});
  projection().recordsDidChange({record->id(), other->id()});
  EXPECT_EQ(catalog(), c);
  EXPECT_EQ(files.activity().catalogWrites, quiet.catalogWrites);
  EXPECT_EQ(files.activity().exclusiveLocks, quiet.exclusiveLocks);
  // From the start: the rebuild's write and the transaction's one.
  EXPECT_EQ(files.activity().catalogWrites - start.catalogWrites, 2u);
}

// The title changes while the transcript file is left alone, so the entry is replaced under its
// old version. In the transaction test above, new transcript text does change the version.
TEST_F(ProjectionTest, ARenameKeepsTheVersion) {
  auto record = addRecord("2025-03-05-Weekly", PostRecordingStatus::completed);
  projection().rebuildCatalog(kProjectionConnection);
  const std::string version = catalog().records.at(0).version;
  projection().retractRecordsForTransaction({record->id()});
  record->setTitle("Renamed");
  container_->mainContext().save();
  projection().recordsDidChange({record->id()});
  const MeetingAccessCatalog c = catalog();
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].title, "Renamed");
  EXPECT_EQ(c.records[0].version, version);
}

TEST_F(ProjectionTest, AnObservedRecordIsListedOnceReadyAndItsEntryGoesWithIt) {
  projection().rebuildCatalog(kProjectionConnection);
  const Uuid id = Uuid::random();
  // The identifier is noted before any record with it exists in the store, and noteRecordObserved
  // is called while the access lock is held.
  projection().withAccessLock([&] { projection().noteRecordObserved(id); });
  // Takes the identifier noted above. The helper marks audio as captured, and with that origin
  // notRequired does not yet make the record ready to list.
  auto record = addRecord("2025-03-05-Observed", PostRecordingStatus::notRequired, std::nullopt, "Hello", id);
  projection().recordsDidChange({id});
  EXPECT_TRUE(catalog().records.empty()) << "captured audio still waiting for its work";

  record->setPostRecordingStatus(PostRecordingStatus::completed);
  container_->mainContext().save();
  projection().recordsDidChange({id});
  ASSERT_EQ(catalog().records.size(), 1u);
  // The ready time is the clock's value when the record was first listed.
  EXPECT_EQ(catalog().records[0].readyAt, encodeCatalogDate(now_));
  // Moving the clock before a rebuild tells a kept ready time from a recomputed one: the entry
  // must still show the hour-old value.
  now_ += std::chrono::hours(1);
  projection().rebuildCatalog();
  EXPECT_EQ(catalog().records[0].readyAt, encodeCatalogDate(now_ - std::chrono::hours(1)));

  // Deleted during a transaction: listed until its end, which drops the
  // meeting and the writer-state entry.
  projection().retractRecordsForTransaction({id});
  // The model is gone from the store here, yet the transaction is still open, so the catalog must
  // go on listing one meeting until recordsDidChange.
  container_->mainContext().deleteModel(record);
  container_->mainContext().save();
  EXPECT_EQ(catalog().records.size(), 1u);
  projection().recordsDidChange({id});
  EXPECT_TRUE(catalog().records.empty());
  // Read through a separate MeetingAccessFiles over the same directory, so the answer does not
  // depend on the projection's own object.
  EXPECT_TRUE(readWriterState(MeetingAccessFiles(FileURL::directory(scratch_.path()))).empty());
}

// Two receipts with different revisions share one plugin identity, which lets a test build a
// connection that is out of date in its receipt alone.
CodexPluginReceipt pluginReceipt(std::string revision = "r1") {
  return {{"korvello", "local", "1.0.0"}, {"1.0.0", std::string(64, 'a'), std::move(revision), 1}};
}

TEST_F(ProjectionTest, GrantingAndRevokingAccessFollowTheExpectedConnection) {
  using Case = MeetingAccessProjectionError::Case;
  // Returns the error's case, or nothing when the body finishes, so a missing exception fails the
  // comparison. Exceptions of other types pass through and fail the test.
  auto failureOf = [](const std::function<void()>& body) -> std::optional<Case> {
    try {
      body();
    } catch (const MeetingAccessProjectionError& error) {
      return error.value();
    }
    return std::nullopt;
  };
  // Asking for the connection must not create the directory, which the next check confirms.
  EXPECT_EQ(projection().currentPluginConnection(), MeetingAccessProjection::PluginConnection{});
  EXPECT_FALSE(pathExists(joinPath(scratch_.path(), "meeting-access")));

  addRecord("2025-03-05-Sync", PostRecordingStatus::completed);
  // The second argument is the connection the caller believes to be current; an empty one says
  // that none exists yet.
  projection().grantAccess(pluginReceipt(), {});
  const auto granted = projection().currentPluginConnection();
  ASSERT_TRUE(granted.connectionID);
  // Parsing the identifier and printing it in lowercase must give the same text, so the stored
  // form is already the lowercase one.
  EXPECT_EQ(*granted.connectionID, Uuid::parse(*granted.connectionID)->lowercaseString());
  EXPECT_EQ(granted.receipt, pluginReceipt());
  EXPECT_EQ(catalog().generation, 1u);
  EXPECT_EQ(catalog().records.size(), 1u);

  projection().grantAccess(pluginReceipt(), granted);
  EXPECT_EQ(projection().currentPluginConnection(), granted);
  EXPECT_EQ(catalog().generation, 1u) << "an unchanged grant writes nothing";

  auto stale = granted;
  // The connection identifier is still the current one and only the receipt's revision differs, so
  // matching on the identifier alone would wrongly let this revocation through.
  stale.receipt = pluginReceipt("r2");
  // Revocation runs with the access lock held, and its error has to travel out through
  // withAccessLock to reach failureOf. The catalog must stay open afterwards.
  EXPECT_EQ(failureOf([&] { projection().withAccessLock([&] { projection().revokeAccess(stale, true); }); }),
            Case::pluginConnectionChanged);
  EXPECT_EQ(catalog().access, Access::wholeLibrary);

  projection().withAccessLock([&] { projection().revokeAccess(granted, true); });
  const MeetingAccessCatalog revoked = catalog();
  EXPECT_EQ(revoked.access, Access::closed);
  EXPECT_FALSE(revoked.connectionID);
  EXPECT_TRUE(revoked.records.empty());
  // Revoking closes access and clears the connection and the records, but the verified plugin's
  // receipt stays in the catalog.
  EXPECT_EQ(revoked.verifiedPlugin, pluginReceipt());

  // A new grant after a revocation issues a new identifier.
  projection().grantAccess(pluginReceipt(), projection().currentPluginConnection());
  EXPECT_NE(projection().currentPluginConnection().connectionID, granted.connectionID);
}

TEST_F(ProjectionTest, PluginRemovalSurvivesACrashBetweenSealAndRewrite) {
  projection().grantAccess(pluginReceipt(), {});
  const std::string catalogPath = joinPath(scratch_.path(), "meeting-access/v1/catalog.json");
  const std::string exportDirectory =
      joinPath(scratch_.path(), "meeting-workflow/v1/exports/staging-" + Uuid::random().lowercaseString());
  createDirectories(exportDirectory, 0700);
  // Sets each parent level to 0700 explicitly, whatever mode createDirectories gave it.
  for (const char* d : {"meeting-workflow", "meeting-workflow/v1", "meeting-workflow/v1/exports"})
    ::chmod(joinPath(scratch_.path(), d).c_str(), 0700);

  // The process stopped right after sealing: the removal reads as pending.
  projection().catalogStore().files().sealCatalogFile();
  EXPECT_EQ(projection().currentPluginConnection().pendingRemoval, pluginReceipt().identity);
  EXPECT_FALSE(projection().currentPluginConnection().connectionID);
  // Beginning again after the interruption returns the same identity, so a removal can be resumed
  // by repeating its first step.
  EXPECT_EQ(projection().beginPluginRemoval(), pluginReceipt().identity);
  projection().withAccessLock([&] { projection().finishPluginRemoval(pluginReceipt().identity); });
  EXPECT_EQ(projection().currentPluginConnection(), MeetingAccessProjection::PluginConnection{});

  // An empty expectation is accepted again because finishing the removal left no connection
  // behind.
  projection().grantAccess(pluginReceipt(), {});
  EXPECT_EQ(projection().beginPluginRemoval(), pluginReceipt().identity);
  struct stat info {};
  ASSERT_EQ(::stat(catalogPath.c_str(), &info), 0);
  // The mask drops the file-type bits and keeps the permission and special bits, so the rewritten
  // catalog must have exactly 0600.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(catalog().access, Access::closed);
  EXPECT_EQ(catalog().pendingPluginRemoval, pluginReceipt().identity);
  EXPECT_FALSE(pathExists(exportDirectory)) << "a pending removal empties the export area";

  // Same plugin with another version: finishing must match the whole pending identity, not just
  // the name.
  CodexPluginIdentity other = pluginReceipt().identity;
  other.version = "2.0.0";
  EXPECT_THROW(projection().withAccessLock([&] { projection().finishPluginRemoval(other); }),
               MeetingAccessProjectionError);
  // The expectation passed is current, so the refusal comes from the pending removal itself.
  EXPECT_THROW(projection().grantAccess(pluginReceipt(), projection().currentPluginConnection()),
               MeetingAccessProjectionError);
  // Both refused calls must have left the removal pending, or the right identity could not finish
  // it now.
  projection().withAccessLock([&] { projection().finishPluginRemoval(pluginReceipt().identity); });
  EXPECT_EQ(projection().currentPluginConnection(), MeetingAccessProjection::PluginConnection{});
}

TEST_F(ProjectionTest, ResettingAnUnreadableCatalogRemovesItAndSucceeds) {
  projection().grantAccess(pluginReceipt(), {});
  const std::string catalogPath = joinPath(scratch_.path(), "meeting-access/v1/catalog.json");
  // Valid JSON, but with content the catalog reader rejects, so reading throws instead of
  // reporting a closed catalog.
  projection().catalogStore().files().writePrivateFile("{\"schemaMajor\":2}", catalogPath);
  EXPECT_THROW(catalog(), Error);
  EXPECT_NO_THROW(projection().withAccessLock([&] { projection().resetCatalog(true); }));
  EXPECT_FALSE(pathExists(catalogPath));
  // With the file gone, reading gives a catalog with closed access instead of an error.
  EXPECT_EQ(catalog().access, Access::closed);
}

// A library open to the meeting-library server, at launch: the catalog is
// left alone for the records with nothing to settle (publishing each would
// rewrite the whole catalog once per record), while a record whose files
// change is published once, its entry swapped for the new one.
TEST(ProjectionAtLaunchTest, AConnectedCatalogIsRewrittenOnlyForTheRecordsThatChange) {
  TestMainLoop loop;
  testing::TemporaryRecordLibrary library;
  auto team = library.makeFolder("Team");
  std::vector<std::shared_ptr<Record>> records;
  for (const char* title : {"A", "B", "C", "D"}) records.push_back(library.makeRecord(title, team));
  // D's notes carry a name other than its file set's.
  const std::shared_ptr<Record>& renamed = records.back();
  // MeetingAccessSource::sections expects a hyphen between base name and kind, so "D notes.md"
  // cannot match and D's notes count as unreadable until the file is renamed.
  const std::string notes = joinPath(testing::TemporaryRecordLibrary::recordDirectory(*renamed), "D notes.md");
  ASSERT_EQ(::rename(fileSystemPathOf(renamed->notesFilePath())->c_str(), notes.c_str()), 0);
  renamed->setNotesFilePath(FileURL::file(notes));
  library.context().save();
  // Captured by reference in the writer below, so it has to outlive the calls made through the
  // projection.
  int catalogWrites = 0;
  // Shared because the coordinator receives the same projection while the test goes on reading its
  // catalog. The substituted writer counts a call and then really writes, so readCatalog sees the
  // result. The clock is fixed, so passing time cannot make entries differ.
  auto projection = std::make_shared<MeetingAccessProjection>(MeetingAccessProjection::Dependencies{
      .applicationSupportDirectory = FileURL::directory(library.root()),
      .modelContainer = &library.container(),
      .clock = [] { return testing::TemporaryRecordLibrary::recordDate(); },
      .catalogWriter =
          [&](std::string_view bytes, const std::string& path) {
            ++catalogWrites;
            MeetingAccessFiles(FileURL::directory(library.root())).writePrivateFile(bytes, path);
          },
      .confirmedPartialTranscript = [](const Record&) { return false; },
  });
  projection->rebuildCatalog(kProjectionConnection);
  const MeetingAccessCatalog opened = projection->catalogStore().readCatalog();
  ASSERT_EQ(opened.records.size(), records.size());
  testing::RecordLibraryCoordinatorOptions options;
  options.meetingAccess = projection;
  testing::RecordDirectoryTestAccess coordinator(library.makeDirectory(std::move(options)).coordinator);
  // Discards the writes made by opening the catalog and building the coordinator, leaving only
  // those of the reconciliation to be counted.
  catalogWrites = 0;
  const std::vector<std::shared_ptr<RecordFolder>> folders{team};
  std::set<Uuid> failed;
  EXPECT_FALSE(testing::runOnMainActor(loop, [&]() -> Task<void> {
    failed = co_await coordinator.reconcilePlacements(records, folders);
  }));
  EXPECT_TRUE(failed.empty());
  // D's entry replaced: one write, whatever the number of others.
  EXPECT_EQ(catalogWrites, 1);
  const MeetingAccessCatalog after = projection->catalogStore().readCatalog();
  ASSERT_EQ(after.records.size(), records.size());
  // Comparing by index works because both catalogs hold the same identifiers in identifier order.
  // D is skipped as the one entry meant to change.
  for (std::size_t i = 0; i < after.records.size(); ++i) {
    if (after.records[i].id == renamed->id()) continue;
    EXPECT_EQ(after.records[i], opened.records[i]) << after.records[i].title;
  }
}

}  // namespace
}  // namespace korvello
