/*
 * Reads metadata JSON into configuration fields with a tolerant rule: only an unreadable or
 * wrongly shaped document throws, while a bad value leaves its field untouched. Each field read
 * goes through the member lookup and then the integer conversion, so both configurations accept
 * the same number forms. Defaults must therefore be in place before the fields are read.
 */
#include "libs/sondrel/streaming/nemotron_streaming_config.h"

#include <cmath>
#include <limits>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_file.h"
#include "libs/sondrel/asr/manager/asr_error.h"

namespace sondrel {

korvello::Json nemotronMetadataObject(const std::filesystem::path& url, const std::string& formatMessage) {
  korvello::Json document = korvello::readJsonFile(url.string());
  if (!document.is_object()) throw ASRError::processingFailed(formatMessage);
  return document;
}

const korvello::Json* nemotronMember(const korvello::Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

void readNemotronInteger(const korvello::Json& object, const char* key, std::int64_t& field) {
  if (const auto* value = nemotronMember(object, key)) {
    if (const auto number = metadataInteger(*value)) field = *number;
  }
}

void readNemotronShape(const korvello::Json& object, const char* key, std::vector<std::int64_t>& field) {
  const auto* value = nemotronMember(object, key);
  if (value == nullptr || !value->is_array()) return;
  std::vector<std::int64_t> shape;
  for (const auto& element : *value) {
    const auto number = metadataInteger(element);
    // Leaving before the assignment keeps the old shape whole instead of half replaced. An empty
    // array does pass and sets an empty shape.
    if (!number) return;
    shape.push_back(*number);
  }
  field = std::move(shape);
}


std::optional<std::int64_t> metadataInteger(const korvello::Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // An unsigned value above the signed maximum is refused, since the cast would turn it
    // negative.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path& url) {
  const korvello::Json object = nemotronMetadataObject(url, "Invalid metadata.json format");
  // The file defaults describe the 1120 ms model, not the built-in 2240 ms one.
  NemotronStreamingConfig config;
  // Nothing is derived here: a file giving only "chunk_mel_frames" keeps 1120 ms and 121 total
  // frames.
  config.chunkMelFrames = 112;
  config.chunkMs = 1120;
  config.totalMelFrames = 121;
  readNemotronCommonFields(object, config);
  return config;
}

}  // namespace sondrel
