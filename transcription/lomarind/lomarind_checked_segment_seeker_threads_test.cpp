// The checked seeker under the recognizer's concurrent workers: eight
// threads decode windows, some refused with differing reasons, while a
// reader polls the counters and the rejection.
#include "transcription/lomarind/lomarind_checked_segment_seeker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/scratch_files.h"
#include "libs/lomarind/testing/whisper_tokenizer_folder.h"

namespace korvello {
namespace {

// Lost updates would show as a final count below 1,600, and a replaced rejection as a change seen
// by the reader. Which thread refuses first is left open, so the test compares rejections with
// each other and not with a fixed reason.
TEST(CheckedSegmentSeekerThreadsTest, CountsEveryWindowAndKeepsTheFirstRejection) {
  const PrivateScratchDirectory scratch = PrivateScratchDirectory::create("checked-seeker-threads");
  const auto folder = lomarind::testing::writeWhisperTokenizerFolder(std::filesystem::path(scratch.path()) / "tok");
  const lomarind::WhisperTokenizerWrapper tokenizer(lomarind::testing::loadTokenizerFolder(folder), folder);
  constexpr int kThreadCount = 8;
  constexpr int kWindowsPerThread = 200;
  const char* reasons[] = {"compressionRatioThreshold", "logProbThreshold", "firstTokenLogProbThreshold"};

  LomarindCheckedSegmentSeeker seeker;
  std::atomic<bool> done = false;
  std::optional<RecognitionFragmentFailure> firstSeen;
  bool rejectionChanged = false;
  bool countsShrank = false;
  // The reader alone writes firstSeen and the two flags; the test thread looks at them only after
  // joining it, so they need no lock.
  std::thread reader([&] {
    LomarindCheckedSegmentSeeker::Metrics last;
    while (!done.load()) {
      const auto metrics = seeker.metrics();
      countsShrank = countsShrank || metrics.windows < last.windows || metrics.decodeAttempts < last.decodeAttempts;
      last = metrics;
      if (const auto rejection = seeker.rejection()) {
        if (!firstSeen) firstSeen = rejection;
        rejectionChanged = rejectionChanged || !(*rejection == *firstSeen);
      }
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreadCount; ++t) {
    // The thread number is captured by value because the loop changes it; everything else is
    // shared by reference and outlives the joins.
    workers.emplace_back([&, t] {
      for (int i = 0; i < kWindowsPerThread; ++i) {
        lomarind::DecodingResult result;
        result.tokens = {50364, 260, 50464, 50257};
        for (std::int64_t token : result.tokens) result.tokenLogProbs.push_back({{token, -0.1f}});
        result.avgLogProb = -0.2f;
        result.noSpeechProb = 0.1f;
        // Refuses windows 3, 10 and so on up to 199, 29 per thread. Adding the thread number
        // varies the reason: thread 0 begins with the first, thread 1 with the second.
        if (i % 7 == 3) result.fallback = lomarind::DecodingFallback{true, reasons[(t + i) % 3]};
        (void)seeker.findSeekPointAndSegments(result, {}, 0, 0, 480000, 16000, 50364, 50257, tokenizer);
      }
    });
  }
  // Workers are joined before the flag is set, so the reader keeps polling while they run.
  for (std::thread& worker : workers) worker.join();
  done = true;
  reader.join();

  EXPECT_EQ(seeker.metrics(), (LomarindCheckedSegmentSeeker::Metrics{kThreadCount * kWindowsPerThread,
                                                                      kThreadCount * kWindowsPerThread}));
  EXPECT_FALSE(countsShrank);
  EXPECT_FALSE(rejectionChanged);
  ASSERT_TRUE(seeker.rejection());
  // The reader may have been scheduled too late to see any rejection.
  if (firstSeen) {
    EXPECT_EQ(*seeker.rejection(), *firstSeen);
  }
}

}  // namespace
}  // namespace korvello
