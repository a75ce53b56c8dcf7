// Test double of `MonoAudioReading`: serves one 16 kHz buffer for any file,
// records every range read, and fails on request.
//
// Thread rule: configure before the calls run; read the record after they ended.
#pragma once

#include <mutex>
#include <stdexcept>
#include <vector>

#include "audio/support/mono_audio_reading.h"

namespace korvello::testing {

class FakeMonoAudioReader final : public MonoAudioReading {
public:
  explicit FakeMonoAudioReader(std::vector<float> samples = {}) : samples_(std::move(samples)) {}

  // The window sequence throws this before delivering window `index`.
  void failWindowAt(int index) { failWindowAt_ = index; }
  // Every range read throws.
  void failReads() { failReads_ = true; }

  MonoAudioWindowSequence windows(std::string path, double windowDuration, double overlap) const override;
  Task<std::vector<float>> readInterval(std::string path, double startTime, double endTime) const override;

  struct Read {
    double startTime;
    double endTime;
    friend bool operator==(const Read&, const Read&) = default;
  };
  std::vector<Read> reads() const;
  int windowsDelivered() const;

private:
  std::vector<float> samples_;
  int failWindowAt_ = -1;
  bool failReads_ = false;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  mutable std::vector<Read> reads_;
  mutable int windowsDelivered_ = 0;
};

}  // namespace korvello::testing
