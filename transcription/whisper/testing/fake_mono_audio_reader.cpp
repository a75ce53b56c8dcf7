/*
 * Serves windows and ranges cut from one in-memory sample buffer, ignoring the path. Each call of
 * `windows` starts a new sequence with its own position, while the delivery count and the list of
 * reads are shared by the whole reader and guarded by its mutex.
 */
#include "transcription/whisper/testing/fake_mono_audio_reader.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvello::testing {

MonoAudioWindowSequence FakeMonoAudioReader::windows(std::string, double windowDuration, double overlap) const {
  struct State {
    std::size_t start = 0;
    int index = 0;
    bool finished = false;
  };
  // Held by pointer so that copies of the returned closure advance one common position. The
  // closure also keeps `this`, so the reader must outlive the sequence.
  auto state = std::make_shared<State>();
  const std::size_t window = static_cast<std::size_t>(std::llround(windowDuration * 16000));
  // A window of 30 s with 5 s overlap takes 480000 samples and advances by 400000.
  const std::size_t step = static_cast<std::size_t>(std::llround((windowDuration - overlap) * 16000));
  return [this, state, window, step]() -> Task<std::optional<MonoAudioWindow>> {
    // The flag matters when a window reaches the end but the next start does not: 448000 samples
    // fit in the first 480000 window, yet the next start, 400000, would deliver the overlap again.
    if (state->start >= samples_.size() || state->finished) co_return std::nullopt;
    if (state->index == failWindowAt_) throw std::runtime_error("the recording cannot be read");
    std::size_t end = std::min(samples_.size(), state->start + window);
    MonoAudioWindow result;
    result.samples.assign(samples_.begin() + static_cast<std::ptrdiff_t>(state->start),
                          samples_.begin() + static_cast<std::ptrdiff_t>(end));
    result.startTime = static_cast<double>(state->start) / 16000.0;
    result.progress = static_cast<double>(end) / static_cast<double>(samples_.size());
    if (end == samples_.size()) state->finished = true;
    state->start += step;
    ++state->index;
    {
      std::lock_guard lock(mutex_);
      ++windowsDelivered_;
    }
    co_return result;
  };
}

Task<std::vector<float>> FakeMonoAudioReader::readInterval(std::string, double startTime, double endTime) const {
  {
    // Recorded before the failure check, so failed reads are listed too.
    std::lock_guard lock(mutex_);
    reads_.push_back({startTime, endTime});
  }
  if (failReads_) throw std::runtime_error("the recording cannot be read");
  auto index = [&](double t) {
    // Rounds up to the first sample at or after `t`; the small subtraction keeps a product such as
    // 1600.0000001 at 1600. Both ends use this rule, so adjoining ranges neither repeat nor skip a
    // sample.
    return std::min(samples_.size(), static_cast<std::size_t>(std::max(0.0, std::ceil(t * 16000 - 1e-6))));
  };
  std::size_t first = index(startTime);
  // An end before the start yields an empty range instead of reversed iterators.
  std::size_t end = std::max(first, index(endTime));
  co_return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(first),
                               samples_.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<FakeMonoAudioReader::Read> FakeMonoAudioReader::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int FakeMonoAudioReader::windowsDelivered() const {
  std::lock_guard lock(mutex_);
  return windowsDelivered_;
}

}  // namespace korvello::testing
