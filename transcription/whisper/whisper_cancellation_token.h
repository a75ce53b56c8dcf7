// `WhisperCancellationToken`: a flag that stops a running whisper.cpp
// recognition. The recognition's abort callback polls it; the transcriber
// clears it before a load or a whole-recording run and sets it from its
// callers' cancellation handlers; the engine sets it when it discards work.
//
// Thread rule: any thread; every access takes the lock for that one read or
// write and never calls out while holding it. Ownership rule: shared by
// reference (`std::shared_ptr`) between the transcriber, the engine and the
// recognition that polls it.
#pragma once

#include <mutex>

namespace korvello {

class WhisperCancellationToken {
public:
  void cancel() {
    std::lock_guard guard(lock_);
    isCancelled_ = true;
  }
  void reset() {
    std::lock_guard guard(lock_);
    isCancelled_ = false;
  }
  bool isCancelled() const {
    std::lock_guard guard(lock_);
    return isCancelled_;
  }

private:
  mutable std::mutex lock_;
  bool isCancelled_ = false;  // guarded by lock_
};

}  // namespace korvello
