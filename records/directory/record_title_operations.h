// What the title service needs of the record directory: the claim of a
// record's automatic title and the rename that applies it. The record
// directory coordinator implements it. Main-actor async operations.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/concurrency/task.h"
#include "records/record.h"

namespace korvello {

class RecordTitleOperations {
public:
  virtual ~RecordTitleOperations() = default;

  // Marks a record that waits for an automatic title as "attempted" and
  // returns the start of its transcript while `shouldReadTranscript` still
  // holds; otherwise none.
  virtual Task<std::optional<std::string>> claimAutomaticTitle(std::shared_ptr<Record> record,
                                                               std::function<bool()> shouldReadTranscript) = 0;
  // Gives the record `title` while `shouldApply` holds (asked once, right
  // before the rename would change anything).
  virtual Task<void> renameRecord(std::shared_ptr<Record> record, std::string title,
                                  std::function<bool()> shouldApply) = 0;
};

}  // namespace korvello
