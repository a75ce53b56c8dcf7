// What the real-model tests read of a transcription: every segment inside
// the audio and after the one before, and the text heard.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "transcription/whisper/whisper_batch_inference_api.h"

namespace korvello::testing {

// Nothing heard counts as every word missed.
inline std::string heardInOrder(const std::vector<BatchTranscriptSegment>& segments, double seconds) {
  std::string heard;
  double previousEnd = 0;
  for (const BatchTranscriptSegment& s : segments) {
    EXPECT_GE(s.startTime, previousEnd) << s.text;
    EXPECT_LT(s.startTime, s.endTime) << s.text;
    EXPECT_LE(s.endTime, seconds) << s.text;
    previousEnd = s.endTime;
    heard += s.text + " ";
    std::printf("  [%6.2f-%6.2f / %.2f] %s\n", s.startTime, s.endTime, seconds, s.text.c_str());
  }
  return heard;
}

}  // namespace korvello::testing
