// The assembler's error: which step failed and, where it matters, which
// segment (counted from 0 in the order given). `code()` is the case's
// position; the message is the text form: the case name with the payload in
// parentheses, a text payload in double quotes ("exportFailed(\"...\")").
// Plain value.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvello {

class SegmentedCaptureSegmentAssemblyError : public Error {
public:
  enum class Case {
    unreadableSegment, noAudioTracks, invalidDuration, compositionTrackUnavailable, exportFailed, publicationFailed,
    noSegments, exportSessionUnavailable, destinationAlreadyExists,
  };

  static SegmentedCaptureSegmentAssemblyError unreadableSegment(std::int64_t index);
  static SegmentedCaptureSegmentAssemblyError noAudioTracks(std::int64_t index);
  static SegmentedCaptureSegmentAssemblyError invalidDuration(std::int64_t index);
  static SegmentedCaptureSegmentAssemblyError compositionTrackUnavailable(std::int64_t index);
  static SegmentedCaptureSegmentAssemblyError exportFailed(std::string text);
  static SegmentedCaptureSegmentAssemblyError publicationFailed(std::int32_t errnoValue);
  static SegmentedCaptureSegmentAssemblyError noSegments();
  static SegmentedCaptureSegmentAssemblyError exportSessionUnavailable();
  static SegmentedCaptureSegmentAssemblyError destinationAlreadyExists();

  Case errorCase() const { return case_; }
  // The segment index or the error number; 0 for the other cases.
  std::int64_t number() const { return number_; }
  const std::string& text() const { return text_; }
  std::string textForm() const { return message(); }

  friend bool operator==(const SegmentedCaptureSegmentAssemblyError& a, const SegmentedCaptureSegmentAssemblyError& b) {
    return a.case_ == b.case_ && a.number_ == b.number_ && a.text_ == b.text_;
  }

private:
  SegmentedCaptureSegmentAssemblyError(Case errorCase, std::int64_t number, std::string text);
  Case case_;
  std::int64_t number_;
  std::string text_;
};

}  // namespace korvello
