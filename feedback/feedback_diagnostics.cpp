/*
 * Keeps a bounded list of recent issues and turns it into the snapshot a report carries. `record`
 * stamps an issue and drops the oldest beyond the maximum; `snapshot` copies the list, adds
 * version and system details and hands the copy to `boundFeedbackSnapshot`, which trims it by its
 * JSON size. Trimming therefore never alters the recorder's own events. The version helpers reduce
 * outside text to a narrow form or a fixed fallback.
 */
#include "feedback/feedback_diagnostics.h"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "platform/bundle/bundle.h"

namespace korvello {
namespace {

std::string secondsText(Date date) {
  std::string text = formatIso8601(date);  // "yyyy-MM-ddTHH:mm:ss.SSSZ"
  // The text up to the seconds is 19 characters, so the fraction is cut, not rounded: 22:13:20.999
  // stays 22:13:20.
  return text.substr(0, 19) + "Z";
}

// Chosen at compile time, so it names the architecture of the build, not of the machine: an x86_64
// build run under translation still says "x86_64".
std::string buildArchitecture() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "x86_64";
#else
  return "unknown";
#endif
}

}  // namespace

Json toJson(const FeedbackDiagnosticEvent& event) {
  return Json{{"occurred_at", event.occurredAt}, {"stage", rawValue(event.stage)}, {"cause", rawValue(event.cause)}};
}

Json toJson(const FeedbackDiagnosticSnapshot& snapshot) {
  Json events = Json::array();
  for (const auto& event : snapshot.events) events.push_back(toJson(event));
  return Json{{"schema_version", snapshot.schemaVersion}, {"app_version", snapshot.appVersion},
              {"app_build", snapshot.appBuild},           {"macos_version", snapshot.operatingSystemVersion},
              {"architecture", snapshot.architecture},    {"generated_at", snapshot.generatedAt},
              {"truncated", snapshot.truncated},          {"events", std::move(events)}};
}

// Missing or non-text members throw, as do unknown raw values. "occurred_at" may be any text, and
// extra keys are ignored.
FeedbackDiagnosticEvent decodeFeedbackDiagnosticEvent(const Json& json) {
  if (!json.is_object()) throw JsonError(JsonError::Kind::wrongType, "event is not an object");
  auto text = [&](const char* key) {
    auto it = json.find(key);
    if (it == json.end()) throw JsonError(JsonError::Kind::missingKey, key);
    if (!it->is_string()) throw JsonError(JsonError::Kind::wrongType, key);
    return it->get<std::string>();
  };
  auto stage = feedbackStageFromRawValue(text("stage"));
  auto cause = feedbackCauseFromRawValue(text("cause"));
  if (!stage || !cause) throw JsonError(JsonError::Kind::invalidValue, "unknown stage or cause");
  return {text("occurred_at"), *stage, *cause};
}

std::string sanitizedFeedbackVersion(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->size() > 64) return "unknown";
  // Spelled-out ranges do not depend on the locale, and any byte of a non-ASCII character falls
  // outside them.
  for (unsigned char c : *value) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == '_';
    if (!allowed) return "unknown";
  }
  return *value;
}

// Missing parts stay 0 and reading stops at the first part not followed by a dot. "6.1.0-18-amd64"
// gives 6, 1, 0; "15.0" gives 15.0.0; an empty text gives 0.0.0.
std::string threePartVersion(std::string_view release) {
  std::array<long, 3> parts{0, 0, 0};
  std::size_t index = 0;
  std::size_t i = 0;
  while (index < parts.size() && i < release.size() && release[i] >= '0' && release[i] <= '9') {
    long number = 0;
    // A digit is added only while the number is below 100,000,000, so it ends at 999,999,999 at
    // most and fits even a 32-bit `long`.
    while (i < release.size() && release[i] >= '0' && release[i] <= '9' && number < 100'000'000) {
      number = number * 10 + (release[i] - '0');
      ++i;
    }
    parts[index++] = number;
    if (i < release.size() && release[i] == '.') {
      ++i;
    } else {
      break;
    }
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

void boundFeedbackSnapshot(FeedbackDiagnosticSnapshot& snapshot, std::size_t limit) {
  try {
    // The size is measured again after each drop, with `truncated` already set. An empty list ends
    // the loop even if the remaining fields alone exceed the limit.
    while (!snapshot.events.empty() && toJson(snapshot).dump().size() > limit) {
      snapshot.events.erase(snapshot.events.begin());
      snapshot.truncated = true;
    }
  } catch (const std::exception&) {
    // An encoding failure leaves the snapshot as it stands; the submission checks its size again.
  }
}

FeedbackDiagnostics::FeedbackDiagnostics(Clock clock) : clock_(std::move(clock)) {}

void FeedbackDiagnostics::record(const std::optional<FeedbackIssue>& issue) {
  if (issue) record(*issue);
}

void FeedbackDiagnostics::record(const FeedbackIssue& issue) {
  events_.push_back({secondsText(clock_()), issue.stage, issue.cause});
  if (events_.size() > kMaximumEvents) {
    // Keeps the last 64 entries; with one added per call, this removes one.
    events_.erase(events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(kMaximumEvents));
    truncated_ = true;
  }
  // Called last, so an observer that reads `events()` or `truncated()` sees the finished change.
  if (onChange_) onChange_();
}

FeedbackDiagnosticSnapshot FeedbackDiagnostics::snapshot() const { return snapshot(Bundle::main()); }

FeedbackDiagnosticSnapshot FeedbackDiagnostics::snapshot(const Bundle& bundle) const {
  FeedbackDiagnosticSnapshot snapshot;
  struct utsname name {};
  // If `uname` fails, the empty text becomes "0.0.0".
  snapshot.operatingSystemVersion = threePartVersion(::uname(&name) == 0 ? name.release : "");
  snapshot.appVersion = sanitizedFeedbackVersion(bundle.infoString("KorvelloVersion"));
  snapshot.appBuild = sanitizedFeedbackVersion(bundle.infoString("KorvelloBuildNumber"));
  snapshot.architecture = buildArchitecture();
  snapshot.generatedAt = secondsText(clock_());
  snapshot.truncated = truncated_;
  snapshot.events = events_;
  // Runs once every other field is set, because they count towards the size too.
  boundFeedbackSnapshot(snapshot, kMaximumSnapshotBytes);
  return snapshot;
}

}  // namespace korvello
