/*
 * Pins the exact file names that each model repository needs, by repository and variant. Most
 * checks call the lookup functions directly and compare whole sets, so a surplus name fails just
 * like a missing one. The LuxTTS variant comes from an environment variable, so its checks run a
 * scenario in a child process and compare the text it prints. The scenario registered near the top
 * and the test near the end must agree on the scenario name and on the layout of that output.
 */
#include "libs/sondrel/hub/model_names.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/testing/starting_values.h"
#include "libs/sondrel/testing/child_process.h"

namespace sondrel {
namespace {

using ModelNames::FileSet;
using ModelNames::getRequiredModelNames;

// Puts one name on each line in the set's own iteration order. The expected texts in the LuxTTS
// test are written in ascending byte order, so that comparison holds only while the set iterates
// that way.
std::string joined(const FileSet& set) {
  std::string out;
  for (const auto& s : set) out += s + "\n";
  return out;
}

// A namespace-scope constant, so the call runs while static objects are initialised and not inside
// a test. The name "luxtts-environment" must match the one handed to runChildScenario below.
const bool kModelNamesChildScenarios = testing::serveChildScenarios({
    {"luxtts-environment",
     [] {
       // The first two prints depend on the variable the parent sets. The last one passes "ANE"
       // explicitly and so must come out the same in each run, which lets the parent append one
       // fixed text to every expected output.
       std::printf("default=%s\n", ModelNames::LuxTts::defaultVariant().c_str());
       std::printf("%s", joined(getRequiredModelNames(Repo::luxtts)).c_str());
       std::printf("given=\n%s", joined(ModelNames::LuxTts::requiredFiles("ANE")).c_str());
     }},
});

// One lookup and its result. An absent variant means that none is given, which differs from giving
// an unknown text, and the view may point at a string literal because literals outlive the table.
struct RequiredCase {
  Repo repo;
  std::optional<std::string_view> variant;
  FileSet expected;
};

// Variant texts are matched exactly, including case and spaces. For the diarizer, "offline"
// selects the offline set, while "Offline" and "offline " with a trailing space both end up with
// the online set, as does no variant.
TEST(RequiredModelNames, RepositoryAndVariantRules) {
  // The published set: FBANK and PldaRho are computed from these.
  const FileSet offline = {"Embedding.mlmodelc", "Segmentation.mlmodelc", "plda/plda.npz", "plda/xvec_transform.npz"};
  const FileSet online = {"kestrane_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
  // The int8 encoder carries no precision in its name. The int4 set below differs in that one
  // entry, with EncoderInt4.mlmodelc in place of Encoder.mlmodelc.
  const FileSet v3Int8 = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
  const FileSet v3Int4 = {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc",
                          "JointDecisionv3.mlmodelc"};
  // Holds no encoder. The two offline rows add one through `with`, whereas "streaming-fp16" and no
  // variant are expected to give just these four names.
  const FileSet unifiedBase = {"parakeet_unified_decoder.mlmodelc",
                               "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json", "metadata.json"};
  // Takes the set by value, so the shared base constants stay unchanged from row to row.
  auto with = [](FileSet set, std::string extra) {
    set.insert(std::move(extra));
    return set;
  };
  const FileSet styleBase = ModelNames::StyleTTS2::requiredModels();
  // Everything but the vector estimator, the one part whose file depends on the variant.
  const FileSet superShared = {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                               "unicode_indexer.json"};
  const FileSet canary = {"Preprocessor.mlmodelc", "Projection.mlmodelc", "vocab.json"};
  // The encoder and decoder change together, so each row names both. The shared set is copied
  // before the insert, which keeps it usable for the next row.
  auto canaryWith = [&](std::string encoder, std::string decoder) {
    FileSet set = canary;
    set.insert({encoder, decoder});
    return set;
  };

  // Several repositories have a row with an unknown variant that expects the same set as no
  // variant: "INT8" for Canary gives the Int4 pair, and "t512" for StyleTTS2 gives the base set.
  // Sortformer and LS-EEND instead take the variant as a file: "v3/fp16/Anything" comes back
  // unchanged as the only name, and "100ms/custom" gains ".mlmodelc". The "int4" row for
  // parakeetV2 expects the plain encoder, so that choice does not carry over from V3.
  const RequiredCase cases[] = {
      {Repo::diarizer, "offline", offline},
      {Repo::diarizer, "Offline", online},
      {Repo::diarizer, "offline ", online},
      {Repo::diarizer, std::nullopt, online},
      {Repo::parakeetV3, "int4", v3Int4},
      {Repo::parakeetV3, "INT4", v3Int8},
      {Repo::parakeetV3, "int8", v3Int8},
      {Repo::parakeetV3, std::nullopt, v3Int8},
      {Repo::parakeetV2, "int4",
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::parakeetJa, std::nullopt,
       {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
      {Repo::parakeetTdtCtc110m, std::nullopt,
       {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::parakeetCtc06b, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
      {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
      {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
      {Repo::senseVoiceSmall, "FP32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::parakeetEou320, std::nullopt,
       {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
      {Repo::nemotronStreaming560, std::nullopt,
       {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
        "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
      {Repo::nemotronMultilingual, std::nullopt,
       {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
        "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
      {Repo::parakeetUnified, "offline", with(unifiedBase, "parakeet_unified_encoder_int8.mlmodelc")},
      {Repo::parakeetUnified, "offline-fp16", with(unifiedBase, "parakeet_unified_encoder.mlmodelc")},
      {Repo::parakeetUnified, "streaming-fp16", unifiedBase},
      {Repo::parakeetUnified, std::nullopt, unifiedBase},
      {Repo::sortformer, "v3/fp16/Anything", {"v3/fp16/Anything"}},
      {Repo::sortformer, std::nullopt, ModelNames::Sortformer::requiredModels()},
      {Repo::lseendDihard3, "100ms/custom", {"100ms/custom.mlmodelc"}},
      {Repo::lseendAmi, std::nullopt, ModelNames::LSEEND::requiredModels()},
      {Repo::canary1bV2, std::nullopt, canaryWith("EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc")},
      {Repo::paraformerLargeZh, "fp16",
       {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerCifAlphas.mlmodelc",
        "ParaformerDecoder.mlmodelc"}},
      {Repo::paraformerLargeZh, "int8",
       {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc", "ParaformerCifAlphas.mlmodelc",
        "ParaformerDecoder_int8.mlmodelc"}},
      {Repo::paraformerLargeZh, std::nullopt, ModelNames::ParaformerZh::requiredModels()},
      {Repo::canary1bV2, "fp16", canaryWith("Encoder.mlmodelc", "Decoder.mlmodelc")},
      {Repo::canary1bV2, "int8", canaryWith("EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc")},
      {Repo::canary1bV2, "INT8", canaryWith("EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc")},
      {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
      {Repo::styletts2, "t64", {"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"}},
      {Repo::styletts2, "t512", styleBase},
      {Repo::styletts2, std::nullopt, styleBase},
      {Repo::styletts2, "all", ModelNames::StyleTTS2::allModels()},
      {Repo::supertonic3, std::nullopt, with(superShared, "VectorEstimator.mlmodelc")},
      {Repo::supertonic3, "ane", with(superShared, "VectorEstimator.mlmodelc")},
      {Repo::supertonic3, "dyn-q8", with(superShared, "VectorEstimatorVariants/VectorEstimator_q8.mlmodelc")},
      {Repo::supertonic3, "ane-fp16",
       [&] {
         // This variant needs three estimators, for L128, L256 and L512, so `with`, which adds a
         // single name, does not fit. The plain "ane" row above still expects the one
         // VectorEstimator.mlmodelc.
         FileSet s = superShared;
         s.insert({"VectorEstimatorVariants/VectorEstimator_L128_fp16.mlmodelc",
                   "VectorEstimatorVariants/VectorEstimator_L256_fp16.mlmodelc",
                   "VectorEstimatorVariants/VectorEstimator_L512_fp16.mlmodelc"});
         return s;
       }()},
      {Repo::supertonic3, "Dyn-q8", with(superShared, "VectorEstimator.mlmodelc")},
      {Repo::luxtts, "ANE",
       {"ANE/TextEncoder.mlmodelc", "ANE/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
        "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
      {Repo::pocketTts, std::nullopt,
       {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
        "constants_bin"}},
      {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
      {Repo::kokoroAneZh, std::nullopt,
       {"KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody.mlmodelc",
        "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc", "KokoroTail.mlmodelc", "vocab.json",
        "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}},
      {Repo::neuTts, std::nullopt,
       {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
        "NeuCodec-Decoder-fp16.mlmodelc"}},
      {Repo::cohereTranscribeCoreml, std::nullopt,
       {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
      {Repo::vad, std::nullopt, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
      {Repo::campPlus, std::nullopt, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
      {Repo::fsmnVad, std::nullopt, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
      {Repo::multilingualG2p, std::nullopt, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The message names
    // the repository and variant, since the sets alone would not tell which row failed.
    EXPECT_EQ(getRequiredModelNames(c.repo, c.variant), c.expected)
        << rawValue(c.repo) << " with variant " << (c.variant ? std::string(*c.variant) : "(none)");
  }
}

// Some rows of the table above use requiredModels() itself as the expected value, which cannot
// notice a change inside that set. The sizes and sample names here pin the Sortformer, LS-EEND and
// Paraformer sets independently.
TEST(RequiredModelNames, FamilyConstants) {
  EXPECT_EQ(ModelNames::Sortformer::requiredModels().size(), 7u);
  EXPECT_TRUE(ModelNames::Sortformer::requiredModels().contains("v3/fp16/SortformerEfficient_v2.1.mlmodelc"));
  EXPECT_EQ(ModelNames::LSEEND::requiredModels().size(), 20u);
  EXPECT_TRUE(ModelNames::LSEEND::requiredModels().contains("100ms/ls_eend_ami_100ms.mlmodelc"));
  EXPECT_TRUE(ModelNames::LSEEND::requiredModels().contains("500ms/ls_eend_dih3_500ms.mlmodelc"));
  EXPECT_EQ(ModelNames::ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
  EXPECT_EQ(ModelNames::ParaformerZh::requiredModels().size(), 6u);
  EXPECT_EQ(ModelNames::ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::fp16),
            "parakeet_unified_encoder.mlmodelc");
  // Both streaming checks pass the same "70_13_13", so the different results come from the
  // precision alone.
  EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
            ModelNames::ParakeetUnified::streamingEncoderInt8File);
  EXPECT_EQ(ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
            ModelNames::ParakeetUnified::streamingEncoderFp16File);
  EXPECT_EQ(canaryPrecisionFromRawValue("fp16"), CanaryPrecision::fp16);
  // Parsing is case-sensitive and reports an unknown text as absent instead of picking a default.
  EXPECT_EQ(canaryPrecisionFromRawValue("Int4"), std::nullopt);
  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("int8"), UnifiedEncoderPrecision::int8);
}

TEST(SynthesisModelNames, PocketStyleSupertonicRiririz) {
  namespace P = ModelNames::PocketTTS;
  EXPECT_EQ(P::flowlmStepFile(PocketTtsPrecision::int8), "flowlm_stepv2.mlmodelc");
  // With the ane placement the precision makes no difference: int8 and fp16 must give equal sets.
  // Without a placement, int8 does change the step model, as the next check shows.
  EXPECT_EQ(P::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane),
            P::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane));
  EXPECT_EQ(P::requiredModels(PocketTtsPrecision::int8),
            (FileSet{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                     "mimi_decoder.mlmodelc", "constants_bin"}));
  // Here pocket_state.mlmodelc stands where the int8 set above has the prefill, step and flow
  // decoder models, so three names remain out of five.
  EXPECT_EQ(P::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState),
            (FileSet{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));

  // A size without a bucket gives an empty set rather than the nearest bucket or an error.
  EXPECT_TRUE(ModelNames::StyleTTS2::bucketModels(100).empty());
  EXPECT_EQ(ModelNames::StyleTTS2::allModels().size(), 14u);

  namespace T = ModelNames::Supertonic3;
  // With neither precision nor length the file sits at the top level. Once either is given it
  // moves into VectorEstimatorVariants/, and the length comes before the precision: ("q8", 256)
  // gives VectorEstimator_L256_q8, and 128 alone gives VectorEstimator_L128.
  EXPECT_EQ(T::vectorEstimatorName(), "VectorEstimator");
  EXPECT_EQ(T::vectorEstimatorFile(), "VectorEstimator.mlmodelc");
  EXPECT_EQ(T::vectorEstimatorName("q8", 256), "VectorEstimator_L256_q8");
  EXPECT_EQ(T::vectorEstimatorFile(std::nullopt, 128), "VectorEstimatorVariants/VectorEstimator_L128.mlmodelc");
  EXPECT_EQ(T::requiredFiles().size(), 6u);

  const FileSet riririz = ModelNames::Riririz::requiredModels();
  // The count alone would miss one synthesizer length being swapped for another, so one name that
  // must be present and one that must be absent are checked too.
  EXPECT_EQ(riririz.size(), 9u);
  EXPECT_TRUE(riririz.contains("synthesizer_f2048.mlmodelc"));
  EXPECT_FALSE(riririz.contains("synthesizer_f1536.mlmodelc"));
  EXPECT_FALSE(ModelNames::NeuTts::requiredModels().contains("tokenizer.json"));
}

// Each case starts its own child, so the variable is set for that process and this one's
// environment stays as it was.
TEST(SynthesisModelNames, LuxTtsVariantComesFromTheEnvironmentAtEachCall) {
  const std::string gpuFiles =
      "config.json\ngpu/FmDecoder.mlmodelc\ngpu/TextEncoder.mlmodelc\ntokens.txt\nvocoder/Vocoder282.mlmodelc\n"
      "vocoder/Vocoder555.mlmodelc\n";
  const std::string aneFiles =
      "ane/FmDecoder.mlmodelc\nane/TextEncoder.mlmodelc\nconfig.json\ntokens.txt\nvocoder/Vocoder282.mlmodelc\n"
      "vocoder/Vocoder555.mlmodelc\n";
  // An explicit variant is used as the folder name exactly as written, hence "ANE/" in capitals.
  // The environment value is normalised first, so the same letters there lead to "ane/". Capitals
  // also sort before "config.json".
  const std::string given =
      "given=\nANE/FmDecoder.mlmodelc\nANE/TextEncoder.mlmodelc\nconfig.json\ntokens.txt\n"
      "vocoder/Vocoder282.mlmodelc\nvocoder/Vocoder555.mlmodelc\n";
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  // Surrounding whitespace and case are ignored in the variable: " \tANE\n" selects "ane". An
  // unknown value such as "cpu", an empty one and an unset one all select "gpu".
  const Case cases[] = {
      {" \tANE\n", "default=ane\n" + aneFiles},
      {"gpu", "default=gpu\n" + gpuFiles},
      {"cpu", "default=gpu\n" + gpuFiles},
      {"", "default=gpu\n" + gpuFiles},
      {std::nullopt, "default=gpu\n" + gpuFiles},
  };
  for (const auto& c : cases) {
    testing::ChildOptions options;
    if (c.value) {
      options.environment = {{"SONDREL_LUXTTS_VARIANT", *c.value}};
    } else {
      // Unset is requested explicitly, so a value present where the tests happen to run cannot
      // decide this case. It is kept apart from the empty text, which is a variable that exists.
      options.unsetEnvironment = {"SONDREL_LUXTTS_VARIANT"};
    }
    const auto result = testing::runChildScenario("luxtts-environment", options);
    // ASSERT ends the whole test here, because the output of a child that failed says nothing
    // about the variant.
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, c.expected + given) << "variable: " << c.value.value_or("(unset)");
  }
}

KORVELLO_STARTING_VALUE_PROBE("sondrel", "ModelNames.LSEEND", answers) {
  // Without a default label, a compiler can warn when an enumerator has no case. The final return
  // covers a value outside the listed ones.
  const auto caseName = [](ModelNames::LSEEND::Variant variant) {
    switch (variant) {
      case ModelNames::LSEEND::Variant::ami: return "ami";
      case ModelNames::LSEEND::Variant::callhome: return "callhome";
      case ModelNames::LSEEND::Variant::dihard2: return "dihard2";
      case ModelNames::LSEEND::Variant::dihard3: return "dihard3";
    }
    return "unknown";
  };
  answers.caseName("defaultVariant", caseName(ModelNames::LSEEND::defaultVariant));
}

}  // namespace
}  // namespace sondrel
