/*
 * Takes a `SpeakerInfo` apart by asking for each payload case in turn, with `noMatch` as what
 * remains. The JSON writer and reader share the payload key but spell the case names separately,
 * so a renamed case has to change in both. The hash runs over `speakerIds`, which gives all three
 * cases one common list form.
 */
#include "libs/tessivane/result/speaker_info.h"

#include <fmt/format.h>

#include <limits>

#include "core/json.h"
#include "core/tagged_union_json.h"

namespace tessivane {
namespace {

constexpr const char* kSpeakerInfoPayloadKey = "_0";

// The shifted seed makes the result depend on the order of the values, in line with equality,
// which tells [1, 2] from [2, 1].
std::size_t mixSpeakerInfoHash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

}  // namespace

std::optional<std::int64_t> SpeakerInfo::speakerId() const {
  if (const auto* one = std::get_if<Speaker>(&case_)) return one->speakerId;
  return std::nullopt;
}

std::vector<std::int64_t> SpeakerInfo::speakerIds() const {
  if (const auto* several = std::get_if<Multiple>(&case_)) return several->speakerIds;
  if (const auto* one = std::get_if<Speaker>(&case_)) return {one->speakerId};
  return {};
}

std::string SpeakerInfo::description() const {
  if (const auto* several = std::get_if<Multiple>(&case_)) {
    return fmt::format("Multiple Speakers: [{}]", fmt::join(several->speakerIds, ", "));
  }
  if (const auto* one = std::get_if<Speaker>(&case_)) return fmt::format("Speaker {}", one->speakerId);
  return "No Speaker Matched";
}

korvello::OrderedJson toJson(const SpeakerInfo& speaker) {
  if (const auto* several = std::get_if<SpeakerInfo::Multiple>(&speaker.value())) {
    korvello::OrderedJson payload = korvello::OrderedJson::object();
    payload[kSpeakerInfoPayloadKey] = several->speakerIds;
    return korvello::taggedUnionJson("multiple", std::move(payload));
  }
  if (const auto* one = std::get_if<SpeakerInfo::Speaker>(&speaker.value())) {
    korvello::OrderedJson payload = korvello::OrderedJson::object();
    payload[kSpeakerInfoPayloadKey] = one->speakerId;
    return korvello::taggedUnionJson("speakerId", std::move(payload));
  }
  return korvello::taggedUnionJson("noMatch");
}

SpeakerInfo speakerInfoFromJson(const korvello::Json& json) {
  const auto [name, payload] = korvello::taggedUnionCase(json, {"noMatch", "multiple", "speakerId"});
  if (name == "noMatch") return SpeakerInfo::noMatch();
  if (name == "speakerId") return SpeakerInfo::speaker(korvello::requireInt64(payload, kSpeakerInfoPayloadKey));
  // Only `multiple` is left at this point. An empty array is accepted and gives `multiple` without
  // ids, which is not equal to `noMatch`.
  const korvello::Json& list = korvello::requireMember(payload, kSpeakerInfoPayloadKey);
  if (!list.is_array()) {
    throw korvello::JsonError(korvello::JsonError::Kind::wrongType, "JSON member \"_0\" is not an array");
  }
  std::vector<std::int64_t> ids;
  for (const korvello::Json& element : list) {
    // The unsigned check keeps 2^63 and above from reaching the signed conversion below, where
    // they would not fit. One bad element rejects the whole list.
    if (!element.is_number_integer() ||
        (element.is_number_unsigned() &&
         element.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      throw korvello::JsonError(korvello::JsonError::Kind::wrongType, "JSON member \"_0\" holds a non-integer");
    }
    ids.push_back(element.get<std::int64_t>());
  }
  return SpeakerInfo::multiple(std::move(ids));
}

}  // namespace tessivane

std::size_t std::hash<tessivane::SpeakerInfo>::operator()(const tessivane::SpeakerInfo& speaker) const noexcept {
  // Starting from the case index separates values with the same ids: `multiple({1})` starts at 1
  // and `speaker(1)` at 2, though both then mix in the single id 1.
  std::size_t seed = speaker.value().index();
  for (std::int64_t id : speaker.speakerIds()) {
    seed = tessivane::mixSpeakerInfoHash(seed, std::hash<std::int64_t>{}(id));
  }
  return seed;
}
