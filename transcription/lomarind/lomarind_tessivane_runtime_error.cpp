/*
 * Gives each runtime failure its two texts: the case name, which goes to the `Error` base along
 * with the case's number, and the cause code used in diagnostics. Both come from tables indexed by
 * that number.
 */
#include "transcription/lomarind/lomarind_tessivane_runtime_error.h"

#include <array>

namespace korvello {
namespace {
// In the order of `Case`: number 4 reads "invalidTranscriptionTimeRange" here and
// "lomarind.invalidTimeRange" below. A new case needs an entry at its own number in both tables.
constexpr std::array<std::string_view, 8> kCaseNames = {
    "invalidLocalConfiguration", "speechRecognitionInitializationFailed", "speechRecognitionFailed",
    "musicClassificationFailed", "invalidTranscriptionTimeRange", "speakerInitializationFailed",
    "diarizationFailed", "mergeFailed"};
// Diagnostics use shorter names for three cases.
constexpr std::array<std::string_view, 8> kCauseCodes = {
    "lomarind.invalidLocalConfiguration", "lomarind.initializationFailed", "lomarind.recognitionFailed",
    "lomarind.musicClassificationFailed", "lomarind.invalidTimeRange", "lomarind.speakerInitializationFailed",
    "lomarind.diarizationFailed", "lomarind.mergeFailed"};
}  // namespace

LomarindTessivaneRuntimeError::LomarindTessivaneRuntimeError(Case c)
    : Error("LomarindTessivaneRuntimeError", static_cast<int>(c), std::string(kCaseNames[static_cast<std::size_t>(c)])),
      case_(c) {}

std::string LomarindTessivaneRuntimeError::postRecordingDiagnosticCause() const {
  return std::string(kCauseCodes[static_cast<std::size_t>(case_)]);
}

}  // namespace korvello
