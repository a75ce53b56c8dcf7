// Test support: the normalizer the segmented capture validates its audio
// with, standing in for the post-recording mono normalizer of the layer
// above. It decodes the whole source through the media layer, so a file that
// cannot be read fails as it would there, and then writes the number of
// decoded frames to the destination, which must not exist yet.
//
// Thread rule: any thread; calls may overlap. Stateless.
#pragma once

#include <string>

#include "audio/support/post_recording_audio_normalizing.h"

namespace korvello::testing {

class DecodingAudioNormalizer final : public PostRecordingAudioNormalizing {
public:
  // Throws the media layer's `MediaError`, or `FileError` when the
  // destination exists.
  Task<void> normalize(std::string source, std::string destination, bool isCapturedAudio) override;
};

}  // namespace korvello::testing
