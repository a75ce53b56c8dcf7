/*
 * Turns one word into the characters of its pronunciation. A call hops onto the actor's executor,
 * loads both models if they are not there yet, and encodes the prefixed word once. It then runs
 * the decoder step by step, feeding back the ids picked so far, until the end id or the step
 * limit. The picked ids become bytes again and are split into characters. One table ties each
 * language to its code and voice prefixes, and serves lookups in both directions. Between calls
 * only the two model pointers are kept, and they are set on the executor.
 */
#include "libs/sondrel/tts/frontend/multilingual_g2p_model.h"

#include <cstring>
#include <filesystem>

#include "core/concurrency/executor.h"
#include "core/text/text.h"
#include "libs/sondrel/tts/frontend/g2p_model.h"
#include "libs/sondrel/tts/frontend/tts_shared_types.h"
#include "libs/sondrel/tts/frontend/tts_text.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {
namespace {

// The views point at string literals, so rawValue can hand them out without a copy and they stay
// valid for the whole process.
struct MultilingualLanguageRow {
  MultilingualG2PLanguage language;
  std::string_view code;
  std::string_view femaleVoice;
  std::string_view maleVoice;
};

// Row order must equal enumerator order, because rawValue uses the enum value as the index:
// japanese is 6, and row 6 holds "jpn". A new language has to go into the same place in both.
constexpr std::array<MultilingualLanguageRow, 9> kMultilingualLanguageRows = {{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
}};

constexpr const char* kMultilingualEncoderFile = "MultilingualG2PEncoder.mlmodelc";
constexpr const char* kMultilingualDecoderFile = "MultilingualG2PDecoder.mlmodelc";

// Looks at the entry itself and does not follow a symbolic link, so a dangling link counts as
// present and goes on to the model load. The error_code overload reports trouble through the
// returned status instead of throwing.
bool multilingualSomethingAt(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Builds a batch of one with shape 1 by n. The values are copied, so the array does not depend on
// the vector's lifetime; the element type has to stay int32 for the byte count to fit.
std::shared_ptr<korvello::MLMultiArray> multilingualInt32Array(const std::vector<std::int32_t>& values) {
  auto array = korvello::MLMultiArray::make({1, static_cast<std::int64_t>(values.size())},
                                            korvello::MLMultiArrayDataType::int32);
  std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
  return array;
}

}  // namespace

const std::array<MultilingualG2PLanguage, 9>& allMultilingualG2PLanguages() {
  static constexpr std::array<MultilingualG2PLanguage, 9> all = {
      MultilingualG2PLanguage::americanEnglish, MultilingualG2PLanguage::britishEnglish,
      MultilingualG2PLanguage::spanish,         MultilingualG2PLanguage::french,
      MultilingualG2PLanguage::hindi,           MultilingualG2PLanguage::italian,
      MultilingualG2PLanguage::japanese,        MultilingualG2PLanguage::brazilianPortuguese,
      MultilingualG2PLanguage::mandarinChinese};
  return all;
}

// Precondition: language is one of the nine enumerators, since its value indexes the table without
// a range check.
std::string_view rawValue(MultilingualG2PLanguage language) {
  return kMultilingualLanguageRows[static_cast<std::size_t>(language)].code;
}

// The match is exact and case-sensitive: "spa" finds spanish, "SPA" finds nothing.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view raw) {
  for (const MultilingualLanguageRow& row : kMultilingualLanguageRows) {
    if (row.code == raw) return row.language;
  }
  return std::nullopt;
}

std::string prefix(MultilingualG2PLanguage language) { return "<" + std::string(rawValue(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice) {
  // Splits into characters, not bytes, so a combining mark on the second letter belongs to that
  // letter and prevents a match.
  const std::vector<std::string_view> characters = tts_text::characters(voice);
  if (characters.size() < 2) return std::nullopt;
  const std::string firstTwo = std::string(characters[0]) + std::string(characters[1]);
  for (const MultilingualLanguageRow& row : kMultilingualLanguageRows) {
    if (firstTwo == row.femaleVoice || firstTwo == row.maleVoice) return row.language;
  }
  return std::nullopt;
}

MultilingualG2PError::MultilingualG2PError(Case errorCase, std::string description)
    : Error("MultilingualG2PError", static_cast<int>(errorCase), std::move(description)), case_(errorCase) {}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(const std::string& text) {
  return {Case::modelLoadFailed, "Failed to load multilingual G2P model: " + text};
}
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
  return {Case::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."};
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
  return {Case::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."};
}

// The prefix is encoded like the word itself. For "hola" in spanish the prefix gives 7 ids and the
// word 4; "h" is byte 104 and becomes 107.
std::vector<std::int32_t> multilingualG2PEncoderIds(std::string_view word, MultilingualG2PLanguage language) {
  const std::string text = prefix(language) + std::string(word);
  std::vector<std::int32_t> ids;
  ids.reserve(text.size());
  // The byte must be unsigned: 0xC3 has to become 198, while a signed char would give -58.
  for (unsigned char byte : text) ids.push_back(static_cast<std::int32_t>(byte) + MultilingualG2PModel::byteOffset);
  return ids;
}

std::optional<std::vector<std::string>> multilingualG2PCharacters(const std::vector<std::int32_t>& generated) {
  std::string bytes;
  for (std::int32_t id : generated) {
    // Ids outside the byte range, such as the pad id, are skipped and do not end the text.
    if (id >= MultilingualG2PModel::byteOffset && id <= 255 + MultilingualG2PModel::byteOffset) {
      bytes.push_back(static_cast<char>(id - MultilingualG2PModel::byteOffset));
    }
  }
  // One broken sequence rejects the whole result. This can happen when the step limit cuts a
  // multi-byte character in half.
  if (bytes.empty() || !korvello::text::isValidUtf8(bytes)) return std::nullopt;
  std::vector<std::string> characters;
  for (std::string_view character : tts_text::characters(bytes)) {
    // Output made only of blanks therefore gives an empty list, not nullopt.
    if (tts_text::trimmingSpacesAndTabs(character).empty()) continue;
    characters.emplace_back(character);
  }
  return characters;
}

MultilingualG2PModel& MultilingualG2PModel::shared() {
  static MultilingualG2PModel* const instance = new MultilingualG2PModel;  // lives for the process
  return *instance;
}

// Must run on the executor. If the second load throws, only encoder_ is set, so the test on both
// pointers makes the next call load both again.
void MultilingualG2PModel::loadOnExecutor() {
  if (encoder_ && decoder_) return;
  const std::filesystem::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
  const std::filesystem::path encoderPath = folder / kMultilingualEncoderFile;
  const std::filesystem::path decoderPath = folder / kMultilingualDecoderFile;
  // Both paths are checked before either model is loaded, so a missing decoder is reported without
  // first loading the encoder.
  if (!multilingualSomethingAt(encoderPath)) {
    throw MultilingualG2PError::modelLoadFailed(std::string(kMultilingualEncoderFile) + " not found at " +
                                                encoderPath.string());
  }
  if (!multilingualSomethingAt(decoderPath)) {
    throw MultilingualG2PError::modelLoadFailed(std::string(kMultilingualDecoderFile) + " not found at " +
                                                decoderPath.string());
  }
  korvello::MLModelConfiguration configuration;
  configuration.computeUnits = korvello::MLComputeUnits::cpuOnly;
  encoder_ = korvello::MLModel::load(encoderPath, configuration);
  decoder_ = korvello::MLModel::load(decoderPath, configuration);
  logger_.info("Loaded multilingual G2P models from " + folder.string());
}

// Loads ahead of the first word. A load failure is thrown from here without consulting
// absentWhenUnavailable().
korvello::Task<void> MultilingualG2PModel::ensureModelsAvailable() {
  co_await korvello::hopTo(executor());
  loadOnExecutor();
}

// The word is taken by value so that it lives in the coroutine frame across the hop.
korvello::Task<std::optional<std::vector<std::string>>> MultilingualG2PModel::phonemize(
    std::string word, MultilingualG2PLanguage language) {
  co_await korvello::hopTo(executor());
  co_return phonemizeOnExecutor(tts_text::validUtf8(word), language);
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemizeOnExecutor(const std::string& word,
                                                                                  MultilingualG2PLanguage language) {
  try {
    loadOnExecutor();
  } catch (...) {
    // The bare throw passes on the original exception with its type and text.
    if (!absentWhenUnavailable()) throw;
    logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
    return std::nullopt;
  }
  if (!encoder_ || !decoder_) return std::nullopt;

  const std::vector<std::int32_t> ids = multilingualG2PEncoderIds(word, language);
  const auto inputIds = multilingualInt32Array(ids);
  // The input has no padding, so the mask is 1 at each position. The decoder steps reuse the same
  // mask.
  const auto attentionMask = multilingualInt32Array(std::vector<std::int32_t>(ids.size(), 1));
  std::shared_ptr<korvello::MLMultiArray> hiddenStates;
  try {
    const auto output = encoder_->prediction(korvello::MLDictionaryFeatureProvider({
        {"input_ids", korvello::MLFeatureValue::multiArray(inputIds)},
        {"attention_mask", korvello::MLFeatureValue::multiArray(attentionMask)},
    }));
    if (auto value = output->featureValue("last_hidden_state")) hiddenStates = value->multiArrayValue();
  } catch (const std::exception&) {
    hiddenStates.reset();
  }
  // An exception and a missing output feature both leave hiddenStates null and end in this one
  // error.
  if (!hiddenStates) throw MultilingualG2PError::encoderPredictionFailed();

  std::vector<std::int32_t> generated;
  while (static_cast<std::int64_t>(generated.size()) < maxDecodeSteps) {
    // The pad id doubles as the start token. After picks 107 and 114 the input is 0, 107, 114, so
    // t is 3 and the next id is read at position 2. The whole sequence is decoded anew at each
    // step, which makes later steps longer.
    std::vector<std::int32_t> decoderIds{padTokenId};
    decoderIds.insert(decoderIds.end(), generated.begin(), generated.end());
    const auto t = static_cast<std::int64_t>(decoderIds.size());
    std::optional<std::int64_t> pick;
    try {
      const auto output = decoder_->prediction(korvello::MLDictionaryFeatureProvider({
          {"decoder_input_ids", korvello::MLFeatureValue::multiArray(multilingualInt32Array(decoderIds))},
          {"encoder_hidden_states", korvello::MLFeatureValue::multiArray(hiddenStates)},
          {"encoder_attention_mask", korvello::MLFeatureValue::multiArray(attentionMask)},
      }));
      if (auto logits = output->featureValue("logits")) pick = g2pGreedyPick(*logits->multiArrayValue(), t - 1);
    } catch (const std::exception&) {
      pick.reset();
    }
    // A failed step discards the ids gathered so far; no partial pronunciation is returned.
    if (!pick) throw MultilingualG2PError::decoderPredictionFailed();
    // The end id is not stored. If it never comes, the loop stops at 128 ids and those are used as
    // they are.
    if (*pick == eosTokenId) break;
    generated.push_back(static_cast<std::int32_t>(*pick));
  }
  return multilingualG2PCharacters(generated);
}

}  // namespace sondrel
