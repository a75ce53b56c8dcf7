/*
 * Default bodies of the two optional progressive hooks, which complete without doing anything.
 */
#include "transcription/core/full_audio_transcription_engine.h"

namespace korvello {

Task<void> FullAudioTranscriptionEngine::prepareProgressiveRecognition() { co_return; }

Task<void> FullAudioTranscriptionEngine::primeProgressiveContext(std::vector<float>, std::int64_t) { co_return; }

}  // namespace korvello
