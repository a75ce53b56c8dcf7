/*
 * Turns the JSON files of the speech engine into checked values and back, and maps its
 * enumerations to their text names and paths. Decoding goes through small helpers that look up a
 * member, test its JSON type and throw JsonError when it doesn't fit. Loading a voice style builds
 * on this: it reads the file, decodes it, compares the declared shapes with the constants and
 * flattens the nested arrays, turning read and JSON errors into the engine's own error.
 * Configuration values are checked for type when decoded, but for range only when unusableReason
 * is called.
 */
#include "libs/sondrel/tts/supertonic3/supertonic3_types.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"

namespace sondrel {

namespace {

using korvello::Json;
using korvello::JsonError;

// Gives the dims in the form "[1, 50, 256]"; an empty list gives "[]".
std::string supertonic3Shape(const std::vector<std::int64_t>& dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

// The result refers into the parsed document, so that document must outlive it.
const Json& supertonic3Object(const Json& object, std::string_view key) {
  const Json& member = korvello::requireMember(object, key);
  if (!member.is_object()) throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not an object", key));
  return member;
}

const Json& supertonic3Array(const Json& object, std::string_view key) {
  const Json& member = korvello::requireMember(object, key);
  if (!member.is_array()) throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" is not an array", key));
  return member;
}

// Being noreturn, it lets the callers go straight on after a failed check. The message names the
// key, not the position of the element.
[[noreturn]] void supertonic3BadElement(std::string_view key, std::string_view what) {
  throw JsonError(JsonError::Kind::wrongType, fmt::format("JSON member \"{}\" holds an element that is not {}", key, what));
}

// Takes the nesting as it finds it: empty or uneven rows pass, and the extents of "data" are not
// compared with "dims". For "data" [[[0.5, 1]]] and "dims" [1, 1, 2] it gives one outer element
// with one row of two floats.
Supertonic3VoiceStyleData::Component supertonic3DecodeComponent(const Json& object, std::string_view key) {
  const Json& component = supertonic3Object(object, key);
  Supertonic3VoiceStyleData::Component result;
  // Exactly three levels of arrays, numbers innermost.
  for (const Json& outer : supertonic3Array(component, "data")) {
    if (!outer.is_array()) supertonic3BadElement("data", "an array");
    auto& rows = result.data.emplace_back();
    for (const Json& middle : outer) {
      if (!middle.is_array()) supertonic3BadElement("data", "an array");
      auto& row = rows.emplace_back();
      for (const Json& value : middle) {
        // Integers count as numbers here, so a 1 in the file becomes 1.0f.
        if (!value.is_number()) supertonic3BadElement("data", "a number");
        row.push_back(value.get<float>());
      }
    }
  }
  for (const Json& dim : supertonic3Array(component, "dims")) {
    // An unsigned value above INT64_MAX, such as 9223372036854775808, also counts as an integer
    // and would turn negative in the conversion below, so it is refused first. A dim written as
    // 1.0 is refused too. Negative dims pass here and fail the shape comparison in load.
    if (!dim.is_number_integer() || (dim.is_number_unsigned() && dim.get<std::uint64_t>() > INT64_MAX)) {
      supertonic3BadElement("dims", "an integer");
    }
    result.dims.push_back(dim.get<std::int64_t>());
  }
  // Required like the other members: a component without a "type" string fails to decode.
  result.type = korvello::requireString(component, "type");
  return result;
}

Json supertonic3EncodeComponent(const Supertonic3VoiceStyleData::Component& component) {
  return Json{{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

}  // namespace

bool Supertonic3Constants::isAvailableLanguage(std::string_view code) {
  return std::ranges::find(availableLanguages, code) != availableLanguages.end();
}

bool Supertonic3Constants::isCjkLanguage(std::string_view code) {
  return std::ranges::find(cjkLanguages, code) != cjkLanguages.end();
}

// Checks presence and type only. A zero or negative number decodes without error, and it is
// unusableReason that reports it.
Supertonic3Config Supertonic3Config::decode(std::string_view json) {
  const Json root = korvello::parseBoundedJson(json);
  if (!root.is_object()) throw JsonError(JsonError::Kind::wrongType, "tts.json is not an object");
  const Json& ae = supertonic3Object(root, "ae");
  const Json& ttl = supertonic3Object(root, "ttl");
  Supertonic3Config config;
  config.ae.sampleRate = korvello::requireInt64(ae, "sample_rate");
  config.ae.baseChunkSize = korvello::requireInt64(ae, "base_chunk_size");
  config.ttl.chunkCompressFactor = korvello::requireInt64(ttl, "chunk_compress_factor");
  config.ttl.latentDim = korvello::requireInt64(ttl, "latent_dim");
  return config;
}

std::string Supertonic3Config::encode() const {
  const Json root{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                  {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
  return korvello::dumpCompact(root);
}

// Reports the first problem found. The single values are tested before the products, because the
// products can be formed without overflow only once each factor is known to be in range.
std::optional<std::string> Supertonic3Config::unusableReason() const {
  const std::pair<std::string_view, std::int64_t> values[] = {{"sample_rate", ae.sampleRate},
                                                              {"base_chunk_size", ae.baseChunkSize},
                                                              {"chunk_compress_factor", ttl.chunkCompressFactor},
                                                              {"latent_dim", ttl.latentDim}};
  // 2^31 is 2147483648, so the largest accepted value is 2147483647, the maximum of a signed
  // 32-bit integer.
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  for (const auto& [key, value] : values) {
    if (value <= 0) return fmt::format("{} must be positive (got {})", key, value);
    if (value >= limit) return fmt::format("{} {} does not fit 31 bits", key, value);
  }
  // Both factors are below 2^31, so their product fits 64 bits.
  if (ae.baseChunkSize * ttl.chunkCompressFactor >= limit) {
    return fmt::format("base_chunk_size × chunk_compress_factor = {} does not fit 31 bits",
                       ae.baseChunkSize * ttl.chunkCompressFactor);
  }
  // With the defaults the two products are 512 × 6 = 3072 and 24 × 6 = 144. A latent_dim of
  // 1073741824 with a factor of 2 passes the single checks but gives exactly 2^31 and is refused
  // here.
  if (ttl.latentDim * ttl.chunkCompressFactor >= limit) {
    return fmt::format("latent_dim × chunk_compress_factor = {} does not fit 31 bits",
                       ttl.latentDim * ttl.chunkCompressFactor);
  }
  return std::nullopt;
}

std::string_view rawValue(Supertonic3Quantization quantization) {
  switch (quantization) {
    case Supertonic3Quantization::int8: return "int8";
    case Supertonic3Quantization::int6: return "int6";
    case Supertonic3Quantization::int4: return "int4";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new enumerator is not handled.
  return "int8";
}

// Searches through rawValue, so both directions share one set of names. A new enumerator must be
// added to this list as well, or its name will not be found.
std::optional<Supertonic3Quantization> supertonic3QuantizationFromRawValue(std::string_view raw) {
  for (auto q : {Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4}) {
    if (rawValue(q) == raw) return q;
  }
  return std::nullopt;
}

// variantString turns this value into "ane-int4".
Supertonic3VectorEstimator defaultVectorEstimator() {
  return supertonic3_estimator::AneBucketed{Supertonic3Quantization::int4};
}

// get_if gives null when the variant holds another alternative, so Fp16Dynamic falls through both
// tests to the empty result.
std::optional<std::string> variantString(const Supertonic3VectorEstimator& estimator) {
  if (const auto* dynamic = std::get_if<supertonic3_estimator::Dynamic>(&estimator)) {
    return "dyn-" + std::string(rawValue(dynamic->q));
  }
  if (const auto* bucketed = std::get_if<supertonic3_estimator::AneBucketed>(&estimator)) {
    return "ane-" + std::string(rawValue(bucketed->q));
  }
  return std::nullopt;
}

Supertonic3Voice defaultVoice() { return Supertonic3Voice::m1; }

std::string_view rawValue(Supertonic3Voice voice) {
  // Indexed by the enumerator's position, so the order must stay that of Supertonic3Voice: m1 is
  // at position 5 and gives "M1".
  static constexpr std::string_view names[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
  return names[static_cast<int>(voice)];
}

std::string fileName(Supertonic3Voice voice) { return fmt::format("voice_styles/{}.json", rawValue(voice)); }

std::optional<Supertonic3Voice> supertonic3VoiceFromRawValue(std::string_view raw) {
  for (Supertonic3Voice voice : allSupertonic3Voices) {
    if (rawValue(voice) == raw) return voice;
  }
  return std::nullopt;
}

std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name) {
  // The raw values are ASCII, so only ASCII letters can match after upper-casing.
  std::string upper(name);
  // Written out by hand so that it does not depend on the locale and leaves the bytes of
  // multi-byte characters alone. "f1" becomes "F1" and is found; " f1" keeps its space and is not.
  std::ranges::transform(upper, upper.begin(), [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; });
  return supertonic3VoiceFromRawValue(upper);
}

// Braced initializers are evaluated from left to right, so when both components are bad, the error
// is the one for "style_ttl".
Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view json) {
  const Json root = korvello::parseBoundedJson(json);
  if (!root.is_object()) throw JsonError(JsonError::Kind::wrongType, "the voice style is not an object");
  return {supertonic3DecodeComponent(root, "style_ttl"), supertonic3DecodeComponent(root, "style_dp")};
}

std::string Supertonic3VoiceStyleData::encode() const {
  return korvello::dumpCompact(
      Json{{"style_ttl", supertonic3EncodeComponent(styleTtl)}, {"style_dp", supertonic3EncodeComponent(styleDp)}});
}

// Works in stages, so that the error tells which one failed: reading, decoding (marked "decode: "
// in the message) or the shape check. Only the dims declared in the file are compared, not the
// extents of the nested data.
Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::string& path) {
  std::string bytes;
  try {
    bytes = korvello::readBoundedJsonText(path);
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(path, error.what());
  }
  Supertonic3VoiceStyleData data;
  try {
    data = Supertonic3VoiceStyleData::decode(bytes);
  } catch (const JsonError& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(path, std::string("decode: ") + error.what());
  }
  // The shapes are {1, 50, 256} and {1, 8, 16}, so full components hold 12800 and 128 values. The
  // comparison covers rank and order too: {50, 256} without the leading 1 is refused.
  const std::vector<std::int64_t> ttlShape = {1, Supertonic3Constants::ttlStyleTokens, Supertonic3Constants::ttlStyleDim};
  const std::vector<std::int64_t> dpShape = {1, Supertonic3Constants::dpStyleTokens, Supertonic3Constants::dpStyleDim};
  if (data.styleTtl.dims != ttlShape) {
    throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
  }
  if (data.styleDp.dims != dpShape) throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);
  // Appends row after row, so the last index runs fastest. With full rows of 256, the element
  // [0][2][5] of style_ttl lands at 2 × 256 + 5 = 517.
  const auto flatten = [](const Supertonic3VoiceStyleData::Component& component) {
    std::vector<float> values;
    for (const auto& rows : component.data) {
      for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
    }
    return values;
  };
  // The name is the file name without folder and extension: "voice_styles/F1.json" gives "F1".
  return {std::filesystem::path(path).stem().string(), flatten(data.styleTtl), data.styleTtl.dims,
          flatten(data.styleDp), data.styleDp.dims};
}

// The constructor is private, so code outside the class gets a new error through factories like
// this one, which keep the case and its wording together. The text is formatted into an owned
// string, so the views passed in need to live only for the call.
Supertonic3Error Supertonic3Error::modelFileNotFound(std::string_view name) {
  return {Case::modelFileNotFound, fmt::format("Supertonic3 model file not found: {}", name)};
}
Supertonic3Error Supertonic3Error::corruptedModel(std::string_view name, std::string_view underlying) {
  return {Case::corruptedModel, fmt::format("Supertonic3 model appears corrupted: {} ({})", name, underlying)};
}
Supertonic3Error Supertonic3Error::downloadFailed(std::string_view text) {
  return {Case::downloadFailed, fmt::format("Supertonic3 download failed: {}", text)};
}
// The list in the message is built from availableLanguages, so it follows changes to that array.
Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string_view code) {
  return {Case::unsupportedLanguage, fmt::format("Supertonic3 unsupported language '{}'. Available: {}", code,
                                                 fmt::join(Supertonic3Constants::availableLanguages, ", "))};
}
Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string_view path, std::string_view underlying) {
  return {Case::voiceStyleLoadFailed, fmt::format("Supertonic3 voice style load failed at {}: {}", path, underlying)};
}
// For a style_ttl with a last extent of 128 the message ends in "expected [1, 50, 256], got [1,
// 50, 128]".
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string_view component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
  return {Case::voiceStyleShapeMismatch, fmt::format("Supertonic3 voice style {} shape mismatch: expected {}, got {}",
                                                     component, supertonic3Shape(expected), supertonic3Shape(got))};
}
Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string_view text) {
  return {Case::unicodeIndexerLoadFailed, fmt::format("Supertonic3 unicode_indexer.json load failed: {}", text)};
}
Supertonic3Error Supertonic3Error::configLoadFailed(std::string_view text) {
  return {Case::configLoadFailed, fmt::format("Supertonic3 tts.json load failed: {}", text)};
}
// Takes only the counts, so the text itself does not appear in the message: 71 and 70 give "has 71
// chars; max chunk length is 70."
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
  return {Case::textTooLong,
          fmt::format("Supertonic3 input chunk has {} chars; max chunk length is {}.", charCount, maxLength)};
}
Supertonic3Error Supertonic3Error::inferenceFailed(std::string_view stage, std::string_view underlying) {
  return {Case::inferenceFailed, fmt::format("Supertonic3 {} inference failed: {}", stage, underlying)};
}
// Unlike voiceStyleShapeMismatch, this takes both shapes as finished text, so the caller does the
// formatting.
Supertonic3Error Supertonic3Error::invalidTensorShape(std::string_view stage, std::string_view expected,
                                                      std::string_view got) {
  return {Case::invalidTensorShape,
          fmt::format("Supertonic3 {} tensor shape mismatch: expected {}, got {}", stage, expected, got)};
}
Supertonic3Error Supertonic3Error::notInitialized() {
  return {Case::notInitialized, "Supertonic3 manager has not been initialized. Call initialize() first."};
}
Supertonic3Error Supertonic3Error::emptyText() {
  return {Case::emptyText, "Supertonic3 received empty text after normalization."};
}

}  // namespace sondrel
