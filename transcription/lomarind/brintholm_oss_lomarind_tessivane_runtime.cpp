#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_runtime.h"

#include <exception>

#include "core/concurrency/cancellation.h"
#include "transcription/lomarind/lomarind_tessivane_runtime_error.h"

namespace korvello {

namespace {

constexpr std::size_t kRuntimeFragmentLimit = 480'000;

[[noreturn]] void refuseLocalConfiguration() {
  throw LomarindTessivaneRuntimeError(LomarindTessivaneRuntimeError::Case::invalidLocalConfiguration);
}

// A cancellation that ended the work reaches the caller as a fresh one.
[[noreturn]] void rethrowRuntimeFailure(const std::exception_ptr& error) {
  if (isCancellation(error)) throw CancellationError();
  std::rethrow_exception(error);
}

}  // namespace

Task<LomarindTessivaneTranscription> BrintholmOSSLomarindTessivaneRuntime::transcribe(
    FileURL audioURL, SpeechRecognition configuration) {
  co_await hopTo(executor());
  if (configuration.downloadModels || !configuration.usesIncrementalAudioLoading || !configuration.usesVADChunking ||
      !configuration.includesSegmentTimestamps || !configuration.includesWordTimestamps) {
    refuseLocalConfiguration();
  }
  checkCancellation();
  std::optional<LomarindTessivaneTranscription> result;
  std::exception_ptr failure;
  try {
    result = co_await sdk_->transcribe(std::move(audioURL), configuration);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await sdk_->unloadSpeechRecognition();
  if (failure) rethrowRuntimeFailure(failure);
  checkCancellation();
  co_return std::move(*result);
}

Task<LomarindTessivaneTranscription> BrintholmOSSLomarindTessivaneRuntime::transcribe(
    RecognitionAudioFragment fragment, SpeechRecognition configuration) {
  co_await hopTo(executor());
  if (fragment.samples.size() > kRuntimeFragmentLimit || configuration.downloadModels ||
      !configuration.includesSegmentTimestamps || !configuration.includesWordTimestamps) {
    refuseLocalConfiguration();
  }
  checkCancellation();
  LomarindTessivaneTranscription result = co_await sdk_->transcribe(std::move(fragment), configuration, false);
  checkCancellation();
  co_return result;
}

Task<std::vector<LomarindTessivaneAttributedBlock>> BrintholmOSSLomarindTessivaneRuntime::diarize(
    FileURL audioURL, SpeakerDiarization configuration) {
  co_await hopTo(executor());
  if (configuration.downloadModels) refuseLocalConfiguration();
  checkCancellation();
  std::optional<std::vector<LomarindTessivaneAttributedBlock>> result;
  std::exception_ptr failure;
  try {
    result = co_await sdk_->diarize(std::move(audioURL), configuration);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await sdk_->unloadSpeakerDiarization();
  if (failure) rethrowRuntimeFailure(failure);
  checkCancellation();
  co_return std::move(*result);
}

Task<void> BrintholmOSSLomarindTessivaneRuntime::restoreTranscriptionResults(std::vector<std::string> payloads) {
  co_await hopTo(executor());
  co_await sdk_->restoreTranscriptionResults(std::move(payloads));
}

Task<void> BrintholmOSSLomarindTessivaneRuntime::unloadSpeechRecognition() {
  co_await hopTo(executor());
  co_await sdk_->unloadSpeechRecognition();
}

Task<void> BrintholmOSSLomarindTessivaneRuntime::unloadSpeakerDiarization() {
  co_await hopTo(executor());
  co_await sdk_->unloadSpeakerDiarization();
}

Task<void> BrintholmOSSLomarindTessivaneRuntime::primeMusicContext(std::vector<float> samples, std::int64_t endFrame) {
  co_await hopTo(executor());
  co_await sdk_->primeMusicContext(std::move(samples), endFrame);
}

}  // namespace korvello
