/*
 * Maps Kokoro variants and stages to their names, repos and bundles, builds the pipeline's errors,
 * and reads the two data files that synthesis needs. A vocabulary goes from JSON to a map from
 * single characters to 32-bit ids, which encode() uses to turn phoneme text into token ids. A
 * voice pack goes from raw floats to a table with a checked size, and slice() takes one row of it
 * as two style vectors. The loaders throw the errors built here, so a vocabulary or pack that
 * exists has passed its checks.
 */
#include "libs/sondrel/tts/kokoro/kokoro_types.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/file_io.h"
#include "core/file_system.h"
#include "core/json.h"
#include "core/json_file.h"
#include "libs/sondrel/tts/frontend/tts_text.h"

namespace sondrel {

namespace {

std::string kokoroErrorPathText(const std::filesystem::path& location) { return location.string(); }

}  // namespace

const std::array<KokoroAneVariant, 3>& allKokoroAneVariants() {
  // Static storage keeps the returned reference valid for the whole run of the program.
  static constexpr std::array<KokoroAneVariant, 3> variants{KokoroAneVariant::english, KokoroAneVariant::mandarin,
                                                            KokoroAneVariant::japanese};
  return variants;
}

std::string_view rawValue(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english: return "english";
    case KokoroAneVariant::mandarin: return "mandarin";
    case KokoroAneVariant::japanese: return "japanese";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can warn when a new variant is not handled.
  return "english";
}

Repo repo(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english: return Repo::kokoroAne;
    case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
    case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
  }
  return Repo::kokoroAne;
}

// English packs lie directly in the repo folder. A newly added variant would use the subfolder
// unless it is excluded here.
bool useVoicesSubdir(KokoroAneVariant variant) { return variant != KokoroAneVariant::english; }

std::string_view defaultVoice(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english: return KokoroAneConstants::defaultVoice;
    case KokoroAneVariant::mandarin: return KokoroAneConstants::defaultVoiceMandarin;
    case KokoroAneVariant::japanese: return KokoroAneConstants::defaultVoiceJapanese;
  }
  return KokoroAneConstants::defaultVoice;
}

// The case is kept twice, as the base class's integer code and as the typed case_, so reordering
// the enumerators changes the codes.
KokoroAneError::KokoroAneError(Case errorCase, std::string description)
    : korvello::Error("KokoroAneError", static_cast<int>(errorCase), std::move(description)), case_(errorCase) {}

// The name need not be a model: the store's "vocab.json" and "voice pack (repo not initialized)"
// failures have this same wording.
KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
  return {Case::modelNotLoaded, "KokoroAne model '" + name + "' not loaded. Call initialize() first."};
}
KokoroAneError KokoroAneError::downloadFailed(std::string text) {
  return {Case::downloadFailed, "KokoroAne download failed: " + text};
}
KokoroAneError KokoroAneError::vocabMissing(const std::filesystem::path& location) {
  return {Case::vocabMissing, "KokoroAne vocab.json not found at " + kokoroErrorPathText(location) + "."};
}
KokoroAneError KokoroAneError::vocabParseFailed(const std::filesystem::path& location, std::string detail) {
  return {Case::vocabParseFailed,
          "KokoroAne vocab.json at " + kokoroErrorPathText(location) + " is malformed: " + detail};
}
KokoroAneError KokoroAneError::voicePackMissing(const std::filesystem::path& location) {
  return {Case::voicePackMissing, "KokoroAne voice pack not found at " + kokoroErrorPathText(location) + "."};
}
KokoroAneError KokoroAneError::invalidVoicePack(std::string text) {
  return {Case::invalidVoicePack, "KokoroAne voice pack is invalid: " + text};
}
KokoroAneError KokoroAneError::phonemeSequenceTooLong(long long characters) {
  return {Case::phonemeSequenceTooLong, "KokoroAne phoneme sequence has " + std::to_string(characters) +
                                            " characters (max " +
                                            std::to_string(KokoroAneConstants::maxPhonemeLength) + ")."};
}
KokoroAneError KokoroAneError::inputProcessingFailed(std::string text) {
  return {Case::inputProcessingFailed, "KokoroAne input processing failed: " + text};
}
KokoroAneError KokoroAneError::acousticFramesExceedCap(long long frames, long long cap) {
  return {Case::acousticFramesExceedCap, "KokoroAne PostAlbert produced T_a=" + std::to_string(frames) +
                                             " frames > MAX_FRAMES=" + std::to_string(cap) + ". Chunk the input."};
}
KokoroAneError KokoroAneError::predictionFailed(std::string stage, std::string underlying) {
  return {Case::predictionFailed, "KokoroAne stage '" + stage + "' failed: " + underlying};
}
KokoroAneError KokoroAneError::unexpectedOutputShape(std::string stage, std::string expected, std::string got) {
  return {Case::unexpectedOutputShape, "KokoroAne stage '" + stage + "' returned unexpected shape (expected " +
                                           expected + ", got " + got + ")."};
}
KokoroAneError KokoroAneError::nonFiniteModelOutput(std::string stage, std::string featureName) {
  return {Case::nonFiniteModelOutput,
          "KokoroAne stage '" + stage + "' returned non-finite values in '" + featureName + "'. " +
              "The model runtime mis-executed the model on this OS (see Sondrel issue #738)."};
}
KokoroAneError KokoroAneError::audioConversionFailed(std::string text) {
  return {Case::audioConversionFailed, "KokoroAne audio conversion failed: " + text};
}

// The store loads the bundles in this order, and its log lines follow it.
const std::array<KokoroAneStage, 7>& allKokoroAneStages() {
  static constexpr std::array<KokoroAneStage, 7> stages{KokoroAneStage::albert,  KokoroAneStage::postAlbert,
                                                        KokoroAneStage::alignment, KokoroAneStage::prosody,
                                                        KokoroAneStage::noise,   KokoroAneStage::vocoder,
                                                        KokoroAneStage::tail};
  return stages;
}

std::string_view rawValue(KokoroAneStage stage) {
  switch (stage) {
    case KokoroAneStage::albert: return "albert";
    case KokoroAneStage::postAlbert: return "postAlbert";
    case KokoroAneStage::alignment: return "alignment";
    case KokoroAneStage::prosody: return "prosody";
    case KokoroAneStage::noise: return "noise";
    case KokoroAneStage::vocoder: return "vocoder";
    case KokoroAneStage::tail: return "tail";
  }
  return "albert";
}

std::string_view bundleName(KokoroAneStage stage) {
  switch (stage) {
    case KokoroAneStage::albert: return "KokoroAlbert.mlmodelc";
    case KokoroAneStage::postAlbert: return "KokoroPostAlbert.mlmodelc";
    case KokoroAneStage::alignment: return "KokoroAlignment.mlmodelc";
    case KokoroAneStage::prosody: return "KokoroProsody.mlmodelc";
    // The _v2 suffix breaks the pattern of the other names, so a bundle name cannot be put
    // together from rawValue().
    case KokoroAneStage::noise: return "KokoroNoise_v2.mlmodelc";
    case KokoroAneStage::vocoder: return "KokoroVocoder.mlmodelc";
    case KokoroAneStage::tail: return "KokoroTail.mlmodelc";
  }
  return "KokoroAlbert.mlmodelc";
}

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
  // Checks the member, since the parameter has been moved from. slice() does its arithmetic
  // without bounds checks and relies on this exact size.
  if (storage_.size() != static_cast<std::size_t>(KokoroAneConstants::voicePackElementCount)) {
    throw KokoroAneError::invalidVoicePack("expected " + std::to_string(KokoroAneConstants::voicePackElementCount) +
                                           " fp32 elements, got " + std::to_string(storage_.size()));
  }
}

KokoroAneVoicePack KokoroAneVoicePack::load(const std::filesystem::path& location) {
  if (!korvello::pathExists(location.string())) throw KokoroAneError::voicePackMissing(location);
  const std::string bytes = korvello::readFileContents(location.string());
  // A 10-byte file leaves 2 bytes over and is refused here; dividing first would silently drop
  // them. An empty file gets past this test and fails in the constructor with "got 0".
  if (bytes.size() % sizeof(float) != 0) {
    throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                           " is not a multiple of sizeof(Float)=" + std::to_string(sizeof(float)));
  }
  std::vector<float> values(bytes.size() / sizeof(float));
  // Copying avoids reading floats through a char buffer that may not be aligned for them. The
  // guard keeps the possibly null pointer of an empty vector away from memcpy.
  if (!bytes.empty()) std::memcpy(values.data(), bytes.data(), bytes.size());
  return KokoroAneVoicePack(std::move(values));
}

KokoroAneVoicePack::Styles KokoroAneVoicePack::slice(long long characterCount) const {
  // Row 0 serves a count of 1. Counts of 0 or less also use row 0, and counts beyond the table use
  // the last row, so no length fails.
  long long row = characterCount - 1;
  if (row < 0) row = 0;
  if (row > KokoroAneConstants::voicePackRows - 1) row = KokoroAneConstants::voicePackRows - 1;
  const auto start = storage_.begin() + static_cast<std::ptrdiff_t>(row) * KokoroAneConstants::voicePackCols;
  const int half = KokoroAneConstants::voicePackCols / 2;
  // The halves are swapped on purpose of layout: the first member of Styles takes the upper half
  // of the row, the second the lower. Exchanging them would still pass the length checks.
  return Styles{std::vector<float>(start + half, start + 2 * half), std::vector<float>(start, start + half)};
}

KokoroAneVocab KokoroAneVocab::load(const std::filesystem::path& location) {
  if (!korvello::pathExists(location.string())) throw KokoroAneError::vocabMissing(location);
  const korvello::Json document = korvello::readJsonFile(location.string());
  if (!document.is_object()) throw KokoroAneError::vocabParseFailed(location, "expected top-level JSON object");
  Map map;
  for (const auto& [name, value] : document.items()) {
    // Entries whose name is not exactly one character are skipped without an error, since encode()
    // looks up one character at a time.
    if (tts_text::characters(name).size() != 1) continue;
    long long id = 0;
    if (value.is_number_integer()) {
      // Converting a larger unsigned value straight to long long could wrap: 18446744073709551615
      // would become -1 and pass the range check below. Held at the maximum, it is rejected there.
      if (value.is_number_unsigned() &&
          value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
        id = std::numeric_limits<long long>::max();
      } else {
        id = value.get<long long>();
      }
    } else if (value.is_number_float()) {
      const double number = value.get<double>();
      // An id written as 2.0 is kept as 2, while 1.5 is skipped like a value that is not a number.
      if (!std::isfinite(number) || std::trunc(number) != number) continue;
      // The limit lies just under 2^63, beyond which the cast would be undefined. Larger
      // magnitudes of either sign become the maximum and fail the range check.
      id = std::fabs(number) < 9.2e18 ? static_cast<long long>(number) : std::numeric_limits<long long>::max();
    } else {
      continue;
    }
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
      throw KokoroAneError::vocabParseFailed(location, "id of '" + name + "' does not fit in 32 bits");
    }
    // encode() searches with the same textKey, so the two calls have to change together. If two
    // names share a key, the one visited later wins.
    map[tts_text::textKey(name)] = static_cast<std::int32_t>(id);
  }
  return KokoroAneVocab(std::move(map));
}

std::vector<std::int32_t> KokoroAneVocab::encode(std::string_view phonemes) const {
  const std::vector<std::string_view> characters = tts_text::characters(phonemes);
  // The limit applies to the characters given, before unknown ones are dropped, and does not
  // include the two marker tokens.
  if (characters.size() > static_cast<std::size_t>(KokoroAneConstants::maxPhonemeLength)) {
    throw KokoroAneError::phonemeSequenceTooLong(static_cast<long long>(characters.size()));
  }
  std::vector<std::int32_t> ids;
  ids.reserve(characters.size() + 2);
  ids.push_back(KokoroAneConstants::bosTokenId);
  for (std::string_view character : characters) {
    const auto found = map_.find(tts_text::textKey(character));
    // Unknown characters are left out silently. With a = 1 and b = 2, "ab" gives the start id, 1,
    // 2 and the end id; empty text gives just the two markers.
    if (found != map_.end()) ids.push_back(found->second);
  }
  ids.push_back(KokoroAneConstants::eosTokenId);
  return ids;
}

}  // namespace sondrel
