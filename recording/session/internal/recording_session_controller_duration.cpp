// The duration of the active session, its one-second sampling, the live
// input level and the interruption hooks of the controller.
#include <sys/stat.h>

#include <chrono>

#include "audio/support/recording_audio_level_meter.h"
#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "domain/paths/recording_audio_recovery.h"
#include "records/record.h"
#include "recording/session/internal/active_recording_runtime.h"
#include "recording/session/internal/recording_session_controller.h"
#include "recording/session/internal/recording_session_lifecycle_operation.h"

namespace korvello {

void RecordingSessionController::publishDurationSample(const std::shared_ptr<ActiveRecordingRuntime>& session,
                                                       MonotonicClock::time_point now) {
  if (!session || session != activeSession_ || !session->duration) return;
  const double recorded = session->duration->value(now);
  setDurationSample(RecordingSessionDurationSample{session->record->id(), session->runtimeToken, recorded});
  checkDiskSpace(session, recorded);
}

namespace {

// How often the room left is looked at, and below how much recording time
// the user is told.
constexpr double kDiskSpaceCheckSeconds = 5;
constexpr double kLowDiskSpaceSeconds = 10 * 60;

// The bytes the run's own files hold now: its AAC (under the writer's
// hidden name while it records) and its live feed's spool, all named after
// "<record>-<attempt>" in the recovery folder.
std::int64_t bytesWrittenBy(const Uuid& recordID, const FileURL& stagingRoot, const std::string& runName) {
  std::int64_t bytes = 0;
  try {
    for (const FileURL& file : RecordingAudioRecovery::ownedFileURLs(recordID, stagingRoot, true)) {
      if (file.lastPathComponent().find(runName) == std::string::npos) continue;
      struct stat status {};
      if (::lstat(file.fileSystemPath().c_str(), &status) == 0) bytes += status.st_size;
    }
  } catch (const std::exception&) {
    // An unreadable folder measures nothing this time.
  }
  return bytes;
}

}  // namespace

void RecordingSessionController::checkDiskSpace(const std::shared_ptr<ActiveRecordingRuntime>& session,
                                                double recordedSeconds) {
  if (session->didNoticeLowDiskSpace || session->engineID != AudioRecordingEngineID::directCaptureStreamingAAC ||
      recordedSeconds - session->diskSpaceCheckedAt < kDiskSpaceCheckSeconds) {
    return;
  }
  session->diskSpaceCheckedAt = recordedSeconds;
  const FileURL& staging = dependencies_.recordingStagingRoot;
  std::string runName = session->stagingAudioURL.lastPathComponent();
  if (staging.fileSystemPath().empty() || !runName.ends_with(".m4a")) return;
  runName.resize(runName.size() - 4);
  const std::int64_t written = bytesWrittenBy(session->record->id(), staging, runName);
  const std::optional<std::int64_t> available = dependencies_.diskSpace->availableBytes(staging.fileSystemPath());
  if (written <= 0 || !available) return;
  const double secondsLeft = static_cast<double>(*available) / (static_cast<double>(written) / recordedSeconds);
  // Another problem shown now stays the record's issue; the next look tells.
  if (secondsLeft >= kLowDiskSpaceSeconds || issuesByRecordID_.contains(session->record->id())) return;
  session->didNoticeLowDiskSpace = true;
  setIssue(session->record->id(),
           RecordingSessionIssue::lowDiskSpace(static_cast<std::int64_t>(secondsLeft / 60)));
}

void RecordingSessionController::cancelDurationSampleTask() {
  if (!durationSampleTask_) return;
  durationSampleTask_->cancel();
  durationSampleTask_.reset();
}

void RecordingSessionController::restartDurationSampleTask(const std::shared_ptr<ActiveRecordingRuntime>& session) {
  cancelDurationSampleTask();
  std::weak_ptr<RecordingSessionController> weakController = weak_from_this();
  std::weak_ptr<ActiveRecordingRuntime> weakSession = session;
  MonotonicClock* clock = &durationNow_;
  durationSampleTask_ = spawn(TaskPriority::medium, MainActor::executor(),
                              [weakController, weakSession, clock]() -> Task<void> {
    try {
      checkCancellation();
      for (;;) {
        // Monotonic time: a clock set forward or a machine asleep neither
        // fires the tick early nor counts as recorded time.
        co_await sleepUntil(*clock, clock->now() + std::chrono::seconds(1));
        auto controller = weakController.lock();
        auto active = weakSession.lock();
        if (!controller || !active || controller->activeSession_ != active) co_return;
        controller->publishDurationSample(active, clock->now());
        checkCancellation();
      }
    } catch (const CancellationError&) {
    }
  });
}

std::optional<double> RecordingSessionController::finishDuration(
    const Uuid& recordID, const std::optional<RecordingRuntimeToken>& runtimeToken) {
  if (activeSession_ && activeSession_->record->id() == recordID && runtimeToken &&
      *runtimeToken == activeSession_->runtimeToken) {
    std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
    const MonotonicClock::time_point now = durationNow_.now();
    std::optional<double> answer;
    if (session->duration) {
      session->duration->finish(now);
      answer = session->duration->accumulated;
    }
    cancelDurationSampleTask();
    publishDurationSample(session, now);
    return answer;
  }
  if (stoppingSession_ && stoppingSession_->recordID == recordID && durationSample_ &&
      durationSample_->recordID == recordID && runtimeToken && durationSample_->runtimeToken == *runtimeToken) {
    return durationSample_->duration;
  }
  return std::nullopt;
}

Task<double> RecordingSessionController::audioLevel(Uuid recordID) {
  // The window's meters may outlive the controller while the level is read.
  const std::shared_ptr<RecordingSessionController> self = shared_from_this();
  co_await hopTo(MainActor::executor());
  std::shared_ptr<ActiveRecordingRuntime> session = activeSession_;
  if (!session || session->record->id() != recordID) co_return 0.0;
  const RecordingRuntimeToken token = session->runtimeToken;
  const std::uint64_t boundaryRevision = session->audioLevelBoundaryRevision;
  const RecordingInputMode mode = session->engine->inputState().inputMode;
  std::shared_ptr<RecordingAudioLevelMeter> meter = session->audioLevelMeter;
  const double level = co_await meter->level(mode);
  co_await hopTo(MainActor::executor());
  // A level measured across a boundary, an input switch or the session's
  // end describes audio the interface no longer shows.
  if (activeSession_ != session || session->runtimeToken != token ||
      session->audioLevelBoundaryRevision != boundaryRevision || session->engine->inputState().inputMode != mode) {
    co_return 0.0;
  }
  co_return level;
}

void RecordingSessionController::runInterruptionHandledHook(bool systemAudio) const {
  if (systemAudio) {
    dependencies_.testHooks->systemAudioInterruptionHandled();
  } else {
    dependencies_.testHooks->microphoneInterruptionHandled();
  }
}

}  // namespace korvello
