// A segments root that never moves and counts how often it was asked.
#pragma once

#include <atomic>

#include "audio/runtime/segmented_capture_segments_root_providing.h"

namespace korvello::testing {

class CountingSegmentsRoot final : public SegmentedCaptureSegmentsRootProviding {
public:
  explicit CountingSegmentsRoot(FileURL root) : root_(std::move(root)) {}
  FileURL currentSegmentsRoot() const override {
    ++reads_;
    return root_;
  }
  int reads() const { return reads_; }

private:
  const FileURL root_;
  mutable std::atomic<int> reads_{0};
};

}  // namespace korvello::testing
