/*
 * Turns one text into audio samples: a language model yields tokens one at a time, and a codec
 * renders the codes found in them. `synthesize` checks the speaker, builds the prompt and picks a
 * logits source, which `neuTtsGenerate` drives by awaiting `first()` once and then alternating
 * `sample` with `next()`. `first()` must finish before `next()`, because it creates the decode
 * state that the later calls advance. Tokens, logits and generator belong to one call, while the
 * test hooks are shared by the whole process. Outputs that can't be used end the run with a
 * `SynthesisError`.
 */
#include "libs/sondrel/tts/neutts/neutts_synthesizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "libs/sondrel/tts/neutts/neutts_constants.h"
#include "libs/sondrel/tts/neutts/neutts_prompt.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_model_error.h"

namespace sondrel {

namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;
using NeuTtsFeatures = std::map<std::string, korvello::MLFeatureValue, std::less<>>;
using NeuTtsClock = std::chrono::steady_clock;

// Values in one layer of one cache. As float32 in the prefill's output that is 4 MiB, and as
// float16 in the decode state 2 MiB.
constexpr std::int64_t neuTtsLayerValues = std::int64_t{NeuTtsConstants::kvHeads} * NeuTtsConstants::maxContext *
                                           NeuTtsConstants::headDim;  // 1,048,576
// The prefill's outputs are reported under this joined name, whichever of them is absent or, for
// the two caches, has the wrong type, layout or size.
constexpr std::string_view neuTtsPrefillOutputs = "logits_last/kv_k/kv_v";
constexpr std::string_view neuTtsEndToken = "<|SPEECH_GENERATION_END|>";

struct NeuTtsHooks {
  NeuTtsSynthesizer::LogitsScript script;
  NeuTtsSynthesizer::HandOffObserver observer;
};

// Built on first use and shared by all callers. Reads and writes take no lock, hence the rule that
// hooks are set while no synthesis runs.
NeuTtsHooks& neuTtsHooks() {
  static NeuTtsHooks hooks;
  return hooks;
}

double neuTtsSecondsSince(NeuTtsClock::time_point start) {
  return std::chrono::duration<double>(NeuTtsClock::now() - start).count();
}

// Returns a borrowed pointer, or null when the output is absent or isn't a multi-array. The local
// value that held a reference is gone on return, so the caller must keep the provider alive while
// it uses the array.
const MLMultiArray* neuTtsOutput(const korvello::MLFeatureProvider& output, std::string_view name) {
  const std::optional<korvello::MLFeatureValue> value = output.featureValue(name);
  if (!value || !value->multiArrayValue()) return nullptr;
  return value->multiArrayValue().get();
}

// Does not look at the array's type, so it is for arrays created here as int32.
std::int32_t* neuTtsInts(const std::shared_ptr<MLMultiArray>& array) {
  return static_cast<std::int32_t*>(array->dataPointer());
}

struct NeuTtsFirstLogits {
  std::vector<float> logits;
  double prefillSeconds = 0;
};

// Where the generation loop's logits come from.
class NeuTtsLogitsSource {
public:
  // The source is owned and destroyed through a pointer to this base.
  virtual ~NeuTtsLogitsSource() = default;
  // The logits after the prompt.
  virtual korvello::Task<NeuTtsFirstLogits> first() = 0;
  // The logits after appending `token` at `position`.
  virtual korvello::Task<std::vector<float>> next(std::int32_t token, std::int32_t position) = 0;
};

// The prefill, the hand-off of its cache into a fresh decode state, then one
// stateful decode call per token.
class NeuTtsModelLogits final : public NeuTtsLogitsSource {
public:
  // Keeps references, not copies. `synthesize` passes locals of its own frame, which outlive the
  // source.
  NeuTtsModelLogits(const NeuTtsModels& models, const std::vector<std::int32_t>& prompt)
      : models_(models), prompt_(prompt) {}

  // Runs the prefill, moves its cache into a new decode state and returns the logits for the first
  // token to sample. It must complete before `next`, which needs `state_`.
  korvello::Task<NeuTtsFirstLogits> first() override {
    const NeuTtsClock::time_point start = NeuTtsClock::now();
    std::shared_ptr<MLMultiArray> ids = MLMultiArray::make({1, NeuTtsConstants::prefillLength}, MLMultiArrayDataType::int32);
    // The array has the model's fixed length, so the prompt may hold at most `prefillLength` ids.
    // `input_len` tells the model how many of them are prompt.
    std::copy(prompt_.begin(), prompt_.end(), neuTtsInts(ids));
    std::shared_ptr<MLMultiArray> length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    neuTtsInts(length)[0] = static_cast<std::int32_t>(prompt_.size());
    const korvello::MLDictionaryFeatureProvider input(NeuTtsFeatures{
        {"input_ids", korvello::MLFeatureValue::multiArray(ids)},
        {"input_len", korvello::MLFeatureValue::multiArray(length)}});
    // A task cancelled while the prompt was being prepared stops here, before the prefill starts.
    korvello::checkCancellation();
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running = models_.prefill->cancellablePrediction(input);
    std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(running);
    const MLMultiArray* logitsLast = neuTtsOutput(*output, "logits_last");
    const MLMultiArray* keys = neuTtsOutput(*output, "kv_k");
    const MLMultiArray* values = neuTtsOutput(*output, "kv_v");
    if (!logitsLast || !keys || !values) throw NeuTtsSynthesizer::SynthesisError::missingOutput(neuTtsPrefillOutputs);
    NeuTtsFirstLogits result;
    // The clock is read before the hand-off. Converting the cache and reading the logits therefore
    // count neither as prefill time nor as decode time, which starts after `first` returns.
    result.prefillSeconds = neuTtsSecondsSince(start);
    handOff(*keys, *values);
    // Runs after the hand-off because it dereferences `state_`, and before the outputs are
    // released below.
    if (const auto& observer = neuTtsHooks().observer) observer(*output, *state_);
    // Copies the logits out, since `logitsLast` points into the output that is about to go.
    result.logits = NeuTtsSynthesizer::readFloats(*logitsLast);
    // The two caches hold about a gigabyte; the state has what it needs.
    output.reset();
    co_return result;
  }

  korvello::Task<std::vector<float>> next(std::int32_t token, std::int32_t position) override {
    // The provider is built once around two small arrays. Later calls write the new token and
    // position into the same arrays, so a step allocates no new inputs. This needs each prediction
    // to be finished before the next write, which the loop ensures by awaiting every step.
    if (!decodeInput_) {
      tokenInput_ = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
      positionInput_ = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
      decodeInput_ = std::make_unique<korvello::MLDictionaryFeatureProvider>(NeuTtsFeatures{
          {"input_ids", korvello::MLFeatureValue::multiArray(tokenInput_)},
          {"cur_len", korvello::MLFeatureValue::multiArray(positionInput_)}});
    }
    neuTtsInts(tokenInput_)[0] = token;
    neuTtsInts(positionInput_)[0] = position;
    // The state carries the cache from call to call, so the input is just one token and its
    // position.
    korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running =
        models_.decode->cancellablePrediction(*decodeInput_, *state_);
    const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(running);
    const MLMultiArray* logits = neuTtsOutput(*output, "logits");
    if (!logits) throw NeuTtsSynthesizer::SynthesisError::missingOutput("logits");
    co_return NeuTtsSynthesizer::readFloats(*logits);
  }

private:
  // Every buffer is checked before the first is written, so a mismatch
  // leaves the fresh state untouched.
  void handOff(const MLMultiArray& keys, const MLMultiArray& values) {
    // Checks both caches, then all state buffers, and converts last. A prefill output may be
    // larger than needed, but each state buffer must match a layer exactly, because the conversion
    // writes a full layer into it.
    constexpr std::int64_t cacheValues = std::int64_t{NeuTtsConstants::layerCount} * neuTtsLayerValues;
    for (const MLMultiArray* cache : {&keys, &values}) {
      // The layers are reached by pointer arithmetic below, which is right only for contiguous
      // float32 values.
      if (cache->dataType() != MLMultiArrayDataType::float32 || !cache->isContiguous() ||
          cache->count() < cacheValues) {
        throw NeuTtsSynthesizer::SynthesisError::missingOutput(neuTtsPrefillOutputs);
      }
    }
    state_ = models_.decode->makeState();
    // `source` borrows from the prefill's output, which `first` keeps until the hand-off is over.
    // `buffer` shares ownership of the state's array.
    struct Copy {
      const float* source;
      std::shared_ptr<MLMultiArray> buffer;
    };
    std::vector<Copy> copies;
    for (int layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
      for (const MLMultiArray* cache : {&keys, &values}) {
        // The address tells which cache is in hand: layer 0 gives `kv_k_0` and then `kv_v_0`.
        const std::string name = std::string(cache == &keys ? "kv_k_" : "kv_v_") + std::to_string(layer);
        std::shared_ptr<MLMultiArray> buffer;
        // A state without this buffer is reported like one of the wrong shape, under the buffer's
        // own name, so the caller sees a single kind of error.
        try {
          buffer = state_->multiArray(name);
        } catch (const korvello::MLModelError&) {
          throw NeuTtsSynthesizer::SynthesisError::missingOutput(name);
        }
        if (!buffer || buffer->dataType() != MLMultiArrayDataType::float16 || !buffer->isContiguous() ||
            buffer->count() != neuTtsLayerValues) {
          throw NeuTtsSynthesizer::SynthesisError::missingOutput(name);
        }
        // The layer is the outermost dimension of the cache, so layer 2 starts at value 2 ×
        // 1,048,576 = 2,097,152.
        copies.push_back({static_cast<const float*>(cache->dataPointer()) + layer * neuTtsLayerValues, buffer});
      }
    }
    for (const Copy& copy : copies) {
      korvello::accelerate::convertFloatToHalf(copy.source, static_cast<std::uint16_t*>(copy.buffer->dataPointer()),
                                               static_cast<std::size_t>(neuTtsLayerValues));
    }
  }

  const NeuTtsModels& models_;
  const std::vector<std::int32_t>& prompt_;
  std::shared_ptr<korvello::MLState> state_;
  // Allocated for the first decode call and rewritten in place after it.
  std::shared_ptr<MLMultiArray> tokenInput_;
  std::shared_ptr<MLMultiArray> positionInput_;
  std::unique_ptr<korvello::MLDictionaryFeatureProvider> decodeInput_;
};

// A test's logits; no language model runs.
class NeuTtsScriptedLogits final : public NeuTtsLogitsSource {
public:
  NeuTtsScriptedLogits(NeuTtsSynthesizer::LogitsScript script, std::int32_t promptLength)
      : script_(std::move(script)), promptLength_(promptLength) {}

  // Asks the script without a token, at the position equal to the prompt length. Its running time
  // stands for the prefill time.
  korvello::Task<NeuTtsFirstLogits> first() override {
    const NeuTtsClock::time_point start = NeuTtsClock::now();
    NeuTtsFirstLogits result;
    result.logits = read(script_(std::nullopt, promptLength_));
    result.prefillSeconds = neuTtsSecondsSince(start);
    co_return result;
  }

  korvello::Task<std::vector<float>> next(std::int32_t token, std::int32_t position) override {
    co_return read(script_(token, position));
  }

private:
  // A script that returns null fails with the error a model without logits would give.
  static std::vector<float> read(const std::shared_ptr<MLMultiArray>& array) {
    if (!array) throw NeuTtsSynthesizer::SynthesisError::missingOutput("logits");
    return NeuTtsSynthesizer::readFloats(*array);
  }

  NeuTtsSynthesizer::LogitsScript script_;
  std::int32_t promptLength_;
};

struct NeuTtsGeneration {
  std::vector<std::int32_t> tokens;
  double prefillSeconds = 0;
  double decodeSeconds = 0;
};

// Samples until the end token comes or the context is full. `position` is where the token just
// sampled will be appended, so it starts at the prompt length and grows by one per `next`. With a
// prompt of `maxContext` − 3 ids the loop samples at most two tokens, at `maxContext` − 3 and
// `maxContext` − 2. A prompt of `maxContext` − 1 ids or more yields none.
korvello::Task<NeuTtsGeneration> neuTtsGenerate(NeuTtsLogitsSource& source, std::int32_t promptLength,
                                                std::int32_t endToken, float temperature, int topK,
                                                std::uint64_t seed) {
  NeuTtsGeneration generation;
  korvello::Task<NeuTtsFirstLogits> starting = source.first();
  NeuTtsFirstLogits first = co_await std::move(starting);
  generation.prefillSeconds = first.prefillSeconds;
  const NeuTtsClock::time_point start = NeuTtsClock::now();
  std::vector<float> logits = std::move(first.logits);
  NeuTtsSynthesizer::Generator generator{seed};
  std::int32_t position = promptLength;
  while (position < NeuTtsConstants::maxContext - 1) {
    // Checked once per token, so a cancelled run stops even when its source never suspends.
    korvello::checkCancellation();
    // Counts the tokens sampled so far. With a minimum of 50, the 51st token is the first that may
    // be the end token.
    const bool endAllowed = generation.tokens.size() >= static_cast<std::size_t>(NeuTtsConstants::minNewTokens);
    const std::int32_t token = NeuTtsSynthesizer::sample(
        logits, topK, endAllowed ? std::nullopt : std::optional<std::int32_t>(endToken), generator, temperature);
    // Stored before the end check, so the end token is part of the count but is not fed back to
    // the model.
    generation.tokens.push_back(token);
    if (token == endToken) break;
    korvello::Task<std::vector<float>> stepping = source.next(token, position);
    logits = co_await std::move(stepping);
    ++position;
  }
  generation.decodeSeconds = neuTtsSecondsSince(start);
  co_return generation;
}

}  // namespace

// The case's number doubles as the base error's code, so renumbering the enum changes the codes
// callers see.
NeuTtsSynthesizer::SynthesisError::SynthesisError(Case errorCase, std::string message, std::string text)
    : Error("NeuTtsSynthesizer.SynthesisError", static_cast<int>(errorCase), std::move(message)),
      case_(errorCase),
      text_(std::move(text)) {}

// The text is put into the message and also kept by itself, so callers can compare `text()`
// without parsing.
NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::missingOutput(std::string_view text) {
  return SynthesisError(Case::missingOutput,
                        "Model output '" + std::string(text) + "' missing or has unexpected type", std::string(text));
}

NeuTtsSynthesizer::SynthesisError NeuTtsSynthesizer::SynthesisError::noSpeechGenerated() {
  return SynthesisError(Case::noSpeechGenerated, "The language model produced no speech tokens", {});
}

// Advances the state by a fixed step and mixes a copy of it. The state thus depends only on the
// seed and the number of draws, which makes a run repeatable.
float NeuTtsSynthesizer::Generator::next() {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The top 53 bits fill a double's precision and give a value below 1. Narrowing then rounds to
  // the nearest float, so the very highest values become 1.0f, a draw that `sample` handles.
  return static_cast<float>(static_cast<double>(z >> 11) * 0x1.0p-53);
}

// Keeps k slots and replaces the weakest whenever a stronger logit comes. For 0.5, 2, 1, 3 and k =
// 2, the slots go from {0.5, 2} to {1, 2} and end as {3, 2}. The order matters: `sample` walks the
// slots as they stand, so sorting them would change which token a given seed picks.
std::vector<NeuTtsSynthesizer::Slot> NeuTtsSynthesizer::topKSlots(std::span<const float> logits, int topK,
                                                                  std::optional<std::int32_t> suppressed) {
  const std::int64_t count = static_cast<std::int64_t>(logits.size());
  // The inner maximum keeps the upper bound at 1 for empty logits, as `std::clamp` needs. There is
  // thus at least one slot, and `sample` may call `front()`.
  const std::int64_t k = std::clamp<std::int64_t>(topK, 1, std::max<std::int64_t>(count, 1));
  std::vector<Slot> slots(static_cast<std::size_t>(k), Slot{-std::numeric_limits<float>::infinity(), -1});
  std::size_t weakest = 0;
  for (std::int64_t id = 0; id < count; ++id) {
    if (suppressed && id == *suppressed) continue;
    const float logit = logits[static_cast<std::size_t>(id)];
    // Written as a negation so that NaN, which compares false, is skipped too. Equal logits don't
    // replace one another, so the lower id stays.
    if (!(logit > slots[weakest].value)) continue;
    slots[weakest] = Slot{logit, static_cast<std::int32_t>(id)};
    weakest = 0;
    for (std::size_t slot = 1; slot < slots.size(); ++slot) {
      // The strict comparison picks the first of equally weak slots. Empty slots are therefore
      // filled from the front, and those left over stand at the end.
      if (slots[slot].value < slots[weakest].value) weakest = slot;
    }
  }
  return slots;
}

// Draws from the softmax of the slots. With logits 3 and 2 at temperature 1 the weights are 1 and
// 0.368, which makes shares of 0.731 and 0.269. A draw of 0.883 is still 0.152 after the first
// share and falls below zero at the second, so the second slot wins.
std::int32_t NeuTtsSynthesizer::sample(std::span<const float> logits, int topK, std::optional<std::int32_t> suppressed,
                                       Generator& generator, float temperature) {
  const std::vector<Slot> slots = topKSlots(logits, topK, suppressed);
  float largest = slots.front().value;
  for (const Slot& slot : slots) largest = std::max(largest, slot.value);
  // NaN is no temperature at all: the smallest one stands in.
  const float floor = 0.000001f;
  // NaN needs its own test because `NaN < floor` is false. Zero and negative temperatures also
  // become the floor, so the scale is at most about a million.
  const float scale = 1.0f / (std::isnan(temperature) || temperature < floor ? floor : temperature);
  std::vector<float> weights(slots.size());
  float sum = 0.0f;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    // Subtracting the largest logit makes the greatest exponent 0, so finite logits can't overflow
    // `exp`. An empty slot beside a finite logit gets weight 0.
    weights[slot] = std::exp((slots[slot].value - largest) * scale);
    sum += weights[slot];
  }
  std::size_t winner = 0;
  // When all slots are empty, −∞ minus −∞ makes the sum NaN. The test is then false, nothing is
  // drawn, and slot 0 with id −1 leads to the error below.
  if (sum > 0.0f) {
    float r = generator.next();
    winner = slots.size();
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
      r -= weights[slot] / sum;
      if (r <= 0.0f) {
        winner = slot;
        break;
      }
    }
    // Rounding can leave r above zero after the last weight; the last slot
    // that holds a token wins then, never a trailing empty one.
    if (winner == slots.size()) {
      winner = slots.size() - 1;
      while (winner > 0 && slots[winner].id < 0) --winner;
    }
  }
  if (slots[winner].id < 0) throw SynthesisError::missingOutput("logits");
  return slots[winner].id;
}

std::vector<float> NeuTtsSynthesizer::readFloats(const MLMultiArray& array) {
  const MLMultiArrayDataType type = array.dataType();
  if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
    // The type's number goes into the error text, where an output's name would otherwise stand.
    throw SynthesisError::missingOutput("unexpected dataType " + std::to_string(static_cast<std::int32_t>(type)));
  }
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  // With gaps or reordered strides the memory can't be copied in one piece, so each value is
  // looked up by its row-major index.
  if (!array.isContiguous()) {
    for (std::int64_t index = 0; index < array.count(); ++index) {
      values[static_cast<std::size_t>(index)] = array.floatValue(index);
    }
  } else if (type == MLMultiArrayDataType::float16) {
    korvello::accelerate::convertHalfToFloat(static_cast<const std::uint16_t*>(array.dataPointer()), values.data(),
                                             values.size());
  } else if (!values.empty()) {
    std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
  }
  return values;
}

// The strings are taken by value so that they live in the task's frame across its suspensions.
korvello::Task<NeuTtsSynthesizer::Result> NeuTtsSynthesizer::synthesize(std::string text, std::string speaker,
                                                                         std::string emotion, float temperature,
                                                                         int topK, std::uint64_t seed) const {
  // The frame keeps its own copy, so the record may go once the task started.
  const NeuTtsModels loaded = models;
  // Must stay ahead of the file path below, which is built from the speaker's name: only a name
  // that exactly matches the list gets that far.
  if (std::find(NeuTtsConstants::speakers.begin(), NeuTtsConstants::speakers.end(), speaker) ==
      NeuTtsConstants::speakers.end()) {
    throw NeuTtsPrompt::PromptError::unknownSpeaker(speaker);
  }
  const NeuTtsBpeTokenizer& tokenizer = *loaded.tokenizer;
  // A missing sample file surfaces as the reader's own file error, not as a `SynthesisError`.
  const NeuTtsPrompt::SpeakerReference reference = NeuTtsPrompt::SpeakerReference::decode(
      korvello::readBoundedJsonText((loaded.repoDir / "samples" / (speaker + ".json")).string()));
  const std::vector<std::int32_t> prompt = NeuTtsPrompt::build(tokenizer, text, reference, emotion);
  // Looked up in the loaded tokenizer, so the id follows the vocabulary.
  const std::int32_t endToken = NeuTtsPrompt::requireTokenId(neuTtsEndToken, tokenizer);
  const auto promptLength = static_cast<std::int32_t>(prompt.size());

  std::unique_ptr<NeuTtsLogitsSource> source;
  // An empty `std::function` tests false, so without a script the models run. The scripted source
  // takes its own copy of the function.
  if (const LogitsScript& script = neuTtsHooks().script) {
    source = std::make_unique<NeuTtsScriptedLogits>(script, promptLength);
  } else {
    // Takes the frame's copy `loaded`, not the member `models`, because the source stores a
    // reference to it.
    source = std::make_unique<NeuTtsModelLogits>(loaded, prompt);
  }
  korvello::Task<NeuTtsGeneration> generating = neuTtsGenerate(*source, promptLength, endToken, temperature, topK, seed);
  const NeuTtsGeneration generation = co_await std::move(generating);
  // Frees the decode state and its cache before the codec runs.
  source.reset();

  // Tokens that aren't speech, such as the end token, give no code, so there can be fewer codes
  // than tokens.
  const std::vector<std::int32_t> codes = NeuTtsPrompt::extractCodes(generation.tokens, tokenizer);
  if (codes.empty()) throw SynthesisError::noSpeechGenerated();
  const NeuTtsClock::time_point codecStart = NeuTtsClock::now();
  // The codec gets the first `maxCodecCodes` codes and the rest are dropped. With a limit of
  // 2,000, a run of 2,300 codes renders 2,000 while `codeCount` still says 2,300.
  const auto decoded = std::min<std::int64_t>(static_cast<std::int64_t>(codes.size()), NeuTtsConstants::maxCodecCodes);
  std::shared_ptr<MLMultiArray> codeArray = MLMultiArray::make({1, decoded}, MLMultiArrayDataType::int32);
  std::copy(codes.begin(), codes.begin() + decoded, neuTtsInts(codeArray));
  const korvello::MLDictionaryFeatureProvider input(
      NeuTtsFeatures{{"codes", korvello::MLFeatureValue::multiArray(codeArray)}});
  // The last chance to stop a cancelled run before the codec starts.
  korvello::checkCancellation();
  korvello::Task<std::unique_ptr<korvello::MLFeatureProvider>> running = loaded.codec->cancellablePrediction(input);
  const std::unique_ptr<korvello::MLFeatureProvider> output = co_await std::move(running);
  const MLMultiArray* audio = neuTtsOutput(*output, "audio");
  if (!audio) throw SynthesisError::missingOutput("audio");

  Result result;
  result.samples = readFloats(*audio);
  // Taken after the samples are read, so the time covers building the input, the prediction and
  // the copy.
  result.codecSeconds = std::chrono::duration<double>(NeuTtsClock::now() - codecStart).count();
  result.codeCount = static_cast<std::int64_t>(codes.size());
  result.prefillSeconds = generation.prefillSeconds;
  result.decodeSeconds = generation.decodeSeconds;
  result.generatedTokenCount = static_cast<std::int64_t>(generation.tokens.size());
  co_return result;
}

// Replaces the previous script. Passing null leaves an empty function, which brings the models
// back.
void NeuTtsSynthesizer::TEST_setLogitsScript(LogitsScript script) { neuTtsHooks().script = std::move(script); }

void NeuTtsSynthesizer::TEST_setHandOffObserver(HandOffObserver observer) {
  neuTtsHooks().observer = std::move(observer);
}

}  // namespace sondrel
