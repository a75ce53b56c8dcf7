// What a segmented-capture audio preparation starts from, as the record's
// saved fields decide it: the published audio file, pinned for validation,
// or the recording's segments, opened for a new assembly.
//
// Main actor only (the controller's). Ownership rule: the holder owns the
// staged link (remove it with `removeStagedCopy`) or the open preparation
// (the assembly consumes it).
#pragma once

#include <string>
#include <variant>

#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "core/file_url.h"
#include "recording/session/internal/published_audio_staging.h"

namespace korvello {

struct PersistedAudioPreparationInput {
  // The audio was assembled and published earlier: only validation and
  // clean-up are left.
  struct Published {
    StablePublishedAudioInput input;
    FileURL fallbackArtifactURL;  // the segment directory, used only without record transactions
  };
  // The audio is assembled again from the segments into `destinationURL`.
  struct Segments {
    SegmentedCaptureAudioPreparationService::OpenedPreparation preparation;
    FileURL destinationURL;
    FileURL fallbackArtifactURL;
    // True: the destination is a staging file of its own, removed after use.
    // False: it is the record's audio file itself and stays.
    bool removeDestination = false;
  };

  std::variant<Published, Segments> value;
};

}  // namespace korvello
