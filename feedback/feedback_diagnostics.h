// `FeedbackDiagnostics`: the newest 64 feedback issues of this process, each
// stamped with the second it was recorded, kept in memory only, and the
// snapshot of them a feedback report carries.
//
// Main actor only: recording, snapshots and reads of `events()` and
// `truncated()` happen there; observers are called there, once per change.
// Events and snapshots are plain values.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/json_fwd.h"
#include "feedback/feedback_issue.h"
#include "feedback/feedback_issue_recording.h"

namespace korvello {

class Bundle;

struct FeedbackDiagnosticEvent {
  std::string occurredAt;  // "yyyy-MM-ddTHH:mm:ssZ" in UTC
  FeedbackStage stage;
  FeedbackCause cause;
  friend bool operator==(const FeedbackDiagnosticEvent&, const FeedbackDiagnosticEvent&) = default;
};

struct FeedbackDiagnosticSnapshot {
  std::int64_t schemaVersion = 1;
  std::string appVersion;
  std::string appBuild;
  std::string operatingSystemVersion;  // sent under "macos_version", the service's key
  std::string architecture;
  std::string generatedAt;
  bool truncated = false;
  std::vector<FeedbackDiagnosticEvent> events;
  friend bool operator==(const FeedbackDiagnosticSnapshot&, const FeedbackDiagnosticSnapshot&) = default;
};

Json toJson(const FeedbackDiagnosticEvent& event);
Json toJson(const FeedbackDiagnosticSnapshot& snapshot);
FeedbackDiagnosticEvent decodeFeedbackDiagnosticEvent(const Json& json);  // throws JsonError

// A version text as the service accepts it: 1 to 64 bytes of ASCII letters,
// digits, ".", "-" and "_"; anything else is "unknown".
std::string sanitizedFeedbackVersion(const std::optional<std::string>& value);
// "major.minor.patch" of a kernel release such as "6.1.0-18-amd64" or "15.0".
std::string threePartVersion(std::string_view release);
// Drops the oldest events of `snapshot` until its compact JSON fits `limit`
// bytes, marking it truncated when it drops any.
void boundFeedbackSnapshot(FeedbackDiagnosticSnapshot& snapshot, std::size_t limit);

class FeedbackDiagnostics final : public FeedbackIssueRecording {
public:
  static constexpr std::size_t kMaximumEvents = 64;
  static constexpr std::size_t kMaximumSnapshotBytes = 262'144;
  using Clock = std::function<Date()>;

  explicit FeedbackDiagnostics(Clock clock);

  void record(const FeedbackIssue& issue) override;
  // Ignores an absent issue.
  void record(const std::optional<FeedbackIssue>& issue);
  FeedbackDiagnosticSnapshot snapshot() const;
  FeedbackDiagnosticSnapshot snapshot(const Bundle& bundle) const;

  const std::vector<FeedbackDiagnosticEvent>& events() const { return events_; }
  bool truncated() const { return truncated_; }
  // Called after every change of `events()` or `truncated()`.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
  Clock clock_;
  std::vector<FeedbackDiagnosticEvent> events_;
  bool truncated_ = false;
  std::function<void()> onChange_;
};

}  // namespace korvello
