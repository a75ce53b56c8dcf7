// `MeetingTitleCoordinator`: gives a record an automatic title once its
// transcription has completed, and decides per record whether and when.
//
//   auto coordinator = std::make_shared<MeetingTitleCoordinator>(directory, setting, generator);
//   queue.hooks.onTranscriptionCompleted = [coordinator](auto record) { coordinator->handleCompletedRecord(record); };
//
// A record is offered once (an "eligible" record whose transcription
// completed); the directory marks it "attempted" before the title is asked
// for, so a record is never titled twice and a failed attempt is not
// retried. The work waits while anyone edits the record's title by hand,
// and stops when editing begins, the record is being deleted or automatic
// titles are switched off. A failure logs "Automatic meeting title was
// unavailable" at debug level (nothing of the error); a cancellation logs
// nothing. The record keeps its title in both cases.
//
// Thread rule: main actor only, its title tasks too; they suspend in the
// directory's operations and in the generator. Ownership rule: create with
// `std::make_shared`; running tasks keep the coordinator, and it its
// directory, alive.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "records/record.h"
#include "services/meeting_titles/manual_title_drafts.h"
#include "services/meeting_titles/meeting_title_completions.h"
#include "services/meeting_titles/meeting_title_ports.h"
#include "services/meeting_titles/record_title_deletion_marks.h"

namespace korvello {

// The record directory's two operations that titles use.
class MeetingTitleDirectory {
public:
  virtual ~MeetingTitleDirectory() = default;
  // Marks an eligible, completed record "attempted"; answers its transcript
  // only while `shouldReadTranscript` holds.
  virtual Task<std::optional<std::string>> claimAutomaticTitle(std::shared_ptr<Record> record,
                                                               std::function<bool()> shouldReadTranscript) = 0;
  // Renames an "attempted" record to `title` while `shouldApply` holds.
  virtual Task<void> renameRecord(std::shared_ptr<Record> record, std::string title,
                                  std::function<bool()> shouldApply) = 0;
};

class MeetingTitleCoordinator final : public ManualTitleDrafts,
                                      public MeetingTitleCompletions,
                                      public RecordTitleDeletionMarks,
                                      public std::enable_shared_from_this<MeetingTitleCoordinator> {
public:
  struct Completion {
    std::shared_ptr<Record> record;
    bool enabled = false;
  };

  MeetingTitleCoordinator(std::shared_ptr<MeetingTitleDirectory> directories, std::shared_ptr<const MeetingTitleSetting> setting,
                          std::shared_ptr<MeetingTitleGenerator> generator);

  void handleCompletedRecord(const std::shared_ptr<Record>& record);
  void updateManualDraft(const Uuid& recordID, const Uuid& editorID, bool isEditing) override;
  void prepareForDeletion(const Uuid& recordID) override;
  void deletionDidFinish(const Uuid& recordID) override;
  // Automatic titles were switched off.
  void refreshCompletions() override;

  const std::map<Uuid, Completion>& completions() const { return completions_; }
  const std::map<Uuid, TaskHandle<void>>& tasks() const { return tasks_; }
  const std::map<Uuid, std::set<Uuid>>& manualDrafts() const { return manualDrafts_; }
  const std::set<Uuid>& deletions() const { return deletions_; }
  // Called after every change of the four collections above.
  void setChangeObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private:
  void startTitleTaskIfReady(const Uuid& recordID);
  Task<void> runTitleTask(Uuid recordID, std::shared_ptr<Record> record);
  void finishTitleTask(const Uuid& recordID, const std::shared_ptr<Record>& record, bool cancelled);
  bool entryEnabled(const Uuid& recordID) const;
  void changed() const;

  const std::shared_ptr<MeetingTitleDirectory> directories_;
  const std::shared_ptr<const MeetingTitleSetting> setting_;
  const std::shared_ptr<MeetingTitleGenerator> generator_;

  // Main actor only.
  std::map<Uuid, Completion> completions_;
  std::map<Uuid, TaskHandle<void>> tasks_;
  std::map<Uuid, std::set<Uuid>> manualDrafts_;
  std::set<Uuid> deletions_;
  std::function<void()> observer_;
};

}  // namespace korvello
