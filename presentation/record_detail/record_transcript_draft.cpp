/*
 * Holds one transcript in memory as header and body, and carries edits to disk through the
 * caller's save function. An edit replaces the body and restarts a cancellable delayed task; when
 * its wait runs out, that task calls the same `flush()` that callers await. `flush()` loops until
 * the body matches `persisted_`, the text last known on disk, or a write fails. `writing_` keeps
 * writes one at a time, and a write moves `persisted_` forward only after the save succeeded.
 */
#include "presentation/record_detail/record_transcript_draft.h"

#include <algorithm>
#include <exception>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/error.h"
#include "core/out_of_space.h"
#include "recording/session/record_failure_sentence.h"

namespace korvello {

std::shared_ptr<RecordTranscriptDraft> RecordTranscriptDraft::create(MonotonicClock& clock) {
  return std::shared_ptr<RecordTranscriptDraft>(new RecordTranscriptDraft(clock));
}

RecordTranscriptDraft::RecordTranscriptDraft(MonotonicClock& clock) : clock_(clock), revision_(Uuid::random()) {}

RecordTranscriptDraft::~RecordTranscriptDraft() {
  // A delayed save holds the draft weakly; it ends at its next look.
  if (debounce_) debounce_->cancel();
}

const std::vector<std::string_view>& RecordTranscriptDraft::headerMarkers() {
  static const std::vector<std::string_view> markers = {
      "<!-- Korvello transcript -->",
      "<!-- Korvello transcript format=frequentTimecodes -->",
      "<!-- Korvello transcript format=largeFragments -->",
      "<!-- Korvello transcript format=plain -->",
      "<!-- Korvello transcript format=shortUtterances -->",
  };
  return markers;
}

// At most one marker can match: where the plain one goes on with " -->", the others have "
// format=".
std::string RecordTranscriptDraft::headerOf(std::string_view text) {
  for (std::string_view marker : headerMarkers()) {
    std::string header = std::string(marker) + "\n\n";
    if (text.starts_with(header)) return header;
  }
  return {};
}

void RecordTranscriptDraft::load(const Uuid& recordID, std::string text, Save save) {
  // A write that ended after the swap would put the old record's text into `persisted_` of the new
  // one.
  if (writing_ || hasUnsavedChanges()) return;
  recordID_ = recordID;
  save_ = std::move(save);
  failure_.reset();
  header_ = headerOf(text);
  // The header is a prefix of the text, so its bytes are its characters.
  body_ = text.substr(header_.size());
  persisted_ = std::move(text);
  notify();
}

void RecordTranscriptDraft::updateBody(std::string text) {
  MainActor::assertIsolated();
  revision_ = Uuid::random();
  body_ = std::move(text);
  if (debounce_) debounce_->cancel();
  debounce_ = spawn(TaskPriority::medium, MainActor::executor(),
                    [weak = weak_from_this(), &clock = clock_]() -> Task<void> {
                      co_await delayedSave(weak, clock);
                    });
  notify();
}

void RecordTranscriptDraft::adoptOutsideText(std::string text) {
  if (!recordID_ || writing_) return;
  persisted_ = std::move(text);
  failure_.reset();
  updateBody(std::string(body_));
}

Task<void> RecordTranscriptDraft::delayedSave(std::weak_ptr<RecordTranscriptDraft> weak, MonotonicClock& clock) {
  try {
    co_await sleepFor(clock, kSaveDelay);
  } catch (const CancellationError&) {
    co_return;
  }
  // Locked only after the sleep, so the wait itself does not keep a released draft alive.
  auto self = weak.lock();
  if (!self) co_return;
  if (self->debounce_) {
    // `flush()` cancels whatever `debounce_` holds, which would be this running task, so the
    // handle is dropped first.
    self->debounce_.reset();
    self->notify();
  }
  (void)co_await self->flush();
}

std::string RecordTranscriptDraft::text(const Uuid& recordID, std::string fallback) const {
  if (recordID_ && *recordID_ == recordID) return header_ + body_;
  return fallback;
}

bool RecordTranscriptDraft::hasUnsavedChanges() const {
  // An adopted outside text can be shorter than the header; without the clamp `substr` would
  // throw.
  const std::string_view saved = std::string_view(persisted_).substr(std::min(header_.size(), persisted_.size()));
  return saved != body_;
}

Task<bool> RecordTranscriptDraft::flush() {
  MainActor::assertIsolated();
  auto self = shared_from_this();
  if (debounce_) {
    debounce_->cancel();
    debounce_.reset();
    notify();
  }
  // The body can change during each await, so both conditions are looked at anew: an edit to
  // "second" while "first" is being written leaves `persisted_` at "first" and starts another
  // round.
  for (;;) {
    if (writing_) {
      TaskHandle<bool> running = *writing_;
      const bool written = co_await running.value();
      if (!written) co_return false;
      continue;
    }
    if (hasUnsavedChanges() && save_) {
      TaskHandle<bool> started =
          spawn(TaskPriority::medium, MainActor::executor(),
                [self, save = save_, text = header_ + body_, previous = persisted_]() -> Task<bool> {
                  return write(self, save, text, previous);
                });
      writing_ = started;
      notify();
      const bool written = co_await started.value();
      if (!written) co_return false;
      continue;
    }
    break;
  }
  // Also clears an old failure when the user has since put the saved text back.
  setFailure(std::nullopt);
  co_return true;
}

Task<bool> RecordTranscriptDraft::write(std::shared_ptr<RecordTranscriptDraft> self, Save save, std::string text,
                                        std::string previous) {
  std::exception_ptr error;
  try {
    Task<void> saving = save(text, std::move(previous));
    co_await std::move(saving);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    // The text just written, not the current body, which may have been edited meanwhile.
    self->persisted_ = std::move(text);
    self->failure_.reset();
  } else {
    self->failure_ = recordFailureSentence(error, AppStrings(AppLanguage::en));
    self->failedOnFullDisk_ = isOutOfSpace(error);
  }
  // Cleared before the task completes, so a flush awaiting it does not find it still running.
  self->writing_.reset();
  self->notify();
  co_return !error;
}

std::optional<std::string> RecordTranscriptDraft::failureMessage(const AppStrings& strings) const {
  if (!failure_) return std::nullopt;
  if (failedOnFullDisk_) return strings.diskFull(DiskFullOutcome::changesNotSaved);
  return strings.text(StringKey::draftSaveFailure) + " " + *failure_;
}

void RecordTranscriptDraft::setFailure(std::optional<std::string> failure) {
  if (failure_ == failure) return;
  failure_ = std::move(failure);
  failedOnFullDisk_ = false;
  notify();
}

void RecordTranscriptDraft::notify() { observers_.notify(); }

}  // namespace korvello
