// A model folder holds "metadata.json", "tokenizer.json", the encoder and
// any of the decoding models, each as "<name>.mlmodelc" or "<name>.mlpackage":
// "decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj",
// "decoder_joint" and "joint_noencproj_batched". Of the three fused models
// the first present in that order is loaded.
#include "libs/sondrel/streaming/multilingual/streaming_nemotron_multilingual_asr_manager.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/concurrency/run_blocking.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"
#include "core/text/utf16_text.h"
#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/audio/audio_mel_frontend.h"
#include "libs/sondrel/hub/model_hub.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/runtime/user_directories.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/streaming/encoder_cache_manager.h"

namespace sondrel {

using korvello::MLFeatureValue;
using korvello::MLModel;
using korvello::MLModelConfiguration;
using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using korvello::Task;

namespace {

// The decoder width of the joint inputs and of a projected frame.
constexpr std::int64_t kMultilingualProjectionWidth = 640;

// Their arrays live on as the next step's state, so no backing is reused for them.
const std::set<std::string, std::less<>>& multilingualStateOutputNames() {
  // The set is built once, on the first call, and lives for the rest of the program, so the
  // returned reference stays valid. The transparent comparator lets other string types be looked
  // up without building a std::string.
  static const std::set<std::string, std::less<>> names{"h_out",          "c_out",         "cache_channel_out",
                                                        "cache_time_out", "cache_len_out", "mel_cache_out"};
  return names;
}

// Copies the variable out of the environment at once, so a later change to the environment cannot
// alter the result. A variable that is set but empty comes back as an empty string, not as absent.
std::optional<std::string> multilingualEnvironment(const std::string& key) {
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The bounds are inclusive: 2147483647 fits and 2147483648 does not. Both checkMultilingualConfig
// and setPromptId depend on this test before they allow a value to be narrowed with static_cast.
bool multilingualFitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Makes an int32 array of any shape and writes the value into each element through the raw
// pointer. The models' scalar inputs use it too: {1, 1} holds one token id, and {1} holds a length
// or a prompt id.
std::shared_ptr<MLMultiArray> multilingualInt32(std::vector<std::int64_t> shape, std::int32_t value) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
  auto* data = static_cast<std::int32_t*>(array->dataPointer());
  for (std::int64_t i = 0; i < array->count(); ++i) data[i] = value;
  return array;
}

std::shared_ptr<MLMultiArray> multilingualZeros(std::vector<std::int64_t> shape) {
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
}

NemotronMelExtractor multilingualMelExtractor(std::int64_t melFeatures) {
  // Each call builds a spectrogram of its own, so two extractors made here share no object. The
  // 160 given to the spectrogram must stay the same as the one given to the extractor, and
  // checkMultilingualConfig uses that figure again for its upper bound on chunk_mel_frames.
  auto spectrogram = std::make_shared<AudioMelSpectrogram>(16000, melFeatures, 512, 160, 400, 0.97F, 1, 0x1p-24F,
                                                           AudioMelSpectrogram::LogFloorMode::additive, false);
  return NemotronMelExtractor(std::move(spectrogram), melFeatures, 160);
}

// Refuses what `lastToken`, `currentPromptId` and the chunk loop cannot hold.
void checkMultilingualConfig(const NemotronMultilingualStreamingConfig& config) {
  // Narrowing a wider id would silently wrap: 4294967296 would become token 0. The key is carried
  // along so that the error names the metadata entry at fault.
  const auto token = [](const std::string& key, std::int64_t value) {
    if (!multilingualFitsInt32(value)) throw ASRError::processingFailed(fmt::format("{} {} does not fit a 32-bit token id", key, value));
  };
  const auto prompt = [](const std::string& key, std::int64_t value) {
    if (!multilingualFitsInt32(value)) throw ASRError::processingFailed(fmt::format("{} {} does not fit a 32-bit prompt id", key, value));
  };
  // The checks stop at the first value that fails. Code further down casts blankIdx, the tag ids
  // and the prompt ids to int32 without testing them again, so a new id field in the configuration
  // that is narrowed later needs a check here as well.
  token("blank_idx", config.blankIdx);
  for (const auto id : config.langTagTokenIds) token("lang_tag_token_ids", id);
  prompt("default_prompt_id", config.defaultPromptId);
  for (const auto& [code, id] : config.promptDictionary) prompt("prompt_dictionary", id);
  // Zero would never advance the chunk loop.
  if (config.chunkMelFrames < 1 || config.chunkMelFrames > std::numeric_limits<std::int64_t>::max() / 160) {
    // The upper bound keeps chunkMelFrames times 160 within 64 bits. The limit is the largest
    // int64 divided by 160, rounded down, so the largest accepted count can still be multiplied
    // without overflow.
    throw ASRError::processingFailed(
        fmt::format("chunk_mel_frames {} is not a usable chunk length", config.chunkMelFrames));
  }
}

}  // namespace

// Leaves a manager with settings but no models: the built-in configuration supplies the blank and
// prompt ids until loadModels or loadFromShared replaces them. Without a configuration from the
// caller, models run on the CPU and the neural accelerator.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<MLModelConfiguration> configuration)
    : logger_("NemotronMultilingualStreaming"), audioConverter_() {
  f_.mlConfiguration = configuration.value_or(
      MLModelConfigurationUtils::defaultConfiguration(korvello::MLComputeUnits::cpuAndNeuralAccelerator));
  // The blank id stands for "no token yet", the same start value that resetStatesOnExecutor
  // restores for a new stream.
  f_.lastToken = static_cast<std::int32_t>(f_.config.blankIdx);
  f_.currentPromptId = static_cast<std::int32_t>(f_.config.defaultPromptId);
}

std::shared_ptr<StreamingNemotronMultilingualAsrManager> StreamingNemotronMultilingualAsrManager::make(
    std::optional<MLModelConfiguration> configuration) {
  return std::shared_ptr<StreamingNemotronMultilingualAsrManager>(
      new StreamingNemotronMultilingualAsrManager(std::move(configuration)));
}

Task<void> StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
  // The hop puts the rest of the method on the manager's executor, where f_ is read and written.
  // The same first step opens the other methods that outside callers use on a manager; skipping it
  // would let a caller touch f_ while a step running there is using it.
  co_await korvello::hopTo(executor());
  f_.partialCallback = std::move(callback);
}

// Switches the prompt and, with the forced prefix on, also feeds the language tag to the decoder.
// The id and the code change at once, even while other work holds the stream gate; only the
// seeding waits for the gate, because it replaces the decoder state.
Task<void> StreamingNemotronMultilingualAsrManager::setLanguage(std::optional<std::string> code) {
  co_await korvello::hopTo(executor());
  // The lookup comes before any assignment, so if it throws, the previous prompt and language stay
  // together.
  const std::int64_t id = f_.config.promptId(code);
  // A loaded configuration has only Int32 prompts; the built-in one too.
  f_.currentPromptId = static_cast<std::int32_t>(id);
  f_.currentLanguageCode = code;
  logger_.info(fmt::format("Prompt id set to {} for language {}", id, code.value_or("auto")));
  if (f_.useForcedPrefix) {
    korvello::Task<void> entering = enterStreamGate();
    co_await std::move(entering);
    const StreamGateHold hold(this);
    // A seeding failure is logged and does not reach the caller, so setting the language succeeds
    // even if the decoder call fails. In that case the decoder state and last token remain as they
    // were.
    co_await seedLogged();
  }
}

// Turning the prefix on seeds at once, provided that a language is set and a tokenizer and decoder
// are loaded. Turning it off only stops later seeds: a tag that has already gone through the
// decoder stays in its state.
Task<void> StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
  co_await korvello::hopTo(executor());
  f_.useForcedPrefix = enabled;
  logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
  if (enabled) {
    korvello::Task<void> entering = enterStreamGate();
    co_await std::move(entering);
    const StreamGateHold hold(this);
    co_await seedLogged();
  }
}

Task<bool> StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() {
  co_await korvello::hopTo(executor());
  co_return f_.useForcedPrefix;
}

Task<void> StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t promptId) {
  co_await korvello::hopTo(executor());
  // An id outside int32 is ignored without an error and the former prompt stays, so 3000000000
  // changes nothing. The language code is left alone too, which means a forced prefix still
  // follows the last setLanguage call.
  if (multilingualFitsInt32(promptId)) f_.currentPromptId = static_cast<std::int32_t>(promptId);
}

Task<std::int64_t> StreamingNemotronMultilingualAsrManager::promptId() {
  co_await korvello::hopTo(executor());
  co_return f_.currentPromptId;
}

Task<std::optional<std::string>> StreamingNemotronMultilingualAsrManager::detectedLanguage() {
  co_await korvello::hopTo(executor());
  co_return f_.firstDetectedLanguage;
}

Task<NemotronMultilingualStreamingConfig> StreamingNemotronMultilingualAsrManager::config() {
  co_await korvello::hopTo(executor());
  co_return f_.config;
}

Task<MLModelConfiguration> StreamingNemotronMultilingualAsrManager::mlConfiguration() {
  co_await korvello::hopTo(executor());
  co_return f_.mlConfiguration;
}

Task<bool> StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() {
  co_await korvello::hopTo(executor());
  co_return f_.appendTerminalPunctuation;
}

Task<void> StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
  co_await korvello::hopTo(executor());
  f_.appendTerminalPunctuation = append;
}

Task<StreamingNemotronMultilingualAsrManager::Statistics> StreamingNemotronMultilingualAsrManager::statistics() {
  // The copy is taken on the executor in one go with no suspension in between, so the counters and
  // times belong to the same moment.
  co_await korvello::hopTo(executor());
  // The values are passed by position. Their order has to follow the declaration of Statistics,
  // since swapping two counters of the same type would still compile.
  co_return Statistics{f_.prepNanos,       f_.encNanos,         f_.decNanos,
                       f_.chunkCount,      f_.vadSkipCount,     f_.specWindowsTotal,
                       f_.specWindowsAllBlank, f_.specWindowsHitNonBlank};
}

Task<void> StreamingNemotronMultilingualAsrManager::TEST_setModelCallObserver(ModelCallObserver observer) {
  co_await korvello::hopTo(executor());
  observer_ = std::move(observer);
}

Task<StreamingNemotronMultilingualAsrManager::Fields> StreamingNemotronMultilingualAsrManager::TEST_fields() {
  co_await korvello::hopTo(executor());
  // Hands out a copy of the fields, but models and arrays are held by pointer, so the copy refers
  // to the same buffers as the running manager. Writing into one of them through the copy would
  // change the live stream.
  co_return f_;
}

Task<void> StreamingNemotronMultilingualAsrManager::TEST_failCompiledModelMove(bool fail) {
  co_await korvello::hopTo(executor());
  failCompiledModelMove_ = fail;
}

// Passes observer_ by value into runModelObserved, so replacing the observer during a call does
// not disturb the one in use. The role, model and input are references held across suspension, so
// the caller must await the task in the same expression or keep them alive; a temporary such as
// "decoder" lasts just until that expression ends.
Task<std::unique_ptr<korvello::MLFeatureProvider>> StreamingNemotronMultilingualAsrManager::runModel(
    const std::string& role, const MLModel& model, const korvello::MLFeatureProvider& input,
    korvello::MLPredictionOptions options, korvello::MLState* state) {
  co_return co_await runModelObserved(observer_, role, model, input, std::move(options), state);
}

Task<std::unique_ptr<korvello::MLFeatureProvider>> StreamingNemotronMultilingualAsrManager::runModelObserved(
    ModelCallObserver observer, const std::string& role, const MLModel& model, const korvello::MLFeatureProvider& input,
    korvello::MLPredictionOptions options, korvello::MLState* state) {
  // The observer sees the input before the model runs and is awaited to its end. If it throws, the
  // prediction does not take place and the caller gets the exception, which lets a test make a
  // chosen model call fail.
  if (observer) co_await observer(role, input);
  // A call with a state lets the model update that state in place, so the same state object must
  // not serve two streams. Without one, the result depends on the input arrays alone.
  if (state != nullptr) co_return co_await compatPrediction(model, input, *state, std::move(options));
  co_return co_await compatPrediction(model, input, std::move(options));
}

// Compute units and the explicit switch-off.

MLModelConfiguration StreamingNemotronMultilingualAsrManager::applyComputeUnitsOverride(
    const std::string& envKey, const MLModelConfiguration& base, const AppLogger& logger) {
  // The environment is read at each load, so a change applies to models loaded afterwards and not
  // to those already in memory.
  const auto raw = multilingualEnvironment(envKey);
  if (!raw) return base;
  // Upper-casing makes the match ignore case: "cpu_and_ne" selects the CPU and the neural
  // accelerator. Spaces are not trimmed, so " ALL" counts as unknown and leaves the base
  // configuration in force.
  const std::string value = korvello::text::uppercasedUtf8(*raw);
  std::optional<korvello::MLComputeUnits> units;
  if (value == "CPU" || value == "CPU_ONLY") units = korvello::MLComputeUnits::cpuOnly;
  if (value == "CPU_AND_GPU") units = korvello::MLComputeUnits::cpuAndGPU;
  if (value == "ALL") units = korvello::MLComputeUnits::all;
  if (value == "CPU_AND_NE") units = korvello::MLComputeUnits::cpuAndNeuralAccelerator;
  if (!units) {
    logger.warning(fmt::format("Unknown value for {}: {}; ignoring", envKey, value));
    return base;
  }
  // Starts from a default configuration and sets just the compute units. Settings that a caller
  // placed elsewhere in the base do not carry over once an override matches.
  MLModelConfiguration configuration;
  configuration.computeUnits = *units;
  logger.info(fmt::format("{}={} \u2192 MLComputeUnits.{}", envKey, value, static_cast<int>(*units)));
  return configuration;
}

// Only "0", "false" and "no", in any letter case, count as switched off. An unset variable and any
// other text, such as "off", return false, so the feature is on by default.
bool StreamingNemotronMultilingualAsrManager::isExplicitlyDisabled(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string lowered = korvello::text::lowercasedUtf8(*value);
  return lowered == "0" || lowered == "false" || lowered == "no";
}

// Allocates one array for each output of fixed shape, to be written again on each prediction that
// uses these options. A later call overwrites the results of an earlier one, so a caller must
// finish reading or copy them first. Returns nothing when there is no model or no output that can
// be backed.
StreamingNemotronMultilingualAsrManager::Options StreamingNemotronMultilingualAsrManager::makeOutputBackings(
    const Model& model) {
  if (!model) return std::nullopt;
  korvello::MLPredictionOptions options;
  for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
    if (multilingualStateOutputNames().contains(name) || !description.multiArrayConstraint) continue;
    const auto& constraint = *description.multiArrayConstraint;
    // A dimension below 1 marks a size that is not known in advance, so no array can be made ahead
    // for it. For example {1, 1, 640} is backed, while {1, 0, 640} is left to the prediction.
    bool fixed = true;
    for (const auto dimension : constraint.shape) fixed = fixed && dimension >= 1;
    if (!fixed) continue;
    try {
      options.outputBackings.emplace(name, MLMultiArray::make(constraint.shape, constraint.dataType));
    } catch (const korvello::MLModelError&) {
      // Not backed; the prediction makes its own array.
    }
  }
  if (options.outputBackings.empty()) return std::nullopt;
  return options;
}

// Stream state and the forced prefix.

Task<void> StreamingNemotronMultilingualAsrManager::resetStates() {
  co_await korvello::hopTo(executor());
  resetStatesOnExecutor();
}

// Starts a new stream on the loaded models: fresh encoder caches, fresh decoder state and no
// prefetched work. It leaves buffered audio, collected tokens and the detected language alone, and
// it does not seed the forced prefix again. Array sizes come from f_.config, so the configuration
// and the encoder must be in place before the call.
void StreamingNemotronMultilingualAsrManager::resetStatesOnExecutor() {
  const auto caches = EncoderCacheManager::createInitialCaches(
      {f_.config.cacheChannelShape, f_.config.cacheTimeShape, std::vector<std::int64_t>{1}});
  f_.cacheChannel = caches.channel;
  f_.cacheTime = caches.time;
  f_.cacheLen = caches.len;
  // A stateful encoder keeps its cache inside the state object, so a new object is made instead of
  // clearing arrays. For a stateless encoder this branch is skipped and encoderState keeps its
  // value, which is why loadFromShared nulls it first.
  if (f_.encoder && !f_.encoder->modelDescription().stateDescriptionsByName.empty()) {
    f_.encoderState = f_.encoder->makeState();
  }
  if (f_.cacheLen) static_cast<std::int32_t*>(f_.cacheLen->dataPointer())[0] = 1;
  // Prefetched features, encoder output and caches were computed for the chunk that was due next
  // in the old stream. Keeping even one of them would mix that stream into the first chunk of the
  // new one, so they are dropped together.
  f_.melCache = nullptr;
  f_.prefetchedMel = nullptr;
  f_.prefetchedEncoded = nullptr;
  f_.prefetchedEncoderProj = nullptr;
  f_.prefetchedCacheChannel = nullptr;
  f_.prefetchedCacheTime = nullptr;
  f_.prefetchedCacheLen = nullptr;
  // The shape is layers, batch, hidden size. With 2 layers and a hidden size of 640, both arrays
  // are {2, 1, 640}, and the batch is fixed at 1 because one manager decodes one stream.
  const std::vector<std::int64_t> lstm{f_.config.decoderLayers, 1, f_.config.decoderHidden};
  f_.hState = EncoderCacheManager::createZeroArray(lstm, MLMultiArrayDataType::float32);
  f_.cState = EncoderCacheManager::createZeroArray(lstm, MLMultiArrayDataType::float32);
  f_.lastToken = static_cast<std::int32_t>(f_.config.blankIdx);
}

// Unlike setLanguage and setForcedPrefix, this passes a decoder failure on to the caller. It takes
// the stream gate itself, so code that already holds the gate has to call seedOnExecutor or
// seedLogged instead, or it would wait for itself.
Task<void> StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
  co_await korvello::hopTo(executor());
  korvello::Task<void> entering = enterStreamGate();
  co_await std::move(entering);
  const StreamGateHold hold(this);
  co_await seedOnExecutor();
}

Task<void> StreamingNemotronMultilingualAsrManager::seedLogged() {
  std::string failure;
  try {
    co_await seedOnExecutor();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) logger_.error("Forced prefix seeding failed: " + failure);
}

// Feeds the language tag through the decoder as if it had just been emitted, then keeps the
// resulting state and the tag as last token. The step continues from the present h and c, not from
// zeros. The caller must be on the executor and hold the stream gate, because the state is read
// before the model call and replaced after it.
Task<void> StreamingNemotronMultilingualAsrManager::seedOnExecutor() {
  if (!f_.useForcedPrefix || !f_.currentLanguageCode || !f_.tokenizer || !f_.decoder || !f_.hState || !f_.cState) {
    co_return;
  }
  // The code and, below, the decoder pointer are copied because the executor can run other methods
  // while the model call is suspended. A setLanguage call in that gap could otherwise change the
  // code that is recorded afterwards.
  const std::string code = *f_.currentLanguageCode;
  const auto id = f_.tokenizer->langTagTokenId(code);
  if (!id) {
    logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
    co_return;
  }
  // Tag ids were checked against Int32 when the configuration was loaded.
  const auto tag = static_cast<std::int32_t>(*id);
  // One token, so the shape is {1, 1} and the length is 1. No output backings are passed to this
  // call, so h_out and c_out cannot land in a buffer that a later step writes again.
  const korvello::MLDictionaryFeatureProvider input({{"token", MLFeatureValue::multiArray(multilingualInt32({1, 1}, tag))},
                                                     {"token_length", MLFeatureValue::multiArray(multilingualInt32({1}, 1))},
                                                     {"h_in", MLFeatureValue::multiArray(f_.hState)},
                                                     {"c_in", MLFeatureValue::multiArray(f_.cState)}});
  const Model decoder = f_.decoder;
  const auto output = co_await runModel("decoder", *decoder, input);
  const auto h = output->featureValue("h_out");
  const auto c = output->featureValue("c_out");
  // Both outputs are checked before either is stored, so h and c change together or not at all.
  // Taking only one would pair state from two different steps.
  if (!h || !h->multiArrayValue() || !c || !c->multiArrayValue()) {
    logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
    co_return;
  }
  f_.hState = h->multiArrayValue();
  f_.cState = c->multiArrayValue();
  f_.lastToken = tag;
  // The forced language counts as detected only if the stream has not reported one yet; a language
  // found earlier is kept.
  if (!f_.firstDetectedLanguage) f_.firstDetectedLanguage = code;
  logger_.info(fmt::format("Forced prefix: seeded decoder with lang-tag token id {} for {}", tag, code));
}

// Warm-up.

Task<void> StreamingNemotronMultilingualAsrManager::warmUpModels() {
  co_await korvello::hopTo(executor());
  co_await warmUpOnExecutor();
}

// Runs the loaded models once on dummy input so that the cost of the first call falls in loading
// and not in the first chunk. The results are thrown away and f_ is not assigned, so the stream
// state made by resetStatesOnExecutor is still the starting point. It needs that state, and
// returns at once without it.
Task<void> StreamingNemotronMultilingualAsrManager::warmUpOnExecutor() {
  if (!f_.encoder || !f_.cacheChannel || !f_.cacheTime || !f_.cacheLen || !f_.hState || !f_.cState) co_return;
  // The configuration and the model pointers further down are copied, since f_ may change while a
  // call is suspended. The copies also keep each model alive until its call has finished.
  const NemotronMultilingualStreamingConfig config = f_.config;
  const Model encoder = f_.encoder;
  try {
    const korvello::MLDictionaryFeatureProvider input(
        {{"mel", MLFeatureValue::multiArray(multilingualZeros({1, config.melFeatures, config.totalMelFrames}))},
         {"mel_length", MLFeatureValue::multiArray(
                            multilingualInt32({1}, static_cast<std::int32_t>(config.totalMelFrames)))},
         {"prompt_id", MLFeatureValue::multiArray(multilingualInt32({1}, f_.currentPromptId))},
         {"cache_channel", MLFeatureValue::multiArray(f_.cacheChannel)},
         {"cache_time", MLFeatureValue::multiArray(f_.cacheTime)},
         {"cache_len", MLFeatureValue::multiArray(f_.cacheLen)}});
    co_await runModel("encoder", *encoder, input);
  } catch (const std::exception&) {
    // A warm-up failure only means the first chunk pays the first-call cost.
  }

  std::shared_ptr<MLMultiArray> token, tokenLength, encoderFrame;
  try {
    token = multilingualInt32({1, 1}, static_cast<std::int32_t>(config.blankIdx));
    tokenLength = multilingualInt32({1}, 1);
    encoderFrame = multilingualZeros({1, config.encoderDim, 1});
  } catch (const std::exception&) {
    co_return;
  }
  const korvello::MLDictionaryFeatureProvider fused({{"token", MLFeatureValue::multiArray(token)},
                                                     {"token_length", MLFeatureValue::multiArray(tokenLength)},
                                                     {"h_in", MLFeatureValue::multiArray(f_.hState)},
                                                     {"c_in", MLFeatureValue::multiArray(f_.cState)},
                                                     {"encoder", MLFeatureValue::multiArray(encoderFrame)}});
  const Model argmax = f_.decoderJointArgmax;
  const Model merged = f_.decoderJoint;
  const Model decoder = f_.decoder;
  const Model joint = f_.joint;
  const Model batched = f_.jointNoEncProjBatched;
  const std::int64_t windowSize = f_.jointNoEncProjBatchedK;
  const Options batchedOptions = f_.jointNoEncProjBatchedPredictionOptions;
  // At most one fused model runs here, with argmax going first. A failure is swallowed, as with
  // the encoder: the dummy call has no result that loading depends on.
  try {
    if (argmax) {
      co_await runModel("decoder_joint_argmax", *argmax, fused);
    } else if (merged) {
      co_await runModel("decoder_joint", *merged, fused);
    }
  } catch (const std::exception&) {
  }
  // The separate decoder and joint are warmed when neither of the two models above is loaded. Each
  // has its own try block, so a failure in the decoder call does not keep the joint from being
  // warmed.
  if (!argmax && !merged && decoder && joint) {
    try {
      const korvello::MLDictionaryFeatureProvider input({{"token", MLFeatureValue::multiArray(token)},
                                                         {"token_length", MLFeatureValue::multiArray(tokenLength)},
                                                         {"h_in", MLFeatureValue::multiArray(f_.hState)},
                                                         {"c_in", MLFeatureValue::multiArray(f_.cState)}});
      co_await runModel("decoder", *decoder, input);
    } catch (const std::exception&) {
    }
    try {
      const korvello::MLDictionaryFeatureProvider input(
          {{"encoder", MLFeatureValue::multiArray(encoderFrame)},
           {"decoder", MLFeatureValue::multiArray(multilingualZeros({1, kMultilingualProjectionWidth, 1}))}});
      co_await runModel("joint", *joint, input);
    } catch (const std::exception&) {
    }
  }
  // The input covers a whole window of K projected frames: with K = 4 its shape is {1, 4, 640}.
  // The call also uses the model's prepared output backings, or default options when it has none.
  if (batched) {
    try {
      const korvello::MLDictionaryFeatureProvider input(
          {{"encoder_proj", MLFeatureValue::multiArray(multilingualZeros({1, windowSize, kMultilingualProjectionWidth}))},
           {"decoder", MLFeatureValue::multiArray(multilingualZeros({1, kMultilingualProjectionWidth, 1}))}});
      co_await runModel("joint_noencproj_batched", *batched, input, batchedOptions.value_or(korvello::MLPredictionOptions{}));
    } catch (const std::exception&) {
    }
  }
  logger_.info("Model warm-up complete");
}

// The compiled-model cache.

Task<std::filesystem::path> StreamingNemotronMultilingualAsrManager::compiledModelURL(std::filesystem::path directory,
                                                                                      std::string compiledName,
                                                                                      std::string packageName) {
  // The public entry takes its arguments by value because it suspends here before using them; the
  // caller's strings may be gone by the time it resumes. resolveOnExecutor takes references, which
  // then point into this coroutine's frame.
  co_await korvello::hopTo(executor());
  co_return co_await resolveOnExecutor(directory, compiledName, packageName);
}

Task<std::filesystem::path> StreamingNemotronMultilingualAsrManager::resolveOnExecutor(
    const std::filesystem::path& directory, const std::string& compiledName, const std::string& packageName) {
  std::error_code ec;
  const auto candidate = directory / compiledName;
  // Presence of the name is enough, and the contents are not examined. That is why
  // moveCompiledModel must let the compiled name appear only once its folder is complete. Because
  // symlink_status does not follow links, a link counts as present even if its target is gone.
  if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) co_return candidate;
  const auto package = directory / packageName;
  if (!std::filesystem::exists(std::filesystem::symlink_status(package, ec))) {
    throw ASRError::processingFailed("Could not find " + compiledName + " or " + packageName + " in " +
                                     directory.string());
  }
  // The cache name is the stem plus ".mlmodelc", so for "encoder.mlmodelc" it equals the name
  // already tried above. It differs only when the caller passes another extension: "encoder.bin"
  // also leads to "encoder.mlmodelc".
  const auto target = directory / (std::filesystem::path(compiledName).stem().string() + ".mlmodelc");
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) co_return target;
  logger_.info("Compiling " + packageName + " to .mlmodelc (first run only)...");
  // Compiling only checks the package here; it writes nothing.
  const std::filesystem::path compiled = MLModel::compileModel(package);
  std::string failure;
  // Caching beside the package is a convenience. In a read-only folder, for instance, the move
  // fails, a warning is logged, and the path from the compiler is returned so that the model still
  // loads; the next run then tries to cache it again.
  try {
    moveCompiledModel(compiled, target);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) co_return target;
  logger_.warning("Could not cache compiled model next to .mlpackage (" + failure + "); using temp path.");
  co_return compiled;
}

void StreamingNemotronMultilingualAsrManager::moveCompiledModel(const std::filesystem::path& compiled,
                                                                const std::filesystem::path& target) const {
  // The compiler hands back the package itself, which must stay: its copy,
  // made complete in a hidden sibling, takes the compiled name in one rename.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so it needs a writable, terminated buffer, and
  // afterwards the string holds the real folder name. The unique name keeps two processes that
  // prepare the same model out of each other's copy, and the shared parent keeps the final rename
  // within one file system.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("cannot create a folder beside the package", target.parent_path(),
                                            std::error_code(errno, std::generic_category()));
  }
  const std::filesystem::path sibling = pattern;
  try {
    // The sibling already exists and is empty, so the contents of the source go directly into it
    // and not into a nested folder.
    std::filesystem::copy(compiled, sibling, std::filesystem::copy_options::recursive);
    const auto marker = sibling / "coremldata.bin";
    // An empty marker is added only when the copy has none; one that came with the source is not
    // overwritten. This happens before the rename, so the compiled name does not appear without
    // it.
    if (!std::filesystem::exists(marker)) korvello::writeFileContents(marker.string(), "");
    // The test switch fails at the last point before the target is touched, with a full copy on
    // disk. The test thereby covers both the clean-up below and the fallback in resolveOnExecutor.
    if (failCompiledModelMove_) {
      throw std::filesystem::filesystem_error("the compiled model cannot be moved", sibling, target,
                                              std::make_error_code(std::errc::permission_denied));
    }
    std::error_code ec;
    // A folder cannot be renamed onto one that has contents, so an existing target is removed
    // first. resolveOnExecutor saw none a moment earlier; this covers one that appeared while the
    // copy was being made.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) std::filesystem::remove_all(target);
    std::filesystem::rename(sibling, target);
  } catch (...) {
    // The error-code form of remove_all reports trouble without throwing, so the caller gets the
    // original error and not one from the clean-up. Without this step each failed attempt would
    // leave a hidden copy of the whole model behind.
    std::error_code ignored;
    std::filesystem::remove_all(sibling, ignored);
    throw;
  }
}

// The backings follow the output names and shapes of the loaded models, so this must run again
// after each change of models. A model that is not loaded gets empty options, which also drops
// backings left by an earlier one.
void StreamingNemotronMultilingualAsrManager::makePredictionOptions() {
  f_.encoderPredictionOptions = makeOutputBackings(f_.encoder);
  f_.decoderPredictionOptions = makeOutputBackings(f_.decoder);
  f_.jointPredictionOptions = makeOutputBackings(f_.joint);
  f_.decoderJointPredictionOptions = makeOutputBackings(f_.decoderJoint);
  f_.decoderJointArgmaxPredictionOptions = makeOutputBackings(f_.decoderJointArgmax);
  f_.decoderJointNoEncProjPredictionOptions = makeOutputBackings(f_.decoderJointNoEncProj);
  f_.jointNoEncProjBatchedPredictionOptions = makeOutputBackings(f_.jointNoEncProjBatched);
}

// Allocates small input arrays once so that a decoding step can refill them. The encoder buffer
// depends on encoderDim, so this has to run after the configuration is set.
void StreamingNemotronMultilingualAsrManager::makeStepBuffers() {
  try {
    f_.encoderStepBuf = multilingualZeros({1, f_.config.encoderDim, 1});
  } catch (const korvello::MLModelError&) {
    // A failed allocation must clear the pointer: a buffer kept from an earlier configuration
    // could have another encoderDim. The two token buffers below are not cleared, because their
    // shapes, {1, 1} and {1}, are the same for each configuration.
    f_.encoderStepBuf = nullptr;
  }
  try {
    f_.encoderProjStepBuf = multilingualZeros({1, 1, kMultilingualProjectionWidth});
  } catch (const korvello::MLModelError&) {
    f_.encoderProjStepBuf = nullptr;
  }
  try {
    f_.tokenInputBuf = multilingualInt32({1, 1}, 0);
  } catch (const korvello::MLModelError&) {
  }
  try {
    f_.tokenLenBuf = multilingualInt32({1}, 1);
  } catch (const korvello::MLModelError&) {
  }
}

// Loading.

Task<void> StreamingNemotronMultilingualAsrManager::loadModels(std::filesystem::path folder) {
  co_await korvello::hopTo(executor());
  korvello::Task<void> entering = enterStreamGate();
  co_await std::move(entering);
  const StreamGateHold hold(this);
  logger_.info("Loading Nemotron multilingual models from " + folder.string() + "...");
  const auto metadata = folder / "metadata.json";
  std::error_code ec;
  if (!std::filesystem::exists(metadata, ec)) {
    throw ASRError::processingFailed("metadata.json not found at " + metadata.string() +
                                     ". The multilingual variant requires it for prompt_dictionary and "
                                     "lang_tag_token_ids.");
  }
  auto config = NemotronMultilingualStreamingConfig::fromFile(metadata);
  checkMultilingualConfig(config);

  // A reload starts from nothing: models, tokenizer and state of another
  // folder would otherwise decode this folder's vocabulary.
  const MLModelConfiguration base = f_.mlConfiguration;
  {
    // Lists what outlives a reload: buffered audio, collected tokens, statistics, callback and
    // user settings. Anything not named here returns to its default, so a new member of Fields
    // that must survive has to be added to this list. Moving out of f_ is harmless because the
    // whole struct is assigned again at the end of the block.
    Fields cleared;
    cleared.appendTerminalPunctuation = f_.appendTerminalPunctuation;
    cleared.audioBuffer = std::move(f_.audioBuffer);
    cleared.audioBufferOffset = f_.audioBufferOffset;
    cleared.accumulatedTokenIds = std::move(f_.accumulatedTokenIds);
    cleared.accumulatedTokenTimings = std::move(f_.accumulatedTokenTimings);
    cleared.absoluteFrameBase = f_.absoluteFrameBase;
    cleared.lastFinishTokenTimings = std::move(f_.lastFinishTokenTimings);
    cleared.firstDetectedLanguage = std::move(f_.firstDetectedLanguage);
    cleared.prepNanos = f_.prepNanos;
    cleared.encNanos = f_.encNanos;
    cleared.decNanos = f_.decNanos;
    cleared.chunkCount = f_.chunkCount;
    cleared.vadSkipCount = f_.vadSkipCount;
    cleared.specWindowsTotal = f_.specWindowsTotal;
    cleared.specWindowsAllBlank = f_.specWindowsAllBlank;
    cleared.specWindowsHitNonBlank = f_.specWindowsHitNonBlank;
    cleared.vadConsecutiveLowChunks = f_.vadConsecutiveLowChunks;
    cleared.currentLanguageCode = std::move(f_.currentLanguageCode);
    cleared.useForcedPrefix = f_.useForcedPrefix;
    cleared.partialCallback = std::move(f_.partialCallback);
    cleared.processedChunks = f_.processedChunks;
    cleared.lastFinishTokenCount = f_.lastFinishTokenCount;
    cleared.lastFinishDetectedLanguage = std::move(f_.lastFinishDetectedLanguage);
    cleared.lastFinishProcessedChunks = f_.lastFinishProcessedChunks;
    cleared.mlConfiguration = base;
    f_ = std::move(cleared);
  }

  // The configuration is set before the models because later steps size their arrays from it. The
  // prompt id becomes the default of this folder, replacing an id chosen before the load.
  f_.config = config;
  f_.lastToken = static_cast<std::int32_t>(config.blankIdx);
  f_.currentPromptId = static_cast<std::int32_t>(config.defaultPromptId);
  logger_.info(fmt::format("Loaded multilingual config: {}ms chunks, vocab={}, {} prompts, default={}", config.chunkMs,
                           config.vocabSize, config.numPrompts, config.defaultPromptId));
  // The ordinary path and the prefetch path each get an extractor of their own, so neither can
  // disturb the other's spectrogram object.
  f_.melExtractor = multilingualMelExtractor(config.melFeatures);
  f_.prefetchMelExtractor = multilingualMelExtractor(config.melFeatures);

  // Loading blocks, so it is handed to runBlocking and the executor is not tied up meanwhile. The
  // inner lambda captures by reference, which holds because this coroutine's frame keeps both
  // parameters until the load has been awaited. The outer lambda captures nothing, so its
  // coroutine does not depend on the closure object.
  const auto load = [](std::filesystem::path url, MLModelConfiguration configuration) -> Task<Model> {
    co_return co_await korvello::runBlocking([&] { return MLModel::load(url, configuration); });
  };
  // The encoder is the one model that must exist: resolveOnExecutor throws if neither form is
  // found. The models in the table below are skipped when absent.
  const auto encoderURL = co_await resolveOnExecutor(folder, "encoder.mlmodelc", "encoder.mlpackage");
  f_.encoder = co_await load(encoderURL, applyComputeUnitsOverride("SONDREL_ENCODER_CU", base, logger_));
  if (!f_.encoder->modelDescription().stateDescriptionsByName.empty()) {
    f_.encoderState = f_.encoder->makeState();
    logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
  }

  // One row for each optional model. The member pointer says which field of f_ receives it, so a
  // single loop can serve them all.
  struct Step {
    const char* name;
    Model Fields::*property;
    const char* switchKey;  // null: the base configuration
    const char* line;       // null: nothing logged
  };
  // The order is significant: the three fused models stand in order of preference, and the loop
  // decides on each from what earlier rows have loaded. Moving "decoder_joint" ahead of
  // "decoder_joint_argmax" would load both.
  const Step steps[] = {
      {"decoder", &Fields::decoder, "SONDREL_DECODER_CU", nullptr},
      {"joint", &Fields::joint, "SONDREL_JOINT_CU", nullptr},
      {"decoder_joint_argmax", &Fields::decoderJointArgmax, "SONDREL_DECODERJOINT_CU",
       "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
      {"decoder_joint_noencproj", &Fields::decoderJointNoEncProj, nullptr,
       "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"},
      {"decoder_joint", &Fields::decoderJoint, nullptr, "Loaded decoder_joint \u2014 using merged inner-loop path"},
      {"joint_noencproj_batched", &Fields::jointNoEncProjBatched, "SONDREL_JOINT_BATCHED_CU",
       "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available"},
  };
  for (const Step& step : steps) {
    const std::string name = step.name;
    if (name == "decoder_joint_noencproj" && f_.decoderJointArgmax) continue;
    if (name == "decoder_joint" && (f_.decoderJointArgmax || f_.decoderJointNoEncProj)) continue;
    const std::string compiledName = name + ".mlmodelc";
    const std::string packageName = name + ".mlpackage";
    // Both forms are tested first because resolveOnExecutor treats absence as an error. A file
    // system error also reads as absent here, since the error-code form of exists then returns
    // false.
    if (!std::filesystem::exists(folder / compiledName, ec) && !std::filesystem::exists(folder / packageName, ec)) {
      continue;
    }
    const auto url = co_await resolveOnExecutor(folder, compiledName, packageName);
    const auto configuration =
        step.switchKey != nullptr ? applyComputeUnitsOverride(step.switchKey, base, logger_) : base;
    f_.*step.property = co_await load(url, configuration);
    if (step.line != nullptr) logger_.info(step.line);
  }

  if (f_.jointNoEncProjBatched) {
    const auto& inputs = f_.jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
    if (const auto it = inputs.find("encoder_proj"); it != inputs.end() && it->second.multiArrayConstraint) {
      const auto& shape = it->second.multiArrayConstraint->shape;
      // K is the second dimension of the encoder_proj input, so a shape of {1, 4, 640} gives K =
      // 4. If the shape is too short or that dimension is not fixed, the default from Fields
      // stays.
      if (shape.size() >= 2 && shape[1] >= 1) {
        f_.jointNoEncProjBatchedK = shape[1];
        logger_.info(fmt::format("Smart-spec K = {} (from joint_noencproj_batched encoder_proj input shape)",
                                 f_.jointNoEncProjBatchedK));
      }
    }
  }

  // This block only reports. The batched joint and its K remain in f_ whichever branch is taken,
  // so code that must respect the switch has to test it itself.
  const auto smart = multilingualEnvironment("SONDREL_ENABLE_SMART_SPECULATIVE");
  if (isExplicitlyDisabled(smart)) {
    logger_.info("Smart-spec: explicitly disabled via SONDREL_ENABLE_SMART_SPECULATIVE=" + *smart);
  } else if (!f_.jointNoEncProjBatched) {
    const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy "
                             "inner loop";
    // Someone who set the variable expects the feature, so the absent model is a warning. With the
    // variable unset it is an ordinary situation and is logged as information.
    if (smart) {
      logger_.warning(line);
    } else {
      logger_.info(line);
    }
  } else {
    logger_.info(fmt::format("Smart-spec: enabled (default-on; assets present; K={})", f_.jointNoEncProjBatchedK));
  }

  f_.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", config.langTagTokenIds);
  // The order from here matters: the reset needs the configuration and the encoder, the prediction
  // options need the loaded models, and the warm-up needs the states from the reset and the
  // options for the batched joint.
  resetStatesOnExecutor();

  makePredictionOptions();
  makeStepBuffers();

  co_await warmUpOnExecutor();
  logger_.info(fmt::format("Nemotron multilingual models loaded successfully ({}ms chunks).", config.chunkMs));
}

// Shared models.

namespace {

// A free coroutine with by-value parameters: the path and configuration live in its frame while
// runBlocking reads them by reference.
Task<std::shared_ptr<MLModel>> multilingualLoadSharedModel(std::filesystem::path url, MLModelConfiguration configuration) {
  co_return co_await korvello::runBlocking([&] { return MLModel::load(url, configuration); });
}

// The model of base name `name`, compiled bundle first; absent when neither form exists.
Task<std::shared_ptr<MLModel>> multilingualLoadOptionalModel(const std::filesystem::path& folder, const std::string& name,
                                                       const MLModelConfiguration& configuration,
                                                       const AppLogger& logger) {
  std::error_code ec;
  const auto compiled = folder / (name + ".mlmodelc");
  const auto package = folder / (name + ".mlpackage");
  if (std::filesystem::exists(compiled, ec)) {
    auto model = co_await multilingualLoadSharedModel(compiled, configuration);
    logger.info("Loaded shared " + name + ".mlmodelc");
    co_return model;
  }
  if (std::filesystem::exists(package, ec)) {
    // Loads directly from the path that the compiler returns and does not store a compiled folder
    // beside the package. The package is therefore compiled again at each preload, unlike in
    // resolveOnExecutor.
    auto model = co_await multilingualLoadSharedModel(MLModel::compileModel(package), configuration);
    logger.info("Compiled + loaded shared " + name + ".mlpackage");
    co_return model;
  }
  co_return nullptr;
}

}  // namespace

// Loads one set of models that several managers can adopt through loadFromShared. It uses no
// manager, executor or stream gate, and the result holds no caches or decoder state, because those
// belong to a single stream.
Task<SharedNemotronMultilingualModels> StreamingNemotronMultilingualAsrManager::preloadShared(
    std::filesystem::path folder, std::optional<MLModelConfiguration> configuration) {
  const AppLogger logger("NemotronMultilingualStreaming");
  SharedNemotronMultilingualModels shared;
  shared.mlConfiguration = configuration.value_or(
      MLModelConfigurationUtils::defaultConfiguration(korvello::MLComputeUnits::cpuAndNeuralAccelerator));
  const MLModelConfiguration base = shared.mlConfiguration;
  logger.info("Preloading shared Nemotron multilingual models from " + folder.string() + "...");
  const auto metadata = folder / "metadata.json";
  std::error_code ec;
  if (!std::filesystem::exists(metadata, ec)) {
    throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
  }
  shared.config = NemotronMultilingualStreamingConfig::fromFile(metadata);
  checkMultilingualConfig(shared.config);
  logger.info(fmt::format("Loaded multilingual config: {}ms chunks, vocab={}, {} prompts", shared.config.chunkMs,
                          shared.config.vocabSize, shared.config.numPrompts));

  if (std::filesystem::exists(folder / "encoder.mlmodelc", ec)) {
    shared.encoder = co_await multilingualLoadSharedModel(folder / "encoder.mlmodelc", base);
  } else if (std::filesystem::exists(folder / "encoder.mlpackage", ec)) {
    shared.encoder = co_await multilingualLoadSharedModel(MLModel::compileModel(folder / "encoder.mlpackage"), base);
  } else {
    throw ASRError::processingFailed("Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string());
  }
  // Only the fact that state is needed is recorded. Each manager makes its own state object in
  // resetStatesOnExecutor; a shared one would let streams overwrite each other's encoder cache.
  shared.encoderIsStateful = !shared.encoder->modelDescription().stateDescriptionsByName.empty();
  if (shared.encoderIsStateful) {
    logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
  }

  shared.decoder = co_await multilingualLoadOptionalModel(folder, "decoder", base, logger);
  shared.joint = co_await multilingualLoadOptionalModel(folder, "joint", base, logger);
  shared.decoderJointArgmax = co_await multilingualLoadOptionalModel(folder, "decoder_joint_argmax", base, logger);
  // Keeps the same preference as the table in loadModels: each fused model is tried only if the
  // ones before it were not found. A change of order must be made in both places, or the two ways
  // of loading would pick different models from the same folder.
  if (!shared.decoderJointArgmax) {
    shared.decoderJointNoEncProj = co_await multilingualLoadOptionalModel(folder, "decoder_joint_noencproj", base, logger);
  }
  if (!shared.decoderJointArgmax && !shared.decoderJointNoEncProj) {
    shared.decoderJoint = co_await multilingualLoadOptionalModel(folder, "decoder_joint", base, logger);
  }
  // On this path only the batched joint reads a compute-unit variable. The encoder, decoder, joint
  // and fused models all use the base configuration.
  const auto batchedConfiguration = applyComputeUnitsOverride("SONDREL_JOINT_BATCHED_CU", base, logger);
  shared.jointNoEncProjBatched =
      co_await multilingualLoadOptionalModel(folder, "joint_noencproj_batched", batchedConfiguration, logger);

  // Decoding needs one fused model, or the decoder and joint together. A folder with the encoder
  // and "decoder_joint_argmax" passes, while one with the encoder and "decoder" alone is refused
  // here and not at the first chunk.
  const bool fused = shared.decoderJointArgmax || shared.decoderJointNoEncProj || shared.decoderJoint;
  if (!fused && !(shared.decoder && shared.joint)) {
    throw ASRError::processingFailed("No decode path in " + folder.string() +
                                     ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                     "joint.mlmodelc.");
  }
  // The batched joint does not count as a decode path of its own. Even next to a fused model it is
  // accepted only when both separate models are present.
  if (shared.jointNoEncProjBatched && !(shared.decoder && shared.joint)) {
    throw ASRError::processingFailed(
        "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
        "Either add them or remove the smart-spec asset.");
  }
  if (!shared.jointNoEncProjBatched && !shared.decoder && !shared.joint) {
    logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
  }
  shared.tokenizer =
      std::make_shared<const NemotronMultilingualTokenizer>(folder / "tokenizer.json", shared.config.langTagTokenIds);
  logger.info("Shared models preload complete \u2014 ready for N consumers");
  co_return shared;
}

Task<void> StreamingNemotronMultilingualAsrManager::loadFromShared(SharedNemotronMultilingualModels shared) {
  co_await korvello::hopTo(executor());
  korvello::Task<void> entering = enterStreamGate();
  co_await std::move(entering);
  const StreamGateHold hold(this);
  // Values the Part leaves open are refused here as at loading, before anything changes.
  checkMultilingualConfig(shared.config);
  // Copies pointers, so managers that adopt the same set run the same model objects, and only the
  // per-stream arrays and states are separate. Audio, collected tokens and the callback in f_ are
  // not reset by this method, and no warm-up runs.
  f_.mlConfiguration = shared.mlConfiguration;
  f_.config = shared.config;
  f_.lastToken = static_cast<std::int32_t>(shared.config.blankIdx);
  f_.currentPromptId = static_cast<std::int32_t>(shared.config.defaultPromptId);
  f_.melExtractor = multilingualMelExtractor(shared.config.melFeatures);
  f_.prefetchMelExtractor = multilingualMelExtractor(shared.config.melFeatures);
  f_.encoder = shared.encoder;
  f_.decoder = shared.decoder;
  f_.joint = shared.joint;
  f_.decoderJoint = shared.decoderJoint;
  f_.decoderJointArgmax = shared.decoderJointArgmax;
  f_.decoderJointNoEncProj = shared.decoderJointNoEncProj;
  f_.jointNoEncProjBatched = shared.jointNoEncProjBatched;
  f_.tokenizer = shared.tokenizer;
  // A stateless encoder gets no new state below, and the window size
  // belongs to the adopted batched joint.
  f_.encoderState = nullptr;
  // Goes back to the default before the new shape is read, so the window size of a batched joint
  // used earlier cannot carry over. An encoder_proj shape of {1, 4, 640} then replaces 8 with 4.
  f_.jointNoEncProjBatchedK = 8;
  if (f_.jointNoEncProjBatched) {
    const auto& inputs = f_.jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
    if (const auto it = inputs.find("encoder_proj"); it != inputs.end() && it->second.multiArrayConstraint) {
      const auto& shape = it->second.multiArrayConstraint->shape;
      if (shape.size() >= 2 && shape[1] >= 1) f_.jointNoEncProjBatchedK = shape[1];
    }
  }
  // Runs after all pointers are in place: the reset asks the adopted encoder whether it needs a
  // state, and the backings are sized from the adopted models.
  resetStatesOnExecutor();
  makePredictionOptions();
  makeStepBuffers();
  logger_.info(fmt::format("Nemotron multilingual manager initialized from shared models ({}ms chunks).",
                           shared.config.chunkMs));
}

// Variant download.

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string& languageCode) {
  // Only the start of the lower-cased code is compared, so region suffixes do not matter: "pt-BR"
  // and "EN" give "latin", while "ja" gives "multilingual". An empty code matches no prefix and
  // also gives "multilingual".
  const std::string lowered = korvello::text::lowercasedUtf8(languageCode);
  for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"}) {
    if (lowered.starts_with(prefix)) return "latin";
  }
  return "multilingual";
}

// The vocabulary maps token ids, written as JSON keys, to text. It counts as corrupt when
// "<blank>" stands under an id other than blank_idx: with blank_idx 1024, an entry "5": "<blank>"
// returns true. If either file cannot be read, the answer is false, so this test alone does not
// trigger a new download.
bool StreamingNemotronMultilingualAsrManager::TEST_isTokenizerCorrupt(const std::filesystem::path& tokenizerURL,
                                                                      const std::filesystem::path& metadataURL) {
  std::int64_t blank = 0;
  korvello::Json vocabulary;
  try {
    blank = NemotronMultilingualStreamingConfig::fromFile(metadataURL).blankIdx;
    vocabulary = korvello::readJsonFile(tokenizerURL.string());
  } catch (const std::exception&) {
    return false;
  }
  if (!vocabulary.is_object()) return false;
  // A separate pass over all values comes first, so a single value that is not text yields false,
  // even if a stray "<blank>" stands before it.
  for (const auto& [key, value] : vocabulary.items()) {
    if (!value.is_string()) return false;
  }
  for (const auto& [key, value] : vocabulary.items()) {
    // A "<blank>" under the right id does not end the search, since the stray entry may come
    // later. Keys that are not decimal numbers are skipped, not treated as corruption.
    if (value.get<std::string>() != "<blank>" || key.empty()) continue;
    // An optional sign, then digits only, within 64 bits.
    const std::size_t digits = key.front() == '+' || key.front() == '-' ? 1 : 0;
    if (digits == key.size()) continue;
    bool decimal = true;
    for (std::size_t i = digits; i < key.size(); ++i) decimal = decimal && key[i] >= '0' && key[i] <= '9';
    if (!decimal) continue;
    std::int64_t id = 0;
    // std::from_chars accepts a minus sign but not a plus sign, so a leading plus is stepped over:
    // "+12" is read from the "1" and gives 12. A number beyond 64 bits comes back as an error and
    // its key is skipped.
    const char* first = key.data() + (key.front() == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, key.data() + key.size(), id);
    if (error != std::errc() || end != key.data() + key.size()) continue;
    if (id != blank) return true;
  }
  return false;
}

namespace {

// What a cached variant lacks: the fixed files, incomplete compiled models,
// and a decoding path.
std::vector<std::string> incompleteMultilingualVariant(const std::filesystem::path& variant) {
  std::set<std::string> required{"metadata.json", "tokenizer.json", "encoder.mlmodelc"};
  std::error_code ec;
  // Each compiled bundle already in the folder is added to the required set, so an optional model
  // whose download was cut short is noticed too. If the folder cannot be listed, the loop does not
  // run and the three fixed names are still checked.
  for (const auto& entry : std::filesystem::directory_iterator(variant, ec)) {
    if (entry.path().extension() == ".mlmodelc") required.insert(entry.path().filename().string());
  }
  auto missing = ModelHub::missingOrIncompleteFiles(variant, required);
  const auto present = [&](const char* name) { return std::filesystem::exists(variant / name, ec); };
  // Any one fused model is enough. If none is there, whichever of the decoder and joint is absent
  // is reported, so the result is not empty and the caller resumes the download.
  const bool fused = present("decoder_joint_argmax.mlmodelc") || present("decoder_joint_noencproj.mlmodelc") ||
                     present("decoder_joint.mlmodelc");
  if (!fused && !(present("decoder.mlmodelc") && present("joint.mlmodelc"))) {
    if (!present("decoder.mlmodelc")) missing.push_back("decoder.mlmodelc");
    if (!present("joint.mlmodelc")) missing.push_back("joint.mlmodelc");
  }
  return missing;
}

Task<void> downloadMultilingualVariant(const std::string& subPath, const std::filesystem::path& repository,
                                       const ProgressHandler& progressHandler) {
  // The filter matches paths containing ".mlpackage" so that they are left out; a cached variant
  // thus holds compiled bundles, the only model form that incompleteMultilingualVariant looks for.
  co_await ModelHub::download(Repo::nemotronMultilingual, subPath, repository, DownloadConfig::defaultConfig(),
                              progressHandler,
                              [](std::string_view path) { return path.find(".mlpackage") != std::string_view::npos; });
}

}  // namespace

// Returns the local folder of a variant and downloads only as needed. The cached copy is tested in
// stages: no metadata means a full download, incomplete contents mean a resumed one, and a corrupt
// tokenizer means that file is fetched again. If all three tests pass, the network is not used.
Task<std::filesystem::path> StreamingNemotronMultilingualAsrManager::downloadVariant(
    std::string languageCode, std::int64_t chunkMs, std::optional<std::filesystem::path> base,
    ProgressHandler progressHandler) {
  const AppLogger logger("NemotronMultilingualStreaming");
  // For example "fr-CA" with 1120 gives "latin/1120ms". The chunk length is not checked here, so a
  // length that the repository does not offer only shows up during the download.
  const std::string subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
  if (!base) {
    const auto support = applicationSupportDirectory();
    // Never the shared temporary folder: models there could be swapped by anyone.
    if (!support) throw ASRError::processingFailed("No model folder: pass a base folder");
    base = *support / "Sondrel" / "Models";
  }
  const auto repository = *base / folderName(Repo::nemotronMultilingual);
  const auto variant = repository / subPath;
  std::error_code ec;
  if (!std::filesystem::exists(variant / "metadata.json", ec)) {
    logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
    co_await downloadMultilingualVariant(subPath, repository, progressHandler);
    co_return variant;
  }
  // An interrupted download leaves "metadata.json" behind: finish it.
  if (const auto missing = incompleteMultilingualVariant(variant); !missing.empty()) {
    // The names are gathered for the log alone. The download is asked for the whole variant again,
    // not for these names one by one.
    std::string names;
    for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
    logger.info("Resuming incomplete multilingual variant " + subPath + " (missing: " + names + ")");
    co_await downloadMultilingualVariant(subPath, repository, progressHandler);
    co_return variant;
  }
  const auto tokenizer = variant / "tokenizer.json";
  if (!TEST_isTokenizerCorrupt(tokenizer, variant / "metadata.json")) {
    logger.info("Using cached multilingual variant at " + variant.string());
    co_return variant;
  }
  logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                 " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
  // The file is moved aside, not deleted, so that it can be put back if the download fails. With
  // its name free, the download sees the tokenizer as absent and fetches it.
  auto setAside = tokenizer;
  setAside += ".corrupt";
  // A set-aside copy from an interrupted earlier repair may still be there. Failure to remove it
  // is tolerated, but the rename below throws if the tokenizer cannot be moved.
  std::filesystem::remove_all(setAside, ec);
  std::filesystem::rename(tokenizer, setAside);
  std::string failure;
  // A failed download, for instance without a network, does not fail the call, because the cached
  // copy is still there to return to.
  try {
    co_await downloadMultilingualVariant(subPath, repository, progressHandler);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure.empty()) {
    std::filesystem::remove_all(setAside, ec);
    logger.info("Repaired tokenizer.json for " + subPath);
    co_return variant;
  }
  // Puts the old file back under its own name, replacing whatever the failed download may have
  // left there. The corruption test runs on each call, so the next one tries the repair again.
  std::filesystem::rename(setAside, tokenizer, ec);
  logger.warning("Could not re-download tokenizer.json (" + failure + "); keeping the cached copy");
  co_return variant;
}

Task<SharedNemotronMultilingualModels> StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    std::string languageCode, std::int64_t chunkMs, std::optional<std::filesystem::path> base,
    std::optional<MLModelConfiguration> configuration, ProgressHandler progressHandler) {
  // The variant is complete on disk before preloadShared starts, and a failure in either step
  // reaches the caller. The returned set is meant for loadFromShared on one or more managers.
  const auto variant = co_await downloadVariant(std::move(languageCode), chunkMs, std::move(base),
                                                std::move(progressHandler));
  co_return co_await preloadShared(variant, std::move(configuration));
}

}  // namespace sondrel
