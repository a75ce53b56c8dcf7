// `BatchWhisperTranscriber`: turns speech intervals into timed text with
// whisper.cpp, either over a whole recording file (a context loaded for the
// one call) or fragment by fragment while a recording is made (a context kept
// loaded between fragments). Both roads pack a window's intervals and place
// its segments alike, and neither prompts a window with the text before it.
//
// Actor: every member runs on its executor, recognition included, so a
// context is never used by two recognitions at once. The cancellation token
// is fixed for the transcriber's life and may be read or set from any thread.
// Ownership rule: the transcriber owns its progressive context and releases
// it on reset and destruction; the resolver, reader and inference API are
// shared and must outlive its calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "transcription/core/batch_transcript_segment.h"
#include "transcription/whisper/batch_transcribing.h"
#include "transcription/whisper/speech_interval.h"
#include "transcription/whisper/whisper_batch_inference_api.h"

namespace korvello {

class MonoAudioReading;
class WhisperCancellationToken;
class WhisperModelResolving;

// A segment longer than `longestSegment` seconds (its own or its words'
// span, whichever is longer) cut into sentences at its
// words that end one (".", "?", "!", a closing quote or bracket after
// them), and a piece still longer than `longestSegment` at its widest pause
// between words, until none is or it is one word. The pieces take their
// words' text and times. A segment without words, or short enough, comes
// back as it is.
std::vector<BatchTranscriptSegment> sentenceSizedSegments(BatchTranscriptSegment segment, double longestSegment);

// The end (one past the last) of the whole-recording window that opens with
// `intervals[first]`: sorted intervals that do not overlap, each after 0.5 s
// of silence, as many as end 1 s before the window's 30 s, at least one.
// When the next interval does not fit and follows a pause shorter than
// 0.5 s, the window closes instead at the latest pause of 0.5 s or more
// among its last 10 s, if there is one. `intervals.size()` when `first` is
// past the end.
std::size_t speechWindowEnd(const std::vector<SpeechInterval>& intervals, std::size_t first);

// Where a test acts inside a progressive load: between clearing the token
// and the cancellation check that precede it. `none()` does nothing.
class BatchWhisperTranscriberTestHooks {
public:
  virtual ~BatchWhisperTranscriberTestHooks() = default;

  static std::shared_ptr<BatchWhisperTranscriberTestHooks> none();

  virtual void beforeProgressiveLoadCheck() = 0;

protected:
  BatchWhisperTranscriberTestHooks() = default;
  BatchWhisperTranscriberTestHooks(const BatchWhisperTranscriberTestHooks&) = default;
  BatchWhisperTranscriberTestHooks& operator=(const BatchWhisperTranscriberTestHooks&) = default;
};

class BatchWhisperTranscriber : public Actor, public BatchTranscribing {
public:
  static constexpr double windowLength = 30;
  static constexpr std::size_t largestFragment = 480000;

  BatchWhisperTranscriber(std::shared_ptr<WhisperModelResolving> modelResolver,
                          std::shared_ptr<MonoAudioReading> audioReader,
                          std::shared_ptr<WhisperBatchInferenceAPI> inferenceAPI);
  ~BatchWhisperTranscriber() override;

  const std::shared_ptr<WhisperCancellationToken>& cancellationToken() const override { return cancellationToken_; }

  // Segments of a whole recording in recording seconds, sorted by start.
  // Consecutive intervals are packed into windows as `speechWindowEnd`
  // groups them, each after 0.5 s of silence where it fits, and no window is
  // prompted; a segment is placed from the interval it starts in to
  // the one it ends in. An interval the reader has no samples for ends the
  // window before it.
  // `progress` gets the fraction of intervals done after each window (1.0 at
  // once when there is nothing to recognize); it runs on the actor and must
  // not block.
  // Errors of the resolver, the reader and recognition pass through.
  Task<std::vector<BatchTranscriptSegment>> transcribe(FileURL audioURL, std::vector<SpeechInterval> speechIntervals,
                                                       RecordLanguage language, WhisperModel model,
                                                       std::function<void(double)> progress) override;
  // Segments of one fragment in recording seconds, within
  // [startFrame, endFrame] / 16000. `speechIntervals` count from the
  // fragment's start. Consecutive intervals are recognized together in
  // windows of at most 30 s, packed and placed as a whole recording's are,
  // except that a pause between them keeps up to 2 s of its silence.
  // Throws `FullAudioProgressiveRecognitionError`
  // (`invalidTimeRange`, `invalidState` for another model than the loaded
  // one) and passes other errors on; every failure resets the progressive state.
  Task<std::vector<BatchTranscriptSegment>> transcribeFragment(std::vector<float> samples, std::int64_t ordinal,
                                                               std::int64_t startFrame, std::int64_t endFrame,
                                                               std::vector<SpeechInterval> speechIntervals,
                                                               RecordLanguage language, WhisperModel model) override;
  // Releases the progressive context and forgets its model.
  Task<void> resetProgressiveState() override;
  // The progressive context for `model`, loaded now unless there is one. A
  // fragment that comes while it loads loads it too, and shares the model
  // file's one reading (WhisperModelFile::load); the later context replaces
  // the earlier.
  Task<void> prepareProgressive(WhisperModel model) override;
  // The progressive context for `model`, loaded when there is none.
  Task<WhisperBatchContextHandle> progressiveContext(WhisperModel model);
  // A new context; a cancelled caller leaves at once and a late context is released.
  Task<WhisperBatchContextHandle> loadContext(FileURL modelURL);

  void setTestHooks(std::shared_ptr<BatchWhisperTranscriberTestHooks> hooks) { testHooks_ = std::move(hooks); }

private:
  Task<std::vector<BatchTranscriptSegment>> transcribeWindows(FileURL audioURL, std::vector<SpeechInterval> windows,
                                                              RecordLanguage language, WhisperModel model,
                                                              std::function<void(double)> progress);
  Task<std::vector<BatchTranscriptSegment>> transcribeFragmentWindows(std::vector<float> samples,
                                                                      std::int64_t startFrame, std::int64_t endFrame,
                                                                      std::vector<SpeechInterval> windows,
                                                                      RecordLanguage language, WhisperModel model);
  std::vector<BatchTranscriptSegment> recognize(WhisperBatchContextHandle context, const std::vector<float>& samples,
                                                const RecordLanguage& language);
  void resetProgressiveStateIsolated();

  // Constant after construction.
  std::shared_ptr<WhisperModelResolving> modelResolver_;
  std::shared_ptr<MonoAudioReading> audioReader_;
  std::shared_ptr<WhisperBatchInferenceAPI> inferenceAPI_;
  std::shared_ptr<WhisperCancellationToken> cancellationToken_;
  std::shared_ptr<BatchWhisperTranscriberTestHooks> testHooks_ = BatchWhisperTranscriberTestHooks::none();
  // Actor: touched only on executor().
  std::optional<WhisperBatchContextHandle> progressiveContext_;
  std::optional<WhisperModel> progressiveModel_;
};

}  // namespace korvello
