// The two session factories: the state pipeline's, and the step pipeline's
// with its voice prefilled once.
#include <utility>

#include "libs/sondrel/tts/pocket/pocket_tts_session.h"
#include "libs/sondrel/tts/pocket/pocket_tts_synthesis.h"
#include "libs/sondrel/tts/pocket/pocket_tts_text_chunking.h"

namespace sondrel {

// A friend of the session, so these static functions can fill its private `Setup` and call the
// private `create` and `startGeneration`. The free functions at the end only forward to it.
struct PocketTtsSessionFactory {
  static korvello::Task<std::shared_ptr<PocketTtsSession>> start(PocketTtsSession::Setup setup) {
    auto session = PocketTtsSession::create(std::move(setup));
    // The session is handed out only after this call has completed; if it throws, the caller gets
    // the error and no session.
    co_await session->startGeneration();
    co_return session;
  }

  // Gathers the loaded parts and hands the voice on unprocessed: unlike `step`, it runs no prefill
  // here, and the step pipeline's models, layer keys and `voiceKVSnapshot` stay at their defaults.
  static korvello::Task<std::shared_ptr<PocketTtsSession>> state(PocketTtsVoiceData voiceData, float temperature,
                                                                 std::optional<std::uint64_t> seed,
                                                                 PocketTtsLanguage language,
                                                                 std::int64_t maxTokensPerChunk) {
    auto store = PocketTtsSynthesizer::currentModelStore();
    // Runs before the models are awaited, so a temperature it rejects costs no loading time.
    seeded_rng_detail::checkTemperature(temperature);
    auto parts = co_await store->loadedParts();
    // Each part is tested before the setup is filled, because the code below dereferences several
    // of them without another look. The first one absent decides the error text.
    if (!parts.constants) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    if (!parts.stateModels) throw PocketTTSError::modelNotFound("PocketTTS state models not loaded");
    if (!parts.mimiDecoderModel) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder model not loaded");
    if (!parts.mimiDecoderKeys) throw PocketTTSError::modelNotFound("PocketTTS mimi_decoder keys not discovered");
    if (!parts.languageRootDirectory) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    PocketTtsSession::Setup setup;
    // The shapes come from the loaded decoder's own keys, so the initial state has to be read
    // after those keys were found.
    setup.mimiState =
        PocketTtsSynthesizer::loadMimiInitialState(*parts.languageRootDirectory, parts.mimiDecoderKeys->stateShapes);
    setup.bosEmb = PocketTtsSynthesizer::makeBosEmbTensor(parts.constants->bosEmbedding);
    // The test is for presence, not value: an explicit seed of 0 is used as given, and only an
    // absent seed draws from the system source.
    setup.rng = SeededRNG(seed ? *seed : PocketTtsSynthesizer::systemRandomSeed());
    setup.constants = parts.constants;
    setup.mimiModel = parts.mimiDecoderModel;
    setup.mimiKeys = *parts.mimiDecoderKeys;
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = maxTokensPerChunk;
    setup.stateModels = parts.stateModels;
    setup.stateVoiceData = std::move(voiceData);
    co_return co_await start(std::move(setup));
  }

  // Builds the voice's key/value cache in full before the session exists, so a bad prompt or a
  // failing prefill surfaces here as an exception and not later in the frame stream.
  static korvello::Task<std::shared_ptr<PocketTtsSession>> step(PocketTtsVoiceData voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed,
                                                                PocketTtsLanguage language) {
    auto store = PocketTtsSynthesizer::currentModelStore();
    seeded_rng_detail::checkTemperature(temperature);
    // The switch comes before `readStepPipeline`, so this placement never asks for the step
    // models. The chunk limit is the constant, as it is for the step session below.
    if (store->placement() == PocketTtsModelPlacement::aneState) {
      co_return co_await state(std::move(voiceData), temperature, seed, language,
                               PocketTtsConstants::maxTokensPerChunk);
    }
    auto parts = co_await PocketTtsSynthesizer::readStepPipeline(*store);
    PocketTtsSession::Setup setup;
    setup.mimiState = PocketTtsSynthesizer::loadMimiInitialState(parts.languageRootDirectory, parts.mimiKeys->stateShapes);
    setup.bosEmb = PocketTtsSynthesizer::makeBosEmbTensor(parts.constants->bosEmbedding);
    const std::uint64_t seedValue = seed ? *seed : PocketTtsSynthesizer::systemRandomSeed();

    // The model's keys, not the voice, set the layer count, and the presence of `vCacheKeys` sets
    // the split flag. Both cache makers below get the same pair, so either kind of voice ends in
    // the layout the models expect.
    const auto layers = static_cast<std::int64_t>(parts.condLayerKeys->cacheKeys.size());
    const bool split = parts.condLayerKeys->vCacheKeys.has_value();
    PocketTtsSynthesizer::KVCacheState voice;
    // A ready cache snapshot wins over an audio prompt: when a voice carries both, the prompt is
    // not read.
    if (voiceData.cacheSnapshot) {
      voice = PocketTtsSynthesizer::makeKVCache(voiceData.cacheSnapshot->layers, voiceData.cacheSnapshot->cacheSeqLen,
                                                layers, split);
    } else {
      voice = PocketTtsSynthesizer::makeEmptyKVCache(layers, split);
      // A prompt length of zero or less is no error: the cache stays empty and the
      // `bosBeforeVoice` constant is not required.
      if (voiceData.promptLength >= 1) {
        const auto& bos = parts.constants->bosBeforeVoice;
        if (!bos) {
          throw PocketTTSError::processingFailed(
              "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
              "to get constants_bin/bos_before_voice.bin (added in the Sondrel #592 fix).");
        }
        // The constant is used as one conditioning row ahead of the prompt, so it must be exactly
        // one row of 1024 floats; any other size would shift every prompt row behind it.
        if (bos->size() != 1024) {
          throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) +
                                                 " floats, expected 1024");
        }
        // The length is at least 1 here, so the cast cannot wrap a negative number. For example,
        // 125 rows need 125 * 1024 = 128000 floats. Floats beyond that are ignored; fewer would
        // let the copies below run past the prompt's end.
        const auto promptValues = static_cast<std::size_t>(voiceData.promptLength) * 1024;
        if (voiceData.audioPrompt.size() < promptValues) {
          throw PocketTTSError::processingFailed("audio prompt has " + std::to_string(voiceData.audioPrompt.size()) +
                                                 " floats, expected at least " + std::to_string(promptValues));
        }
        // Both branches feed the same rows in the same order, the constant first. This one joins
        // them into one sequence: a prompt length of 3 gives 4 * 1024 = 4096 floats and a row
        // count of 4, hence the `+ 1`.
        if (parts.useCondPrefill) {
          std::vector<float> sequence = *bos;
          sequence.insert(sequence.end(), voiceData.audioPrompt.begin(),
                          voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(promptValues));
          co_await PocketTtsSynthesizer::runCondPrefill(sequence, voiceData.promptLength + 1, voice,
                                                        *parts.condPrefillModel, *parts.condPrefillLayerKeys);
        } else {
          // Starts at -1 to give the constant its own step. A prompt length of 3 runs k = -1, 0,
          // 1, 2, and k = 2 takes the 1024 floats from index 2048.
          for (std::int64_t k = -1; k < voiceData.promptLength; ++k) {
            std::span<const float> row =
                k < 0 ? std::span<const float>(*bos)
                      : std::span<const float>(voiceData.audioPrompt).subspan(static_cast<std::size_t>(k) * 1024, 1024);
            PocketTtsInputs inputs;
            inputs.emplace("conditioning",
                           korvello::MLFeatureValue::multiArray(PocketTtsSynthesizer::makeConditioningTensor(row, 0, 1024)));
            // Each step takes the cache the previous step left, so the update after the prediction
            // must finish before the next row's inputs are built. The steps cannot be reordered or
            // run side by side.
            PocketTtsSynthesizer::addKVCacheInputs(inputs, voice, layers);
            auto outputs = co_await predictPocketTts("cond_step", *parts.condModel, std::move(inputs));
            PocketTtsSynthesizer::updateKVCache(voice, *outputs, *parts.condLayerKeys, "cond_step");
          }
        }
      }
    }
    // Serves the log line only. It reads the first layer's position, or 0 when the cache has no
    // layers, and must come before `voice` is moved into the setup.
    const float position = voice.positions.empty() ? 0.0f : voice.positions.front()->floatValue(0);
    PocketTtsSynthesizer::logger().info("Session voice prefill at position " +
                                        PocketTtsSynthesizer::positionLogText(position));
    setup.voiceKVSnapshot = std::move(voice);
    setup.constants = parts.constants;
    setup.condModel = parts.condModel;
    setup.condPrefillModel = parts.condPrefillModel;
    setup.useCondPrefill = parts.useCondPrefill;
    setup.stepModel = parts.stepModel;
    setup.flowModel = parts.flowModel;
    setup.mimiModel = parts.mimiModel;
    setup.condLayerKeys = parts.condLayerKeys;
    setup.condPrefillLayerKeys = parts.condPrefillLayerKeys;
    setup.flowlmLayerKeys = parts.flowlmLayerKeys;
    setup.mimiKeys = *parts.mimiKeys;
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    // Nothing above draws from this generator, so for a given seed the session starts at the same
    // point of the noise sequence whether the voice came from a snapshot or from a prompt.
    setup.rng = SeededRNG(seedValue);
    co_return co_await start(std::move(setup));
  }
};

namespace PocketTtsSynthesizer {

korvello::Task<std::shared_ptr<PocketTtsSession>> makeStateSession(PocketTtsVoiceData voiceData, float temperature,
                                                                   std::optional<std::uint64_t> seed,
                                                                   PocketTtsLanguage language,
                                                                   std::int64_t maxTokensPerChunk) {
  // Goes to the state pipeline without looking at the store's placement, and lets the caller
  // choose the chunk limit that `makeSession` fixes.
  co_return co_await PocketTtsSessionFactory::state(std::move(voiceData), temperature, seed, language,
                                                    maxTokensPerChunk);
}

korvello::Task<std::shared_ptr<PocketTtsSession>> makeSession(PocketTtsVoiceData voiceData, float temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language) {
  // The choice between the pipelines is made inside `step`, not here.
  co_return co_await PocketTtsSessionFactory::step(std::move(voiceData), temperature, seed, language);
}

}  // namespace PocketTtsSynthesizer

}  // namespace sondrel
