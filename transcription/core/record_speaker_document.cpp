/*
 * Converts a record's speaker data to its file text and back. encoded() builds a key-sorted JSON
 * tree, writes it with two-space indentation and then escapes slashes; decode() parses the text,
 * treats optional members that are null like absent ones and checks the version last. The
 * raw-value functions give both directions the same spelling of statuses and reasons. A speaker's
 * numbers pass through finite() or widened() on the way out, so NaN and infinity stop the
 * encoding.
 */
#include "transcription/core/record_speaker_document.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json.h"

namespace korvello {

std::string_view rawValue(RecordSpeakerAttributionStatus status) {
  return status == RecordSpeakerAttributionStatus::available ? "available" : "unavailable";
}
// The match is exact and case-sensitive, so "Available" gives nullopt, which decode() turns into a
// JsonError.
std::optional<RecordSpeakerAttributionStatus> recordSpeakerAttributionStatusFromRawValue(std::string_view text) {
  if (text == "available") return RecordSpeakerAttributionStatus::available;
  if (text == "unavailable") return RecordSpeakerAttributionStatus::unavailable;
  return std::nullopt;
}
std::string_view rawValue(RecordSpeakerAttributionReason reason) {
  return reason == RecordSpeakerAttributionReason::alignmentFailed ? "alignment_failed" : "diarization_failed";
}
std::optional<RecordSpeakerAttributionReason> recordSpeakerAttributionReasonFromRawValue(std::string_view text) {
  if (text == "alignment_failed") return RecordSpeakerAttributionReason::alignmentFailed;
  if (text == "diarization_failed") return RecordSpeakerAttributionReason::diarizationFailed;
  return std::nullopt;
}

namespace {

// Json keeps object members in ascending key order, which is the file's order.
Json sorted(const OrderedJson& value) { return Json::parse(value.dump()); }

// JSON has no notation for NaN or infinity, and nlohmann's dump would write them as null, which
// decode() would then refuse as a centroid value.
double finite(double value) {
  if (!std::isfinite(value)) throw JsonEncodingError("a non-finite number cannot be written");
  return value;
}

// A 32-bit float written by its shortest text, as a 32-bit value reads back.
double widened(float value) {
  // Has to come first: an infinity would format as "inf", which std::stod accepts as a number.
  finite(value);
  // A plain cast of 0.1f would be written as 0.10000000149011612; going through the text "0.1"
  // yields the double that dump prints as 0.1.
  return std::stod(fmt::format("{}", value));
}

// Merges absent and null into nullptr, so callers keep the field's default in both cases. The
// pointer refers into object and must not outlive it.
const Json* presentMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

std::string RecordSpeakerDocument::encoded() const {
  Json root = Json::object();
  root["version"] = version;
  if (embeddingModelID) root["embeddingModelID"] = *embeddingModelID;
  root["attributionStatus"] = rawValue(attributionStatus);
  if (attributionReason) root["attributionReason"] = rawValue(*attributionReason);
  // The error's JSON keeps its own member order, so it is parsed again to make the nested keys
  // ascending too: component before engineName.
  if (attributionEngineError) root["attributionEngineError"] = sorted(toJson(*attributionEngineError));
  Json list = Json::array();
  for (const auto& speaker : speakers) {
    Json item = Json::object();
    item["clusterID"] = speaker.clusterID;
    item["genericLabel"] = speaker.genericLabel;
    Json centroid = Json::array();
    for (float value : speaker.centroid) centroid.push_back(widened(value));
    item["centroid"] = std::move(centroid);
    item["totalSpeechDuration"] = finite(speaker.totalSpeechDuration);
    if (speaker.matchedProfileID) item["matchedProfileID"] = speaker.matchedProfileID->uuidString();
    if (speaker.matchedProfileName) item["matchedProfileName"] = *speaker.matchedProfileName;
    list.push_back(std::move(item));
  }
  root["speakers"] = std::move(list);
  // dump throws on a string that is not valid UTF-8, so the text fields need to be valid before
  // this point.
  std::string text = root.dump(2);
  // Slashes only occur inside strings; the file format writes them escaped.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // A JSON reader takes \/ as a plain slash, so decode() needs no step to undo this.
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

RecordSpeakerDocument RecordSpeakerDocument::decode(std::string_view bytes) {
  Json root = parseJson(bytes);
  if (!root.is_object()) throw JsonError(JsonError::Kind::wrongType, "speaker data is not an object");
  RecordSpeakerDocument document;
  document.version = requireInt64(root, "version");
  if (const Json* value = presentMember(root, "embeddingModelID")) {
    if (!value->is_string()) throw JsonError(JsonError::Kind::wrongType, "embeddingModelID");
    document.embeddingModelID = value->get<std::string>();
  }
  if (const Json* value = presentMember(root, "attributionStatus")) {
    // A value that is no string and an unknown name both end as nullopt, so they raise the same
    // invalidValue error.
    auto status = value->is_string() ? recordSpeakerAttributionStatusFromRawValue(value->get<std::string>()) : std::nullopt;
    if (!status) throw JsonError(JsonError::Kind::invalidValue, "attributionStatus");
    document.attributionStatus = *status;
  }
  if (const Json* value = presentMember(root, "attributionReason")) {
    auto reason = value->is_string() ? recordSpeakerAttributionReasonFromRawValue(value->get<std::string>()) : std::nullopt;
    if (!reason) throw JsonError(JsonError::Kind::invalidValue, "attributionReason");
    document.attributionReason = *reason;
  }
  if (const Json* value = presentMember(root, "attributionEngineError")) {
    document.attributionEngineError = decodeFullAudioTranscriptionEngineError(*value);
  }
  const Json& list = requireMember(root, "speakers");
  if (!list.is_array()) throw JsonError(JsonError::Kind::wrongType, "speakers is not an array");
  for (const Json& item : list) {
    RecordSpeaker speaker;
    speaker.clusterID = requireString(item, "clusterID");
    speaker.genericLabel = requireString(item, "genericLabel");
    const Json& centroid = requireMember(item, "centroid");
    if (!centroid.is_array()) throw JsonError(JsonError::Kind::wrongType, "centroid is not an array");
    for (const Json& value : centroid) {
      if (!value.is_number()) throw JsonError(JsonError::Kind::wrongType, "centroid value is not a number");
      // Narrowing restores the stored value: the text 0.1 is read as a double and becomes 0.1f
      // again.
      speaker.centroid.push_back(value.get<float>());
    }
    speaker.totalSpeechDuration = requireDouble(item, "totalSpeechDuration");
    if (const Json* value = presentMember(item, "matchedProfileID")) {
      auto id = value->is_string() ? Uuid::parse(value->get<std::string>()) : std::nullopt;
      if (!id) throw JsonError(JsonError::Kind::invalidValue, "matchedProfileID");
      speaker.matchedProfileID = *id;
    }
    if (const Json* value = presentMember(item, "matchedProfileName")) {
      if (!value->is_string()) throw JsonError(JsonError::Kind::wrongType, "matchedProfileName");
      speaker.matchedProfileName = value->get<std::string>();
    }
    document.speakers.push_back(std::move(speaker));
  }
  // The version is judged after the members have been read, so a version 2 file without a speakers
  // array raises JsonError; RecordSpeakerDocumentError is left for files whose content parses.
  if (document.version != 1) throw RecordSpeakerDocumentError(document.version);
  return document;
}

}  // namespace korvello
