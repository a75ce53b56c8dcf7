/*
 * Reads a language pack's constants and voices from disk and reports each failed check as a
 * LoadError. load gathers the float arrays, the tokenizer and the optional bos_before_voice array,
 * while loadVoice filters the requested name, maps the matching .safetensors file and passes its
 * bytes to parseVoiceCacheSnapshot. That parser has parseSafetensorsHeader turn the JSON header
 * into byte ranges checked against the buffer, then groups the ranges by layer and copies the
 * values out. Floats are copied into vectors, so they outlive the file mappings. The functions
 * share no state apart from one logger.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_constants_loader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "core/json.h"
#include "core/mapped_file.h"
#include "core/text/text.h"
#include "core/text/unicode_properties.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_keys.h"

namespace sondrel::PocketTtsConstantsLoader {

namespace {

// Floats, the header length and the layer offsets are copied with memcpy and no byte swapping, so
// a big-endian build would read wrong values.
static_assert(std::endian::native == std::endian::little, "the files hold little-endian values");

constexpr std::int64_t kPocketLoaderInt64Max = std::numeric_limits<std::int64_t>::max();

const AppLogger& pocketConstantsLogger() {
  static const AppLogger shared("PocketTtsConstantsLoader");
  return shared;
}

// One header entry after checking. byteOffset counts from the start of the file, not from the data
// region as in the header, so it can be added straight to the buffer pointer.
struct SafetensorsTensor {
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::int64_t byteOffset = 0;
  std::int64_t byteCount = 0;
};

// Backslashes are escaped as well as quotes, so the end of the payload stays unambiguous: a"b
// becomes "a\"b".
std::string quotedPayload(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string caseLabel(LoadError::Case errorCase) {
  switch (errorCase) {
    case LoadError::Case::fileNotFound: return "fileNotFound";
    case LoadError::Case::invalidSize: return "invalidSize";
    case LoadError::Case::malformed: return "malformed";
    case LoadError::Case::tokenizerLoadFailed: return "tokenizerLoadFailed";
  }
  return "malformed";
}

// Only invalidSize carries the two numbers, for example invalidSize("bos_emb", expected: 32,
// actual: 31); the other cases print just the quoted text.
std::string loadErrorForm(LoadError::Case errorCase, const std::string& text, std::int64_t expected,
                          std::int64_t actual) {
  std::string form = caseLabel(errorCase) + "(" + quotedPayload(text);
  if (errorCase == LoadError::Case::invalidSize) {
    form += ", expected: " + std::to_string(expected) + ", actual: " + std::to_string(actual);
  }
  return form + ")";
}

// The copy goes through memcpy because the bytes may not be aligned for float. The zero check
// avoids passing memcpy a null pointer, which is undefined even for a length of zero.
std::vector<float> floatsOf(const std::uint8_t* bytes, std::size_t count) {
  std::vector<float> values(count);
  if (count > 0) std::memcpy(values.data(), bytes, count * sizeof(float));
  return values;
}

std::vector<float> loadFloatArray(const std::filesystem::path& file, std::int64_t expectedCount,
                                  const std::string& name) {
  // Checking first lets a missing file surface as fileNotFound with the short name, separate from
  // whatever opening it may raise.
  if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(name);
  const korvello::MappedFile mapped = korvello::MappedFile::open(file.string());
  const auto count = static_cast<std::int64_t>(mapped.size() / 4);
  if (count != expectedCount) throw LoadError::invalidSize(name, expectedCount, count);
  return floatsOf(mapped.data(), static_cast<std::size_t>(count));
}

// The row count is left open: a non-empty file with a whole number of rows passes. With a width of
// 1024, 2048 floats are two rows, while 2050 throw. The error's expected value is then the row
// width, not a total.
std::vector<float> loadFloatTable(const std::filesystem::path& file, std::int64_t rowWidth, const std::string& name) {
  if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(name);
  const korvello::MappedFile mapped = korvello::MappedFile::open(file.string());
  const auto count = static_cast<std::int64_t>(mapped.size() / 4);
  if (count <= 0 || count % rowWidth != 0) throw LoadError::invalidSize(name, rowWidth, count);
  return floatsOf(mapped.data(), static_cast<std::size_t>(count));
}

// Absence is tolerated and gives nullopt, but a file that exists must still hold 1024 floats or
// loading throws.
std::optional<std::vector<float>> loadBosBeforeVoice(const std::filesystem::path& constantsDirectory) {
  const std::filesystem::path file = constantsDirectory / "bos_before_voice.bin";
  if (std::filesystem::exists(file)) return loadFloatArray(file, 1024, "bos_before_voice");
  pocketConstantsLogger().debug(
      "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
      "language pack is updated");
  return std::nullopt;
}

// A JSON number that is an integer within 64 bits: 2.0 counts, 2.5 and 2^64 do not.
std::optional<std::int64_t> integralValue(const korvello::Json& value) {
  // Signed and unsigned values take separate paths so that one above 2^63 - 1 is refused instead
  // of wrapping to a negative number.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(kPocketLoaderInt64Max)) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  // The range test has to precede the cast, since converting an out-of-range double to an integer
  // is undefined. The lower bound is inclusive because -2^63 is itself a valid 64-bit value.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 is the first double past the signed range.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::string bracketed(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

// The layout is an 8-byte length n, n bytes of JSON, then the data. With n = 120 the data starts
// at byte 128, so data_offsets [0, 8] become byteOffset 128 and byteCount 8. Every range returned
// lies inside the buffer, and parseVoiceCacheSnapshot relies on that when it copies.
std::map<std::string, SafetensorsTensor> parseSafetensorsHeader(std::span<const std::uint8_t> bytes,
                                                                 const std::string& name) {
  const std::string file = name + ".safetensors";
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (bytes.size() < 8) throw LoadError::invalidSize(file + ": too small", 8, size);
  std::uint64_t headerLength = 0;
  std::memcpy(&headerLength, bytes.data(), 8);
  // Must come before the cast to a signed type, where a larger length would turn negative and slip
  // past the next comparison.
  if (headerLength > static_cast<std::uint64_t>(kPocketLoaderInt64Max)) {
    throw LoadError::invalidSize(file + ": header length " + std::to_string(headerLength) + " exceeds Int.max",
                                 kPocketLoaderInt64Max, size);
  }
  const auto n = static_cast<std::int64_t>(headerLength);
  // Written as a subtraction because 8 + n could overflow for a huge n; size is at least 8 here,
  // so the left side cannot go negative.
  if (size - 8 < n) throw LoadError::invalidSize(file + ": header overflow", size, n);

  korvello::Json header;
  // Parse failures are rewrapped so that callers see a LoadError naming the file.
  try {
    header = korvello::parseBoundedJson(
        std::string_view(reinterpret_cast<const char*>(bytes.data()) + 8, static_cast<std::size_t>(n)));
  } catch (const korvello::JsonError& error) {
    throw LoadError::malformed(file + ": header JSON parse failed: " + error.what());
  }
  if (!header.is_object()) throw LoadError::malformed(file + ": header is not a JSON object");

  const std::int64_t dataStart = 8 + n;  // at most the byte count
  std::map<std::string, SafetensorsTensor> tensors;
  for (const auto& [key, entry] : header.items()) {
    // Metadata and values that are not objects are skipped, whereas an object lacking a proper
    // dtype, shape or offset pair rejects the whole file.
    if (key == "__metadata__" || !entry.is_object()) continue;
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
      throw LoadError::malformed(file + ": malformed entry '" + key + "'");
    }
    SafetensorsTensor tensor;
    tensor.dtype = dtype->get<std::string>();
    for (const korvello::Json& dimension : *shape) {
      const std::optional<std::int64_t> value = integralValue(dimension);
      if (!value) throw LoadError::malformed(file + ": bad shape for '" + key + "'");
      tensor.shape.push_back(*value);
    }
    const std::optional<std::int64_t> start = integralValue((*offsets)[0]);
    const std::optional<std::int64_t> end = integralValue((*offsets)[1]);
    // A negative start would place the tensor before the data region.
    if (!start || !end || *start < 0) throw LoadError::malformed(file + ": bad offsets for '" + key + "'");
    // Equal offsets are accepted and describe an empty tensor.
    if (*end < *start) throw LoadError::invalidSize(file + ": negative span for '" + key + "'", *start, *end);
    // Keeps dataStart + *end in the next check from overflowing. Since start is no greater than
    // end, the later sum for byteOffset is covered too.
    if (*end > kPocketLoaderInt64Max - dataStart) {
      throw LoadError::malformed(file + ": offsets overflow for '" + key + "'");
    }
    // A tensor may end exactly at the last byte of the file.
    if (size < dataStart + *end) {
      throw LoadError::invalidSize(file + ": tensor '" + key + "' overflows file", size, dataStart + *end);
    }
    tensor.byteOffset = dataStart + *start;
    tensor.byteCount = *end - *start;
    tensors[key] = std::move(tensor);
  }
  return tensors;
}

// Lists the map's keys in ascending order for the mismatch message, for example [0, 1, 3].
std::string indexList(const std::map<std::int64_t, SafetensorsTensor>& tensors) {
  std::vector<std::int64_t> indices;
  for (const auto& [index, tensor] : tensors) indices.push_back(index);
  return bracketed(indices);
}

// Decodes the first UTF-8 scalar, giving U+FFFD for a bad lead byte, a truncated sequence or a
// wrong continuation byte. The input must not be empty, which sanitizedVoiceName ensures by
// skipping empty clusters.
char32_t firstScalarOf(std::string_view utf8) {
  const auto lead = static_cast<unsigned char>(utf8[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > utf8.size()) return U'\uFFFD';
  // The mask strips the length bits from the lead byte. For C3 A9 the length is 2 and the mask
  // 0x1F, leaving 3; the loop then computes (3 << 6) | 0x29 = 0xE9.
  char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(utf8[i]);
    if ((next & 0xC0) != 0x80) return U'\uFFFD';
    scalar = (scalar << 6) | (next & 0x3F);
  }
  return scalar;
}

}  // namespace

// The message is built in the base initializer, which runs before text is moved into text_.
LoadError::LoadError(Case errorCase, std::string text, std::int64_t expected, std::int64_t actual)
    : korvello::Error("PocketTtsConstantsLoader.LoadError", static_cast<int>(errorCase),
                      loadErrorForm(errorCase, text, expected, actual)),
      case_(errorCase),
      text_(std::move(text)),
      expected_(expected),
      actual_(actual) {}

// Files are read in a fixed order and the first failure throws, so a bundle is returned only when
// the required parts have loaded.
PocketTtsConstantsBundle load(const std::filesystem::path& languageFolder) {
  const std::filesystem::path constants = languageFolder / "constants_bin";
  std::vector<float> bosEmbedding = loadFloatArray(constants / "bos_emb.bin", 32, "bos_emb");
  std::vector<float> textEmbedTable = loadFloatTable(constants / "text_embed_table.bin", 1024, "text_embed_table");
  const std::filesystem::path tokenizerFile = constants / "tokenizer.model";
  if (!std::filesystem::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
  const korvello::MappedFile tokenizerBytes = korvello::MappedFile::open(tokenizerFile.string());
  // Optional so that construction can happen inside the try block while the tokenizer stays usable
  // after it.
  std::optional<SentencePieceTokenizer> tokenizer;
  try {
    tokenizer.emplace(std::span<const std::uint8_t>(tokenizerBytes.data(), tokenizerBytes.size()));
  } catch (const std::exception& error) {
    throw LoadError::tokenizerLoadFailed(error.what());
  }
  std::optional<std::vector<float>> bosBeforeVoice = loadBosBeforeVoice(constants);
  pocketConstantsLogger().info("Loaded PocketTTS constants from " + languageFolder.filename().string());
  return PocketTtsConstantsBundle{std::move(bosEmbedding), std::move(textEmbedTable), std::move(*tokenizer),
                                  std::move(bosBeforeVoice)};
}

// Works on whole grapheme clusters, keeping "_" and clusters whose first scalar is a letter or
// number. An accent stored as a separate combining mark therefore stays with its letter. "../my
// voice_2" becomes "myvoice_2", and a name with nothing to keep gives an empty string.
std::string sanitizedVoiceName(std::string_view name) {
  std::string kept;
  const std::vector<std::size_t> boundaries = korvello::text::graphemeBoundaries(name);
  for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
    const std::string_view cluster = name.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
    if (cluster.empty()) continue;
    if (cluster == "_" || korvello::text::isLetterOrNumber(firstScalarOf(cluster))) kept += cluster;
  }
  return kept;
}

// Validation runs from the set of layers to the single tensor: matching indices, no gaps, a common
// shape, then types. Later steps depend on the earlier ones, so keep the order.
PocketTtsVoiceCacheSnapshot parseVoiceCacheSnapshot(std::span<const std::uint8_t> bytes, std::string_view name) {
  const std::string voice(name);
  const std::string file = voice + ".safetensors";
  const std::map<std::string, SafetensorsTensor> tensors = parseSafetensorsHeader(bytes, voice);

  constexpr std::string_view prefix = "transformer.layers.";
  // Integer keys put layer 2 before layer 10, while the header map, sorted as text, has "10"
  // first. The gap check and the order of snapshot.layers both need the numeric order.
  std::map<std::int64_t, SafetensorsTensor> caches;
  std::map<std::int64_t, SafetensorsTensor> offsets;
  for (const auto& [key, tensor] : tensors) {
    if (!key.starts_with(prefix)) continue;
    // "transformer.layers.3.self_attn/cache" splits into index 3 and role ".self_attn/cache", with
    // the dot kept in the role. Keys that do not fit this pattern are ignored, not rejected.
    const std::string_view rest = std::string_view(key).substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    const std::optional<std::int64_t> index = pocketDecimalInteger(rest.substr(0, dot));
    if (!index) continue;
    const std::string_view role = rest.substr(dot);
    if (role == ".self_attn/cache") {
      caches[*index] = tensor;
    } else if (role == ".self_attn/offset") {
      offsets[*index] = tensor;
    }
  }
  if (caches.empty()) throw LoadError::invalidSize(file + ": no transformer.layers.*.self_attn/cache entries", 1, 0);
  // Compares just the layer indices, not the tensors. Once it passes, offsets.at(index) below
  // cannot throw.
  const bool sameIndices = std::ranges::equal(caches, offsets, [](const auto& a, const auto& b) {
    return a.first == b.first;
  });
  if (!sameIndices) {
    throw LoadError::malformed(file + ": cache/offset layer indices differ (caches: " + indexList(caches) +
                               ", offsets: " + indexList(offsets) + ")");
  }
  // Indices must run 0, 1, 2 and so on, so that a position in snapshot.layers is also the layer
  // number. With layers 0, 1 and 3, the error reports a gap at 2.
  std::int64_t position = 0;
  for (const auto& [index, tensor] : caches) {
    if (index != position) {
      throw LoadError::invalidSize(file + ": layer indices not contiguous (gap at " + std::to_string(position) + ")",
                                   position, index);
    }
    ++position;
  }
  // Taking the first entry is valid because an empty map was rejected above. The third dimension
  // is the one left free, and it becomes cacheSeqLen.
  const std::vector<std::int64_t>& firstShape = caches.begin()->second.shape;
  if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[3] != 16 ||
      firstShape[4] != 64) {
    throw LoadError::malformed(file + ": unexpected cache shape " + bracketed(firstShape));
  }
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = firstShape[2];
  for (const auto& [index, cache] : caches) {
    const std::string layer = std::to_string(index);
    // cacheSeqLen is stored once for the whole snapshot, so a layer with a different length could
    // not be represented.
    if (cache.shape != firstShape) {
      throw LoadError::malformed(file + ": cache shape mismatch at layer " + layer + " (" + bracketed(cache.shape) +
                                 " vs " + bracketed(firstShape) + ")");
    }
    // The bytes are copied as 4-byte floats without conversion, so another dtype would yield
    // meaningless numbers.
    if (cache.dtype != "F32") {
      throw LoadError::malformed(file + ": layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
    }
    PocketTtsVoiceCacheSnapshot::LayerCache layerCache;
    layerCache.cache = floatsOf(bytes.data() + cache.byteOffset, static_cast<std::size_t>(cache.byteCount / 4));
    const SafetensorsTensor& offset = offsets.at(index);
    if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1}) {
      throw LoadError::malformed(file + ": layer " + layer + " offset shape/dtype unexpected (" +
                                 bracketed(offset.shape) + ", " + offset.dtype + ")");
    }
    // The dtype and shape do not fix the byte span, which the header states separately. Without
    // this check the 8-byte copy could run past the tensor.
    if (offset.byteCount < 8) {
      throw LoadError::malformed(file + ": layer " + layer + " offset holds " + std::to_string(offset.byteCount) +
                                 " bytes (want 8)");
    }
    std::memcpy(&layerCache.offset, bytes.data() + offset.byteOffset, 8);
    snapshot.layers.push_back(std::move(layerCache));
  }
  return snapshot;
}

// The file is chosen by the filtered name, so "al-ba" and "alba" open the same voice. When nothing
// survives the filter, the error quotes the original name instead.
PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& languageFolder) {
  const std::string sanitized = sanitizedVoiceName(name);
  if (sanitized.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(name));
  const std::filesystem::path file = languageFolder / "constants_bin" / (sanitized + ".safetensors");
  if (!std::filesystem::exists(file)) throw LoadError::fileNotFound(sanitized + ".safetensors");
  const korvello::MappedFile mapped = korvello::MappedFile::open(file.string());
  PocketTtsVoiceCacheSnapshot snapshot =
      parseVoiceCacheSnapshot(std::span<const std::uint8_t>(mapped.data(), mapped.size()), sanitized);
  pocketConstantsLogger().info("Loaded PocketTTS voice '" + sanitized + "' from safetensors (" +
                               std::to_string(snapshot.layers.size()) + " layers, seq=" +
                               std::to_string(snapshot.cacheSeqLen) + ")");
  // This path fills only the snapshot; the first two fields stay empty and zero.
  return PocketTtsVoiceData{{}, 0, std::move(snapshot)};
}

}  // namespace sondrel::PocketTtsConstantsLoader
