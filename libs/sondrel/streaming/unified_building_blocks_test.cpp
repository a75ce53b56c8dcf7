/*
 * Checks the parts of the unified recognizers one by one: the windower that plans which samples go
 * to the encoder and which of its frames are decoded, the mel extractor, and the RNNT decoder. The
 * windower tests are arithmetic on sample counts alone, first with fixed rows and then with random
 * streams and failing windows. The extractor gets silence and noise. The decoder runs loaded model
 * files on hand-made encoder outputs that hold one tone, nothing or a marker per frame, so the
 * expected tokens are known exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/streaming/unified_mel_extractor.h"
#include "libs/sondrel/streaming/unified_rnnt_decoder.h"
#include "libs/sondrel/streaming/unified_streaming_windower.h"

namespace sondrel {
namespace {

using UnifiedWindow = UnifiedStreamingWindower::Window;

TEST(UnifiedStreamingWindowerTest, PlansTheRowsInOrderAndTheFinalWindows) {
  UnifiedStreamingWindower windower{UnifiedConfig{}};
  // The first window needs 13 chunk and 13 right frames, 26 × 1280 = 33280 samples, so one sample
  // less plans nothing.
  EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
  EXPECT_EQ(windower.nextWindow(33280, false), (UnifiedWindow{0, 33280, 0, 13}));
  EXPECT_EQ(windower.nextWindow(49920, false), (UnifiedWindow{0, 49920, 0, 13}));
  // 91 frames are consumed and 104 received. The window holds 96, so it starts at 133120 - 122880
  // = 10240, which is frame 8.
  windower.consumedSamples = 116480;
  EXPECT_EQ(windower.nextWindow(133120, false), (UnifiedWindow{10240, 133120, 8, 13}));

  UnifiedStreamingWindower flushing{UnifiedConfig{}, 116480};
  // The start 7120 rounds up to a whole frame.
  EXPECT_EQ(flushing.nextWindow(130000, true), (UnifiedWindow{7680, 130000, 6, 0}));
  EXPECT_TRUE(flushing.finalFlushEmitted);
  // The flush is given out once, and after it even an ordinary window with plenty of new samples
  // is refused.
  EXPECT_EQ(flushing.nextWindow(130000, true), std::nullopt);
  EXPECT_EQ(flushing.nextWindow(400000, false), std::nullopt);

  UnifiedStreamingWindower caughtUp{UnifiedConfig{}, 33280};
  // The final call still plans a window when consumed and received are equal; it then has no right
  // context.
  EXPECT_EQ(caughtUp.nextWindow(33280, true), (UnifiedWindow{0, 33280, 0, 0}));
  UnifiedStreamingWindower empty{UnifiedConfig{}};
  EXPECT_EQ(empty.nextWindow(0, true), std::nullopt);
  EXPECT_FALSE(empty.finalFlushEmitted);
}

// The encoder stand-ins' frame count for a window: mel frames of the real
// samples, eight per encoder frame, at most the fixed window's.
std::int64_t unifiedEncoderFrames(const UnifiedConfig& config, const UnifiedWindow& window) {
  // The full window has 122880 / 160 + 1 = 769 mel frames and so at most 96 encoder frames; 33280
  // samples have 208 and give 26.
  const std::int64_t melFrames = config.windowSamples() / 160 + 1;
  return std::min(melFrames / 8, std::min(melFrames, (window.endSample - window.startSample) / 160) / 8);
}

TEST(UnifiedStreamingWindowerTest, WindowsAndFrameRuleCoverEveryFrameOnceWithRandomFailures) {
  const unsigned seed = std::random_device{}();
  std::printf("windower property seed %u\n", seed);
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  for (const auto& [chunk, right] : {std::pair{13, 13}, {7, 7}, {7, 1}, {2, 2}}) {
    for (const bool failures : {false, true}) {
      SCOPED_TRACE(::testing::Message() << chunk << "_" << right << " failures " << failures);
      const UnifiedConfig config = UnifiedConfig::standard(chunk, right);
      UnifiedStreamingWindower windower{config};
      const std::int64_t total = std::uniform_int_distribution<std::int64_t>(1, 400000)(random);
      // Only whole frames are expected: the division drops a tail shorter than 1280 samples.
      std::vector<int> seen(static_cast<std::size_t>(total / 1280), 0);
      std::int64_t next = 0;  // frames are handed out in order
      bool inOrder = true;
      std::int64_t skippedTotal = 0;
      // Takes the half-open range as handed out. inOrder stays false after the first gap or
      // repeat. A frame past the whole ones is not counted in seen, but it moves next, so the last
      // comparison still finds it.
      const auto cover = [&](std::int64_t from, std::int64_t to) {
        inOrder = inOrder && from == next;
        for (std::int64_t f = from; f < to; ++f) {
          if (f < static_cast<std::int64_t>(seen.size())) ++seen[static_cast<std::size_t>(f)];
        }
        next = to;
      };
      const auto run = [&](std::int64_t received, bool isFinal) {
        while (auto window = windower.nextWindow(received, isFinal)) {
          auto range = windower.framesToDecode(*window, unifiedEncoderFrames(config, *window));
          // A window can bring no frame that is still to be decoded; the loop goes on until no
          // window is planned.
          if (!range) continue;
          if (range->skipped > 0) {
            // Skipped frames lie before the window's start, where no later decode can reach them,
            // so they count as covered. They are taken before the simulated failure below;
            // reporting them again in the next window would start behind next and clear inOrder.
            cover(window->startFrame - range->skipped, window->startFrame);
            skippedTotal += range->skipped;
          }
          // The final flush has no right context and must not fail here, since no later window
          // could decode its frames.
          const bool fails = failures && window->rightContextFrames > 0 && random() % 2 == 0;
          if (fails) continue;  // nothing marked: the next window decodes them
          cover(window->startFrame + range->first, window->startFrame + range->last);
          windower.markDecoded(*window, *range);
        }
      };
      std::int64_t received = 0;
      while (received < total) {
        received = std::min(total, received + std::uniform_int_distribution<std::int64_t>(1, 40000)(random));
        run(received, false);
      }
      run(received, true);
      EXPECT_TRUE(inOrder);
      EXPECT_EQ(next, total / 1280);
      for (std::size_t f = 0; f < seen.size(); ++f) ASSERT_EQ(seen[f], 1) << "frame " << f;
      if (!failures) {
        EXPECT_EQ(skippedTotal, 0);
      }
    }
  }
}

TEST(UnifiedMelExtractorTest, NormalisesPerBinOverTheValidFramesOnly) {
  const UnifiedConfig config;
  const UnifiedMelExtractor extractor = UnifiedMelExtractor::make(config, config.windowSamples());
  ASSERT_EQ(extractor.totalFrames, 769);
  const auto melLengthOf = [](const korvello::MLMultiArray& length) {
    return static_cast<const std::int32_t*>(length.dataPointer())[0];
  };
  const auto allZero = [](const korvello::MLMultiArray& mel) {
    for (std::int64_t i = 0; i < mel.count(); ++i) {
      if (mel.floatValue(i) != 0.0F) return false;  // NaN fails too
    }
    return true;
  };
  struct MelRow {
    std::int64_t valid;
    std::int32_t expectedLength;
  };
  // Silence holds every bin constant; one frame divides by 1, not 0.
  for (const MelRow row : {MelRow{0, 0}, {159, 0}, {160, 1}, {33280, 208}, {400000, 769}}) {
    // The length is valid / 160, capped at the window: 159 samples give 0, and 400000 would give
    // 2500 but stop at 769.
    SCOPED_TRACE(row.valid);
    const auto [mel, length] = extractor.extract(std::vector<float>(122880, 0.0F), row.valid);
    EXPECT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, 769}));
    EXPECT_EQ(length->dataType(), korvello::MLMultiArrayDataType::int32);
    EXPECT_EQ(melLengthOf(*length), row.expectedLength);
    EXPECT_TRUE(allZero(*mel));
  }

  // Noise in mel frames 100–120 of 208 valid ones: element [0, m, t] is frame t.
  std::vector<float> audio(122880, 0.0F);
  std::minstd_rand noise(7);
  for (std::size_t i = 16000; i < 19200; ++i) audio[i] = static_cast<float>(noise() % 2001) / 1000.0F - 1.0F;
  const auto [mel, length] = extractor.extract(audio, 33280);
  ASSERT_EQ(melLengthOf(*length), 208);
  // The array is laid out bin by bin, 769 frames to a bin.
  const auto at = [&](std::int64_t m, std::int64_t t) { return mel->floatValue(m * 769 + t); };
  for (std::int64_t m = 0; m < 128; m += 9) {
    EXPECT_GT(at(m, 110), at(m, 50)) << m;
    // Frame 208 is the first one past the valid length and must be exactly zero, while the mean
    // over frames 0 to 207 must be near zero. Averaging over all 769 frames would shift that mean.
    EXPECT_EQ(at(m, 208), 0.0F) << m;
    float mean = 0;
    for (std::int64_t t = 0; t < 208; ++t) mean += at(m, t);
    EXPECT_NEAR(mean / 208, 0.0F, 1e-4) << m;
  }
}

std::shared_ptr<const korvello::MLModel> unifiedStandIn(std::string_view name) {
  const std::filesystem::path root(KORVELLO_UNIFIED_MODELS);
  // The main set is searched first; a variant is taken only for a name the main set lacks.
  const auto main = root / "parakeet-unified" / name;
  return korvello::MLModel::load(std::filesystem::exists(main) ? main : root / "variants" / name);
}

// Encoder output [1, 17, frames]: tone k (1 + index), none (0) or the marker (-1) per frame.
std::shared_ptr<korvello::MLMultiArray> unifiedEncoderOutput(const std::vector<int>& frames) {
  auto array = korvello::MLMultiArray::make({1, 17, static_cast<std::int64_t>(frames.size())},
                                            korvello::MLMultiArrayDataType::float32);
  for (std::size_t t = 0; t < frames.size(); ++t) {
    if (frames[t] == 0) continue;
    // Tone k goes to row k - 1 and the marker to row 16; a 0 leaves its whole column zero. Element
    // [0, row, t] sits at row × frames + t.
    const std::int64_t row = frames[t] < 0 ? 16 : frames[t] - 1;
    array->setFloatValue(row * static_cast<std::int64_t>(frames.size()) + static_cast<std::int64_t>(t), 1.0F);
  }
  return array;
}

class UnifiedRnntDecoderTest : public ::testing::Test {
protected:
  static UnifiedRnntDecoder make(std::string_view joint = "parakeet_unified_joint_decision_single_step.mlmodelc",
                                 std::string_view decoder = "parakeet_unified_decoder.mlmodelc") {
    return UnifiedRnntDecoder(unifiedStandIn(decoder), unifiedStandIn(joint), UnifiedConfig{});
  }
  // Decodes all the frames and returns the error's text. The decoder is passed by reference so
  // that the caller can check the state a failure left behind.
  static std::string failure(UnifiedRnntDecoder& decoder, const korvello::MLMultiArray& encoder) {
    try {
      decoder.decode(encoder, 0, encoder.shape()[2], 0);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }
};

using UnifiedEmission = UnifiedRnntDecoder::Emission;

TEST_F(UnifiedRnntDecoderTest, EmitsTonesWithOffsetsAndKeepsStateOnBlanks) {
  UnifiedRnntDecoder decoder = make();
  EXPECT_EQ(decoder.lastToken(), 1024);
  const auto encoder = unifiedEncoderOutput({3, 0, 5, 5, 0});
  // A repeated tone is the decoder's own token: blank, one emission per word.
  EXPECT_EQ(decoder.decode(*encoder, 0, 5, 100),
            (std::vector<UnifiedEmission>{{3, 100, 1.0F}, {5, 102, 0.5F}}));
  EXPECT_EQ(decoder.lastToken(), 5);
  const auto h = decoder.hState();
  EXPECT_EQ(h->floatValue(0), 2.0F);  // the input state of the last decoder run
  // Nothing to decode, or blanks only: the state stays.
  EXPECT_TRUE(decoder.decode(*encoder, 2, 2, 0).empty());
  // Frame 3 holds tone 5 again, the last token, so it counts as a blank like the empty frame 4.
  EXPECT_TRUE(decoder.decode(*encoder, 3, 5, 0).empty());
  EXPECT_EQ(decoder.lastToken(), 5);
  EXPECT_EQ(decoder.hState()->floatValue(0), 2.0F);
  decoder.reset();
  EXPECT_EQ(decoder.lastToken(), 1024);
  EXPECT_EQ(decoder.hState()->floatValue(0), 0.0F);
}

TEST_F(UnifiedRnntDecoderTest, ANeverBlankJointStopsAtTenSymbolsPerFrame) {
  UnifiedRnntDecoder decoder = make("JointNeverBlank.mlmodelc");
  const auto emissions = decoder.decode(*unifiedEncoderOutput({1, 1}), 0, 2, 0);
  // Two frames stop at ten symbols each. The decoder state runs on across the frame border, so k =
  // 10 is token 11 on frame 1, and k = 16 starts again at token 1.
  ASSERT_EQ(emissions.size(), 20U);
  for (std::size_t k = 0; k < emissions.size(); ++k) {
    EXPECT_EQ(emissions[k].frame, k < 10 ? 0 : 1) << k;
    EXPECT_EQ(emissions[k].token, 1 + static_cast<std::int64_t>(k % 16)) << k;
  }
}

TEST_F(UnifiedRnntDecoderTest, AFailedCallLeavesTheStateAndMissingOutputsFailWithTheirTexts) {
  UnifiedRnntDecoder decoder = make();
  // Frame 0 yields a token before the marker in frame 1 makes the call fail. The last token is
  // still the initial 1024, so a failed decode keeps nothing of its progress and its frames can be
  // decoded again.
  EXPECT_NE(failure(decoder, *unifiedEncoderOutput({2, -1})), "no error");
  EXPECT_EQ(decoder.lastToken(), 1024);
  EXPECT_EQ(decoder.decode(*unifiedEncoderOutput({2, 4, 6}), 0, 3, 0),
            (std::vector<UnifiedEmission>{{2, 0, 1.0F}, {4, 1, 0.5F}, {6, 2, 1.0F / 3}}));

  UnifiedRnntDecoder noTokenId = make("JointNoTokenId.mlmodelc");
  EXPECT_EQ(failure(noTokenId, *unifiedEncoderOutput({2})),
            "ASR processing failed: Unified joint decision missing token_id");
  UnifiedRnntDecoder noHOut = make("parakeet_unified_joint_decision_single_step.mlmodelc", "DecoderNoHOut.mlmodelc");
  EXPECT_EQ(failure(noHOut, *unifiedEncoderOutput({2})), "ASR processing failed: Unified decoder failed");
  UnifiedRnntDecoder noProb = make("JointNoProb.mlmodelc");
  // A missing probability is no error: the token is kept with confidence 0.
  EXPECT_EQ(noProb.decode(*unifiedEncoderOutput({7}), 0, 1, 0), (std::vector<UnifiedEmission>{{7, 0, 0.0F}}));
}

}  // namespace
}  // namespace sondrel
