// What the main window reports to the feedback diagnostics: the stage and
// cause of a failure the user saw, recorded as an event that feedback reports
// carry.
#pragma once

#include <optional>

namespace korvello {

enum class FeedbackStage { folder, deletion };
enum class FeedbackCause { storageFailed };

struct FeedbackIssue {
  FeedbackStage stage;
  FeedbackCause cause;
  bool operator==(const FeedbackIssue&) const = default;
};

// The bounded list of diagnostic events. Main actor only.
class FeedbackDiagnostics {
public:
  virtual ~FeedbackDiagnostics() = default;
  // Ignores none.
  virtual void record(const std::optional<FeedbackIssue>& issue) = 0;
};

}  // namespace korvello
