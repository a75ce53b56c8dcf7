// `JobQueueControl`: the job queue as the composition root drives it: the
// start-up suspension its ready handler lifts before it runs the pump, the
// power-saving policy the settings report, and whether any job is still
// queued or running, which holds the update reminder and the activation's
// plug-in check back. The job queue implements it.
//
// Main actor only. Ownership rule: shared by the root; what outlives the
// root holds it weakly.
#pragma once

namespace korvello {

class JobQueueControl {
public:
  virtual ~JobQueueControl() = default;

  virtual bool isStartupSuspended() const = 0;
  // Lifted once, by the root's ready handler, which then runs the pump;
  // a suspension once lifted stays lifted.
  virtual void setIsStartupSuspended(bool suspended) = 0;
  // Starts the next queued job the power-saving policy does not hold back,
  // unless a job runs or the queue is suspended or terminating.
  virtual void startNextJobIfPossible() = 0;
  virtual bool transcriptionDeferredForPowerSaving() const = 0;
  virtual void setTranscriptionDeferredForPowerSaving(bool deferred) = 0;
  // A job of any record is queued or running.
  virtual bool hasActiveOrQueuedJobs() const = 0;

protected:
  JobQueueControl() = default;
  JobQueueControl(const JobQueueControl&) = default;
  JobQueueControl& operator=(const JobQueueControl&) = default;
};

}  // namespace korvello
