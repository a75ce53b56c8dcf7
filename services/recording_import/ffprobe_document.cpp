/*
 * Turns the text of an ffprobe report into a typed value, all or nothing. `decode` parses the
 * text, then walks the root object through small helpers that each look up one key and check its
 * type. A helper that meets a wrong type throws `Undecodable` from whatever depth it is at, and
 * `decode` catches it and returns nothing, so a half-filled document is never handed out.
 */
#include "services/recording_import/ffprobe_document.h"

#include <limits>

#include "core/json.h"

namespace korvello {

namespace {

struct Undecodable {};

// Absent and null read as absent; any other type than the wanted one fails.
const Json* member(const Json& object, const char* key) {
  // The pointer returned points into `object`, so it is good only while the root parsed in
  // `decode` lives. Callers check that they hold a JSON object before they come here.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw Undecodable{};
  return value->get<std::string>();
}

std::int64_t integer(const Json& value) {
  // Signed and unsigned numbers are split so that the cast below cannot wrap: 9223372036854775807
  // passes, 9223372036854775808 throws, and so does a fraction such as 2.5.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  throw Undecodable{};
}

std::optional<std::int64_t> optionalInteger(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  return integer(*value);
}

const Json* optionalObject(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value != nullptr && !value->is_object()) throw Undecodable{};
  return value;
}

std::optional<FFprobeDocument::Tags> optionalTags(const Json& object, const char* key) {
  const Json* value = optionalObject(object, key);
  // No tags and empty tags stay apart: a missing key gives nothing, `{}` gives an empty map.
  // Inside the object a null is not skipped as `member` would do, but fails the report.
  if (value == nullptr) return std::nullopt;
  FFprobeDocument::Tags tags;
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (!it->is_string()) throw Undecodable{};
    tags.emplace(it.key(), it->get<std::string>());
  }
  return tags;
}

FFprobeDocument::Stream stream(const Json& object) {
  if (!object.is_object()) throw Undecodable{};
  const Json* index = member(object, "index");
  if (index == nullptr) throw Undecodable{};
  FFprobeDocument::Stream stream;
  stream.index = integer(*index);
  stream.codecType = optionalText(object, "codec_type");
  stream.codecName = optionalText(object, "codec_name");
  stream.startTime = optionalText(object, "start_time");
  stream.duration = optionalText(object, "duration");
  stream.channels = optionalInteger(object, "channels");
  // Kept as text, like the times: "48000" is accepted here and a bare 48000 fails, while
  // `channels` must be a bare number.
  stream.sampleRate = optionalText(object, "sample_rate");
  stream.sampleFormat = optionalText(object, "sample_fmt");
  stream.bitsPerRawSample = optionalText(object, "bits_per_raw_sample");
  stream.tags = optionalTags(object, "tags");
  return stream;
}

}  // namespace

std::optional<FFprobeDocument> FFprobeDocument::decode(std::string_view json) {
  std::optional<Json> root = tryParseJson(json);
  if (!root || !root->is_object()) return std::nullopt;
  try {
    FFprobeDocument document;
    // A missing list is no failure: `{}` decodes to a document without streams, format or error,
    // and a report that holds only an error object decodes too.
    if (const Json* streams = member(*root, "streams")) {
      if (!streams->is_array()) return std::nullopt;
      for (const Json& entry : *streams) document.streams.push_back(stream(entry));
    }
    if (const Json* format = optionalObject(*root, "format")) {
      Format decoded;
      decoded.formatName = optionalText(*format, "format_name");
      decoded.startTime = optionalText(*format, "start_time");
      decoded.duration = optionalText(*format, "duration");
      decoded.tags = optionalTags(*format, "tags");
      document.format = std::move(decoded);
    }
    if (const Json* error = optionalObject(*root, "error")) {
      ProbeError decoded;
      decoded.code = optionalInteger(*error, "code");
      decoded.string = optionalText(*error, "string");
      document.error = std::move(decoded);
    }
    return document;
  } catch (const Undecodable&) {
    return std::nullopt;
  }
}

}  // namespace korvello
