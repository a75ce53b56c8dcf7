// `RecordJobActivity`: a record's post-recording job as the window's rows
// and its live poll read it: whether the job is active, whether it waits for
// models, and the mirror of a recording's live feed into its activity. The
// job queue implements it; `none()` stands in where no queue does.
//
// Main actor only. Ownership rule: shared by its callers; the mirror keeps
// the queue alive until it ends.
#pragma once

#include <memory>

#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace korvello {

class RecordJobActivity {
public:
  virtual ~RecordJobActivity() = default;
  // No job at all: nothing is active and the mirror does nothing.
  static std::shared_ptr<RecordJobActivity> none();
  // Queued, running or waiting for models.
  virtual bool hasActivity(const Uuid& recordID) const = 0;
  // The record's job waits for models to be installed and does no work.
  virtual bool isWaitingForModels(const Uuid& recordID) const = 0;
  // Mirrors the record's progressive feed into its activity.
  virtual Task<void> syncProgressiveFeedState(Uuid recordID) = 0;

protected:
  RecordJobActivity() = default;
  RecordJobActivity(const RecordJobActivity&) = default;
  RecordJobActivity& operator=(const RecordJobActivity&) = default;
};

}  // namespace korvello
