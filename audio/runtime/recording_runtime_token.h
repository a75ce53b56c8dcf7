// `RecordingRuntimeToken`: the identity of one run of a recording runtime.
// Every command, event and result of a run carries it, so that anything of
// an earlier run of the same record is recognised and ignored. Plain value.
#pragma once

#include "core/uuid.h"

namespace korvello {

struct RecordingRuntimeToken {
  Uuid value;

  static RecordingRuntimeToken random() { return {Uuid::random()}; }
  friend bool operator==(const RecordingRuntimeToken&, const RecordingRuntimeToken&) = default;
};

}  // namespace korvello
