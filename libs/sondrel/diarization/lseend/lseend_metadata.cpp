/*
 * Turns a bundle's JSON configuration into a plain struct, derives sizes from it and checks that
 * the model arrays it implies are of a reasonable size. Decoding first converts the keys to camel
 * case and then reads them through a table of names and member pointers, which writing and
 * validation share. Decoding checks presence and type only; value ranges are checked by validate,
 * which has to be called separately.
 */
#include "libs/sondrel/diarization/lseend/lseend_metadata.h"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "libs/sondrel/diarization/lseend/lseend_error.h"
#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {
namespace {

using korvello::Json;
using korvello::JsonError;

using LSEENDIntField = std::pair<std::string_view, std::int64_t LSEENDMetadata::*>;

// The integer fields in declaration order (frameDurationSeconds, the only
// float, sits after chunkSize).
constexpr std::array<LSEENDIntField, 15> kLSEENDIntFields = {{
    {"chunkSize", &LSEENDMetadata::chunkSize},
    {"maxSpeakers", &LSEENDMetadata::maxSpeakers},
    {"sampleRate", &LSEENDMetadata::sampleRate},
    {"maxNspks", &LSEENDMetadata::maxNspks},
    {"hopLength", &LSEENDMetadata::hopLength},
    {"winLength", &LSEENDMetadata::winLength},
    {"nMels", &LSEENDMetadata::nMels},
    {"contextSize", &LSEENDMetadata::contextSize},
    {"subsampling", &LSEENDMetadata::subsampling},
    {"convDelay", &LSEENDMetadata::convDelay},
    {"nUnits", &LSEENDMetadata::nUnits},
    {"nHeads", &LSEENDMetadata::nHeads},
    {"encNLayers", &LSEENDMetadata::encNLayers},
    {"decNLayers", &LSEENDMetadata::decNLayers},
    {"convKernelSize", &LSEENDMetadata::convKernelSize},
}};

// An upper limit in elements, not bytes; a count exactly equal to it still passes.
constexpr std::int64_t kLSEENDLargestArray = std::int64_t{1} << 31;

[[noreturn]] void invalidLSEENDConfig(std::string_view field, const std::string& value) {
  throw LSEENDError::initializationFailed("Invalid LS-EEND config: " + std::string(field) + " = " + value);
}

// The element count of a shape, or nothing when it overflows.
std::optional<std::int64_t> lseendElementCount(const std::vector<std::int64_t>& shape) {
  // An empty shape counts as 1. The check runs after each factor, so an overflow is reported even
  // if a later dimension is zero.
  std::int64_t count = 1;
  for (std::int64_t dimension : shape) {
    if (__builtin_mul_overflow(count, dimension, &count)) return std::nullopt;
  }
  return count;
}

}  // namespace

// With chunkSize 10, subsampling 10 and contextSize 7 this is 90 + 14 + 1 = 105. The arithmetic is
// unchecked here; validate repeats it with overflow checks.
std::int64_t LSEENDMetadata::melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }

// Doubles from 1 until the window fits: 200 gives 256, and 256 stays 256.
std::int64_t LSEENDMetadata::nFFT() const {
  if (winLength < 1) return 0;
  std::int64_t n = 1;
  while (n < winLength) n <<= 1;
  return n;
}

// Integer division drops any remainder, and more heads than units gives 0, which validate rejects.
std::int64_t LSEENDMetadata::headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }

LSEENDMetadata LSEENDMetadata::fromJson(const Json& object) {
  LSEENDMetadata metadata;
  for (const auto& [name, field] : kLSEENDIntFields) metadata.*field = korvello::requireInt64(object, name);
  metadata.frameDurationSeconds = static_cast<float>(korvello::requireDouble(object, "frameDurationSeconds"));
  return metadata;
}

Json LSEENDMetadata::toJson() const {
  Json object = Json::object();
  // The loop below writes chunkSize again with the same value, so it still appears once. The keys
  // are the ones fromJson requires, so the result can be read back.
  object["chunkSize"] = chunkSize;
  object["frameDurationSeconds"] = frameDurationSeconds;
  for (const auto& [name, field] : kLSEENDIntFields) object[std::string(name)] = this->*field;
  return object;
}

// Works on the part between the outer underscores: "_enc_n_layers_" has the core "enc_n_layers"
// and becomes "_encNLayers_". The first word keeps its case, while later words are capitalized and
// otherwise lowered, so "max_NSPKS" gives "maxNspks". A key without inner underscores is returned
// unchanged, which lets camel case names through.
std::string LSEENDMetadata::convertFromSnakeCase(std::string_view key) {
  const auto first = key.find_first_not_of('_');
  if (first == std::string_view::npos) return std::string(key);
  const auto last = key.find_last_not_of('_');
  const std::string_view core = key.substr(first, last - first + 1);
  if (core.find('_') == std::string_view::npos) return std::string(key);
  std::string converted(key.substr(0, first));
  bool firstPart = true;
  std::size_t start = 0;
  while (start <= core.size()) {
    const auto end = std::min(core.find('_', start), core.size());
    const std::string_view part = core.substr(start, end - start);
    // Doubled underscores produce empty parts, which are skipped: "chunk__size" gives "chunkSize".
    if (!part.empty()) {
      if (firstPart) {
        converted += part;
        firstPart = false;
      } else {
        // The cast is needed because toupper and tolower are undefined for negative char values.
        converted += static_cast<char>(std::toupper(static_cast<unsigned char>(part.front())));
        for (char c : part.substr(1)) converted += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    start = end + 1;
  }
  converted += key.substr(last + 1);
  return converted;
}

LSEENDMetadata LSEENDMetadata::decodeBundleConfig(std::string_view text) {
  const Json document = korvello::parseBoundedJson(text);
  if (!document.is_object()) throw JsonError(JsonError::Kind::wrongType, "LS-EEND config is not a JSON object");
  Json converted = Json::object();
  for (const auto& [key, value] : document.items()) {
    const std::string name = convertFromSnakeCase(key);
    // Both "chunk_size" and "chunkSize" end up as the same name; without this check the later one
    // would silently replace the earlier. Keys that match no field are carried along and then
    // ignored by fromJson.
    if (converted.contains(name)) {
      throw JsonError(JsonError::Kind::invalidValue, "LS-EEND config names '" + name + "' twice");
    }
    converted[name] = value;
  }
  return fromJson(converted);
}

void LSEENDMetadata::validate() const {
  // The range checks come first so that the size arithmetic below works on non-negative numbers,
  // with chunkSize - 1 at least 0.
  for (const auto& [name, field] : kLSEENDIntFields) {
    const bool mayBeZero = name == "contextSize" || name == "convDelay";
    if (this->*field < (mayBeZero ? 0 : 1)) invalidLSEENDConfig(name, std::to_string(this->*field));
  }
  if (headDim() == 0) invalidLSEENDConfig("headDim", "0");
  if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
    invalidLSEENDConfig("frameDurationSeconds", shortestFloatText(frameDurationSeconds));
  }
  const auto checkCount = [](std::string_view name, std::optional<std::int64_t> count) {
    if (!count || *count > kLSEENDLargestArray) {
      invalidLSEENDConfig(std::string(name) + " elements",
                          count ? std::to_string(*count) : "more than " + std::to_string(kLSEENDLargestArray));
    }
  };
  std::int64_t frames = 0;
  std::int64_t context = 0;
  // This is melFrames with each step checked. The inner context + 1 cannot overflow, since a
  // doubled value is even and so lies below the largest integer.
  const bool framesOverflow = __builtin_mul_overflow(chunkSize - 1, subsampling, &frames) ||
                              __builtin_mul_overflow(contextSize, std::int64_t{2}, &context) ||
                              __builtin_add_overflow(frames, context + 1, &frames);
  checkCount("features", framesOverflow ? std::nullopt : lseendElementCount({frames, nMels}));
  const std::int64_t head = headDim();
  checkCount("enc_kv", lseendElementCount({encNLayers, nHeads, head, head}));
  checkCount("enc_conv_cache", lseendElementCount({encNLayers, convKernelSize, nUnits}));
  // A convDelay of 0 gives zero elements here, which passes.
  checkCount("cnn_window", lseendElementCount({nUnits, 2, convDelay}));
  checkCount("dec_kv", lseendElementCount({decNLayers, maxNspks, nHeads, head, head}));
  checkCount("probs", lseendElementCount({chunkSize, maxSpeakers}));
}

}  // namespace sondrel
