// `RecordFailedDrafts`: the window's memory of title, notes and summary
// texts whose save failed, per record and field, and of the saves still
// running for records the detail left (exit saves). The detail puts a failed
// text back into its editor when it shows the record again; the next view of
// a record waits for that record's exit saves before it reads its files.
//
// Drafts live in memory only: a quit never ends past one without the
// user's word, and the application copies them to a file before it does.
//
// Main actor only: every member and the exit-save chains. Ownership rule:
// create with `std::make_shared`; the chains hold the store weakly and never
// cancel the tasks they await.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "records/directory/record_directory_failure_reason.h"

namespace korvello {

class RecordFailedDrafts : public std::enable_shared_from_this<RecordFailedDrafts> {
public:
  enum class Field { title, notes, summary };

  // Why a save failed: a message shown as it is, a record directory
  // operation's reason, or a full disk.
  struct DiskFull {
    bool operator==(const DiskFull&) const = default;
  };
  struct FailureDetail {
    std::variant<std::string, RecordDirectoryFailureReason, DiskFull> value;
    static FailureDetail external(std::string message) { return {std::move(message)}; }
    static FailureDetail recordDirectory(RecordDirectoryFailureReason reason) { return {reason}; }
    static FailureDetail diskFull() { return {DiskFull{}}; }
    bool operator==(const FailureDetail&) const = default;
  };

  struct Draft {
    std::string text;
    FailureDetail failureDetail;
    // Summary drafts: the generation state's revision at the failure.
    std::optional<std::int64_t> generationRevision;
    bool operator==(const Draft&) const = default;
  };

  using Drafts = std::map<Uuid, std::map<Field, Draft>>;

  const Drafts& records() const { return records_; }
  std::optional<Draft> draft(const Uuid& recordID, Field field) const;
  // Stores the draft, replacing an earlier one of the record and field.
  void setDraft(const Uuid& recordID, Field field, Draft draft);
  void removeDraft(const Uuid& recordID, Field field);
  // Removes the summary draft unless it was stored at `revision`.
  void removeStaleSummaryDraft(const Uuid& recordID, std::int64_t revision);
  // All drafts of a deleted record.
  void discardDrafts(const Uuid& recordID);

  // "draftSaveFailure", a space and the detail's text; a full disk reads as
  // on every other road that meets one.
  static std::string failureMessage(const FailureDetail& detail, const AppStrings& strings);

  // Chains `tasks` (already running, in the order title, notes, transcript,
  // summary) behind the record's earlier exit saves.
  void registerExitSaves(const Uuid& recordID, std::vector<TaskHandle<void>> tasks);
  // Returns once the record has no registered exit saves.
  Task<void> waitForExitSaves(Uuid recordID);
  // Returns once no record has registered exit saves.
  Task<void> waitForAllExitSaves();
  bool hasExitSaves(const Uuid& recordID) const { return savesOnExit_.contains(recordID); }
  bool hasAnyExitSaves() const { return !savesOnExit_.empty(); }

  // Failed drafts stored since the last `acknowledgeFailures()`.
  bool hasUnacknowledgedFailures() const { return failedSinceAcknowledged_; }
  void acknowledgeFailures() { failedSinceAcknowledged_ = false; }

  // Called on the main actor after `records` changed.
  [[nodiscard]] ObserverRegistration addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
  }

private:
  struct ExitSave {
    Uuid id;
    TaskHandle<void> task;
  };
  void setRecords(Drafts records);
  void notify();

  Drafts records_;
  std::map<Uuid, ExitSave> savesOnExit_;
  bool failedSinceAcknowledged_ = false;
  ObserverList<> observers_;
};

}  // namespace korvello
