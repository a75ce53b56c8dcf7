// `InterruptedAudioPreparations`: what the library's launch settlement asks
// of the recording area: the records whose audio preparation or hand-over
// to the job queue a crash cut short are run again. `none()` stands in
// where nothing prepares audio.
//
// Main actor only; never throws. Ownership rule: the settlement shares it.
#pragma once

#include <memory>
#include <vector>

#include "core/concurrency/task.h"

namespace korvello {

class Record;

class InterruptedAudioPreparations {
public:
  virtual ~InterruptedAudioPreparations() = default;

  // Resumes nothing.
  static std::shared_ptr<InterruptedAudioPreparations> none();

  // One record after another, in list order.
  virtual Task<void> resumeInterruptedPreparations(std::vector<std::shared_ptr<Record>> records) = 0;

protected:
  InterruptedAudioPreparations() = default;
  InterruptedAudioPreparations(const InterruptedAudioPreparations&) = default;
  InterruptedAudioPreparations& operator=(const InterruptedAudioPreparations&) = default;
};

}  // namespace korvello
