/*
 * Builds folders and records with just the values a sidebar test varies, dating records back from
 * one fixed noon so that results don't depend on the day of the run.
 */
#include "presentation/testing/sidebar_fixtures.h"

#include <chrono>

#include "records/testing/test_record.h"

namespace korvello::testing {

std::shared_ptr<RecordFolder> makeSidebarFolder(std::string name, std::int64_t sortIndex, std::optional<Uuid> parentID,
                                                bool isExpanded, Uuid id) {
  return std::make_shared<RecordFolder>(RecordFolder::InitialValues{
      .id = id, .name = std::move(name), .parentID = parentID, .sortIndex = sortIndex, .isExpanded = isExpanded});
}

std::shared_ptr<Record> makeSidebarRecord(std::string title, int daysAgo, const std::shared_ptr<RecordFolder>& folder,
                                          double duration) {
  auto record = makeTestRecord(Uuid::random(), std::move(title), duration);
  // Steps of 24 hours: `daysAgo` 2 gives 2025-03-03T12:00:00Z, 0 the fixed noon itself, a negative
  // count a later date.
  record->setDate(*parseIso8601("2025-03-05T12:00:00Z") - std::chrono::hours(24 * daysAgo));
  if (folder) record->setFolder(folder);
  return record;
}

}  // namespace korvello::testing
