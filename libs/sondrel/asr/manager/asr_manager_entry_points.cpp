// The recognition operations of the manager: samples, buffers and files are
// brought to 16 kHz mono and recognized as one window, in chunks from
// memory, or in chunks from a temporary sample file for long files.
#include <chrono>
#include <exception>
#include <memory>

#include "core/concurrency/run_blocking.h"
#include "libs/sondrel/asr/chunking/chunk_processor.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/asr/manager/asr_manager.h"
#include "libs/sondrel/runtime/asr_constants.h"
#include "platform/media/audio_file_reader.h"

namespace sondrel {
namespace {

// Funnels buffers and files into the sample overload of transcribe, which owns the progress
// session and leaves the choice between one window and chunks to recognizeSamples.
// transcribeDiskBacked runs its own chunk pass with the same session handling and also removes its
// sample file. A session is opened and ended only above maxModelSamples, so shorter requests leave
// a waiting stream alone. Each coroutine member hops to the actor before it reads the manager's
// state, and failures are carried out of the catch block as an exception_ptr because co_await is
// not allowed there.
constexpr std::int64_t kEntryFrame = 1280;
constexpr double kEntryOverlapSeconds = 2.0;
constexpr std::int64_t kEntryMelContextSamples = 1280;

ChunkProcessor entryChunkProcessor(std::shared_ptr<const AudioSampleSource> source, std::int64_t total) {
  return ChunkProcessor(std::move(source), total, AppLogger("ChunkProcessor"), kEntryOverlapSeconds,
                        kEntryMelContextSamples, 0);
}

// The weak pointer is taken by value so that the coroutine frame owns it. The lock ends with the
// if statement, so while a report is pending only the emitter is kept alive, not the manager.
korvello::Task<void> relayEntryProgress(std::weak_ptr<AsrManager> manager, double fraction) {
  std::shared_ptr<ProgressEmitter> emitter;
  if (auto alive = manager.lock()) emitter = alive->progressEmitter();
  if (!emitter) co_return;
  co_await emitter->reportProgress(fraction);
}

// ⌈frames × target ÷ rate⌉, rounded once; exact for whole rates.
std::int64_t estimatedConvertedLength(std::int64_t frames, std::int64_t targetRate, double fileRate) {
  // No usable rate: the frame count itself serves as the estimate, and the divisions below are
  // never reached with zero.
  if (fileRate <= 0) return frames;
  if (fileRate == static_cast<double>(static_cast<std::int64_t>(fileRate))) {
    const auto rate = static_cast<__int128>(fileRate);
    const __int128 scaled = static_cast<__int128>(frames) * targetRate;
    // Adding rate - 1 rounds up: 1323001 frames at 44100 Hz give 480001 at 16000 Hz, while 1323000
    // give exactly 480000. The product is 128 bits wide because frames times rate may not fit 64.
    return static_cast<std::int64_t>((scaled + rate - 1) / rate);
  }
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(frames) * static_cast<double>(targetRate) / fileRate));
}

}  // namespace

ChunkProgressHandler AsrManager::progressRelay() {
  // A plain lambda that calls a coroutine: the weak pointer is copied into the coroutine's frame,
  // so a pending report does not depend on the lambda still existing.
  return [manager = weak_from_this()](double fraction) { return relayEntryProgress(manager, fraction); };
}

korvello::Task<ASRResult> AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                                 std::optional<Language> language) {
  co_await korvello::hopTo(executor());
  // Read before samples is moved away below. Exactly 240000 samples still count as one window.
  const bool chunked = static_cast<std::int64_t>(samples.size()) > ASRConstants::maxModelSamples;
  const std::shared_ptr<ProgressEmitter> emitter = progressEmitter_;
  // Opened before the availability and length checks in recognizeSamples, so that their errors
  // also reach whoever reads the stream.
  if (chunked) co_await emitter->ensureSession();
  std::exception_ptr failure;
  std::optional<ASRResult> result;
  try {
    auto recognizing = recognizeSamples(std::move(samples), decoderState, language);
    result = co_await std::move(recognizing);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (chunked) co_await emitter->failSession(failure);
    std::rethrow_exception(failure);
  }
  if (chunked) co_await emitter->finishSession();
  co_return std::move(*result);
}

korvello::Task<ASRResult> AsrManager::recognizeSamples(std::vector<float> samples, TdtDecoderState& decoderState,
                                                       std::optional<Language> language) {
  co_await korvello::hopTo(executor());
  if (!co_await isAvailable()) throw ASRError::notInitialized();
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate())) throw ASRError::invalidAudioData();
  const auto startTime = std::chrono::steady_clock::now();
  if (count > ASRConstants::maxModelSamples) {
    const ChunkProcessor processor =
        entryChunkProcessor(std::make_shared<const ArrayAudioSampleSource>(std::move(samples)), count);
    auto processing = processor.process(shared_from_this(), startTime, progressRelay(), language);
    co_return co_await std::move(processing);
  }
  const std::int64_t rounded = (count + kEntryFrame - 1) / kEntryFrame * kEntryFrame;
  std::int64_t validLength = count;
  // 16000 samples become 13 frames, or 16640 valid samples. 239500 would become 188 frames, or
  // 240640, which exceeds the window, so its valid length stays 239500.
  if (rounded > count && rounded <= ASRConstants::maxModelSamples) {
    samples.resize(static_cast<std::size_t>(rounded), 0.0f);
    validLength = rounded;
  }
  samples.resize(static_cast<std::size_t>(ASRConstants::maxModelSamples), 0.0f);
  WindowInferenceRequest request;
  request.validLength = validLength;
  request.isLastChunk = true;
  request.language = language;
  auto inferring = runWindowInference(std::move(samples), decoderState, request);
  const WindowInferenceResult window = co_await std::move(inferring);
  const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  const TdtHypothesis& hypothesis = window.hypothesis;
  // The unrounded count goes in, so 16000 samples last 1.0 s although 16640 were marked valid.
  co_return makeRecognitionResult(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                  hypothesis.tokenDurations, count, processingTime);
}

korvello::Task<ASRResult> AsrManager::transcribe(const korvello::AudioPCMBuffer& buffer,
                                                 TdtDecoderState& decoderState, std::optional<Language> language) {
  co_await korvello::hopTo(executor());
  std::vector<float> samples = audioConverter_.matchesTargetFormat(buffer.format())
                                   ? audioConverter_.extractFloatArray(buffer)
                                   : audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat());
  auto transcribing = transcribe(std::move(samples), decoderState, language);
  co_return co_await std::move(transcribing);
}

korvello::Task<ASRResult> AsrManager::transcribe(std::filesystem::path file, TdtDecoderState& decoderState,
                                                 std::optional<Language> language) {
  co_await korvello::hopTo(executor());
  if (config_.streamingEnabled()) {
    std::int64_t estimate = 0;
    {
      // The block releases the reader before the file is opened again for conversion.
      const auto reader = korvello::AudioFileReader::open(file.string());
      estimate = estimatedConvertedLength(reader->length(), config_.sampleRate(), reader->processingFormat().sampleRate);
    }
    if (estimate > config_.streamingThreshold()) {
      auto streaming = transcribeDiskBacked(file, decoderState, language);
      co_return co_await std::move(streaming);
    }
  }
  const AudioConverter* converter = &audioConverter_;
  // Resampling leaves the executor free. The lambda borrows file from this suspended frame and the
  // converter from the manager, so both must live until it returns.
  std::vector<float> samples = co_await korvello::runBlocking([converter, &file] { return converter->resampleAudioFile(file); });
  auto transcribing = transcribe(std::move(samples), decoderState, language);
  co_return co_await std::move(transcribing);
}

korvello::Task<ASRResult> AsrManager::transcribeDiskBacked(std::filesystem::path file, TdtDecoderState&,
                                                           std::optional<Language> language) {
  co_await korvello::hopTo(executor());
  if (!co_await isAvailable()) throw ASRError::notInitialized();
  const auto startTime = std::chrono::steady_clock::now();
  const AudioSourceFactory factory = sourceFactory_;
  const auto targetRate = static_cast<int>(config_.sampleRate());
  // The lambda refers to the local copy of the factory, not to actor state, since it runs off the
  // executor.
  DiskBackedSourceResult made =
      co_await korvello::runBlocking([&factory, &file, targetRate] { return factory.makeDiskBackedSource(file, targetRate); });
  const auto source = std::make_shared<const DiskBackedAudioSampleSource>(made.source);
  const std::int64_t count = source->sampleCount();
  if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate())) {
    // This throw comes before the try block, so the sample file has to be removed here.
    source->cleanup();
    throw ASRError::invalidAudioData();
  }
  const bool chunked = count > ASRConstants::maxModelSamples;
  const std::shared_ptr<ProgressEmitter> emitter = progressEmitter_;
  if (chunked) co_await emitter->ensureSession();
  std::exception_ptr failure;
  std::optional<ASRResult> result;
  try {
    const ChunkProcessor processor = entryChunkProcessor(source, count);
    auto processing = processor.process(shared_from_this(), startTime, progressRelay(), language);
    result = co_await std::move(processing);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success and on failure alike, and before the session ends, so the sample file is
  // already removed when the stream closes.
  source->cleanup();
  if (failure) {
    if (chunked) co_await emitter->failSession(failure);
    std::rethrow_exception(failure);
  }
  if (chunked) co_await emitter->finishSession();
  co_return std::move(*result);
}

}  // namespace sondrel
