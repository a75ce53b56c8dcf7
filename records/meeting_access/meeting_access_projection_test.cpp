#include "records/meeting_access/meeting_access_projection.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/posix_file.h"
#include "platform/store/model_context.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

using Access = MeetingAccessCatalog::Access;
using Completeness = MeetingAccessCatalog::Meeting::Completeness;
using State = MeetingAccessCatalog::Section::State;

const std::string kConnection = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

void writeFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  writeAll(fd.get(), bytes, path);
}

class ProjectionTest : public ::testing::Test {
protected:
  ProjectionTest()
      : scratch_(PrivateScratchDirectory::create("projection")),
        container_(store::ModelContainer::open(recordsSchema(), joinPath(scratch_.path(), "records.store"))) {
    createDirectories(joinPath(scratch_.path(), "records"), 0700);
  }

  MeetingAccessProjection& projection() {
    if (!projection_) {
      projection_.emplace(MeetingAccessProjection::Dependencies{
          .applicationSupportDirectory = scratch_.path(),
          .modelContainer = container_.get(),
          .clock = [this] { return now_; },
          .confirmedPartialTranscript = [this](const Record&) { return partialConfirmed_; },
      });
    }
    return *projection_;
  }

  std::shared_ptr<Record> addRecord(const std::string& name, PostRecordingStatus status,
                                    std::optional<Uuid> job = std::nullopt, std::string_view transcript = "Hello there",
                                    std::optional<Uuid> id = std::nullopt) {
    const std::string directory = joinPath(joinPath(scratch_.path(), "records"), name);
    createDirectories(directory, 0700);
    const std::string base = joinPath(directory, name);
    writeFile(base + "-transcript.md", transcript);
    auto record = std::make_shared<Record>(Record::InitialValues{.id = id.value_or(Uuid::random()),
                                                                 .title = name,
                                                                 .date = now_,
                                                                 .recordLanguage = RecordLanguage::detect(),
                                                                 .transcriptFormat = TranscriptFormat::plain,
                                                                 .transcriptionMode = RecordTranscriptionMode::cloud,
                                                                 .audioOrigin = RecordAudioOrigin::captured,
                                                                 .audioPreparationStatus = AudioPreparationStatus::ready,
                                                                 .transcriptFilePath = base + "-transcript.md",
                                                                 .recordFilePath = base + "-record.md",
                                                                 .postRecordingStatus = status,
                                                                 .postRecordingJobIdentity = job});
    container_->mainContext().insert(record);
    container_->mainContext().save();
    return record;
  }

  MeetingAccessCatalog catalog() { return projection().catalogStore().readCatalog(); }
  const MeetingAccessCatalog::Meeting* meeting(const MeetingAccessCatalog& c, const Uuid& id) {
    for (const auto& m : c.records)
      if (m.id == id) return &m;
    return nullptr;
  }

  PrivateScratchDirectory scratch_;
  std::unique_ptr<store::ModelContainer> container_;
  Date now_ = dateFromSecondsSince1970(1'741'166'130);
  bool partialConfirmed_ = false;
  std::optional<MeetingAccessProjection> projection_;
};

TEST_F(ProjectionTest, RebuildingWithoutAccessCreatesNothingAndAnUnchangedLibraryIsNotRewritten) {
  addRecord("2025-03-05-Sync", PostRecordingStatus::completed);
  projection().rebuildCatalog();
  EXPECT_FALSE(pathExists(joinPath(scratch_.path(), "meeting-access")));

  projection().rebuildCatalog(kConnection);
  const MeetingAccessCatalog first = catalog();
  EXPECT_EQ(first.generation, 1u);
  EXPECT_EQ(first.access, Access::wholeLibrary);
  ASSERT_EQ(first.records.size(), 1u);
  const std::string bytes = readFileContents(joinPath(scratch_.path(), "meeting-access/v1/catalog.json"));
  projection().rebuildCatalog();
  EXPECT_EQ(readFileContents(joinPath(scratch_.path(), "meeting-access/v1/catalog.json")), bytes);
  // What the server reads is what was written.
  EXPECT_EQ(decodeMeetingAccessCatalog(bytes, MeetingAccessReading::server).records.size(), 1u);
}

TEST_F(ProjectionTest, StatusesDecideListingCompletenessAndWithheldTranscripts) {
  const Uuid job = Uuid::random();
  auto pending = addRecord("2025-03-05-Pending one", PostRecordingStatus::pending);
  auto complete = addRecord("2025-03-05-Complete one", PostRecordingStatus::completed);
  auto completedWithJob = addRecord("2025-03-05-Completed job", PostRecordingStatus::completed, job);
  auto failed = addRecord("2025-03-05-Failed one", PostRecordingStatus::failed, job);
  partialConfirmed_ = true;
  projection().rebuildCatalog(kConnection);
  MeetingAccessCatalog c = catalog();
  EXPECT_EQ(meeting(c, pending->id()), nullptr);
  ASSERT_NE(meeting(c, complete->id()), nullptr);
  EXPECT_EQ(meeting(c, complete->id())->completeness, Completeness::complete);
  EXPECT_EQ(meeting(c, completedWithJob->id())->completeness, Completeness::unknown);
  const auto* partial = meeting(c, failed->id());
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(partial->completeness, Completeness::partial);
  EXPECT_EQ(partial->sections[0].state, State::available);

  partialConfirmed_ = false;
  projection().rebuildCatalog();
  c = catalog();
  const auto* unknown = meeting(c, failed->id());
  EXPECT_EQ(unknown->completeness, Completeness::unknown);
  EXPECT_EQ(unknown->sections[0].state, State::unreadable);
  EXPECT_TRUE(unknown->sections[0].path.empty());
  for (std::size_t i = 1; i < c.records.size(); ++i)
    EXPECT_LT(c.records[i - 1].id.uuidString(), c.records[i].id.uuidString());
}

TEST_F(ProjectionTest, ARenameKeepsTheVersionAndATransactionWithdrawsAndRepublishes) {
  auto record = addRecord("2025-03-05-Weekly", PostRecordingStatus::completed);
  projection().rebuildCatalog(kConnection);
  const std::string version = catalog().records.at(0).version;

  projection().retractRecordsForTransaction({record->id()});
  EXPECT_TRUE(catalog().records.empty());
  EXPECT_TRUE(projection().mutations().contains(record->id()));
  projection().rebuildCatalog();
  EXPECT_TRUE(catalog().records.empty()) << "a record in a transaction stays withdrawn";

  record->setTitle("Renamed");
  container_->mainContext().save();
  projection().recordsDidChange({record->id()});
  EXPECT_FALSE(projection().mutations().contains(record->id()));
  const MeetingAccessCatalog c = catalog();
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].title, "Renamed");
  EXPECT_EQ(c.records[0].version, version);
}

TEST_F(ProjectionTest, AnObservedRecordIsListedOnceReadyAndItsEntryGoesWithIt) {
  projection().rebuildCatalog(kConnection);
  const Uuid id = Uuid::random();
  projection().withAccessLock([&] { projection().noteRecordObserved(id); });
  auto record = addRecord("2025-03-05-Observed", PostRecordingStatus::notRequired, std::nullopt, "Hello", id);
  projection().recordsDidChange({id});
  EXPECT_TRUE(catalog().records.empty()) << "captured audio still waiting for its work";

  record->setPostRecordingStatus(PostRecordingStatus::completed);
  container_->mainContext().save();
  projection().recordsDidChange({id});
  ASSERT_EQ(catalog().records.size(), 1u);
  EXPECT_EQ(catalog().records[0].readyAt, encodeCatalogDate(now_));
  now_ += std::chrono::hours(1);
  projection().rebuildCatalog();
  EXPECT_EQ(catalog().records[0].readyAt, encodeCatalogDate(now_ - std::chrono::hours(1)));

  // Deleted during a transaction: stays withdrawn and loses its entry.
  projection().retractRecordsForTransaction({id});
  container_->mainContext().deleteModel(record);
  container_->mainContext().save();
  projection().recordsDidChange({id});
  EXPECT_TRUE(catalog().records.empty());
  EXPECT_TRUE(readWriterState(MeetingAccessFiles(scratch_.path())).empty());
}

}  // namespace
}  // namespace korvello
