// One text edit of the progressive transcript: in the transcript file (UTF-8
// byte offset and length, plus the same place in UTF-16 units) or in the
// display text of the live view (UTF-16 only; byte fields 0). Plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvello {

// A range of UTF-16 code units.
struct Utf16Range {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct ProgressiveTranscriptEdit {
  std::int64_t byteOffset = 0;
  std::int64_t byteLength = 0;  // bytes replaced; 0 inserts
  Utf16Range range;
  std::string text;                       // inserted in place of the range (UTF-8)
  std::vector<Utf16Range> headingRanges;  // within `text`; display edits only

  friend bool operator==(const ProgressiveTranscriptEdit&, const ProgressiveTranscriptEdit&) = default;
};

}  // namespace korvello
