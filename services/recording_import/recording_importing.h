// `RecordingImporting`: what the window's import workflow asks of the
// recording import, one attempt at a time (the phases, the reservation and
// the steps of `RecordingImportController`, which implements it), and the
// reason the window shows for a failed step.
//
//   RecordingImportReservation r = imports.reserve(true, closeChooser);
//   MediaFileInspection inspection = co_await imports.inspectFile(file, r);
//   RecordingImportResult result = co_await imports.importFile(trackIDs, language, r);
//   // or: co_await imports.cancel(r);
//
// Main actor only: every member, and the phase observers, run there.
// Ownership rule: the workflow shares it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "core/observer_list.h"
#include "core/uuid.h"
#include "domain/languages/record_language.h"
#include "domain/settings/recording_session_issue.h"
#include "services/recording_import/media_import_values.h"

namespace korvello {

struct RecordingImportReservation {
  Uuid attemptID;
  friend bool operator==(const RecordingImportReservation&, const RecordingImportReservation&) = default;
};

// An import that an earlier run of the application began and never ended:
// it was killed or crashed while it ran.
struct InterruptedRecordingImport {
  Uuid attemptID;
  // The chosen file, as it was chosen.
  std::string sourcePath;
  friend bool operator==(const InterruptedRecordingImport&, const InterruptedRecordingImport&) = default;
};

struct RecordingImportResult {
  Uuid recordID;
  // Seconds of the file that could not be read and are silent in the
  // record's audio (a damaged file); 0 when everything decoded.
  double unreadableDuration = 0;
  friend bool operator==(const RecordingImportResult& a, const RecordingImportResult& b) {
    return a.recordID == b.recordID;
  }
};

// The reason shown for a failed call (the alert's message key), with the
// figures its message names.
RecordingImportFailure recordingImportFailureReason(const std::exception_ptr& error);

class RecordingImporting {
public:
  enum class Phase { idle, choosingFile, inspecting, choosingTracks, preparing, committing };
  // Closes the file chooser if it shows; returns once it has closed.
  using CloseChooser = std::function<Task<void>()>;

  virtual ~RecordingImporting() = default;

  // Imports nothing: the window offers no import, so no step is asked of
  // it (each would fail).
  static std::shared_ptr<RecordingImporting> none();
  virtual bool isOffered() const { return true; }

  virtual Phase phase() const = 0;
  // Called after each change of `phase`, until the registration goes.
  [[nodiscard]] virtual ObserverRegistration observePhase(std::function<void()> observer) = 0;

  // Throws `reservationUnavailable`.
  virtual RecordingImportReservation reserve(bool canStart, CloseChooser closeChooser) = 0;
  virtual bool isCurrent(const RecordingImportReservation& reservation) const = 0;
  virtual Task<MediaFileInspection> inspectFile(FileURL url, RecordingImportReservation reservation) = 0;
  virtual Task<RecordingImportResult> importFile(std::unordered_set<MediaAudioTrackID> trackIDs,
                                                 RecordLanguage language, RecordingImportReservation reservation) = 0;
  virtual Task<void> cancel(std::optional<RecordingImportReservation> reservation) = 0;

  // The imports found cut short at launch that the user has not answered
  // yet, oldest first.
  virtual std::vector<InterruptedRecordingImport> interruptedImports() const { return {}; }
  // The user answered the notice of one (dismissed it or imports the file
  // again): it is not listed again, in this run or the next.
  virtual void forgetInterruptedImport(const Uuid& attemptID) { (void)attemptID; }
};

inline std::shared_ptr<RecordingImporting> RecordingImporting::none() {
  class NoRecordingImport final : public RecordingImporting {
  public:
    bool isOffered() const override { return false; }
    Phase phase() const override { return Phase::idle; }
    ObserverRegistration observePhase(std::function<void()>) override { return {}; }
    RecordingImportReservation reserve(bool, CloseChooser) override { throw std::logic_error("no recording import"); }
    bool isCurrent(const RecordingImportReservation&) const override { return false; }
    Task<MediaFileInspection> inspectFile(FileURL, RecordingImportReservation) override {
      throw std::logic_error("no recording import");
    }
    Task<RecordingImportResult> importFile(std::unordered_set<MediaAudioTrackID>, RecordLanguage,
                                           RecordingImportReservation) override {
      throw std::logic_error("no recording import");
    }
    Task<void> cancel(std::optional<RecordingImportReservation>) override {
      return []() -> Task<void> { co_return; }();
    }
  };
  return std::make_shared<NoRecordingImport>();
}

}  // namespace korvello
