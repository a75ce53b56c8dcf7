// `RecordTranscriptDraft`: the editing buffer of one record's transcript, as
// the window holds it for its whole life. The format marker line (the
// header) is kept apart from the text the user edits (the body); every write
// is header plus body. An edit is written 0.3 s after the last one; `flush()`
// waits for the write in progress and writes what is still unsaved, so
// whoever must be sure the text is on disk (leaving the record, closing the
// window, quitting) awaits it.
//
//   auto draft = RecordTranscriptDraft::create(clock);
//   draft->load(recordID, fileText, save);
//   draft->updateBody(edited);            // written 0.3 s later
//   bool saved = co_await draft->flush();  // false: `failure()` says why
//
// Main actor only: every member, the delayed save and the write. Ownership
// rule: create with `create`; the delayed save holds the draft weakly (a
// released draft saves nothing), a running write holds it strongly. The
// clock must outlive the draft.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "presentation/record_detail/termination_draft.h"

namespace korvello {

class RecordTranscriptDraft : public TerminationDraft, public std::enable_shared_from_this<RecordTranscriptDraft> {
public:
  // Writes the record's transcript file: (text to write, text last known on
  // disk). Runs on the main actor; throws when the write failed.
  using Save = std::function<Task<void>(std::string text, std::string previous)>;

  // The delay between the last edit and its write.
  static constexpr std::chrono::milliseconds kSaveDelay{300};

  static std::shared_ptr<RecordTranscriptDraft> create(MonotonicClock& clock);
  ~RecordTranscriptDraft();
  RecordTranscriptDraft(const RecordTranscriptDraft&) = delete;
  RecordTranscriptDraft& operator=(const RecordTranscriptDraft&) = delete;

  // The format markers a transcript file may begin with, in the order they
  // are tried.
  static const std::vector<std::string_view>& headerMarkers();
  // The marker that, followed by two line feeds, begins `text`, with those
  // line feeds; empty when none does.
  static std::string headerOf(std::string_view text);

  const std::optional<Uuid>& recordID() const { return recordID_; }
  const std::string& body() const override { return body_; }
  const std::string& header() const override { return header_; }
  const std::string& persisted() const override { return persisted_; }
  const std::optional<std::string>& failure() const { return failure_; }
  // What the window shows of `failure()`: "draftSaveFailure" and the cause,
  // or the full-disk text when the disk was full.
  std::optional<std::string> failureMessage(const AppStrings& strings) const;
  const Uuid& revision() const { return revision_; }
  bool isWriting() const override { return writing_.has_value(); }
  bool hasSave() const { return static_cast<bool>(save_); }
  bool hasPendingSave() const { return debounce_.has_value(); }

  // Adopts a freshly read transcript of a record with the function that
  // saves it. Ignored while a write runs or the body holds unsaved text (the
  // caller flushes first).
  void load(const Uuid& recordID, std::string text, Save save);
  // The editor's change of the body: a new revision, the delayed save
  // restarted.
  void updateBody(std::string text);
  // The file now holds `text`, written outside while the body held unsaved
  // edits: the body stays and its delayed save replaces that text.
  void adoptOutsideText(std::string text);
  // Header plus body for the draft's record, else `fallback`.
  std::string text(const Uuid& recordID, std::string fallback) const;
  // The body differs, byte for byte, from the saved text after its header.
  bool hasUnsavedChanges() const;
  // True once nothing is left unsaved (or the draft has no save function);
  // false when a write failed, without starting another.
  Task<bool> flush() override;

  // Called on the main actor after any field changed.
  [[nodiscard]] ObserverRegistration addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
  }

private:
  explicit RecordTranscriptDraft(MonotonicClock& clock);
  void notify();
  void setFailure(std::optional<std::string> failure);
  static Task<void> delayedSave(std::weak_ptr<RecordTranscriptDraft> weak, MonotonicClock& clock);
  static Task<bool> write(std::shared_ptr<RecordTranscriptDraft> self, Save save, std::string text,
                          std::string previous);

  MonotonicClock& clock_;
  std::optional<Uuid> recordID_;
  std::string body_;
  std::optional<std::string> failure_;
  bool failedOnFullDisk_ = false;  // of `failure_`
  std::string header_;
  std::string persisted_;
  Save save_;
  std::optional<TaskHandle<void>> debounce_;
  std::optional<TaskHandle<bool>> writing_;
  Uuid revision_;
  ObserverList<> observers_;
};

}  // namespace korvello
