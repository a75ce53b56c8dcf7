// The duration recovery at construction, apart from the other root tests:
// records/ and app/settings/ both declare `AudioRecordingEngineID`, so one
// file cannot include the record and the settings together.
#include "app/root/production_application_root.h"

#include <gtest/gtest.h>

#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "records/testing/captured_record_values.h"
#include "records/testing/test_record.h"
#include "core/concurrency/main_actor.h"
#include "core/durable_write.h"
#include "core/file_system.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "records/record.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

// Seeds a data root by hand with a record store and a pending_duration_recovery.json, then
// constructs a root on it and looks at what became of the duration. The stored record and the
// pending file must agree on the record's id, since that is all that ties them together. Each test
// closes its own container before makeRoot(), and neither calls start(), so the effects come from
// construction and the work it leaves on the main loop.
class DurationRecoveryAtConstructionTest : public ::testing::Test {
protected:
  void TearDown() override {
    // The root was given plain pointers into storage_ and fixture_, so it goes while both still
    // live. The loop is drained afterwards, so that work the root left on the main actor runs
    // before the fixture's members are destroyed.
    root_.reset();
    loop_.runUntilIdle();
  }

  std::unique_ptr<ProductionApplicationRoot> makeRoot() {
    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.dataRoot = fixture_.dataRoot();
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.terminationStorage = storage_.get();
    dependencies.preferredLanguages = std::make_shared<FixedPreferredLanguages>(std::vector<std::string>{"en"});
    dependencies.powerSource = fixture_.powerSource.get();
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  std::string path(std::string_view name) const { return fixture_.dataRoot().appending(name, false).fileSystemPath(); }

  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  std::unique_ptr<ProductionApplicationRoot> root_;
};

TEST_F(DurationRecoveryAtConstructionTest, APendingDurationRecoveryIsAppliedAndRemoved) {
  const Uuid id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  createDirectories(fixture_.dataRoot().fileSystemPath(), 0700);
  {
    // The inner scope drops the test's container before the root opens the data root, so the
    // record has to come back from the saved store and not from a shared object in memory.
    auto container = store::ModelContainer::open(recordsSchema(), path("records.store"));
    container->mainContext().insert(testing::makeTestRecord(id, "Standup", 5));
    container->mainContext().save();
  }
  writeDataAtomically(R"({"recordID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","duration":61.5})",
                      path("pending_duration_recovery.json"));

  root_ = makeRoot();
  auto& root = root_;
  // Checked without running the loop: the pending file must be gone by the time the constructor
  // returns.
  EXPECT_FALSE(pathExists(path("pending_duration_recovery.json")));
  auto records = root->modelContainer().mainContext().fetch<Record>();
  ASSERT_EQ(records.size(), 1u);
  // 61.5 has an exact binary form, so the doubles can be compared without a tolerance.
  EXPECT_EQ(records[0]->duration(), 61.5);
}

// The record file was written when the recording began: the recovered
// duration reaches it too.
TEST_F(DurationRecoveryAtConstructionTest, TheRecoveredDurationReachesTheRecordFile) {
  createDirectories(fixture_.dataRoot().fileSystemPath(), 0700);
  const std::string recordsDirectory = AppPaths::recordsDirectory(fixture_.dataRoot().fileSystemPath());
  createDirectories(recordsDirectory, 0700);
  const Date now = std::chrono::system_clock::now();
  const RecordFileSet files = RecordFileSet::createNew("Standup", now, recordsDirectory, TimeZone::current());
  Record::InitialValues values = testing::capturedRecordValues("Standup", now, files);
  values.duration = 0;  // as a recording starts
  std::shared_ptr<Record> recorded = std::make_shared<Record>(values);
  // Rendered while the duration is still 0. The assertion before the recovery pins that line, so
  // the 62 found later can only come from a rewrite of the file.
  writeDataAtomically(RecordMarkdownMetadata(*recorded, false).frontMatter("Standup", "", "", ""),
                      files.recordURL.fileSystemPath());
  {
    auto container = store::ModelContainer::open(recordsSchema(), path("records.store"));
    container->mainContext().insert(recorded);
    container->mainContext().save();
  }
  ASSERT_NE(readFileContents(files.recordURL.fileSystemPath()).find("durationSeconds: 0\n"), std::string::npos);
  writeDataAtomically(R"({"recordID":")" + recorded->id().uuidString() + R"(","duration":61.5})",
                      path("pending_duration_recovery.json"));

  root_ = makeRoot();
  // The file may be rewritten after the constructor returns, so the loop runs until the text
  // appears, for ten seconds at most. The front matter holds whole seconds: 61.5 shows as 62.
  EXPECT_TRUE(loop_.runUntil([&] { return readFileContents(files.recordURL.fileSystemPath()).find("durationSeconds: 62\n") !=
                                          std::string::npos; }, std::chrono::seconds(10)))
      << readFileContents(files.recordURL.fileSystemPath());
}

}  // namespace
}  // namespace korvello
