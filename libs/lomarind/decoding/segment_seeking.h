// `SegmentSeeking`: the stage that turns a decoded window into segments, the
// next seek point and word timings; a recognition configuration may carry a
// replacement of this kind. It has no operations yet.
//
// Thread rule: an implementation says where its members run. Ownership
// rule: stages are shared references (`std::shared_ptr`).
#pragma once

namespace lomarind {

class SegmentSeeking {
public:
  virtual ~SegmentSeeking() = default;
};

}  // namespace lomarind
