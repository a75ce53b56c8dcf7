// Folders and records for the sidebar's tests: plain model objects (no
// store), with the values the sidebar reads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/date.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello::testing {

std::shared_ptr<RecordFolder> makeSidebarFolder(std::string name, std::int64_t sortIndex,
                                                std::optional<Uuid> parentID = std::nullopt,
                                                bool isExpanded = false, Uuid id = Uuid::random());
// A record `daysAgo` days before a fixed day, in `folder` (none: unfiled).
std::shared_ptr<Record> makeSidebarRecord(std::string title, int daysAgo,
                                          const std::shared_ptr<RecordFolder>& folder = nullptr, double duration = 0);

}  // namespace korvello::testing
