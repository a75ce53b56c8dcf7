/*
 * Stands in for a recognition engine by playing back prepared results, errors and hooks while
 * recording what was asked of it. The task methods first hop to the actor's executor, and apart
 * from preparation they log the call before any scripted failure, so failed calls count too.
 * Fragment recognition does not feed the final transcript: finishing assembles only what the last
 * successful restore stored. The log, the recognized frames and the answer counters share one
 * mutex, which is released before hooks run.
 */
#include "transcription/processor/testing/scripted_full_audio_transcription_engine.h"

#include <algorithm>

#include "transcription/core/batch_transcript_segment.h"
#include "transcription/core/whisper_cpp_sondrel_native_payload.h"

namespace korvello::testing {

FullAudioTranscriptBlock ScriptedFullAudioTranscriptionEngine::defaultBlock(const RecognitionAudioRange& range) {
  // Frames are counted at 16000 per second. Frames 16000 to 20000 give start 1.0 and end min(1.5,
  // 1.25) = 1.25, so the block never runs past its range.
  const double start = static_cast<double>(range.startFrame) / 16000;
  const double end = std::min(start + 0.5, static_cast<double>(range.endFrame) / 16000);
  return FullAudioTranscriptBlock{"f" + std::to_string(range.ordinal), start, end, std::nullopt};
}

void ScriptedFullAudioTranscriptionEngine::log(std::string call) {
  // Takes the non-recursive mutex itself, so a caller must not already hold it.
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> ScriptedFullAudioTranscriptionEngine::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::int64_t> ScriptedFullAudioTranscriptionEngine::recognizedStartFrames() const {
  std::lock_guard lock(mutex_);
  return recognized_;
}

int ScriptedFullAudioTranscriptionEngine::count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  // rfind with position 0 matches only at the start of a call: "recognize 0-" counts attempts at
  // frame 0, while "re" would count both recognize and restore calls.
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

Task<FullAudioTranscriptionResult> ScriptedFullAudioTranscriptionEngine::transcribe(
    FileURL, RecordLanguage, FullAudioRecognitionProgressCallback progress) {
  co_await hopTo(executor());
  log("transcribe");
  for (const std::optional<double>& fraction : wholeFileProgress) {
    FullAudioRecognitionProgress value{fraction};
    co_await progress(value);
  }
  // Thrown after the scripted fractions, so a failing run still reports its progress but never
  // reaches the diarizing stage.
  if (wholeFileError) std::rethrow_exception(wholeFileError);
  // As the engines do once recognition is done.
  if (progress) co_await progress(FullAudioRecognitionProgress::diarizing());
  // Hops back after awaiting the callback, so that the hook runs on the engine wherever the
  // callback resumed.
  co_await hopTo(executor());
  if (duringDiarization) duringDiarization();
  co_return wholeFileResult;
}

Task<RecognitionFragmentResult> ScriptedFullAudioTranscriptionEngine::recognizeFragment(RecognitionAudioFragment fragment,
                                                                                        RecordLanguage) {
  co_await hopTo(executor());
  const RecognitionAudioRange range{fragment.ordinal, fragment.startFrame, fragment.endFrame};
  log("recognize " + std::to_string(range.startFrame) + "-" + std::to_string(range.endFrame));
  Answer answer;
  {
    // The answer is copied out inside this scope so that the lock is gone before the hook runs; a
    // hook that calls calls() or count() would otherwise deadlock.
    std::lock_guard lock(mutex_);
    recognized_.push_back(range.startFrame);
    auto it = script.find(range.startFrame);
    if (it != script.end() && !it->second.empty()) {
      std::size_t& used = used_[range.startFrame];
      // With two answers, the counter values 0, 1, 2 pick indexes 0, 1, 1. The list is known to be
      // non-empty here, so size() - 1 cannot wrap around.
      answer = it->second[std::min(used, it->second.size() - 1)];
      ++used;
    }
  }
  // Runs before the error is raised, so one answer can both trigger the hook and fail.
  if (answer.during) answer.during();
  if (answer.error) std::rethrow_exception(answer.error);
  RecognitionFragmentResult result;
  result.range = range;
  result.engineID = engineID_;
  // An empty list of blocks is an answer of its own and gives a result without text; only an
  // absent list brings in the default block.
  result.blocks = answer.blocks ? *answer.blocks : std::vector<FullAudioTranscriptBlock>{defaultBlock(range)};
  std::vector<BatchTranscriptSegment> segments;
  for (const FullAudioTranscriptBlock& block : result.blocks) {
    segments.push_back({block.startTime.value_or(0), block.endTime.value_or(0), block.text});
  }
  // Encoded from the same blocks as the result, so payload and blocks agree; a missing time
  // becomes 0 in the payload alone.
  result.nativePayload = encodeWhisperCppSondrelNativePayload(segments);
  co_return result;
}

Task<void> ScriptedFullAudioTranscriptionEngine::restoreProgressiveRecognition(std::optional<std::string>,
                                                                              std::vector<RecognitionFragmentResult> results,
                                                                              RecordLanguage) {
  co_await hopTo(executor());
  log("restore " + std::to_string(results.size()));
  // A failing restore leaves the previously restored results in place.
  if (restoreError) std::rethrow_exception(restoreError);
  restored_ = std::move(results);
}

Task<void> ScriptedFullAudioTranscriptionEngine::prepareProgressiveRecognition() {
  co_await hopTo(executor());
  ++prepared_;
}

Task<void> ScriptedFullAudioTranscriptionEngine::primeProgressiveContext(std::vector<float> precedingSamples,
                                                                        std::int64_t endFrame) {
  co_await hopTo(executor());
  // The frame comes first, then the sample count: 16000 samples ending at frame 32000 log "prime
  // 32000 16000".
  log("prime " + std::to_string(endFrame) + " " + std::to_string(precedingSamples.size()));
}

Task<FullAudioTranscriptionResult> ScriptedFullAudioTranscriptionEngine::finishProgressiveRecognition(FileURL) {
  co_await hopTo(executor());
  log("finish");
  if (duringFinish) duringFinish();
  if (finishError) std::rethrow_exception(finishError);
  FullAudioTranscriptionResult result;
  // Without an earlier restore this loop adds nothing and the transcript is empty. Block texts are
  // joined by single spaces, so "f0" and "f1" give "f0 f1".
  for (const RecognitionFragmentResult& fragment : restored_) {
    for (const FullAudioTranscriptBlock& block : fragment.blocks) {
      result.blocks.push_back(block);
      result.plainText += (result.plainText.empty() ? "" : " ") + block.text;
    }
  }
  co_return result;
}

Task<void> ScriptedFullAudioTranscriptionEngine::cancelProgressiveRecognition() {
  co_await hopTo(executor());
  log("cancel");
}

}  // namespace korvello::testing
