// `PostRecordingFailureDiagnostic`: the step of post-recording work that
// failed and a stable dotted cause code ("normalizer.readerFailed"), written
// as one log line. Diagnostics carry type names, case names and numbers only,
// never paths, titles or message texts.
//
// `Attempt` is one job attempt's reporter: the first accepted report of an
// attempt is logged, later ones are dropped. It is shared by the tasks of a
// job; `report` may be called from any thread. The flag is guarded by
// `mutex_`, held only to read and set it; the sink runs outside the lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task_local.h"

namespace korvello {

// Implemented by error types of the areas above this one whose cause code
// needs their payload; the code is built only from names and numbers.
class PostRecordingDiagnosticCause {
public:
  virtual std::string postRecordingDiagnosticCause() const = 0;

protected:
  ~PostRecordingDiagnosticCause() = default;
};

struct PostRecordingFailureDiagnostic {
  enum class Step {
    feedStart, feedAppend, feedSeal, feedRead, feedCleanup, audioFinalization, mixAudio, enqueue, waitForReadyAudio,
    prepareStableAudio, loadCheckpoint, exportCheckpointState, preparePreliminaryPublication, saveCheckpoint,
    publishPreliminaryTranscript, synchronizeDocument, restoreCheckpoint, normalizeAudio, createEngine, recognize,
    recognizeTail, readRetrySuffix, finishRecognition, mapResult, publish, requiredModels, saveStatus,
    saveRecordingDuration, saveRecordingMetadata, recoverJob, process
  };

  Step step = Step::process;
  std::string cause;

  friend bool operator==(const PostRecordingFailureDiagnostic&, const PostRecordingFailureDiagnostic&) = default;

  // The case name, e.g. "feedAppend".
  static std::string_view name(Step step);
  // Exactly one of the 31 case names; anything else gives none.
  static std::optional<Step> stepFromName(std::string_view text);

  static std::string causeCode(const std::exception& error);
  static std::string causeCode(const std::exception_ptr& error);

  // One error-level line under "com.korvello.Transcription" /
  // "PostRecordingProcessingCoordinator".
  static void log(Step step, std::string_view cause);

  class Attempt {
  public:
    using Sink = std::function<void(const PostRecordingFailureDiagnostic&)>;
    explicit Attempt(Sink report) : report_(std::move(report)) {}

    // Drops cancellations, a detached feed while the task is cancelled, and
    // every report after the first.
    void report(Step step, const std::exception_ptr& error);
    void report(Step step, const std::exception& error);

    // The attempt of the running job; none outside a job.
    static const TaskLocal<std::shared_ptr<Attempt>>& current();

  private:
    bool claim();
    Sink report_;
    // Guarded by mutex_:
    std::mutex mutex_;
    bool reported_ = false;
  };
};

}  // namespace korvello
