// What the application delegate's termination decision sees of the main
// window's record detail besides its transcript draft (registered as it
// is): the detail's title, notes and summary saves, as an
// `AppDelegate::TranscriptDraft` that `addTranscriptDraft` registers.
// Termination then waits for both and is cancelled when either cannot be
// saved.
//
// Main actor only. Ownership rule: the adapter shares what it wraps; the
// delegate holds it weakly, so its owner (the application) keeps it.
#pragma once

#include <memory>
#include <string>

#include "app/root/app_delegate.h"

namespace korvello {

class RecordDetailDrafts;

// Dirty while a detail save waits or runs, or a failed save was not yet
// shown to a quit; its flush runs the waiting saves at once and awaits them.
class RecordDetailSavesTermination final : public AppDelegate::TranscriptDraft {
public:
  explicit RecordDetailSavesTermination(std::shared_ptr<RecordDetailDrafts> drafts);
  bool isWriting() const override;
  const std::string& persisted() const override { return empty_; }
  const std::string& header() const override { return empty_; }
  const std::string& body() const override { return empty_; }
  Task<bool> flush() override;

private:
  std::shared_ptr<RecordDetailDrafts> drafts_;
  const std::string empty_;
};

}  // namespace korvello
