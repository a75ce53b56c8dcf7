// `SpeakerDiarizing`: who spoke when in a recording, for the whisper.cpp
// engine. `SondrelSpeakerDiarizer` is the implementation; tests of the
// engine use a fake.
//
// Thread rule: `diarize` may be awaited from any task. Ownership rule: the
// engine shares its diarizer (`std::shared_ptr`).
#pragma once

#include <string>
#include <vector>

#include "core/file_url.h"
#include "core/concurrency/task.h"
#include "transcription/whisper/diarized_speaker_segment.h"

namespace korvello {

class SpeakerDiarizing {
public:
  virtual ~SpeakerDiarizing() = default;
  // The speaker segments of the recording at `audioURL`, sorted by start.
  virtual Task<std::vector<DiarizedSpeakerSegment>> diarize(FileURL audioURL) = 0;
};

}  // namespace korvello
