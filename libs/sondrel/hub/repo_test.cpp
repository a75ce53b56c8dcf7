/*
 * Checks the hub's constant tables and selectors against literals written out here, so a changed
 * path, file name or preset number fails a test instead of going unnoticed. The repository test
 * walks one table and sends each row through the accessors and then back through the parser. The
 * remaining tests call parsing, file naming and the Sortformer compatibility check directly on
 * chosen values. The tests share only constant data, so they can run in any order.
 */
#include "libs/sondrel/hub/repo.h"

#include <gtest/gtest.h>

#include "libs/sondrel/hub/model_names.h"

namespace sondrel {
namespace {

// One row of expected texts. name and subPath are separate columns because one can't be derived
// from the other: nemotronStreaming2240 ends its name in "2240ms", while its hub folder is
// "nemotron_coreml_2240ms".
struct RepoCase {
  Repo repo;
  const char* name;
  const char* hubRepository;
  const char* subPath;  // "" for none
  const char* folderName;
};

// clang-format off
const RepoCase kRepos[] = {
    {Repo::vad, "silero-vad-coreml", "silero-vad-coreml", "", "silero-vad"},
    {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml", "", "parakeet-tdt-0.6b-v3"},
    {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml", "", "parakeet-tdt-0.6b-v2"},
    {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", "", "parakeet-ctc-110m-coreml"},
    {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", "", "parakeet-ctc-0.6b-coreml"},
    {Repo::senseVoiceSmall, "sensevoice-small-coreml", "sensevoice-small-coreml", "", "sensevoice-small"},
    {Repo::campPlus, "campplus-coreml", "campplus-coreml", "", "campplus"},
    {Repo::fsmnVad, "fsmn-vad-coreml", "fsmn-vad-coreml", "", "fsmn-vad"},
    {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "paraformer-large-zh-coreml", "", "paraformer-large-zh"},
    {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml", "", "parakeet-ja"},
    {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms"},
    {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms"},
    {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms"},
    {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
    {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
    {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
    {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b-coreml", "", "parakeet-unified-en-0.6b"},
    {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "", "nemotron-multilingual"},
    {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization-coreml", "", "speaker-diarization"},
    {Repo::kokoro, "kokoro-82m-coreml", "kokoro-82m-coreml", "", "kokoro"},
    {Repo::kokoroAne, "kokoro-82m-coreml/ANE", "kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE"},
    {Repo::kokoroAneZh, "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh"},
    {Repo::kokoroAneJa, "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja"},
    {Repo::sortformer, "diar-streaming-sortformer-coreml", "diar-streaming-sortformer-coreml", "", "sortformer"},
    {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "ls-eend-coreml", "optimized/ami", "ls-eend/ami"},
    {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "ls-eend-coreml", "optimized/ch", "ls-eend/ch"},
    {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "ls-eend-coreml", "optimized/dih2", "ls-eend/dih2"},
    {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "ls-eend-coreml", "optimized/dih3", "ls-eend/dih3"},
    {Repo::pocketTts, "pocket-tts-coreml", "pocket-tts-coreml", "", "pocket-tts"},
    {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml", "", "charsiu-g2p-byt5"},
    {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m-coreml", "", "parakeet-tdt-ctc-110m"},
    {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8"},
    {Repo::canary1bV2, "canary-1b-v2-coreml", "canary-1b-v2-coreml", "", "canary-1b-v2"},
    {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "StyleTTS-2-coreml", "iteration_3/compiled", "styletts2"},
    {Repo::supertonic3, "supertonic-3-coreml", "supertonic-3-coreml", "", "supertonic-3"},
    {Repo::neuTts, "neutts-2e-coreml", "neutts-2e-coreml", "", "neutts-2e"},
    {Repo::luxtts, "luxtts-coreml", "luxtts-coreml", "", "luxtts"},
    {Repo::riririzMicro, "riririz-v2-coreml/micro", "riririz-v2-coreml", "micro", "riririz-v2-coreml/micro"},
    {Repo::riririzNano, "riririz-v2-coreml/nano", "riririz-v2-coreml", "nano", "riririz-v2-coreml/nano"},
};
// clang-format on

TEST(Repo, EveryCaseHasItsFiveTextsInTableOrder) {
  // Must stop the test on a mismatch, because the loop indexes allRepos() by row number and a
  // longer table would read past its end.
  ASSERT_EQ(std::size(kRepos), allRepos().size());
  for (std::size_t i = 0; i < std::size(kRepos); ++i) {
    const RepoCase& c = kRepos[i];
    SCOPED_TRACE(c.name);
    // Position counts as well as content: a new case has to take the same place in allRepos() and
    // in this table.
    EXPECT_EQ(allRepos()[i], c.repo);
    EXPECT_EQ(rawValue(c.repo), std::string("Quenmoor/") + c.name);
    EXPECT_EQ(name(c.repo), c.name);
    EXPECT_EQ(remotePath(c.repo), std::string("Quenmoor/") + c.hubRepository);
    // A case without a sub-folder must give no value at all. An optional holding an empty string
    // would not equal nullopt and would fail here.
    if (*c.subPath == '\0') {
      EXPECT_EQ(subPath(c.repo), std::nullopt);
    } else {
      EXPECT_EQ(subPath(c.repo), std::string_view(c.subPath));
    }
    EXPECT_EQ(folderName(c.repo), c.folderName);
    // The round trip also shows that raw values are distinct. remotePath could not be reversed
    // this way, since kokoro and the three kokoroAne cases share one hub repository.
    EXPECT_EQ(repoFromRawValue(rawValue(c.repo)), c.repo);
  }
}

// Each text is a near miss: wrong case, an extra slash or space, no owner, or nothing at all.
// "Quenmoor/parakeet-realtime-eou-120m-coreml" is a real remotePath, but the three cases that use
// it have raw values ending in "/160ms", "/320ms" and "/1280ms", so it names none of them.
TEST(Repo, RawValueMustMatchExactly) {
  for (const char* text : {"quenmoor/silero-vad-coreml", "Quenmoor/Silero-vad-coreml", "Quenmoor/silero-vad-coreml/",
                           " Quenmoor/silero-vad-coreml", "Quenmoor/silero-vad-coreml ", "silero-vad-coreml",
                           "Quenmoor/parakeet-realtime-eou-120m-coreml", ""}) {
    // The quotes make a leading or trailing space, and the empty text, visible in a failure
    // message.
    EXPECT_EQ(repoFromRawValue(text), std::nullopt) << "'" << text << "'";
  }
}

TEST(Selectors, RawValuesFileNamesAndSteps) {
  EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int4"), ParakeetEncoderPrecision::int4);
  EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("INT4"), std::nullopt);
  // The int8 file name carries no precision while the int4 one does, so the name can't be built
  // from the raw value by one plain rule.
  EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8), "Encoder.mlmodelc");
  EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");

  namespace S = ModelNames::Sortformer;
  EXPECT_EQ(S::modelPrecisionFromRawValue("palettized"), S::ModelPrecision::palettized);
  EXPECT_EQ(S::modelPrecisionFromRawValue("FP16"), std::nullopt);
  // Precision picks the folder and variant picks the file. The file name need not resemble the
  // enumerator: fastV2_1 is plain "Sortformer_v2.1".
  EXPECT_EQ(S::fileName(S::Variant::fastV2_1, S::ModelPrecision::fp16), "v3/fp16/Sortformer_v2.1.mlmodelc");
  // Leaving the precision out gives the fp16 file.
  EXPECT_EQ(S::fileName(S::Variant::highContextV2), "v3/fp16/SortformerDuderoHigh_v2.mlmodelc");
  EXPECT_EQ(S::fileName(S::Variant::efficientV2_1, S::ModelPrecision::palettized),
            "v3/palettized/SortformerEfficient_v2.1.mlmodelc");
  EXPECT_EQ(S::offlineBundle(S::ModelPrecision::palettized), "v3/palettized/SortformerOffline_v2.1.mlmodelc");
  // A configuration built by hand names no variant, so there is no bundle to return until
  // modelVariant is set. After that, variant and precision together give the path.
  SortformerConfig handMade;
  EXPECT_EQ(S::bundle(handMade), std::nullopt);
  handMade.modelVariant = S::Variant::balancedV2;
  handMade.precision = S::ModelPrecision::palettized;
  EXPECT_EQ(S::bundle(handMade), "v3/palettized/SortformerDuderoLow_v2.mlmodelc");

  namespace L = ModelNames::LSEEND;
  // The raw number counts steps of 100 ms, so 5 reads as step500ms. 0 and 6 match no step and give
  // no value rather than the nearest one.
  EXPECT_EQ(L::stepSizeFromRawValue(0), std::nullopt);
  EXPECT_EQ(L::stepSizeFromRawValue(6), std::nullopt);
  EXPECT_EQ(L::stepSizeFromRawValue(5), L::StepSize::step500ms);
  EXPECT_EQ(L::description(L::StepSize::step300ms), "300ms");
  EXPECT_EQ(L::name(L::Variant::dihard3, L::StepSize::step100ms), "ls_eend_dih3_100ms");
  // The step appears twice, as the folder and at the end of the file name, and the variant goes in
  // by its short form, "ch" for callhome.
  EXPECT_EQ(L::fileName(L::Variant::callhome, L::StepSize::step200ms), "200ms/ls_eend_ch_200ms.mlmodelc");
  EXPECT_EQ(L::repo(L::Variant::callhome), Repo::lseendCallHome);
  EXPECT_EQ(L::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
  // Ties the default to the fourth entry of allVariants(), so reordering that list fails here even
  // if the default itself stays the same.
  EXPECT_EQ(L::defaultVariant, L::allVariants()[3]);
}

TEST(Sortformer, PresetsAndCompatibility) {
  namespace S = ModelNames::Sortformer;
  // Holds just the four numbers that differ between presets. The values they share, such as a left
  // context of 1 and a cache length of 188, are written once in the loop.
  struct Case {
    S::Variant variant;
    std::int64_t chunkLen, rightContext, fifoLen, updatePeriod;
  };
  // Where a variant exists as both V2 and V2_1, the two have equal numbers; the compatibility
  // checks below rely on that for the fast pair.
  const Case cases[] = {
      {S::Variant::fastV2, 6, 7, 40, 31},           {S::Variant::fastV2_1, 6, 7, 40, 31},
      {S::Variant::balancedV2, 6, 7, 188, 144},     {S::Variant::balancedV2_1, 6, 7, 188, 144},
      {S::Variant::highContextV2, 340, 40, 40, 340}, {S::Variant::highContextV2_1, 340, 40, 40, 340},
      {S::Variant::efficientV2_1, 25, 7, 40, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(S::name(c.variant)));
    const SortformerConfig preset = S::defaultConfiguration(c.variant);
    EXPECT_EQ(preset.modelVariant, c.variant);
    EXPECT_EQ(preset.precision, S::ModelPrecision::fp16);
    EXPECT_EQ(preset.subsamplingFactor, 8);
    EXPECT_EQ(preset.chunkLen, c.chunkLen);
    EXPECT_EQ(preset.chunkLeftContext, 1);
    EXPECT_EQ(preset.chunkRightContext, c.rightContext);
    EXPECT_EQ(preset.fifoLen, c.fifoLen);
    EXPECT_EQ(preset.spkcacheLen, 188);
    EXPECT_EQ(preset.spkcacheUpdatePeriod, c.updatePeriod);
    // A preset has to fit the model it was made for.
    EXPECT_TRUE(S::isCompatible(c.variant, preset));
  }
  // The frame count is the left context, core and right context added together, times the
  // subsampling factor: (1 + 340 + 40) * 8 = 3048, and (1 + 25 + 7) * 8 = 264 for the efficient
  // preset.
  EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
  EXPECT_EQ(SortformerConfig::efficientV2_1().chunkMelFrames(), 264);

  // The same window split differently between core and context still fits the model.
  SortformerConfig resplit = SortformerConfig::fastV2_1();
  // 10 + 3 equals the preset's 6 + 7, so the whole window stays at 14 steps with the left context.
  // Precision and update period change too, which shows that neither takes part in the check.
  resplit.chunkLen = 10;
  resplit.chunkRightContext = 3;
  resplit.precision = S::ModelPrecision::palettized;
  resplit.spkcacheUpdatePeriod = 5;
  EXPECT_TRUE(S::isCompatible(S::Variant::fastV2_1, resplit));
  EXPECT_TRUE(S::isCompatible(S::Variant::fastV2, resplit));
  // This case and the next change one field each, so a failure points at the queue length or the
  // cache length alone.
  SortformerConfig otherFifo = SortformerConfig::fastV2_1();
  otherFifo.fifoLen = 41;
  EXPECT_FALSE(S::isCompatible(S::Variant::fastV2_1, otherFifo));
  SortformerConfig otherCache = SortformerConfig::fastV2_1();
  otherCache.spkcacheLen = 200;
  EXPECT_FALSE(S::isCompatible(S::Variant::fastV2_1, otherCache));
  // balancedV2 has the same window as fastV2_1 but a queue of 188 instead of 40. highContextV2 is
  // the reverse, with an equal queue and a larger window, so each line rests on a different field.
  EXPECT_FALSE(S::isCompatible(S::Variant::fastV2_1, SortformerConfig::balancedV2()));
  EXPECT_FALSE(S::isCompatible(S::Variant::fastV2_1, SortformerConfig::highContextV2()));
}

}  // namespace
}  // namespace sondrel
