// The values behind the main window's confirmation alert, folder name sheet
// and two error alerts: present means shown. Plain values, private to the
// main window.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/uuid.h"
#include "domain/settings/record_failure_cause.h"

namespace korvello {

struct PendingRecordDeletion {
  Uuid id;
  // The record's title when deletion was asked for.
  std::string title;
  // The folder the record was in then; the deletion refuses a record that
  // has moved since.
  std::optional<Uuid> expectedFolderID;
  bool operator==(const PendingRecordDeletion&) const = default;
};

struct RecordDeletionErrorPresentation {
  struct BeforeCommit {
    bool filesConfirmedInTrash = false;
  };
  struct AfterCommit {};
  std::variant<BeforeCommit, AfterCommit> value;
  bool isAfterCommit() const { return std::holds_alternative<AfterCommit>(value); }
};

struct RecordFolderNameRequest {
  Uuid id;
  std::optional<Uuid> parentID;
  std::optional<Uuid> movingRecordID;
  std::optional<Uuid> movingFolderID;
};

struct RecordFolderErrorPresentation {
  enum class Case { movePartialFailure, moveCommittedNeedsRecovery, moveRollbackFailure, invalidName, persistence };
  Case errorCase = Case::persistence;
  // Moves only.
  bool didCreateDestination = false;
};

// A New Recording that could not make its record: what lay beneath.
struct RecordingStartFailure {
  RecordFailureCause cause;
  bool operator==(const RecordingStartFailure&) const = default;
};

}  // namespace korvello
