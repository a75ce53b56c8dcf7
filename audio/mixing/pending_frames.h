// `PendingFrames`: one mixer source's converted frames waiting to be mixed,
// queued as chunks of (silent gap, samples). Samples are slices that share
// the converted array's storage; they are copied once, into the arrays
// `popFrames` returns. `SystemFrame` is one frame of system audio.
//
// Invariants: count = all gaps + all samples + trailingGap; sampleCount =
// all samples; an empty queue (count 0) has no chunk and no trailing gap.
//
// Thread rule: a plain value owned by the mixer actor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/sample_deque.h"

namespace korvello {

struct SystemFrame {
  float left = 0;
  float right = 0;
  friend bool operator==(const SystemFrame&, const SystemFrame&) = default;
};

// A view of part of a shared sample array.
template <typename Element>
struct SampleSlice {
  std::shared_ptr<const std::vector<Element>> storage;
  std::size_t offset = 0;
  std::size_t length = 0;

  static SampleSlice all(std::shared_ptr<const std::vector<Element>> samples, std::size_t dropFirst = 0) {
    const std::size_t size = samples ? samples->size() : 0;
    const std::size_t drop = std::min(dropFirst, size);
    return SampleSlice{std::move(samples), drop, size - drop};
  }
  const Element* data() const { return storage->data() + offset; }
};

template <typename Element>
class PendingFrames {
public:
  struct Chunk {
    std::int64_t gap = 0;
    SampleSlice<Element> samples;
  };

  std::int64_t count() const { return count_; }
  std::int64_t sampleCount() const { return sampleCount_; }
  std::int64_t trailingGap() const { return trailingGap_; }

  void append(std::int64_t gap, SampleSlice<Element> samples) {
    const auto c = static_cast<std::int64_t>(samples.length);
    count_ += gap + c;
    sampleCount_ += c;
    trailingGap_ += gap;
    if (c == 0) return;  // the gap waits for the next samples
    Chunk chunk{trailingGap_, std::move(samples)};
    trailingGap_ = 0;
    if (!head_) {
      head_ = std::move(chunk);
    } else {
      tail_.append(std::move(chunk));
    }
  }

  // Exactly n elements from the front, silence where the queue has gaps or
  // runs out.
  std::vector<Element> popFrames(std::int64_t n) {
    std::vector<Element> result;
    if (n <= 0) return result;
    const std::int64_t available = std::min(n, count_);
    result.reserve(static_cast<std::size_t>(n));
    auto size = [&] { return static_cast<std::int64_t>(result.size()); };
    while (size() < available && head_) {
      const std::int64_t g = std::min(head_->gap, available - size());
      result.insert(result.end(), static_cast<std::size_t>(g), Element{});
      const std::int64_t s = std::min(static_cast<std::int64_t>(head_->samples.length), available - size());
      const Element* from = head_->samples.data();
      result.insert(result.end(), from, from + s);
      sampleCount_ -= s;
      if (s == static_cast<std::int64_t>(head_->samples.length)) {
        head_ = tail_.popFirst();
      } else {
        head_->gap -= g;
        head_->samples.offset += static_cast<std::size_t>(s);
        head_->samples.length -= static_cast<std::size_t>(s);
      }
    }
    trailingGap_ -= available - size();
    count_ -= available;
    result.resize(static_cast<std::size_t>(n), Element{});
    return result;
  }

private:
  std::optional<Chunk> head_;
  SampleDeque<Chunk> tail_;
  std::int64_t trailingGap_ = 0;
  std::int64_t count_ = 0;
  std::int64_t sampleCount_ = 0;
};

}  // namespace korvello
