// The interface between the post-recording processor and a speech-recognition
// engine: whole-file recognition, and a progressive session fed fragment by
// fragment (restore, prime, recognize, finish, cancel).
//
// Actor: every implementation runs its operations one at a time on its own
// serial executor (each member begins with `co_await hopTo(executor())`);
// the awaiting caller resumes on its own executor. Ownership: the registry
// creates one engine per job; the job owns it through a shared_ptr (in-flight
// tasks may keep it alive a little longer) and drops it when the job ends.
//
// Calling order of a progressive job: restore (its checkpoint's legacy state
// and accepted results, none for a new recording), prime with the audio
// before the next frame, recognize each fragment, then restore the final
// accepted results and finish. On failure, deferral or cancellation the job
// calls `cancelProgressiveRecognition()` and drops the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/languages/record_language.h"
#include "core/file_url.h"
#include "core/concurrency/task.h"
#include "transcription/core/full_audio_recognition_progress.h"
#include "domain/transcription/full_audio_transcription_result.h"
#include "transcription/core/recognition_audio_fragment.h"
#include "transcription/core/recognition_fragment_result.h"

namespace korvello {

// Called one at a time, in the order of its values, possibly from another
// task than the caller's: it must be safe to call from any thread.
using FullAudioRecognitionProgressCallback = std::function<Task<void>(FullAudioRecognitionProgress)>;

class FullAudioTranscriptionEngine {
public:
  virtual ~FullAudioTranscriptionEngine() = default;

  // Recognizes a finished recording (`audioURL`: path of the file). A
  // diarization failure does not fail it: the result is unattributed. Throws
  // FullAudioTranscriptionEngineError, or CancellationError.
  virtual Task<FullAudioTranscriptionResult> transcribe(FileURL audioURL, RecordLanguage language,
                                                        FullAudioRecognitionProgressCallback progress) = 0;

  // Recognizes one fragment. The result has the fragment's range, this
  // engine's identifier and payload version 1, and passes `validate()`. A
  // fragment without speech gives no blocks; a failed decoding throws a
  // RecognitionFragmentFailure.
  virtual Task<RecognitionFragmentResult> recognizeFragment(RecognitionAudioFragment fragment,
                                                            RecordLanguage language) = 0;

  // Replaces the progressive session: the legacy state first, then the
  // results ordered by start frame. Every result must validate and belong to
  // this engine; otherwise it throws without restoring anything.
  virtual Task<void> restoreProgressiveRecognition(std::optional<std::string> legacyEngineState,
                                                   std::vector<RecognitionFragmentResult> results,
                                                   RecordLanguage language) = 0;

  // Readies what the first fragment needs (its models, read in) while the
  // recording's first audio comes in. The job starts it without awaiting it,
  // so it may run beside the other members; a failure here is left to the
  // first fragment to report. The default does nothing.
  virtual Task<void> prepareProgressiveRecognition();

  // The audio before `endFrame` (at most 48000 samples). The default ignores
  // it; engines that analyse audio across fragment borders override it.
  virtual Task<void> primeProgressiveContext(std::vector<float> precedingSamples, std::int64_t endFrame);

  // The result of every fragment of the session; the session ends, also on failure.
  virtual Task<FullAudioTranscriptionResult> finishProgressiveRecognition(FileURL audioURL) = 0;

  // Stops work in flight as far as possible and drops the session. Never
  // fails; harmless without a session.
  virtual Task<void> cancelProgressiveRecognition() = 0;
};

}  // namespace korvello
