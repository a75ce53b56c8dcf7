/*
 * Turns a word into phoneme symbols with an encoder model and a decoder model that is fed its own
 * output. phonemize moves to the executor, loads the vocabulary and models if needed, encodes the
 * word once, then decodes one id per step until the end id or the step limit, and maps the ids to
 * symbols. The members that loadOnExecutor fills are used without a lock, so the methods ending in
 * OnExecutor must run on the executor. Load and prediction failures throw, while an empty optional
 * means that no symbols came out or that the absent switch hid a load failure.
 */
#include "libs/sondrel/tts/frontend/g2p_model.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/concurrency/executor.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "libs/sondrel/tts/frontend/say_as_interpreter.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {
namespace {

// A function-local static is initialized on first use, so the switch also works when called during
// static initialization.
std::atomic<bool>& absentWhenUnavailableSwitch() {
  static std::atomic<bool> value{false};
  return value;
}

constexpr int kG2PMaxDecodeSteps = 64;
constexpr const char* kG2PVocabFile = "g2p_vocab.json";
constexpr const char* kG2PEncoderFile = "G2PEncoder.mlmodelc";
constexpr const char* kG2PDecoderFile = "G2PDecoder.mlmodelc";

// Ids are held as 64-bit values but go into int32 arrays, so they are checked before they are
// narrowed.
bool g2pFitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

bool g2pSomethingAt(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow the link, so a dangling link counts as present. The error code
  // overload reports trouble without throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// A JSON integer as a 64-bit value; none for anything else or one beyond 64 bits.
std::optional<std::int64_t> g2pJsonInteger(const nlohmann::json& value) {
  // Tested first because the library's is_number_integer is also true for unsigned values, and
  // 2^63 would turn negative in the plain conversion.
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(raw);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::shared_ptr<korvello::MLMultiArray> g2pInt32Array(const std::vector<std::int32_t>& values,
                                                      std::vector<std::int64_t> shape) {
  auto array = korvello::MLMultiArray::make(std::move(shape), korvello::MLMultiArrayDataType::int32);
  // Copies all of `values` in one block, so the shape must multiply out to exactly their count.
  std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
  return array;
}

}  // namespace

void setAbsentWhenUnavailable(bool absent) { absentWhenUnavailableSwitch().store(absent); }
bool absentWhenUnavailable() { return absentWhenUnavailableSwitch().load(); }

G2PModel::G2PModelError::G2PModelError(Case errorCase, std::string description)
    : Error("G2PModel.G2PModelError", static_cast<int>(errorCase), std::move(description)), case_(errorCase) {}

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(const std::string& text) {
  return {Case::vocabLoadFailed, std::string("Failed to load G2P ") + kG2PVocabFile + ": " + text};
}
G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(const std::string& text) {
  return {Case::modelLoadFailed, "Failed to load G2P model: " + text};
}
G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
  return {Case::encoderPredictionFailed, "G2P encoder prediction failed."};
}
G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
  return {Case::decoderPredictionFailed, "G2P decoder prediction failed."};
}

G2PModel& G2PModel::shared() {
  static G2PModel* const instance = new G2PModel;  // lives for the process; never destroyed
  return *instance;
}

// Gives bos, one id per character, then eos, so a two-character word yields four ids and an empty
// word two. The lookup uses the same textKey as the loader, without which equal characters could
// miss each other. Unknown characters become `unk` and are not dropped.
std::vector<std::int32_t> g2pEncoderInputIds(std::string_view word, const G2PModel::GraphemeMap& graphemeToId,
                                             std::int64_t bos, std::int64_t eos, std::int64_t unk) {
  std::vector<std::int32_t> ids{static_cast<std::int32_t>(bos)};
  for (std::string_view character : tts_text::characters(word)) {
    const auto found = graphemeToId.find(tts_text::textKey(character));
    ids.push_back(static_cast<std::int32_t>(found == graphemeToId.end() ? unk : found->second));
  }
  ids.push_back(static_cast<std::int32_t>(eos));
  return ids;
}

std::vector<std::int32_t> g2pDecoderPositionIds(std::size_t length) {
  std::vector<std::int32_t> ids(length);
  // Positions start at 2: length 3 gives 2, 3, 4.
  for (std::size_t k = 0; k < length; ++k) ids[k] = static_cast<std::int32_t>(k + 2);
  return ids;
}

// Row r leaves columns 0 to r at zero and blocks the later ones, so a position cannot look ahead.
// For length 3, row 0 is 0, -10000, -10000 and row 2 is all zeros.
std::vector<float> g2pCausalMask(std::size_t length) {
  std::vector<float> mask(length * length, 0.0f);
  for (std::size_t r = 0; r < length; ++r) {
    for (std::size_t c = r + 1; c < length; ++c) mask[r * length + c] = -10000.0f;
  }
  return mask;
}

std::optional<std::int64_t> g2pGreedyPick(const korvello::MLMultiArray& logits, std::int64_t row) {
  const auto& shape = logits.shape();
  const auto type = logits.dataType();
  if (type != korvello::MLMultiArrayDataType::float32 && type != korvello::MLMultiArrayDataType::float16) {
    return std::nullopt;
  }
  // Expects [1, positions, ids] and a row inside it. Other shapes give no pick, which the caller
  // turns into a decoder error.
  if (shape.size() != 3 || shape[0] != 1 || row < 0 || shape[1] <= row) return std::nullopt;
  const std::int64_t width = shape[2];
  std::int64_t pick = 0;
  float best = -std::numeric_limits<float>::infinity();
  for (std::int64_t i = 0; i < width; ++i) {
    // The row is found by flat index: row 2 of width 50 starts at 100.
    const float value = logits.floatValue(row * width + i);
    // The strict comparison keeps the lowest id on a tie and passes over NaN. If no value beats
    // minus infinity, the pick stays 0.
    if (value > best) {
      best = value;
      pick = i;
    }
  }
  return pick;
}

void G2PModel::loadOnExecutor() {
  // All three must be set. After a failure on the models the vocabulary is already stored, yet the
  // next call reads it again along with them.
  if (graphemeToId_ && encoder_ && decoder_) return;
  const std::filesystem::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
  const std::filesystem::path vocabFile = folder / kG2PVocabFile;
  if (!g2pSomethingAt(vocabFile)) {
    throw G2PModelError::vocabLoadFailed(std::string(kG2PVocabFile) + " not found at " + vocabFile.string());
  }
  const nlohmann::json root = korvello::readJsonFile(vocabFile.string());
  const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
  if (!root.is_object()) throw invalid();
  const auto graphemes = root.find("grapheme_to_id");
  const auto phonemes = root.find("id_to_phoneme");
  if (graphemes == root.end() || !graphemes->is_object() || phonemes == root.end() || !phonemes->is_object()) {
    throw invalid();
  }
  GraphemeMap graphemeMap;
  for (const auto& [key, value] : graphemes->items()) {
    const std::optional<std::int64_t> id = g2pJsonInteger(value);
    // One id that is no integer or does not fit 32 bits rejects the whole vocabulary.
    if (!id || !g2pFitsInt32(*id)) throw invalid();
    // Words are looked up one character at a time, so longer keys could never match and are left
    // out, though their ids are still checked.
    if (tts_text::characters(key).size() == 1) graphemeMap[tts_text::textKey(key)] = *id;
  }
  std::map<std::int64_t, std::string> phonemeMap;
  for (const auto& [key, value] : phonemes->items()) {
    if (!value.is_string()) throw invalid();
    // A key that does not read as an integer is skipped, unlike a value that is not a string,
    // which rejects the file.
    if (const std::optional<std::int64_t> id = SayAsInterpreter::readInteger(key)) {
      phonemeMap[*id] = value.get<std::string>();
    }
  }
  // Both maps are built aside and moved in only now, so an invalid file leaves the members as they
  // were.
  graphemeToId_ = std::move(graphemeMap);
  idToPhoneme_ = std::move(phonemeMap);
  // The special ids are optional: a missing key keeps the current value too.
  const auto special = [&root](const char* key, std::int64_t& target) {
    const auto found = root.find(key);
    if (found == root.end()) return;
    // An id that does not fit the models' 32-bit inputs keeps the current value.
    if (const std::optional<std::int64_t> id = g2pJsonInteger(*found); id && g2pFitsInt32(*id)) target = *id;
  };
  special("bos_token_id", bosTokenId_);
  special("eos_token_id", eosTokenId_);
  special("unk_token_id", unkTokenId_);
  logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
               std::to_string(idToPhoneme_->size()) + " phonemes)");

  const std::filesystem::path encoderPath = folder / kG2PEncoderFile;
  const std::filesystem::path decoderPath = folder / kG2PDecoderFile;
  // Both paths are checked before either model is loaded, so a missing decoder is reported without
  // first loading the encoder.
  if (!g2pSomethingAt(encoderPath)) {
    throw G2PModelError::modelLoadFailed(std::string(kG2PEncoderFile) + " not found at " + encoderPath.string());
  }
  if (!g2pSomethingAt(decoderPath)) {
    throw G2PModelError::modelLoadFailed(std::string(kG2PDecoderFile) + " not found at " + decoderPath.string());
  }
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = korvello::MLComputeUnits::cpuOnly;
  // If the decoder load throws, encoder_ stays set but decoder_ does not, so the next call loads
  // again.
  encoder_ = korvello::MLModel::load(encoderPath, configuration);
  decoder_ = korvello::MLModel::load(decoderPath, configuration);
  logger_.info("Loaded G2P models");
}

korvello::Task<void> G2PModel::ensureLoaded() {
  co_await korvello::hopTo(executor());
  loadOnExecutor();
}

korvello::Task<std::optional<std::vector<std::string>>> G2PModel::phonemize(std::string word) {
  // Everything after this hop runs on the executor, as phonemizeOnExecutor requires.
  co_await korvello::hopTo(executor());
  co_return phonemizeOnExecutor(tts_text::validUtf8(word));
}

std::optional<std::vector<std::string>> G2PModel::phonemizeOnExecutor(const std::string& word) {
  try {
    loadOnExecutor();
  } catch (...) {
    // The switch covers load failures of any kind. Prediction failures further down still throw.
    if (!absentWhenUnavailable()) throw;
    logger_.warning("G2P unavailable in CI, returning nil for word: " + word);
    return std::nullopt;
  }
  if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

  const std::vector<std::int32_t> encoderIds =
      g2pEncoderInputIds(word, *graphemeToId_, bosTokenId_, eosTokenId_, unkTokenId_);
  const auto inputIds = g2pInt32Array(encoderIds, {1, static_cast<std::int64_t>(encoderIds.size())});
  std::shared_ptr<korvello::MLMultiArray> hiddenStates;
  try {
    const auto output =
        encoder_->prediction(korvello::MLDictionaryFeatureProvider({{"input_ids", korvello::MLFeatureValue::multiArray(inputIds)}}));
    // A missing output leaves hiddenStates null, as an exception does, so both end in the same
    // error below.
    if (auto value = output->featureValue("encoder_hidden_states")) hiddenStates = value->multiArrayValue();
  } catch (const std::exception&) {
    hiddenStates.reset();
  }
  if (!hiddenStates) throw G2PModelError::encoderPredictionFailed();

  std::vector<std::int32_t> sequence{static_cast<std::int32_t>(bosTokenId_)};
  // Reaching the limit is no error: the ids decoded so far are used, at most 64 after the start
  // id.
  for (int step = 0; step < kG2PMaxDecodeSteps; ++step) {
    // The decoder keeps no state between calls here, so each step sends the whole sequence again
    // with a mask and positions of the new length.
    const std::size_t length = sequence.size();
    const auto t = static_cast<std::int64_t>(length);
    const std::vector<float> mask = g2pCausalMask(length);
    auto maskArray = korvello::MLMultiArray::make({1, t, t}, korvello::MLMultiArrayDataType::float32);
    std::memcpy(maskArray->dataPointer(), mask.data(), mask.size() * sizeof(float));
    korvello::MLDictionaryFeatureProvider input({
        {"decoder_input_ids", korvello::MLFeatureValue::multiArray(g2pInt32Array(sequence, {1, t}))},
        {"encoder_hidden_states", korvello::MLFeatureValue::multiArray(hiddenStates)},
        {"position_ids", korvello::MLFeatureValue::multiArray(g2pInt32Array(g2pDecoderPositionIds(length), {1, t}))},
        {"causal_mask", korvello::MLFeatureValue::multiArray(maskArray)},
    });
    std::optional<std::int64_t> pick;
    try {
      const auto output = decoder_->prediction(input);
      // The last row, t - 1, scores the id that follows the sequence so far. With three ids in the
      // sequence, row 2 is read.
      if (auto logits = output->featureValue("logits")) pick = g2pGreedyPick(*logits->multiArrayValue(), t - 1);
    } catch (const std::exception&) {
      pick.reset();
    }
    if (!pick) throw G2PModelError::decoderPredictionFailed();
    // Leaves before the push, so the end id does not enter the sequence.
    if (*pick == eosTokenId_) break;
    sequence.push_back(static_cast<std::int32_t>(*pick));
  }

  std::vector<std::string> symbols;
  for (std::int32_t id : sequence) {
    // Id 0 is dropped along with the special ids, even if the vocabulary has a phoneme for it. Ids
    // without an entry are skipped as well, and the rest keep their order.
    if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
    if (auto found = idToPhoneme_->find(id); found != idToPhoneme_->end()) symbols.push_back(found->second);
  }
  // Callers get an empty optional here, not an empty list.
  if (symbols.empty()) return std::nullopt;
  return symbols;
}

}  // namespace sondrel
