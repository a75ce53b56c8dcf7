// Two LS-EEND diarizers sharing one model on two threads each get their
// single-thread result: predictions serialize on the model's lock. Runs
// under the thread sanitizer too.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "libs/sondrel/diarization/lseend/lseend_diarizer.h"

namespace sondrel {
namespace {

// Three seconds at 8000 Hz: silence, one second of tone at half amplitude, and silence again.
std::vector<float> lseendThreadsAudio(double frequency) {
  std::vector<float> audio(3 * 8000, 0.0f);
  for (std::size_t i = 8000; i < 16000; ++i) {
    audio[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 8000));
  }
  return audio;
}

// Each run builds its own diarizer, so the model is the only thing two runs share. The audio goes
// in as 3000-sample pieces, 8 for 24000 samples, and the session is finalized before the
// predictions are read.
std::vector<float> lseendThreadsRun(const std::shared_ptr<const LSEENDModel>& model, const std::vector<float>& audio) {
  LSEENDDiarizer diarizer(model);
  for (std::size_t at = 0; at < audio.size(); at += 3000) {
    const std::size_t piece = std::min<std::size_t>(3000, audio.size() - at);
    (void)diarizer.process(std::span<const float>(audio).subspan(at, piece), std::nullopt);
  }
  (void)diarizer.finalizeSession();
  return diarizer.timeline()->finalizedPredictions();
}

TEST(LSEENDThreads, TwoDiarizersShareOneModel) {
  const auto model = std::make_shared<const LSEENDModel>(
      std::filesystem::path(KORVELLO_LSEEND_MODELS) / "ls-eend/dih3/optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc",
      korvello::MLComputeUnits::cpuOnly);
  const std::vector<std::vector<float>> audio = {lseendThreadsAudio(300), lseendThreadsAudio(2000)};
  // Sized before the threads start, so each writes its own element and the outer vector never
  // reallocates under them.
  std::vector<std::vector<float>> alone, together(2);
  for (const auto& a : audio) alone.push_back(lseendThreadsRun(model, a));
  // If both tones gave the same result, mixed-up states could go unnoticed.
  ASSERT_NE(alone[0], alone[1]);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads run.
  for (std::size_t k = 0; k < 2; ++k) threads.emplace_back([&, k] { together[k] = lseendThreadsRun(model, audio[k]); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(together, alone);
}

}  // namespace
}  // namespace sondrel
