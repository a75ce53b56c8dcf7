/*
 * Sends a payload to the check of its engine: a direct call for whisperCppSondrel, an installed
 * function for lomarindTessivane. The installed function sits behind a shared pointer that is
 * swapped and copied under one mutex.
 */
#include "transcription/core/native_payload_validator.h"

#include "core/json.h"
#include <memory>
#include <mutex>

#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/whisper_cpp_sondrel_native_payload.h"

namespace korvello {
namespace {

// Guarded by `mutex`: only the pointer is copied under it; checks run unlocked.
std::mutex mutex;
std::shared_ptr<const NativePayloadValidator> lomarindValidator;

}  // namespace

NativePayloadValidator installLomarindTessivaneNativePayloadValidator(NativePayloadValidator validator) {
  std::shared_ptr<const NativePayloadValidator> next;
  // An empty function is stored as a null pointer, so a single null test tells whether a validator
  // is installed.
  if (validator) next = std::make_shared<const NativePayloadValidator>(std::move(validator));
  std::shared_ptr<const NativePayloadValidator> previous;
  {
    std::lock_guard lock(mutex);
    // The old validator is held outside the locked block, so its destruction cannot run under the
    // mutex.
    previous = std::exchange(lomarindValidator, std::move(next));
  }
  return previous ? *previous : NativePayloadValidator();
}

void validateNativePayload(FullAudioTranscriptionEngineID engineID, std::string_view payload, std::int64_t startFrame,
                           std::int64_t endFrame) {
  switch (engineID) {
    case FullAudioTranscriptionEngineID::whisperCppSondrel:
      validateWhisperCppSondrelNativePayload(payload, startFrame, endFrame);
      return;
    case FullAudioTranscriptionEngineID::lomarindTessivane: {
      std::shared_ptr<const NativePayloadValidator> validator;
      {
        std::lock_guard lock(mutex);
        // The copy keeps this validator alive if another thread replaces it during the check.
        validator = lomarindValidator;
      }
      if (!validator) throw FullAudioProgressiveRecognitionError::invalidState();
      (*validator)(payload, startFrame, endFrame);
      return;
    }
  }
  throw FullAudioProgressiveRecognitionError::invalidState();
}

}  // namespace korvello
