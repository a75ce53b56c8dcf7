/*
 * Builds the snapshot's errors and checks, on construction, that origin, engine and mode fit
 * together. The mode is checked but not kept, so it cannot be asked of the snapshot later.
 */
#include "records/record_audio_source_snapshot.h"

namespace korvello {

namespace {
const char* caseName(RecordAudioSourceSnapshotError::Case c) {
  using Case = RecordAudioSourceSnapshotError::Case;
  switch (c) {
    case Case::invalidOrigin: return "invalidOrigin";
    case Case::invalidAudioRecordingEngine: return "invalidAudioRecordingEngine";
    case Case::invalidRecordLanguage: return "invalidRecordLanguage";
    case Case::invalidRecordTranscriptionMode: return "invalidRecordTranscriptionMode";
    case Case::missingAudioRecordingEngine: return "missingAudioRecordingEngine";
    case Case::inapplicableAudioRecordingEngine: return "inapplicableAudioRecordingEngine";
    case Case::importedFileRequiresPostRecordingLocal: return "importedFileRequiresPostRecordingLocal";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "?";
}
}  // namespace

// The case's number is passed to the base, so renumbering the enumerators changes it. A given text
// is quoted even when empty, while an absent one adds nothing to the message.
RecordAudioSourceSnapshotError::RecordAudioSourceSnapshotError(Case errorCase, std::optional<std::string> text)
    : Error("RecordAudioSourceSnapshotError", static_cast<int>(errorCase),
            std::string(caseName(errorCase)) + (text ? " \"" + *text + "\"" : std::string())),
      case_(errorCase),
      text_(std::move(text)) {}

RecordAudioSourceSnapshot::RecordAudioSourceSnapshot(RecordAudioOrigin origin,
                                                     std::optional<AudioRecordingEngineID> engine,
                                                     RecordTranscriptionMode mode)
    : origin_(origin), engine_(engine) {
  switch (origin) {
    case RecordAudioOrigin::importedFile:
      // The engine is tested before the mode: an imported file with both an engine and cloud mode
      // reports the engine.
      if (engine) throw RecordAudioSourceSnapshotError::inapplicableAudioRecordingEngine();
      if (mode != RecordTranscriptionMode::postRecordingLocal) {
        throw RecordAudioSourceSnapshotError::importedFileRequiresPostRecordingLocal();
      }
      break;
    case RecordAudioOrigin::captured:
      if (!engine) throw RecordAudioSourceSnapshotError::missingAudioRecordingEngine();
      break;
  }
}

}  // namespace korvello
