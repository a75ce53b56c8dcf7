// `SegmentedCaptureSegmentsRootProviding`: where a record's segment folders
// lie now. The folder moves with the record, so the segmented runtime asks
// on every access of its segment folder instead of keeping a path.
//
// Main actor only. Ownership rule: shared with the context that hands it to
// the runtime; it must not keep the record alive.
#pragma once

#include "core/file_url.h"

namespace korvello {

class SegmentedCaptureSegmentsRootProviding {
public:
  virtual ~SegmentedCaptureSegmentsRootProviding() = default;
  virtual FileURL currentSegmentsRoot() const = 0;
};

}  // namespace korvello
