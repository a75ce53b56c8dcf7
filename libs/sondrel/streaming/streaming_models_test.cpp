/*
 * Runs small test models through the real streaming decode steps and checks tokens, timings and
 * carried state. Sound goes in as coded tones: the mel extractor turns them into features, the
 * encoder into frames, and the decoder into tokens, where code n comes out as token n + 1. One
 * test drives the whole Nemotron chunk step; the other two drive the end-of-utterance encoder and
 * RnntDecoder by hand, so they can choose which frames are read and swap in models that misbehave.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/json.h"
#include "libs/sondrel/streaming/encoder_cache_manager.h"
#include "libs/sondrel/streaming/nemotron_chunk_step.h"
#include "libs/sondrel/streaming/rnnt_decoder.h"
#include "platform/mlmodel/ml_feature_provider.h"
#include "platform/mlmodel/ml_model.h"
#include "libs/sondrel/testing/coded_audio.h"

namespace sondrel {
namespace {

const std::filesystem::path kStandInRoot{KORVELLO_STREAMING_MODELS};

// The generator's tone for `code`, read from the table it writes beside the models.
std::vector<float> standInTone(int code, std::size_t count) {
  const auto table = korvello::parseJson(korvello::readFileContents((kStandInRoot / "tones.json").string()));
  const double frequency = table.at("tones").at(code).at("frequency").get<double>();
  const double amplitude = table.at("amplitude").get<double>();
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000));
  }
  return samples;
}

// The stand-in Nemotron set decodes a held tone to its token once, at the
// chunk's first encoder frame, and silence to nothing.
TEST(StreamingStandInModelsTest, NemotronSetDecodesAHeldToneOnce) {
  const auto folder = kStandInRoot / "nemotron-streaming" / "1120ms";
  const auto config = NemotronStreamingConfig::fromFile(folder / "metadata.json");
  // At 160 samples a mel frame, or 10 ms, 112 frames make the 1120 ms that the folder name
  // promises. An assertion rather than an expectation, since the rest of the test relies on this
  // geometry.
  ASSERT_EQ(config.chunkMelFrames, 112);
  NemotronModels models;
  models.encoder = korvello::MLModel::load(folder / "encoder" / "encoder_int8.mlmodelc");
  models.decoder = korvello::MLModel::load(folder / "decoder.mlmodelc");
  models.joint = korvello::MLModel::load(folder / "joint.mlmodelc");
  const Tokenizer tokenizer(folder / "tokenizer.json");
  const auto front = std::make_shared<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                                                           AudioMelSpectrogram::LogFloorMode::additive, false);
  const NemotronMelExtractor extractor(front, 128, 160);
  std::vector<std::string> partials;
  const std::function<void(const std::string&)> onPartial = [&](const std::string& text) { partials.push_back(text); };
  // The step is given plain pointers to the extractor and the tokenizer, so both have to be
  // declared before it and outlive it. The callback likewise writes to partials by reference.
  const NemotronChunkStep step{config, &extractor, models, &tokenizer, onPartial};

  // A stream starts with zeroed caches and decoder state and with blank as its last token, meaning
  // that nothing has been emitted yet. The same object goes through both process calls, which is
  // what carries the history from chunk to chunk.
  NemotronStreamState state;
  const auto caches = EncoderCacheManager::createInitialCaches({config.cacheChannelShape, config.cacheTimeShape, {1}});
  state.cacheChannel = caches.channel;
  state.cacheTime = caches.time;
  state.cacheLen = caches.len;
  state.hState = EncoderCacheManager::createZeroArray({2, 1, 640}, korvello::MLMultiArrayDataType::float32);
  state.cState = EncoderCacheManager::createZeroArray({2, 1, 640}, korvello::MLMultiArrayDataType::float32);
  state.lastToken = static_cast<std::int32_t>(config.blankIdx);

  const auto chunk = static_cast<std::size_t>(config.chunkSamples());
  // A chunk filled with tone 5, then one of silence. The tone spans many encoder frames but may
  // emit just once, and the silence may neither add a token nor repeat the last one.
  step.process(state, standInTone(5, chunk));
  step.process(state, std::vector<float>(chunk, 0.0f));

  // Code 5 gives token 6, whose text is "six".
  EXPECT_EQ(state.accumulatedTokenIds, (std::vector<std::int64_t>{6}));
  // Stops the test on an empty list, which the next line would index.
  ASSERT_EQ(state.accumulatedTokenTimings.size(), 1u);
  EXPECT_DOUBLE_EQ(state.accumulatedTokenTimings[0].startTime, 0.0);
  EXPECT_EQ(partials, (std::vector<std::string>{"six"}));
  // Starts at 0 and gains 1 in each of the two chunks; a step that dropped the returned caches
  // would leave 1 here.
  EXPECT_EQ(state.cacheLen->floatValue(0), 2);  // every cache comes back + 1 per call
  // Two chunks were processed but one token was emitted, so the decoder state must advance on
  // emission and stay put on blank.
  EXPECT_EQ(state.hState->floatValue(0), 1);    // one emission
}

// The 160 ms end-of-utterance set: a tone on the chunk's second shift frame
// gives its token there; the extra frame stays unread; code 15 ends the
// utterance; the caches come back + 1.
TEST(StreamingStandInModelsTest, EndOfUtteranceSetDecodesToneFramesAndTheEndCode) {
  const auto folder = kStandInRoot / "parakeet-eou-streaming" / "160ms";
  const auto encoder = korvello::MLModel::load(folder / "streaming_encoder.mlmodelc");
  RnntDecoder decoder(korvello::MLModel::load(folder / "decoder.mlmodelc"),
                      korvello::MLModel::load(folder / "joint_decision.mlmodelc"));
  const auto front = std::make_shared<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                                                           AudioMelSpectrogram::LogFloorMode::additive, false);
  const NemotronMelExtractor extractor(front, 128, 160);
  const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
  const auto preCache = EncoderCacheManager::createZeroArray({1, 128, 16}, korvello::MLMultiArrayDataType::float32);
  const auto length = EncoderCacheManager::createZeroArray({1}, korvello::MLMultiArrayDataType::int32);
  // Captures the zeroed caches and does not store the ones the encoder returns, so each call
  // encodes its chunk as the first of a stream.
  const auto encode = [&](const std::vector<float>& chunk) {
    using korvello::MLFeatureValue;
    const korvello::MLDictionaryFeatureProvider input(
        {{"audio_signal", MLFeatureValue::multiArray(extractor.extract(chunk))},
         {"audio_length", MLFeatureValue::multiArray(length)},
         {"pre_cache", MLFeatureValue::multiArray(preCache)},
         {"cache_last_channel", MLFeatureValue::multiArray(caches.channel)},
         {"cache_last_time", MLFeatureValue::multiArray(caches.time)},
         {"cache_last_channel_len", MLFeatureValue::multiArray(caches.len)}});
    return encoder->prediction(input);
  };

  // Samples 640-1279 fill shift frame 1; the rest of the chunk is silent.
  std::vector<float> chunk(2560, 0.0f);
  const auto tone = standInTone(2, 640);
  std::copy(tone.begin(), tone.end(), chunk.begin() + 640);
  const auto output = encode(chunk);
  const auto encoded = output->featureValue("encoded_output")->multiArrayValue();
  // Of the three frames, 0 and 1 belong to the chunk's shift and frame 2 is the extra one.
  ASSERT_EQ(encoded->shape(), (std::vector<std::int64_t>{1, 512, 3}));
  EXPECT_EQ(output->featureValue("new_cache_last_channel_len")->multiArrayValue()->floatValue(0), 1);
  // The last two arguments bound the frames read: 0 and 2 cover frames 0 and 1. Code 2 sounds in
  // frame 1, so token 3 is expected with frame number 1.
  const auto tokens = decoder.decodeWithEOU(*encoded, 0, 0, 2);
  EXPECT_EQ(tokens.tokenIds, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(tokens.tokenFrames, (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(tokens.eouDetected);
  // Read past the valid frames, the extra frame's token would show.
  EXPECT_EQ(decoder.decodeWithEOU(*encoded, 0, 2, 3).tokenIds, (std::vector<std::int64_t>{99}));

  // The encoder's output is a temporary here; it lives until the end of the full expression, so
  // the array is still valid while the decoder reads it.
  EXPECT_TRUE(decoder.decodeWithEOU(*encode(standInTone(15, 2560))->featureValue("encoded_output")->multiArrayValue(),
                                    0, 0, 2)
                  .eouDetected);
}

// The end-of-utterance variants keep their promises to the decoder: a
// missing "token_id", a joint that never says blank (two tokens a frame), a
// decoder whose fed token sits on its last step of two, and a fused model
// that fails on a marker frame and leaves the decoder as it was.
TEST(StreamingStandInModelsTest, EndOfUtteranceVariantsBehaveAsNamed) {
  const auto folder = kStandInRoot / "parakeet-eou-streaming" / "160ms";
  const auto variants = kStandInRoot / "parakeet-eou-streaming-variants" / "160ms";
  const auto load = [](const std::filesystem::path& path) { return korvello::MLModel::load(path); };
  const auto table = testing::loadToneTable(kStandInRoot);
  // Encoder frames of [1, 512, 2] from 640-sample tone frames: channel k
  // holds code k's bin, channel 17 the marker's.
  const auto encoder = load(folder / "streaming_encoder.mlmodelc");
  const auto front = std::make_shared<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 1, 0x1p-24f,
                                                           AudioMelSpectrogram::LogFloorMode::additive, false);
  const NemotronMelExtractor extractor(front, 128, 160);
  // Takes the codes by value because it pads them: resize brings the list to four tone frames, 4 *
  // 640 = 2560 samples, and would cut a longer one. {2} becomes code 2 followed by three silences,
  // and {} is pure silence. Caches are made anew on each call, so one case cannot colour the next.
  const auto encoded = [&](std::vector<int> codes) {
    codes.resize(4, testing::kCodedSilence);
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    using korvello::MLFeatureValue;
    const korvello::MLDictionaryFeatureProvider input(
        {{"audio_signal", MLFeatureValue::multiArray(extractor.extract(testing::codedFrames(table, codes, 640)))},
         {"audio_length", MLFeatureValue::multiArray(
                              EncoderCacheManager::createZeroArray({1}, korvello::MLMultiArrayDataType::int32))},
         {"pre_cache", MLFeatureValue::multiArray(EncoderCacheManager::createZeroArray(
                           {1, 128, 16}, korvello::MLMultiArrayDataType::float32))},
         {"cache_last_channel", MLFeatureValue::multiArray(caches.channel)},
         {"cache_last_time", MLFeatureValue::multiArray(caches.time)},
         {"cache_last_channel_len", MLFeatureValue::multiArray(caches.len)}});
    return encoder->prediction(input)->featureValue("encoded_output")->multiArrayValue();
  };
  const auto decoder = load(folder / "decoder.mlmodelc");
  const auto joint = load(folder / "joint_decision.mlmodelc");

  // Each case builds its own RnntDecoder, so last token and hidden state start afresh, while the
  // loaded decoder and joint models are reused.
  RnntDecoder noTokenId(decoder, load(variants / "joint_decision_no_token_id.mlmodelc"));
  try {
    noTokenId.decodeWithEOU(*encoded({2}), 0, 0, 2);
    // Without this line a decode that did not throw would pass unnoticed.
    ADD_FAILURE() << "decoded without token_id";
  } catch (const RnntDecoderError& error) {
    EXPECT_EQ(error.featureName(), "token_id");
  }
  RnntDecoder neverBlank(decoder, load(variants / "joint_decision_never_blank.mlmodelc"));
  // The input is silence, so the tokens come from the joint alone. Since it never says blank, only
  // the limit of two symbols a frame ends the inner loop: 2 frames * 2 symbols = 4 tokens.
  EXPECT_EQ(neverBlank.decodeWithEOU(*encoded({}), 0, 0, 2).tokenIds.size(), 4u) << "two symbols on each frame";
  RnntDecoder twoSteps(load(variants / "decoder_two_steps.mlmodelc"), joint);
  // Code 2 fills frames 0 and 1. Frame 0 emits token 3; in frame 1 the joint has to see that 3 was
  // just emitted to answer blank. Reading the decoder's first step instead of its last would miss
  // that and emit again.
  EXPECT_EQ(twoSteps.decodeWithEOU(*encoded({2, 2}), 0, 0, 2).tokenIds, (std::vector<std::int64_t>{3}))
      << "the joint hears the last step, so a held tone emits once";

  // The third argument adds the fused model beside the separate decoder and joint.
  RnntDecoder fused(decoder, joint, load(variants / "decoder_joint_decision_fused_marker.mlmodelc"));
  EXPECT_EQ(fused.decodeWithEOU(*encoded({5}), 0, 0, 2).tokenIds, (std::vector<std::int64_t>{6}));
  // Taken after a successful decode, so the comparison below is against a state that has already
  // moved on from its start.
  const auto h = fused.TEST_hState();
  // The failed call must change neither the hidden state nor the last token, which stays at 6 from
  // the decode before. A decoder that stored results before the model call succeeded would fail
  // here.
  EXPECT_ANY_THROW(fused.decodeWithEOU(*encoded({testing::kCodedMarker}), 0, 0, 2));
  EXPECT_EQ(fused.TEST_hState(), h);
  EXPECT_EQ(fused.TEST_lastToken(), 6);
}

}  // namespace
}  // namespace sondrel
