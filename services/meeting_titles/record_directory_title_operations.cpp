/*
 * Forwards the claim and the rename to the weakly held directory, and ends at once when it is
 * gone.
 */
#include "services/meeting_titles/record_directory_title_operations.h"

namespace korvello {

Task<std::optional<std::string>> RecordDirectoryTitleOperations::claimAutomaticTitle(
    std::shared_ptr<Record> record, std::function<bool()> shouldReadTranscript) {
  // The locked pointer lives in the coroutine's frame, so the directory stays alive across the
  // suspension below, until the forwarded claim has ended.
  auto directory = directory_.lock();
  if (!directory) co_return std::nullopt;
  Task<std::optional<std::string>> claiming =
      directory->claimAutomaticTitle(std::move(record), std::move(shouldReadTranscript));
  co_return co_await std::move(claiming);
}

Task<void> RecordDirectoryTitleOperations::renameRecord(std::shared_ptr<Record> record, std::string title,
                                                        std::function<bool()> shouldApply) {
  auto directory = directory_.lock();
  if (!directory) co_return;
  Task<void> renaming = directory->renameRecord(std::move(record), std::move(title), std::move(shouldApply));
  co_await std::move(renaming);
}

}  // namespace korvello
