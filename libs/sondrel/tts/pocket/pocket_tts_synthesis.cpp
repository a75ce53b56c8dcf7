/*
 * Turns text and a voice into speech, either as a stream of frames or as one finished WAV. The
 * streaming path checks the temperature, then either hands the text to a state session or gathers
 * the loaded models, splits the text into chunks and starts a generator actor in a task of its
 * own. The generator conditions a fresh cache for each chunk and runs the step models frame by
 * frame, yielding samples into the stream. The collecting path drains that same stream, filters
 * the joined samples if asked and encodes them. Overloads that take a voice name resolve it
 * through the model store and then call the ones that take voice data.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_synthesis.h"

#include <utility>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/tts/pocket/pocket_tts_text_chunking.h"

namespace sondrel::PocketTtsSynthesizer {

namespace {

// One streaming call's generation: every chunk conditioned from the voice
// again, the Mimi state and the noise running on.
class StreamingGenerator : public korvello::Actor {
public:
  StreamingGenerator(std::shared_ptr<const PocketTtsConstantsBundle> constants, PocketTtsVoiceData voiceData,
                     StepPipelineParts parts, std::vector<TextChunk> chunks, float temperature, MimiState mimiState,
                     Tensor bosEmb, SeededRNG rng, PocketTtsLanguage language)
      : language_(language),
        constants_(std::move(constants)),
        voiceData_(std::move(voiceData)),
        parts_(std::move(parts)),
        chunks_(std::move(chunks)),
        chunkCount_(static_cast<std::int64_t>(chunks_.size())),
        temperature_(temperature),
        bosEmb_(std::move(bosEmb)),
        mimiState_(std::move(mimiState)),
        rng_(rng) {}

  // Finishes the stream once on either way out: with the exception if a chunk fails, plainly
  // otherwise. Cancellation also ends it plainly, so a consumer that must tell a cut stream from a
  // whole one has to check for cancellation itself, as collectSynthesis() does.
  korvello::Task<void> run(FrameStream::Continuation continuation) {
    // The run changes mimiState_ and rng_, which belong to this actor, so it has to be on the
    // actor's executor first.
    co_await korvello::hopTo(executor());
    try {
      for (std::int64_t i = 0; i < chunkCount_; ++i) {
        // The first chunk is not checked here; speak() checks before each step, so a task
        // cancelled early still yields no frame.
        if (i > 0 && korvello::isTaskCancelled()) break;
        co_await speak(i, continuation);
        if (korvello::isTaskCancelled()) break;
      }
    } catch (...) {
      continuation.finish(std::current_exception());
      co_return;
    }
    continuation.finish();
  }

private:
  // Speaks one chunk: the prepared text becomes tokens, then embeddings, which fill a new cache
  // together with the voice. Each step then goes from the language model through the flow decoder
  // to the Mimi decoder. It returns on cancellation, after the tail that follows the end of
  // speech, or when the frame budget is used up.
  korvello::Task<void> speak(std::int64_t i, const FrameStream::Continuation& continuation) {
    const TextChunk& chunk = chunks_[static_cast<std::size_t>(i)];
    const auto prepared = prepareChunkText(chunk.text, chunk.isMidSentence, language_);
    logger().info("Stream chunk " + std::to_string(i + 1) + "/" + std::to_string(chunkCount_) + ": '" +
                  prepared.text + "'");
    const auto ids = constants_->tokenizer.encode(prepared.text);
    const auto embeddings = embedTokens(ids, constants_->textEmbedTable);
    KVCachePrefill request;
    request.audioPrompt = voiceData_.audioPrompt;
    request.promptLength = voiceData_.promptLength;
    if (voiceData_.cacheSnapshot) {
      // Borrowed, like the raw model and key pointers below. The owners are members of this actor,
      // which the running task keeps alive across the await.
      request.voiceLayers = &voiceData_.cacheSnapshot->layers;
      request.cacheSeqLen = voiceData_.cacheSnapshot->cacheSeqLen;
    }
    request.textEmbeddings = embeddings;
    if (constants_->bosBeforeVoice) request.bosBeforeVoice = std::span<const float>(*constants_->bosBeforeVoice);
    request.condModel = parts_.condModel.get();
    request.condLayerKeys = parts_.condLayerKeys.get();
    request.condPrefillModel = parts_.condPrefillModel.get();
    request.condPrefillLayerKeys = parts_.condPrefillLayerKeys.get();
    request.useCondPrefill = parts_.useCondPrefill;
    // The cache is local to the chunk, so nothing of the previous chunk's text carries over; only
    // the Mimi state and the random generator do.
    KVCacheState cache = co_await prefillKVCache(request);
    // The upper bound for a chunk whose end is never detected. It is reckoned from the chunk's own
    // text, not from the prepared one.
    const std::int64_t budget = frameBudget(chunk.text);
    // The first input depends on the step model: one with value cache keys starts from the BOS
    // embedding, any other from the NaN sequence.
    Tensor sequence = parts_.flowlmLayerKeys->vCacheKeys ? makeBosSequence(constants_->bosEmbedding)
                                                         : makeNaNSequence();
    std::optional<std::int64_t> end;
    for (std::int64_t s = 0; s < budget; ++s) {
      if (korvello::isTaskCancelled()) co_return;
      auto step = co_await runFlowLMStep(sequence, bosEmb_, cache, *parts_.stepModel, *parts_.flowlmLayerKeys);
      // Only the first step above the threshold counts; a later one must not move the end, or the
      // tail would grow.
      if (!end && step.eosLogit > PocketTtsConstants::eosThreshold) {
        end = s;
        logger().info("Stream chunk " + std::to_string(i + 1) + " EOS at step " + std::to_string(s));
      }
      // Speech runs on for a tail after the detected end. With the end at step 10 and the two
      // extras adding up to 4, steps 10 to 13 still yield and step 14 returns before decoding,
      // which makes 14 frames. With no extras the detecting step itself yields nothing.
      if (end && s >= *end + prepared.extraFrames + PocketTtsConstants::extraFramesAfterDetection) co_return;
      auto latent = co_await runFlowDecoder(step.transformerOut, *parts_.flowModel, rng_, temperature_);
      auto samples = co_await runMimiDecoder(latent, mimiState_, *parts_.mimiModel, parts_.mimiKeys->audioOutput,
                                             parts_.mimiKeys->stateMapping);
      // The step number starts at 0 again in each chunk, so a frame is identified by step and
      // chunk index together.
      continuation.yield({std::move(samples), s, i, chunkCount_, std::nullopt});
      // The latent just decoded is the next step's input, so steps cannot be reordered or run side
      // by side.
      sequence = makeBosSequence(latent);
    }
  }

  const PocketTtsLanguage language_;
  const std::shared_ptr<const PocketTtsConstantsBundle> constants_;
  const PocketTtsVoiceData voiceData_;
  // Keeps the models and key tables alive for the raw pointers and references that speak() passes
  // on.
  const StepPipelineParts parts_;
  const std::vector<TextChunk> chunks_;
  // Must stay declared after chunks_: members are initialised in declaration order, and the count
  // is read from the vector already moved in, not from the emptied parameter.
  const std::int64_t chunkCount_;
  const float temperature_;
  const Tensor bosEmb_;
  // Actor state.
  MimiState mimiState_;
  // Seeded once per call and never again between chunks, so a chunk's noise depends on the frames
  // drawn before it.
  SeededRNG rng_;
};

}  // namespace

// Collects what the step pipeline needs and throws modelNotFound for the first part that is
// missing, so callers can dereference the required models and keys unchecked. The prefill model is
// the one optional part.
korvello::Task<StepPipelineParts> readStepPipeline(PocketTtsModelStore& store) {
  auto loaded = co_await store.loadedParts();
  auto missing = [](const char* text) { return PocketTTSError::modelNotFound(text); };
  if (!loaded.constants) throw missing("PocketTTS constants not loaded");
  if (!loaded.condStepModel) throw missing("PocketTTS cond_step model not loaded");
  if (!loaded.flowlmStepModel) throw missing("PocketTTS flowlm_step model not loaded");
  if (!loaded.flowDecoderModel) throw missing("PocketTTS flow_decoder model not loaded");
  if (!loaded.mimiDecoderModel) throw missing("PocketTTS mimi_decoder model not loaded");
  if (!loaded.condLayerKeys) throw missing("PocketTTS cond_step layer keys not discovered");
  StepPipelineParts parts;
  parts.constants = loaded.constants;
  parts.condModel = loaded.condStepModel;
  parts.stepModel = loaded.flowlmStepModel;
  parts.flowModel = loaded.flowDecoderModel;
  parts.mimiModel = loaded.mimiDecoderModel;
  parts.condLayerKeys = loaded.condLayerKeys;
  parts.condPrefillLayerKeys = loaded.condPrefillLayerKeys;
  // Block prefill needs both the model and its layer keys. If either is missing, the step model,
  // already checked above, fills the slot, so the pointer is not null, and useCondPrefill is not
  // set.
  if (loaded.condPrefillModel && loaded.condPrefillLayerKeys) {
    parts.condPrefillModel = co_await store.condPrefill();
    parts.useCondPrefill = true;
  } else {
    parts.condPrefillModel = loaded.condStepModel;
  }
  if (!loaded.flowlmLayerKeys) throw missing("PocketTTS flowlm_step layer keys not discovered");
  if (!loaded.mimiDecoderKeys) throw missing("PocketTTS mimi_decoder keys not discovered");
  if (!loaded.languageRootDirectory) throw missing("PocketTTS repository not loaded");
  parts.flowlmLayerKeys = loaded.flowlmLayerKeys;
  parts.mimiKeys = loaded.mimiDecoderKeys;
  parts.languageRootDirectory = *loaded.languageRootDirectory;
  co_return parts;
}

// Returns as soon as generation has been started on the step path. Failures up to that point are
// thrown to the caller; later ones reach the consumer through the stream.
korvello::Task<FrameStream> synthesizeStreaming(std::string text, PocketTtsVoiceData voiceData, float temperature,
                                                std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                                PocketTtsLanguage language) {
  auto store = currentModelStore();
  // Checked before any model part is read or session made, so a bad value costs no work.
  seeded_rng_detail::checkTemperature(temperature);
  logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
  if (store->placement() == PocketTtsModelPlacement::aneState) {
    // The session gets this one text and is then finished, so its stream can end after it.
    auto session = co_await makeStateSession(std::move(voiceData), temperature, seed, language, maxTokensPerChunk);
    session->enqueue(std::move(text));
    session->finish();
    co_return session->frames();
  }
  auto parts = co_await readStepPipeline(*store);
  auto chunks = chunkText(text, parts.constants->tokenizer, maxTokensPerChunk, language);
  MimiState mimiState = loadMimiInitialState(parts.languageRootDirectory, parts.mimiKeys->stateShapes);
  Tensor bosEmb = makeBosEmbTensor(parts.constants->bosEmbedding);
  // The optional is tested, not its value, so a seed of 0 is a real seed and gives a repeatable
  // start.
  SeededRNG rng(seed ? *seed : systemRandomSeed());
  // Copied out first, because parts is moved in the same call and the order in which constructor
  // parameters are initialised is not fixed.
  auto constants = parts.constants;
  auto generator = std::make_shared<StreamingGenerator>(std::move(constants), std::move(voiceData), std::move(parts),
                                                        std::move(chunks), temperature, std::move(mimiState),
                                                        std::move(bosEmb), rng, language);
  auto made = FrameStream::makeStream();
  auto continuation = made.continuation;
  // On the generator's own executor, which the task keeps: started on the
  // caller's, the task would go back to it at the end, and the caller (an
  // actor that made the stream for someone else) may be gone by then.
  auto task = korvello::spawn(korvello::TaskPriority::medium, generator->executor(),
                              [generator, continuation]() -> korvello::Task<void> {
                                co_await generator->run(continuation);
                              });
  // When the consumer lets go of the stream, the task is cancelled and the generator stops at its
  // next check instead of speaking on unheard.
  made.continuation.onTermination([task](korvello::AsyncStreamTermination) { task.cancel(); });
  co_return std::move(made.stream);
}

korvello::Task<FrameStream> synthesizeStreaming(std::string text, std::string voice, float temperature,
                                                std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                                PocketTtsLanguage language) {
  auto store = currentModelStore();
  // Before the voice: a bad temperature resolves no voice (nor downloads one).
  seeded_rng_detail::checkTemperature(temperature);
  // Resolved here, so a voice that cannot be found throws to the caller before a stream exists.
  auto voiceData = co_await store->voiceData(std::move(voice));
  co_return co_await synthesizeStreaming(std::move(text), std::move(voiceData), temperature, seed, maxTokensPerChunk,
                                         language);
}

// No fused multiply-add, so that every machine gives the same samples.
__attribute__((optimize("fp-contract=off"))) void applyDeEss(std::span<float> x) {
  // Filters in place, first with a one-pole high-pass, then with a second-order section. Both
  // start from zero state on each call, so the whole clip has to come in one span; filtering frame
  // by frame would restart them at every border. One sample or none is left unchanged, and two
  // samples get the first filter only.
  const std::size_t n = x.size();
  if (n >= 2) {
    const float alpha = 0.97948569f;
    float y = 0.0f;
    float p = x[0];
    for (std::size_t i = 1; i < n; ++i) {
      const float input = x[i];
      // Follows changes and lets a constant level die away: {0, 1, 1} becomes about {0, 0.979,
      // 0.959}. The first sample passes unchanged. The previous input is kept in p because x[i] is
      // overwritten with the output.
      y = ((y + input) - p) * alpha;
      p = input;
      x[i] = y;
    }
  }
  if (n >= 3) {
    const float b0 = 0.84139514f, b1 = 0.085031606f, b2 = 0.14581876f, a1 = -0.10106043f, a2 = 0.17330593f;
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float& sample : x) {
      const float input = sample;
      const float y = z1 + input * b0;
      // z1 has to take the old z2 before the next line replaces it; swapping the two lines would
      // lose one sample of delay.
      z1 = z2 + (input * b1 + y * (-a1));
      z2 = input * b2 + y * (-a2);
      sample = y;
    }
  }
}

// Drains the stream to its end and joins the frames in the order they come. An error that ended
// the stream is thrown from the loop, so no partial result is returned.
korvello::Task<SynthesisResult> collectSynthesis(FrameStream frames, bool deEss,
                                                 std::chrono::steady_clock::time_point start) {
  SynthesisResult result;
  while (auto frame = co_await frames.next()) {
    result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
    ++result.frameCount;
  }
  // A cancelled consumer saw the stream end early: no part of the audio.
  korvello::checkCancellation();
  // Measured before filtering and encoding, so the logged time covers the generation alone.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger().info(fmt::format("Generated {} frames in {:.2f}s", result.frameCount, elapsed));
  // Runs on the joined samples, so the filter state carries across frame and chunk borders. The
  // result holds the filtered samples, the same ones that go into the WAV.
  if (deEss) applyDeEss(result.samples);
  result.audio = AudioWAV::data(result.samples, static_cast<double>(PocketTtsConstants::audioSampleRate), true);
  logger().info(fmt::format("Audio duration: {:.2f}s", static_cast<double>(result.samples.size()) / 24000.0));
  co_return result;
}

korvello::Task<SynthesisResult> synthesize(std::string text, PocketTtsVoiceData voiceData, float temperature,
                                           std::optional<std::uint64_t> seed, bool deEss,
                                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
  logger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
  // Taken before the stream is made, so the logged time includes reading the models and splitting
  // the text.
  const auto start = std::chrono::steady_clock::now();
  auto frames = co_await synthesizeStreaming(std::move(text), std::move(voiceData), temperature, seed,
                                             maxTokensPerChunk, language);
  co_return co_await collectSynthesis(std::move(frames), deEss, start);
}

korvello::Task<SynthesisResult> synthesize(std::string text, std::string voice, float temperature,
                                           std::optional<std::uint64_t> seed, bool deEss,
                                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
  auto store = currentModelStore();
  // The voice is resolved before the other overload starts its clock, so the time this takes is
  // not in the logged figure.
  auto voiceData = co_await store->voiceData(std::move(voice));
  co_return co_await synthesize(std::move(text), std::move(voiceData), temperature, seed, deEss, maxTokensPerChunk,
                                language);
}

}  // namespace sondrel::PocketTtsSynthesizer
