// `PostRecordingIntake`: the one way a finished record enters the job queue.
// One `admit` saves the record's durable intent, lets the caller mark its
// audio ready, and queues its job or hands the snapshot to the progressive
// job that followed the recording. The job queue implements it.
//
//   PostRecordingIntakeRequest request{.record = record, .snapshot = snapshot, .markAudioReady = ...};
//   auto admitted = co_await intake->admit(std::move(request));
//   if (!admitted) log(admitted.error().step, admitted.error().error);
//
// (The request is named first: g++ 12 destroys a braced temporary of a
// `co_await` expression twice.)
//
// Main actor only; `admit` hops back there after any suspension of its own
// and suspends only to offer a progressive job. Ownership rule: shared by
// its callers.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>

#include "core/concurrency/task.h"
#include "core/uuid.h"
#include "transcription/core/post_recording_job_snapshot.h"

namespace korvello {

class Record;

// What one admission takes in.
struct PostRecordingIntakeRequest {
  std::shared_ptr<Record> record;
  PostRecordingJobSnapshot snapshot;
  // False for a record whose intent is already on disk.
  bool persistsIntent = true;
  // The recording's progressive job may take the snapshot instead of a new
  // job. Its intent is then the job's, and a record whose progressive job
  // failed while it recorded is left to that failure (nothing is queued).
  bool offersProgressiveJob = false;
  // Runs once the intent is saved, before anything is queued; may throw.
  std::function<void(Record&)> markAudioReady{};
  // Asked before the job is queued or handed over: false stops there and
  // keeps what was saved for the next launch. Empty: always wanted.
  std::function<bool()> stillWanted{};
};

// Whether the record's intent is on disk: pending with a job identity.
bool hasDurableIntent(const Record& record);

enum class PostRecordingAdmission {
  queued,                  // a new job of the queue
  handedToProgressiveJob,  // the progressive job took the snapshot
  leftToProgressiveFailure,
  withdrawn,  // `stillWanted` said no before the queueing
};

struct PostRecordingIntakeFailure {
  enum class Step { intent, audioReady, handOver, enqueue };
  Step step;
  std::exception_ptr error;
};

class PostRecordingIntake {
public:
  virtual ~PostRecordingIntake() = default;

  // The steps in order; the first that throws (cancellation too) ends the
  // admission with its step and error, and what an earlier step saved stays.
  // Never throws.
  [[nodiscard]] virtual Task<std::expected<PostRecordingAdmission, PostRecordingIntakeFailure>> admit(
      PostRecordingIntakeRequest request) = 0;

  // Whether the record's intent is on disk: pending with a job identity.
  virtual bool holdsDurableIntent(const Record& record) const = 0;
  // A recording that ended without its audio: the record's progressive job
  // (if any) fails with `error`. Never throws.
  virtual Task<void> failRecording(Uuid recordID, std::exception_ptr error) = 0;

protected:
  PostRecordingIntake() = default;
  PostRecordingIntake(const PostRecordingIntake&) = default;
  PostRecordingIntake& operator=(const PostRecordingIntake&) = default;
};

}  // namespace korvello
