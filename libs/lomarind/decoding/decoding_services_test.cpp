/*
 * Checks how WhisperError compares, which codes and domain it reports, and that reading its
 * description writes to the log each time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/captured_log.h"

namespace lomarind {
namespace {

using ::testing::ElementsAre;

TEST(WhisperErrorTest, EqualityNeedsTheSameCaseAndTextAndEveryReadOfTheDescriptionLogs) {
  const auto error = WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
  EXPECT_EQ(error, WhisperError::segmentingFailed("Invalid shape in alignmentWeights"));
  EXPECT_NE(error, WhisperError::transcriptionFailed("Invalid shape in alignmentWeights"));
  EXPECT_NE(error, WhisperError::segmentingFailed("Invalid alignment matrix shape"));
  EXPECT_EQ(error.code(), 4);
  EXPECT_EQ(WhisperError::initializationError("x").code(), 10);
  EXPECT_EQ(error.domain(), "WhisperError");

  // The capture is set up just before the two description reads, so the list checked below covers
  // those reads.
  testing::CapturedLog log(brintholm::Logging::LogLevel::error);
  EXPECT_EQ(error.errorDescription(), "Invalid shape in alignmentWeights");
  EXPECT_EQ(error.errorDescription(), "Invalid shape in alignmentWeights");
  // ElementsAre fixes both count and order, so logging only on the first read would fail here.
  EXPECT_THAT(log.messages, ElementsAre("Invalid shape in alignmentWeights", "Invalid shape in alignmentWeights"));
}

}  // namespace
}  // namespace lomarind
