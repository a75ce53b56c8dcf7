/*
 * Maps each feedback stage and cause to its wire text and back, using one table per enumeration in
 * which an enumerator's numeric value is the index of its text.
 */
#include "feedback/feedback_issue.h"

namespace korvello {
namespace {
// The order must match FeedbackStage: summary has the value 7, so kStages[7] has to be "summary".
// Inserting an enumerator in one place alone shifts every later text.
constexpr std::array<std::string_view, 10> kStages = {
    "recording_start", "recording_runtime", "recording_finalize", "import", "post_recording_prepare",
    "post_recording_recognize", "post_recording_save", "summary", "folder", "deletion"};
constexpr std::array<std::string_view, 8> kCauses = {
    "unexpected", "storage_failed", "recording_failed", "audio_finalize_failed", "import_failed",
    "recognition_failed", "publication_failed", "invalid_response"};

template <class T, std::size_t N>
std::optional<T> fromRaw(const std::array<std::string_view, N>& names, std::string_view text) {
  // The search is exact and case-sensitive; an unknown text gives nothing.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<T>(i);
  }
  return std::nullopt;
}
}  // namespace

std::string_view rawValue(FeedbackStage stage) { return kStages[static_cast<std::size_t>(stage)]; }
std::optional<FeedbackStage> feedbackStageFromRawValue(std::string_view text) {
  return fromRaw<FeedbackStage>(kStages, text);
}
std::string_view rawValue(FeedbackCause cause) { return kCauses[static_cast<std::size_t>(cause)]; }
std::optional<FeedbackCause> feedbackCauseFromRawValue(std::string_view text) {
  return fromRaw<FeedbackCause>(kCauses, text);
}

}  // namespace korvello
