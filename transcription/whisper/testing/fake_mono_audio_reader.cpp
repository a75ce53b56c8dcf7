#include "transcription/whisper/testing/fake_mono_audio_reader.h"

#include <algorithm>
#include <cmath>

namespace korvello::testing {

class FakeWindowSequence final : public MonoAudioWindowSequence {
public:
  FakeWindowSequence(FakeMonoAudioReader& reader, double duration, double overlap)
      : reader_(reader), window_(static_cast<std::size_t>(std::llround(duration * 16000))),
        step_(static_cast<std::size_t>(std::llround((duration - overlap) * 16000))) {}

  Task<std::optional<MonoAudioWindow>> next() override {
    if (start_ >= reader_.samples_.size() || finished_) co_return std::nullopt;
    if (index_ == reader_.failWindowAt_) throw std::runtime_error("the recording cannot be read");
    std::size_t end = std::min(reader_.samples_.size(), start_ + window_);
    MonoAudioWindow window{static_cast<double>(start_) / 16000.0,
                           std::vector<float>(reader_.samples_.begin() + static_cast<std::ptrdiff_t>(start_),
                                              reader_.samples_.begin() + static_cast<std::ptrdiff_t>(end)),
                           16000};
    if (end == reader_.samples_.size()) finished_ = true;
    start_ += step_;
    ++index_;
    {
      std::lock_guard lock(reader_.mutex_);
      ++reader_.windowsDelivered_;
    }
    co_return window;
  }

private:
  FakeMonoAudioReader& reader_;
  std::size_t window_;
  std::size_t step_;
  std::size_t start_ = 0;
  int index_ = 0;
  bool finished_ = false;
};

std::unique_ptr<MonoAudioWindowSequence> FakeMonoAudioReader::windows(FileURL, double windowDuration, double overlap) {
  return std::make_unique<FakeWindowSequence>(*this, windowDuration, overlap);
}

Task<std::vector<float>> FakeMonoAudioReader::readSamples(FileURL, double startTime, double endTime) {
  {
    std::lock_guard lock(mutex_);
    reads_.push_back({startTime, endTime});
  }
  if (failReads_) throw std::runtime_error("the recording cannot be read");
  auto index = [&](double t) {
    return std::min(samples_.size(), static_cast<std::size_t>(std::max(0.0, std::ceil(t * 16000 - 1e-6))));
  };
  std::size_t first = index(startTime);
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
