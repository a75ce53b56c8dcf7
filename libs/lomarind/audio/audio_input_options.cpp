/*
 * Hashes a `ChannelMode` and turns it to and from JSON. Both JSON functions use one member named
 * after the case, with its payload under "_0". An absent channel list and an empty one stay
 * distinct in the hash as in the JSON.
 */
#include "libs/lomarind/audio/audio_input_options.h"

#include "core/json.h"
#include "libs/lomarind/models/json_values.h"

namespace lomarind {

using korvello::Json;
using korvello::JsonError;
using korvello::OrderedJson;

namespace {

// The result depends on the order of the calls, so the lists {0, 1} and {1, 0} are mixed
// differently, in line with equality.
void combineChannelModeHash(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

const std::optional<std::vector<std::int64_t>>& ChannelMode::channels() const {
  // A static empty value, so that a reference can be returned for `specificChannel`, which stores
  // no list.
  static const std::optional<std::vector<std::int64_t>> none;
  return isSpecificChannel() ? none : std::get<Sum>(value_).channels;
}

std::size_t ChannelMode::hashValue() const {
  std::size_t seed = value_.index();
  if (isSpecificChannel()) {
    combineChannelModeHash(seed, std::hash<std::int64_t>{}(channel()));
    return seed;
  }
  const auto& list = channels();
  // Mixes in 0 for an absent list and 1 for a present one, which separates absent from empty.
  combineChannelModeHash(seed, list.has_value());
  if (list) {
    combineChannelModeHash(seed, list->size());
    for (std::int64_t index : *list) combineChannelModeHash(seed, std::hash<std::int64_t>{}(index));
  }
  return seed;
}

OrderedJson toJson(const ChannelMode& mode) {
  OrderedJson payload = OrderedJson::object();
  OrderedJson json = OrderedJson::object();
  if (mode.isSpecificChannel()) {
    payload["_0"] = mode.channel();
    json["specificChannel"] = std::move(payload);
  } else {
    // An empty list is written as "_0":[]; an absent one leaves the payload without members.
    if (mode.channels()) payload["_0"] = *mode.channels();
    json["sumChannels"] = std::move(payload);
  }
  return json;
}

ChannelMode channelModeFromJson(const Json& json) {
  if (!json.is_object()) throw JsonError(JsonError::Kind::wrongType, "A channel mode is not an object");
  const bool specific = json.contains("specificChannel");
  const bool sum = json.contains("sumChannels");
  // Equal flags mean neither or both members are there. Other members are ignored.
  if (specific == sum) throw JsonError(JsonError::Kind::wrongType, "Invalid number of keys found, expected one.");
  if (specific) {
    const Json& payload = json_values::requireObject(json, "specificChannel");
    return ChannelMode::specificChannel(korvello::requireInt64(payload, "_0"));
  }
  const Json& payload = json_values::requireObject(json, "sumChannels");
  return ChannelMode::sumChannels(json_values::optionalInt64Array(payload, "_0"));
}

}  // namespace lomarind
