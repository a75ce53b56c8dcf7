/*
 * Checks the path from raw audio to model input: overlapping chunk queues, mel normalization,
 * decoder masks, rate conversion, flushing with silence, and snapshot rollback. Several tests
 * share one small 8 kHz configuration and feed it sine tones. The rollback test loads a bundle
 * whose state counts its predictions, and the last test compares emitted features with stored
 * reference values. An emitted input is refilled for later chunks, so the helpers copy its arrays
 * into vectors before anything is compared.
 */
#include "libs/sondrel/diarization/lseend/lseend_feature_provider.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/file_io.h"
#include "core/json.h"
#include "libs/sondrel/diarization/lseend/lseend_model.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

// Ten output frames of ten mel frames each, at a hop of 80 samples, make 8,000 samples per chunk.
// The delay is overwritten after decoding, so a test can vary it without a second JSON text.
LSEENDMetadata lseendProviderMetadata(std::int64_t convDelay = 2) {
  LSEENDMetadata m = LSEENDMetadata::decodeBundleConfig(
      R"({"sample_rate": 8000, "hop_length": 80, "win_length": 200, "n_mels": 23, "chunk_size": 10,
          "subsampling": 10, "context_size": 7, "conv_delay": 2, "max_speakers": 4, "max_nspks": 4,
          "frame_duration_seconds": 0.1, "n_units": 16, "n_heads": 2, "enc_n_layers": 2, "dec_n_layers": 2,
          "conv_kernel_size": 3})");
  m.convDelay = convDelay;
  return m;
}

// 8,048 samples make the first chunk (the audio queue's left context is
// 128 zeros, its right context 48), every further 8,000 one more.
std::vector<float> lseendProviderTone(std::size_t samples, double frequency = 1000, double rate = 8000) {
  std::vector<float> audio(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    audio[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
  }
  return audio;
}

std::vector<float> lseendMaskOf(const LSEENDInput& input) {
  const auto& mask = *input.decoderMask();
  std::vector<float> values;
  for (std::int64_t i = 0; i < mask.count(); ++i) values.push_back(mask.floatValue(i));
  return values;
}

// Reads the buffer as one dense run of floats, which relies on the array being float32 without
// gaps between rows.
std::vector<float> lseendMelOf(const LSEENDInput& input) {
  const auto* data = static_cast<const float*>(input.melFeatures()->dataPointer());
  return std::vector<float>(data, data + input.melFeatures()->count());
}

TEST(StreamingChunkQueueTest, ChunksOverlapByTheirContext) {
  // The arguments are chunk, left context, right context and floats per frame: 256 + 96 gives 352
  // context floats, and 800 more give a padded chunk of 1,152.
  StreamingChunkQueue queue(800, 256, 96, 1);
  EXPECT_EQ(queue.buffer, std::vector<float>(256, 0.0f));
  EXPECT_EQ(queue.contextFloats, 352);
  EXPECT_EQ(queue.paddedChunkFloats, 1152);
  EXPECT_EQ(queue.readyChunks(), 0);  // unread 256 is below the context
  // 256 initial zeros plus 895 samples leave 1,151 unread, one short of a padded chunk; the single
  // sample appended next completes it.
  queue.append(std::vector<float>(895, 1.0f));
  EXPECT_FALSE(queue.popAllChunks());
  queue.append(std::vector<float>{2.0f});
  const auto all = queue.popAllChunks();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1152u);
  EXPECT_EQ(all->back(), 2.0f);
  // The head advances by the chunk alone, so the last 352 floats stay unread as context for the
  // next chunk.
  EXPECT_EQ(queue.head, 800);

  StreamingChunkQueue frames(4, 1, 1, 2);
  // At two floats per frame a padded chunk is 12 floats and the step is 8. The two zeros of left
  // context plus 17 appended floats make 19, one below the 20 that two chunks need.
  frames.append(std::vector<float>(static_cast<std::size_t>(frames.paddedChunkFloats + frames.chunkFloats - 1 - 2), 1.0f));
  EXPECT_EQ(frames.unreadFloats(), frames.paddedChunkFloats + frames.chunkFloats - 1);
  EXPECT_TRUE(frames.popNextChunk());
  EXPECT_FALSE(frames.popNextChunk());
  frames.reset();
  EXPECT_EQ(frames.buffer, std::vector<float>(2, 0.0f));
  EXPECT_EQ(frames.head, 0);

  // A negative right context: the stand-in's mel queue of 105-frame chunks.
  StreamingChunkQueue mel(100, 7, -2, 23);
  // 100 + 7 - 2 frames of 23 bands must match one model input exactly, because loadInputs rejects
  // any other size.
  EXPECT_EQ(mel.paddedChunkFloats, 105 * 23);
  EXPECT_EQ(lseendProviderMetadata().melFrames(), 105);
}

TEST(LSEENDFeatureProviderTest, DecoderMasksAndWarmUpsFollowTheConvolutionDelay) {
  struct LSEENDMaskCase {
    std::int64_t convDelay;
    std::vector<std::vector<float>> masks;
    std::vector<std::int64_t> warmups;
  };
  const std::vector<float> ones(10, 1.0f);
  const std::vector<float> twoZeros = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  // The masked frames are counted across chunks: a delay of 12 blanks all ten frames of the first
  // chunk and two of the second.
  const std::vector<LSEENDMaskCase> cases = {
      {2, {twoZeros, ones, ones}, {2, 0, 0}},
      {12, {std::vector<float>(10, 0.0f), twoZeros, ones}, {10, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.convDelay);
    LSEENDFeatureProvider provider(lseendProviderMetadata(c.convDelay));
    provider.enqueueAudio(lseendProviderTone(8048 + 2 * 8000), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 3);
    for (std::size_t k = 0; k < 3; ++k) {
      LSEENDInput* input = provider.emitNextChunk();
      ASSERT_TRUE(input);
      EXPECT_EQ(lseendMaskOf(*input), c.masks[k]) << k;
      EXPECT_EQ(input->warmupFrames(), c.warmups[k]) << k;
    }
    EXPECT_FALSE(provider.emitNextChunk());
    // A reset has to restart the mask as well as empty the queues, so that the next chunk is
    // masked like a first one.
    provider.reset();
    EXPECT_EQ(provider.readyChunks(), 0);
    // The last argument is false here, yet the chunk still comes out: emitting works through
    // queued audio by itself.
    provider.enqueueAudio(lseendProviderTone(8048), std::nullopt, false);
    LSEENDInput* again = provider.emitNextChunk();
    ASSERT_TRUE(again);
    EXPECT_EQ(lseendMaskOf(*again), c.masks[0]);
  }
}

TEST(LSEENDFeatureProviderTest, TheRunningMeanIncludesTheFrameItNormalizes) {
  std::vector<float> frames = {1, 3, 3, 5};
  std::vector<float> mean = {0, 0};
  std::int64_t count = 0;
  // The first frame {1, 3} becomes its own mean and normalizes to zeros. The second, {3, 5}, moves
  // the mean to {2, 4} before the subtraction and so gives {1, 1}.
  LSEENDFeatureProvider::normalizeFrames(frames, 2, mean, count);
  EXPECT_EQ(frames, (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(mean, (std::vector<float>{2, 4}));
  EXPECT_EQ(count, 2);
  // Comparing bit patterns makes a change in the last place of the constant fail the test.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(LSEENDFeatureProvider::log10Scale), 0x3EDE5BD8u);
}

TEST(LSEENDFeatureProviderTest, IntakeConvertsOtherRatesAndDrainingFlushesOnlyWhenAsked) {
  const LSEENDMetadata m = lseendProviderMetadata();
  // 80 × 27 + 128 = 2,288 samples: 7 context frames and 20 mel frames for the two-frame delay,
  // plus the audio queue's 128.
  EXPECT_EQ(LSEENDFeatureProvider(m).flushSampleCount(), 80 * (7 + 2 * 10) + 128);

  LSEENDFeatureProvider plain(m), sameRate(m), converted(m);
  plain.enqueueAudio(lseendProviderTone(8048), std::nullopt, true);
  sameRate.enqueueAudio(lseendProviderTone(8048), 8000.0, true);
  // Twice the samples at twice the rate cover the same 8,048 samples after conversion, so exactly
  // one chunk is expected. Only the count is checked, not the resampled values.
  converted.enqueueAudio(lseendProviderTone(16096, 1000, 16000), 16000.0, true);
  EXPECT_EQ(lseendMelOf(*plain.emitNextChunk()), lseendMelOf(*sameRate.emitNextChunk()));
  ASSERT_EQ(converted.readyChunks(), 1);
  // A rate the converter cannot take appends nothing.
  EXPECT_ANY_THROW(converted.enqueueAudio(lseendProviderTone(100), 0.0, true));

  LSEENDFeatureProvider draining(m);
  // 3,000 samples fall short of the 8,048 a first chunk takes, so any chunk below owes its
  // existence to the added silence.
  draining.enqueueAudio(lseendProviderTone(3000), std::nullopt, true);
  draining.drainRightContextWithSilence(false);
  EXPECT_EQ(draining.readyChunks(), 0);
  EXPECT_TRUE(draining.emitNextChunk());
  LSEENDFeatureProvider flushing(m);
  flushing.enqueueAudio(lseendProviderTone(3000), std::nullopt, true);
  flushing.drainRightContextWithSilence(true);
  EXPECT_EQ(flushing.readyChunks(), 1);
}

TEST(LSEENDFeatureProviderTest, RollbackRestoresTheQueuesAndTheStateUnlessKept) {
  LSEENDModel model(fs::path(KORVELLO_LSEEND_MODELS) / "counter" / "ls_eend_counter.mlmodelc",
                    korvello::MLComputeUnits::cpuOnly);
  LSEENDFeatureProvider provider(model.metadata());
  provider.enqueueAudio(lseendProviderTone(8048 + 8000), std::nullopt, true);
  // The prediction writes its state outputs into the arrays it read them from, so the counter in
  // the provider's input is now 1.
  model.predict(*provider.emitNextChunk());
  // Both snapshots hold the same moment, with one prediction made and one chunk waiting; each
  // serves one of the two rollbacks.
  const auto keeping = provider.takeSnapshot();
  const auto restoring = provider.takeSnapshot();

  LSEENDInput* second = provider.emitNextChunk();
  ASSERT_TRUE(second);
  model.predict(*second);
  EXPECT_EQ(second->state().encRetKv->floatValue(0), 2.0f);
  EXPECT_EQ(provider.readyChunks(), 0);

  // Keeping the state rewinds the queues alone: the second chunk can be emitted again while the
  // counter stays at 2.
  provider.rollback(keeping, true);
  EXPECT_EQ(provider.readyChunks(), 1);
  LSEENDInput* replay = provider.emitNextChunk();
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->state().encRetKv->floatValue(0), 2.0f);
  EXPECT_EQ(replay->warmupFrames(), 0);

  provider.rollback(restoring, false);
  EXPECT_EQ(provider.readyChunks(), 1);
  LSEENDInput* restored = provider.emitNextChunk();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->state().encRetKv->floatValue(0), 1.0f);
  // The restored counter of 1 is what this prediction reads, and its first output is 1000 plus
  // that value.
  EXPECT_EQ(model.predict(*restored)[0], 1000.0f + 1.0f);
}

TEST(LSEENDFeatureProviderTest, UnevenPiecesGiveTheReferenceInputs) {
  const fs::path fixture = fs::path(KORVELLO_MEL_REFERENCE).parent_path() / "lseend_features";
  const std::string inputBytes = korvello::readFileContents((fixture / "input.f32").string());
  const std::string referenceBytes = korvello::readFileContents((fixture / "inputs.f64").string());
  std::vector<float> audio(inputBytes.size() / sizeof(float));
  std::memcpy(audio.data(), inputBytes.data(), audio.size() * sizeof(float));
  std::vector<double> reference(referenceBytes.size() / sizeof(double));
  std::memcpy(reference.data(), referenceBytes.data(), reference.size() * sizeof(double));
  ASSERT_EQ(audio.size(), 24000u);
  ASSERT_EQ(reference.size(), 3u * 105 * 23);

  LSEENDFeatureProvider provider(lseendProviderMetadata());
  // The sizes repeat until the audio runs out, and only every other call asks for immediate
  // processing. Results must depend neither on how the audio is cut nor on when it is processed.
  const std::size_t pieces[] = {1, 777, 3001, 50, 12345, 160};
  std::size_t at = 0;
  for (std::size_t k = 0; at < audio.size(); ++k) {
    const std::size_t piece = std::min(audio.size() - at, pieces[k % std::size(pieces)]);
    provider.enqueueAudio(std::span<const float>(audio).subspan(at, piece), std::nullopt, k % 2 == 0);
    at += piece;
  }
  // 24,000 samples are 48 short of the 24,048 that three chunks take, so the third chunk depends
  // on this flush.
  provider.drainRightContextWithSilence(true);
  for (std::size_t input = 0; input < 3; ++input) {
    SCOPED_TRACE(input);
    LSEENDInput* chunk = provider.emitNextChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->warmupFrames(), input == 0 ? 2 : 0);
    const std::vector<float> firstMask = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(lseendMaskOf(*chunk), input == 0 ? firstMask : std::vector<float>(10, 1.0f));
    const auto mel = lseendMelOf(*chunk);
    double worst = 0;
    for (std::size_t i = 0; i < mel.size(); ++i) {
      worst = std::max(worst, std::abs(static_cast<double>(mel[i]) - reference[input * mel.size() + i]));
    }
    EXPECT_LE(worst, 1e-3);
  }
}

}  // namespace
}  // namespace sondrel
