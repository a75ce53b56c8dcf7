// What the application delegate's termination decision sees of the main
// window's record detail: the window's transcript draft, and the detail's
// title, notes and summary saves, each as an `AppDelegate::TranscriptDraft`
// that `addTranscriptDraft` registers. Termination then waits for both and
// is cancelled when either cannot be saved.
//
// Main actor only. Ownership rule: the adapters share what they wrap; the
// delegate holds them weakly, so their owner (the application) keeps them.
#pragma once

#include <memory>
#include <string>

#include "app/root/app_delegate.h"

namespace korvello {

class RecordDetailDrafts;
class RecordTranscriptDraft;

class TranscriptDraftTermination final : public AppDelegate::TranscriptDraft {
public:
  explicit TranscriptDraftTermination(std::shared_ptr<RecordTranscriptDraft> draft);
  bool hasWriteInFlight() const override;
  std::string persisted() const override;
  std::string header() const override;
  std::string body() const override;
  Task<bool> flush() override;

private:
  std::shared_ptr<RecordTranscriptDraft> draft_;
};

// Dirty while a detail save waits or runs, or a failed save was not yet
// shown to a quit; its flush runs the waiting saves at once and awaits them.
class RecordDetailSavesTermination final : public AppDelegate::TranscriptDraft {
public:
  explicit RecordDetailSavesTermination(std::shared_ptr<RecordDetailDrafts> drafts);
  bool hasWriteInFlight() const override;
  std::string persisted() const override { return {}; }
  std::string header() const override { return {}; }
  std::string body() const override { return {}; }
  Task<bool> flush() override;

private:
  std::shared_ptr<RecordDetailDrafts> drafts_;
};

}  // namespace korvello
