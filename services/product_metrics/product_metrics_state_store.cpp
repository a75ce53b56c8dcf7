/*
 * Converts the metrics state to compact JSON and back, and wraps that pair in a locked read,
 * change and write of one file. `update` gets a state from `readLocked`, hands it to the caller's
 * change, then passes the encoded bytes to the writer; `load` stops after the read. Decoding
 * throws on a bad member before the change runs, so malformed content never reaches the writer.
 * Reads and directory creation go through the given file system but the write goes through the
 * injected writer, so both must address the same storage.
 */
#include "services/product_metrics/product_metrics_state_store.h"

#include <cerrno>

#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_system.h"
#include "core/json.h"

namespace korvello {

namespace {

// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr double kReferenceDateOffset = 978'307'200.0;

Uuid requireUuidMember(const Json& object, std::string_view key) {
  std::optional<Uuid> uuid = Uuid::parse(requireString(object, key));
  if (!uuid) throw JsonError(JsonError::Kind::invalidValue, std::string(key) + " is not a UUID");
  return *uuid;
}

// Treats an absent key and an explicit null alike. The pointer refers into `object`, so it is
// valid only while that object lives unmodified.
const Json* presentMember(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

// The two conversions are inverses: 978307200 seconds since 1970 becomes 0 here, and 0 converts
// back to it.
double secondsSinceReferenceDate(Date date) { return secondsSince1970(date) - kReferenceDateOffset; }
Date dateFromSecondsSinceReferenceDate(double seconds) { return dateFromSecondsSince1970(seconds + kReferenceDateOffset); }

ProductMetricsStateStore::StateError::StateError()
    : Error("ProductMetricsStateStore.StateError", 1, "unsupported schema version") {}

ProductMetricsStateStore::State ProductMetricsStateStore::State::fresh() {
  State state;
  state.nativeID = Uuid::random();
  return state;
}

void ProductMetricsStateStore::State::recordUpdateDownloaded(std::int64_t fromBuild, std::int64_t targetBuild,
                                                             const std::string& appVersion, Date moment) {
  // The comparison is with the current pending update alone. After 41 to 42, a repeat of 41 to 42
  // returns here, while 41 to 43 queues another event and replaces the pending update.
  if (pendingUpdate && pendingUpdate->fromBuild == fromBuild && pendingUpdate->targetBuild == targetBuild) return;
  ProductMetricsEvent::Fields data;
  data.attemptID = Uuid::random();
  data.fromBuild = fromBuild;
  data.targetBuild = targetBuild;
  ProductMetricsEvent event = ProductMetricsEvent::make(ProductMetricsEvent::Kind::updateDownloaded, data, nativeID,
                                                        appVersion, fromBuild, moment);
  queue.push_back(event);
  // Reuses the queued event's attempt, ID and time text, so the pending update can be matched to
  // that event later.
  pendingUpdate = PendingUpdate{*data.attemptID, fromBuild, targetBuild, event.eventID, event.occurredAt};
}

std::string ProductMetricsStateStore::State::encode() const {
  // Json keeps its members sorted, which is the file's key order.
  Json object = Json::object();
  object["schemaVersion"] = schemaVersion;
  object["nativeID"] = nativeID.uuidString();
  object["activated"] = activated;
  object["summarySaved"] = summarySaved;
  Json ids = Json::array();
  for (const Uuid& id : savedRecordIDs) ids.push_back(id.uuidString());
  object["savedRecordIDs"] = std::move(ids);
  Json events = Json::array();
  for (const ProductMetricsEvent& event : queue) events.push_back(event.toJson());
  object["queue"] = std::move(events);
  // An empty optional leaves its key out instead of writing null; `decode` accepts either form.
  if (nextAttemptAt) object["nextAttemptAt"] = secondsSinceReferenceDate(*nextAttemptAt);
  if (pendingUpdate) {
    Json pending = Json::object();
    pending["attemptID"] = pendingUpdate->attemptID.uuidString();
    pending["fromBuild"] = pendingUpdate->fromBuild;
    pending["targetBuild"] = pendingUpdate->targetBuild;
    pending["downloadedEventID"] = pendingUpdate->downloadedEventID.uuidString();
    pending["downloadedAt"] = pendingUpdate->downloadedAt;
    object["pendingUpdate"] = std::move(pending);
  }
  return dumpCompact(object);
}

ProductMetricsStateStore::State ProductMetricsStateStore::State::decode(std::string_view bytes) {
  Json object = parseJson(bytes);
  if (!object.is_object()) throw JsonError(JsonError::Kind::wrongType, "state is not an object");
  State state;
  state.schemaVersion = requireInt64(object, "schemaVersion");
  state.nativeID = requireUuidMember(object, "nativeID");
  state.activated = requireBool(object, "activated");
  state.summarySaved = requireBool(object, "summarySaved");
  const Json& ids = requireMember(object, "savedRecordIDs");
  if (!ids.is_array()) throw JsonError(JsonError::Kind::wrongType, "savedRecordIDs is not an array");
  for (const Json& id : ids) {
    // The type test comes first so that a number or null is reported like unparsable text.
    // Duplicate IDs collapse in the set.
    std::optional<Uuid> uuid = id.is_string() ? Uuid::parse(id.get<std::string>()) : std::nullopt;
    if (!uuid) throw JsonError(JsonError::Kind::invalidValue, "savedRecordIDs holds no UUID");
    state.savedRecordIDs.insert(*uuid);
  }
  const Json& queue = requireMember(object, "queue");
  if (!queue.is_array()) throw JsonError(JsonError::Kind::wrongType, "queue is not an array");
  for (const Json& event : queue) state.queue.push_back(ProductMetricsEvent::fromJson(event));
  if (const Json* next = presentMember(object, "nextAttemptAt")) {
    if (!next->is_number()) throw JsonError(JsonError::Kind::wrongType, "nextAttemptAt is not a number");
    // A stored 789012345.5 becomes 1767319545.5 seconds since 1970. The checked conversion turns a
    // number no `Date` can hold into an error.
    std::optional<Date> date = checkedDateFromSecondsSince1970(next->get<double>() + kReferenceDateOffset);
    if (!date) throw JsonError(JsonError::Kind::invalidValue, "nextAttemptAt is out of range");
    state.nextAttemptAt = *date;
  }
  if (const Json* pending = presentMember(object, "pendingUpdate")) {
    if (!pending->is_object()) throw JsonError(JsonError::Kind::wrongType, "pendingUpdate is not an object");
    state.pendingUpdate = PendingUpdate{requireUuidMember(*pending, "attemptID"), requireInt64(*pending, "fromBuild"),
                                        requireInt64(*pending, "targetBuild"),
                                        requireUuidMember(*pending, "downloadedEventID"),
                                        requireString(*pending, "downloadedAt")};
  }
  // Judged last, so another schema that also lacks a required member fails earlier with
  // `JsonError`.
  if (state.schemaVersion != 1) throw StateError();
  return state;
}

ProductMetricsStateStore::ProductMetricsStateStore(std::string path, Writer writer,
                                                   std::shared_ptr<DurableFileSystem> fileSystem)
    : path_(std::move(path)), writer_(std::move(writer)), fileSystem_(std::move(fileSystem)) {}

// The caller must hold `mutex_`; locking it here again would be undefined, as the mutex is not
// recursive.
ProductMetricsStateStore::State ProductMetricsStateStore::readLocked() const {
  std::string bytes;
  try {
    bytes = readFileContents(*fileSystem_, FileURL::file(path_));
  } catch (const FileError& error) {
    // Only a missing file means a fresh start. Any other read error goes on to the caller,
    // otherwise `update` could replace an existing identity with a new one.
    if (error.errnoValue() == ENOENT) return State::fresh();
    throw;
  }
  return State::decode(bytes);
}

void ProductMetricsStateStore::update(const Change& change) {
  // Held from read to write, so two updates on this store cannot start from the same state and
  // lose one change. The mutex belongs to this object and does not hold back another store on the
  // same path.
  std::lock_guard lock(mutex_);
  State state = readLocked();
  change(state);
  // Made after the change has succeeded, so a throwing change leaves no new directory behind.
  createDirectories(*fileSystem_, FileURL::directory(parentPath(path_)), 0755);
  writer_(state.encode(), path_);
}

ProductMetricsStateStore::State ProductMetricsStateStore::load() const {
  std::lock_guard lock(mutex_);
  return readLocked();
}

}  // namespace korvello
