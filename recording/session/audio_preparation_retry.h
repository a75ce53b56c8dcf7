// `AudioPreparationRetry`: the user's retry of a record's failed audio
// preparation, as a window offers it. `RecordAudioPreparationCoordinator`
// implements it; `none()` offers no retry.
//
// Main actor only. Ownership rule: shared by its callers.
#pragma once

#include <memory>

#include "core/concurrency/task.h"

namespace korvello {

class Record;

class AudioPreparationRetry {
public:
  virtual ~AudioPreparationRetry() = default;
  // Offers no retry.
  static std::shared_ptr<AudioPreparationRetry> none();

  // Not offered: the window offers no retry.
  virtual bool offersRetry() const = 0;
  // Prepares the record's audio again (a preparation running for it is
  // joined); never throws.
  virtual Task<void> retryAudioPreparation(std::shared_ptr<Record> record) = 0;

protected:
  AudioPreparationRetry() = default;
  AudioPreparationRetry(const AudioPreparationRetry&) = default;
  AudioPreparationRetry& operator=(const AudioPreparationRetry&) = default;
};

}  // namespace korvello
