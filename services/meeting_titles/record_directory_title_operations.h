// `RecordDirectoryTitleOperations`: the record directory's two title
// operations (`claimAutomaticTitle`, `renameRecord`) as the title coordinator
// sees them. Holds the directory weakly: a title task that outlives the
// directory finds nothing to do.
//
// Main actor only, as the directory coordinator.
#pragma once

#include <memory>

#include "records/directory/record_title_operations.h"
#include "services/meeting_titles/meeting_title_coordinator.h"

namespace korvello {

class RecordDirectoryTitleOperations final : public MeetingTitleDirectory {
public:
  explicit RecordDirectoryTitleOperations(std::weak_ptr<RecordTitleOperations> directory)
      : directory_(std::move(directory)) {}

  Task<std::optional<std::string>> claimAutomaticTitle(std::shared_ptr<Record> record,
                                                       std::function<bool()> shouldReadTranscript) override;
  Task<void> renameRecord(std::shared_ptr<Record> record, std::string title, std::function<bool()> shouldApply) override;

private:
  std::weak_ptr<RecordTitleOperations> directory_;
};

}  // namespace korvello
