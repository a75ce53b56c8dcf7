// Long coded audio decoded in chunks by four managers over one stand-in
// model set, from memory and through a temporary sample file: every coded
// token comes back once, in order, on its frame or the next.
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/asr/manager/asr_manager.h"
#include "libs/sondrel/testing/parakeet_coded_audio.h"
#include "libs/sondrel/testing/parakeet_stand_in_set.h"
#include "libs/sondrel/testing/wav_fixture.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using korvello::Task;
using korvello::testing::blockingWait;

// Checks a result token by token against the coded stream. A time may be the coded frame or the
// one before it, so a token coded on frame 10 passes at 0.72 s or 0.80 s. The sizes are asserted
// first, since the loop indexes both lists and one lost or repeated token would shift the later
// pairs.
void expectCodedTokens(const ASRResult& result, const testing::ParakeetCodedStream& stream) {
  // A fatal failure returns from this helper only; the test still goes on to its remaining checks.
  ASSERT_TRUE(result.tokenTimings);
  const auto& timings = *result.tokenTimings;
  ASSERT_EQ(timings.size(), stream.tokens.size());
  for (std::size_t i = 0; i < timings.size(); ++i) {
    EXPECT_EQ(timings[i].tokenId, stream.tokens[i]) << i;
    const double frame = static_cast<double>(stream.tokenFrames[i]);
    const double start = timings[i].startTime;
    EXPECT_TRUE(std::abs(start - (frame - 1) * 0.08) < 1e-9 || std::abs(start - frame * 0.08) < 1e-9)
        << "token " << i << " at " << start << " s, coded on frame " << frame;
  }
}

TEST(ChunkThreads, CodedStreamOnFourWorkers) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path scratch = fs::temp_directory_path() / ("korvello-chunk-threads-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  auto manager =
      AsrManager::make(ASRConfig::defaultConfig(),
                       testing::loadParakeetStandInSet(KORVELLO_PARAKEET_MODELS, AsrModelVersion::v3),
                       AudioSourceFactory(scratch));
  for (bool trailingSilence : {false, true}) {
    SCOPED_TRACE(trailingSilence);
    testing::ParakeetCodedStream stream = testing::makeParakeetCodedStream(trailingSilence ? 7 : 5,
                                                                           trailingSilence ? 128 : 129, 8192);
    // 129 tokens sound up to sample 499200, within the last 1280; 128 leave 4640 silent samples.
    stream.samples.resize(500000, 0.0f);
    const ASRResult inMemory = blockingWait([manager, samples = stream.samples]() -> Task<ASRResult> {
      // Each run gets a fresh decoder state, so the disk-backed run below does not continue from
      // what this one decoded.
      TdtDecoderState state = TdtDecoderState::make(2);
      co_return co_await manager->transcribe(samples, state);
    }, std::chrono::seconds(120));
    expectCodedTokens(inMemory, stream);
    EXPECT_DOUBLE_EQ(inMemory.duration, 500000.0 / 16000.0);

    const fs::path wav = scratch / "coded.wav";
    testing::writeFloat32Wav(wav, 16000, stream.samples);
    const ASRResult diskBacked = blockingWait([manager, wav]() -> Task<ASRResult> {
      TdtDecoderState state = TdtDecoderState::make(2);
      co_return co_await manager->transcribeDiskBacked(wav, state);
    }, std::chrono::seconds(120));
    expectCodedTokens(diskBacked, stream);
    fs::remove(wav);
    // The WAV is removed first, so anything still here was left by the disk-backed run, whose
    // source factory was given this directory.
    EXPECT_TRUE(fs::is_empty(scratch));
  }
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace sondrel
