// `DiarizationDER`: the diarization error rate of a hypothesis against a
// reference on a uniform frame grid, with an optional collar around
// reference boundaries and the optimal one-to-one mapping of hypothesis to
// reference labels. Pure; any thread.
//
//   DERResult r = DiarizationDER::compute(reference, hypothesis, 0.01, 0.25);
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/error.h"

namespace sondrel {

struct DERSpeakerSegment {
  std::string speaker;
  double start = 0;  // seconds
  double end = 0;
  friend bool operator==(const DERSpeakerSegment&, const DERSpeakerSegment&) = default;
};

struct DERResult {
  double der = 0;
  double confusion = 0;   // seconds
  double falseAlarm = 0;  // seconds
  double miss = 0;        // seconds
  double totalRefSpeech = 0;
  std::map<std::string, std::string> mapping;  // hypothesis → reference
  friend bool operator==(const DERResult&, const DERResult&) = default;
};

// Domain "DiarizationDERError"; the text names the argument.
class DiarizationDERError : public korvello::Error {
public:
  enum class Case { invalidArgument = 0 };
  static DiarizationDERError invalidArgument(const std::string& text) { return DiarizationDERError(text); }
  Case errorCase() const { return Case::invalidArgument; }

private:
  explicit DiarizationDERError(const std::string& text) : Error("DiarizationDERError", 0, text) {}
};

struct DiarizationDER {
  // Throws DiarizationDERError::invalidArgument for a frame step that is
  // not finite and positive, a NaN or negative collar, a non-finite time or
  // a grid above 10^8 frames.
  static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                           double frameStep, double collar);
};

}  // namespace sondrel
