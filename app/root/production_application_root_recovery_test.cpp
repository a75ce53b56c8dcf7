// The duration recovery at construction, apart from the other root tests:
// records/ and app/settings/ both declare `AudioRecordingEngineID`, so one
// file cannot include the record and the settings together.
#include "app/root/production_application_root.h"

#include <gtest/gtest.h>

#include "app/root/testing/startup_fixture.h"
#include "app/startup/app_termination_storage.h"
#include "records/testing/test_record.h"
#include "core/concurrency/main_actor.h"
#include "core/durable_write.h"
#include "platform/store/model_container.h"
#include "records/record.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

class DurationRecoveryAtConstructionTest : public ::testing::Test {
protected:
  void TearDown() override {
    root_.reset();
    loop_.runUntilIdle();
  }

  std::unique_ptr<ProductionApplicationRoot> makeRoot() {
    ProductionApplicationRoot::Dependencies dependencies;
    dependencies.dataRoot = fixture_.dataRoot();
    dependencies.userDefaults = &fixture_.userDefaults;
    dependencies.terminationStorage = storage_.get();
    dependencies.readPreferredLanguages = [] { return std::vector<std::string>{"en"}; };
    dependencies.powerSource = fixture_.powerSource.get();
    return std::make_unique<ProductionApplicationRoot>(std::move(dependencies));
  }

  std::string path(std::string_view name) const { return joinPath(fixture_.dataRoot(), name); }

  TestMainLoop loop_;
  std::shared_ptr<AppTerminationStorage> storage_ = AppTerminationStorage::make();
  testing::StartupFixture fixture_;
  std::unique_ptr<ProductionApplicationRoot> root_;
};

TEST_F(DurationRecoveryAtConstructionTest, APendingDurationRecoveryIsAppliedAndRemoved) {
  const Uuid id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  createDirectories(fixture_.dataRoot(), 0700);
  {
    auto container = store::ModelContainer::open(recordsSchema(), path("records.store"));
    container->mainContext().insert(testing::makeTestRecord(id, "Standup", 5));
    container->mainContext().save();
  }
  writeDataAtomically(R"({"recordID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","duration":61.5})",
                      path("pending_duration_recovery.json"));

  root_ = makeRoot();
  auto& root = root_;
  EXPECT_FALSE(pathExists(path("pending_duration_recovery.json")));
  auto records = root->modelContainer().mainContext().fetch<Record>();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->duration(), 61.5);
}

}  // namespace
}  // namespace korvello
