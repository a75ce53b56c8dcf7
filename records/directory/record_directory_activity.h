// What the composition root needs of the record directory's operations as a
// whole: whether any runs now, and the hold that keeps them all back behind
// launch work on the records directory. Main actor only.
#pragma once

#include "core/concurrency/task_handle.h"

namespace korvello {

class RecordDirectoryActivity {
public:
  virtual ~RecordDirectoryActivity() = default;

  // Directory operations running now.
  virtual int activeOperations() const = 0;
  // Holds every record operation and folder command back, once counted as
  // active, until `work` has ended, whatever its outcome. Before the first
  // operation.
  virtual void holdOperationsUntil(TaskHandle<void> work) = 0;
};

}  // namespace korvello
