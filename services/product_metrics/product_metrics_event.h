// `ProductMetricsEvent`: one counted product event, as the state file keeps
// it and as a batch carries it to the events service, and the batch body.
//
//   ProductMetricsEvent event = ProductMetricsEvent::make(ProductMetricsEvent::Kind::readyLaunch, {},
//                                                         nativeID, "1.2.0", 42, now);
//   std::string body = encodeProductMetricsBatch({event});
//
// Every key of an event is always written; a field of `data` that is absent
// is left out, never written as null. UUIDs travel in upper case; the
// moment as "yyyy-MM-ddTHH:mm:ss.SSSZ", made once and never reparsed.
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/json_fwd.h"
#include "core/uuid.h"

namespace korvello {

struct ProductMetricsEvent {
  enum class Kind { readyLaunch, transcriptSaved, summarySaved, updateDownloaded, updateCompleted };

  struct Fields {
    std::optional<Uuid> recordID;
    std::optional<std::int64_t> audioDurationMs;
    std::optional<Uuid> attemptID;
    std::optional<std::int64_t> fromBuild;
    std::optional<std::int64_t> targetBuild;
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  Uuid eventID;
  Uuid nativeID;
  std::string occurredAt;
  std::string appVersion;
  std::int64_t appBuild = 0;
  Kind kind = Kind::readyLaunch;
  Fields data;

  friend bool operator==(const ProductMetricsEvent&, const ProductMetricsEvent&) = default;

  // A new event with a fresh `event_id` and `occurred_at` from `moment`.
  static ProductMetricsEvent make(Kind kind, Fields data, const Uuid& nativeID, std::string appVersion,
                                  std::int64_t appBuild, Date moment);

  Json toJson() const;
  // Throws `JsonError` on a missing required key, a wrong type or an unknown kind.
  static ProductMetricsEvent fromJson(const Json& object);
};

std::string_view rawValue(ProductMetricsEvent::Kind kind);
std::optional<ProductMetricsEvent::Kind> productMetricsEventKind(std::string_view text);

// "yyyy-MM-ddTHH:mm:ss.SSSZ" in UTC, always three fraction digits.
std::string formatProductMetricsMoment(Date moment);

// The batch body {"schema_version": 1, "events": [...]}, compact.
std::string encodeProductMetricsBatch(const std::vector<ProductMetricsEvent>& events);

}  // namespace korvello
