/*
 * Turns counted events into JSON and back, and builds the body a batch is sent in. A new event
 * gets its ID and timestamp text in make(); toJson() then writes it and fromJson() reads it, so
 * the two must agree on the key names. One table pairs kinds with their texts for both directions.
 * Reading is strict: a wrong type, a malformed UUID or an unknown kind throws instead of giving a
 * half-filled event.
 */
#include "services/product_metrics/product_metrics_event.h"

#include <array>
#include <utility>

#include "core/json.h"

namespace korvello {

namespace {

// These texts are what a written event carries, so an event kept under a renamed text no longer
// reads: fromJson() throws on a text it can't find here. A new kind needs its own row and a larger
// array size.
constexpr std::array<std::pair<ProductMetricsEvent::Kind, std::string_view>, 5> kKinds{{
    {ProductMetricsEvent::Kind::readyLaunch, "ready_launch"},
    {ProductMetricsEvent::Kind::transcriptSaved, "transcript_saved"},
    {ProductMetricsEvent::Kind::summarySaved, "summary_saved"},
    {ProductMetricsEvent::Kind::updateDownloaded, "update_downloaded"},
    {ProductMetricsEvent::Kind::updateCompleted, "update_completed"},
}};

Uuid requireUuid(const Json& object, std::string_view key) {
  std::string text = requireString(object, key);
  std::optional<Uuid> uuid = Uuid::parse(text);
  if (!uuid) throw JsonError(JsonError::Kind::invalidValue, std::string(key) + " is not a UUID");
  return *uuid;
}

// A missing key and null both mean absent.
const Json* optionalMember(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent and malformed are kept apart: a missing key or null gives nullopt, while a number or a
// text that doesn't parse throws an error that names the key.
std::optional<Uuid> optionalUuid(const Json& object, std::string_view key) {
  const Json* member = optionalMember(object, key);
  if (!member) return std::nullopt;
  if (!member->is_string()) throw JsonError(JsonError::Kind::wrongType, std::string(key) + " is not a text");
  std::optional<Uuid> uuid = Uuid::parse(member->get<std::string>());
  if (!uuid) throw JsonError(JsonError::Kind::invalidValue, std::string(key) + " is not a UUID");
  return uuid;
}

std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key) {
  // This lookup only settles whether there is a value; requireInt64() finds the key again and
  // checks its type. A null stops here and never reaches it.
  if (!optionalMember(object, key)) return std::nullopt;
  return requireInt64(object, key);
}

}  // namespace

std::string_view rawValue(ProductMetricsEvent::Kind kind) {
  for (const auto& [value, text] : kKinds) {
    if (value == kind) return text;
  }
  // Reached only by a kind without a row. The empty text would be written as the event's kind, and
  // fromJson() would reject it.
  return {};
}

std::optional<ProductMetricsEvent::Kind> productMetricsEventKind(std::string_view text) {
  for (const auto& [value, name] : kKinds) {
    if (name == text) return value;
  }
  return std::nullopt;
}

std::string formatProductMetricsMoment(Date moment) { return formatIso8601(moment); }

ProductMetricsEvent ProductMetricsEvent::make(Kind kind, Fields data, const Uuid& nativeID, std::string appVersion,
                                              std::int64_t appBuild, Date moment) {
  ProductMetricsEvent event;
  // The recorder takes sent events out of its queue by this ID, so each event needs one of its
  // own.
  event.eventID = Uuid::random();
  event.nativeID = nativeID;
  event.occurredAt = formatProductMetricsMoment(moment);
  event.appVersion = std::move(appVersion);
  event.appBuild = appBuild;
  event.kind = kind;
  event.data = std::move(data);
  return event;
}

Json ProductMetricsEvent::toJson() const {
  Json fields = Json::object();
  if (data.recordID) fields["record_id"] = data.recordID->uuidString();
  // The test is whether a value is held, not whether it is nonzero: a duration of 0 ms is written
  // as 0.
  if (data.audioDurationMs) fields["audio_duration_ms"] = *data.audioDurationMs;
  if (data.attemptID) fields["attempt_id"] = data.attemptID->uuidString();
  if (data.fromBuild) fields["from_build"] = *data.fromBuild;
  if (data.targetBuild) fields["target_build"] = *data.targetBuild;
  Json object = Json::object();
  object["event_id"] = eventID.uuidString();
  object["native_id"] = nativeID.uuidString();
  object["occurred_at"] = occurredAt;
  object["app_version"] = appVersion;
  object["app_build"] = appBuild;
  object["kind"] = std::string(rawValue(kind));
  object["data"] = std::move(fields);
  return object;
}

ProductMetricsEvent ProductMetricsEvent::fromJson(const Json& object) {
  if (!object.is_object()) throw JsonError(JsonError::Kind::wrongType, "event is not an object");
  ProductMetricsEvent event;
  event.eventID = requireUuid(object, "event_id");
  event.nativeID = requireUuid(object, "native_id");
  event.occurredAt = requireString(object, "occurred_at");
  event.appVersion = requireString(object, "app_version");
  event.appBuild = requireInt64(object, "app_build");
  std::string kindText = requireString(object, "kind");
  std::optional<Kind> kind = productMetricsEventKind(kindText);
  if (!kind) throw JsonError(JsonError::Kind::invalidValue, "unknown event kind");
  event.kind = *kind;
  // toJson() writes an empty object when no field is set, so "data" itself is required even though
  // each of its fields is optional.
  const Json& data = requireMember(object, "data");
  if (!data.is_object()) throw JsonError(JsonError::Kind::wrongType, "data is not an object");
  event.data.recordID = optionalUuid(data, "record_id");
  event.data.audioDurationMs = optionalInteger(data, "audio_duration_ms");
  event.data.attemptID = optionalUuid(data, "attempt_id");
  event.data.fromBuild = optionalInteger(data, "from_build");
  event.data.targetBuild = optionalInteger(data, "target_build");
  return event;
}

// The recorder compares the length of this whole string with its byte limit, so the surrounding
// object counts towards the limit as well as the events.
std::string encodeProductMetricsBatch(const std::vector<ProductMetricsEvent>& events) {
  Json list = Json::array();
  for (const ProductMetricsEvent& event : events) list.push_back(event.toJson());
  Json batch = Json::object();
  batch["schema_version"] = 1;
  batch["events"] = std::move(list);
  return dumpCompact(batch);
}

}  // namespace korvello
