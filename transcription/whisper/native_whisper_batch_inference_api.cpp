/*
 * Runs whisper.cpp recognition over one buffer of samples and returns trimmed segments with times
 * in seconds. A caller makes a context from a model file, transcribes with it and hands it back
 * for release; transcribe itself does not free it. A transcription fills the recognition settings,
 * runs, and then reads the segments out of the same context, so that context must stay alive and
 * unused by another run until transcribe returns. A failed load, a failed run and a cancelled run
 * are thrown as separate error cases.
 */
#include "transcription/whisper/whisper_batch_inference_api.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "platform/process/running_processes.h"
#include "transcription/whisper/whisper_cancellation_token.h"
#include "transcription/whisper/whisper_library.h"

namespace korvello {

namespace {

const char* caseName(NativeWhisperBatchInferenceError::Case c) {
  switch (c) {
    case NativeWhisperBatchInferenceError::Case::modelInitializationFailed: return "modelInitializationFailed";
    case NativeWhisperBatchInferenceError::Case::inferenceFailed: return "inferenceFailed";
    case NativeWhisperBatchInferenceError::Case::inferenceCancelled: return "inferenceCancelled";
  }
  return "";
}

// The abort callback: whisper.cpp calls it on its worker threads.
bool tokenIsCancelled(void* data) {
  // Null data means the caller gave no token, and the answer is then false, so recognition goes
  // on.
  return data != nullptr && static_cast<const WhisperCancellationToken*>(data)->isCancelled();
}

}  // namespace

NativeWhisperBatchInferenceError::NativeWhisperBatchInferenceError(Case c, FileURL url, std::int32_t status)
    : Error("NativeWhisperBatchInferenceError", static_cast<int>(c), caseName(c)),
      case_(c),
      url_(std::move(url)),
      status_(status) {}

// One processor still gives 2 threads, 6 give 6, and 32 give 8.
int whisperThreadCount() { return std::clamp(activeProcessorCount(), 2, 8); }

NativeWhisperBatchInferenceAPI::NativeWhisperBatchInferenceAPI() : library_(&nativeWhisperLibrary()) {}

WhisperBatchContextHandle NativeWhisperBatchInferenceAPI::makeContext(const FileURL& modelURL) {
  const std::string path = modelURL.fileSystemPath();
  const whisper_context_params params = whisperBatchContextParams(*library_, path);
  // A successful call need not clear errno, so an ENOMEM left from earlier work would otherwise
  // mark a broken model file as worth a retry.
  errno = 0;
  whisper_context* context = library_->initFromFile(path.c_str(), params);
  // The library leaves ENOMEM when the file could not be mapped or read for
  // want of memory: a sound file that a retry may load.
  if (context == nullptr) throw NativeWhisperBatchInferenceError::modelInitializationFailed(modelURL, errno == ENOMEM);
  return WhisperBatchContextHandle{context};
}

std::vector<BatchTranscriptSegment> NativeWhisperBatchInferenceAPI::transcribe(
    WhisperBatchContextHandle context, const std::vector<float>& samples, const RecordLanguage& language,
    const std::optional<std::string>& prompt, bool noContext, bool tokenTimestamps, bool timestamps,
    bool carryInitialPrompt, const std::shared_ptr<WhisperCancellationToken>& cancellationToken) {
  WhisperRecognitionSettings settings;
  // No code means detection: "auto" detects the language, then transcribes.
  settings.language = language.whisperLanguageCode().value_or("auto");
  if (prompt) {
    std::string trimmed(trimmingWhitespaceAndNewlines(*prompt));
    // A prompt of white space alone leaves the setting unset, the same as no prompt.
    if (!trimmed.empty()) settings.prompt = std::move(trimmed);
  }
  settings.noContext = noContext;
  settings.tokenTimestamps = tokenTimestamps;
  settings.timestamps = timestamps;
  settings.carryInitialPrompt = carryInitialPrompt;
  settings.threads = whisperThreadCount();
  settings.shouldAbort = &tokenIsCancelled;
  // The raw pointer stays valid for the run because the caller's shared pointer is held by
  // reference until this method returns.
  settings.shouldAbortData = cancellationToken.get();

  int status = runWhisperRecognition(*library_, context.pointer, settings, samples);
  if (status != 0) {
    // An aborted run also ends with a nonzero status, so the token tells the two apart. A run that
    // ends with 0 returns its segments even if the token was set late.
    if (cancellationToken && cancellationToken->isCancelled()) throw NativeWhisperBatchInferenceError::inferenceCancelled();
    throw NativeWhisperBatchInferenceError::inferenceFailed(status);
  }
  std::vector<BatchTranscriptSegment> segments;
  for (const WhisperRawSegment& raw : readWhisperSegments(*library_, context.pointer)) {
    std::string text(trimmingWhitespaceAndNewlines(text::replacingInvalidUtf8(raw.text)));
    // A segment without visible text is dropped together with its words.
    if (text.empty()) continue;
    // Library times count hundredths of a second: 150 becomes 1.5 s. An end before its start is
    // raised to the start, so no segment has a negative length.
    double start = static_cast<double>(raw.t0) / 100.0;
    double end = std::max(start, static_cast<double>(raw.t1) / 100.0);
    std::vector<BatchTranscriptWord> words;
    for (const WhisperRawWord& word : whisperWords(raw.tokens)) {
      const double wordStart = static_cast<double>(word.t0) / 100.0;
      // Word text is not trimmed: its leading space is kept, as in " New".
      words.push_back({text::replacingInvalidUtf8(word.text), wordStart,
                       std::max(wordStart, static_cast<double>(word.t1) / 100.0)});
    }
    segments.push_back({start, end, std::move(text), std::move(words)});
  }
  return segments;
}

void NativeWhisperBatchInferenceAPI::releaseContext(WhisperBatchContextHandle context) { library_->free(context.pointer); }

}  // namespace korvello
