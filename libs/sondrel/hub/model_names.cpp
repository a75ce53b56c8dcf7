/*
 * Answers which files must be in a repository's local folder before its models can be loaded.
 * `getRequiredModelNames` takes a repository and an optional variant string and picks a set from
 * the namespace of that model family, where the sets are put together from file name constants.
 * Fixed sets are built once on first use and returned by reference; sets that depend on a
 * precision, placement or variant are built anew and returned by value. A variant string that is
 * not recognised mostly falls back to a family's default and is not reported as an error.
 */
#include "libs/sondrel/hub/model_names.h"

#include <cctype>
#include <cstdlib>

#include "core/text/text.h"

namespace sondrel::ModelNames {
namespace {

// The name constants are used as string views, while the sets own their strings, so each name is
// copied on its way into a set.
std::string text(std::string_view s) { return std::string(s); }

// A missing variant equals nothing, so callers need no separate check before they compare.
bool equals(std::optional<std::string_view> variant, std::string_view expected) {
  return variant.has_value() && *variant == expected;
}

}  // namespace

namespace OfflineDiarizer {
const FileSet& requiredModels() {
  // Built on the first call, which the language makes safe when several threads arrive at once.
  // The reference stays good until the process ends, and the other fixed sets below work the same
  // way.
  static const FileSet set = {text(segmentationFile), text(embeddingFile), text(pldaFile), text(xvecTransformFile)};
  return set;
}
}  // namespace OfflineDiarizer

namespace Diarizer {
// The smaller set, without the two extra files of the offline variant. `getRequiredModelNames`
// returns it for the diarizer unless the variant is exactly "offline".
const FileSet& requiredModels() {
  static const FileSet set = {text(segmentationFile), text(embeddingFile)};
  return set;
}
}  // namespace Diarizer

namespace Sortformer {
std::string offlineBundle(ModelPrecision precision) {
  return text(subdirectory(precision)) + "/" + text(offlineModelName) + ".mlmodelc";
}

std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

// The file follows from the variant and the precision together, so a configuration without a
// variant has no bundle and gives an empty optional.
std::optional<std::string> bundle(const SortformerConfig& configuration) {
  if (!configuration.modelVariant) return std::nullopt;
  return fileName(*configuration.modelVariant, configuration.precision);
}

const FileSet& requiredModels() {
  static const FileSet set = [] {
    FileSet out;
    // Only the fp16 files are collected. Another precision has to be asked for by its own file
    // name, which `getRequiredModelNames` accepts as the variant.
    for (Variant v : allVariants()) out.insert(fileName(v, ModelPrecision::fp16));
    return out;
  }();
  return set;
}

SortformerConfig defaultConfiguration(Variant variant) {
  switch (variant) {
    case Variant::fastV2: return SortformerConfig::fastV2();
    case Variant::fastV2_1: return SortformerConfig::fastV2_1();
    case Variant::balancedV2: return SortformerConfig::balancedV2();
    case Variant::balancedV2_1: return SortformerConfig::balancedV2_1();
    case Variant::highContextV2: return SortformerConfig::highContextV2();
    case Variant::highContextV2_1: return SortformerConfig::highContextV2_1();
    case Variant::efficientV2_1: return SortformerConfig::efficientV2_1();
  }
  // Every enumerator returns above, so this is reached only by a value outside the enumeration.
  return SortformerConfig::fastV2_1();
}

// The variant's default configuration decides, so compatibility means whatever
// `SortformerConfig::isCompatible` compares between the two.
bool isCompatible(Variant variant, const SortformerConfig& configuration) {
  return defaultConfiguration(variant).isCompatible(configuration);
}
}  // namespace Sortformer

namespace LSEEND {
std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }

std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }

const FileSet& requiredModels() {
  static const FileSet set = [] {
    FileSet out;
    // Takes each variant with each step size, so asking for this repository without a variant
    // requires the whole grid of files.
    for (Variant v : allVariants()) {
      for (StepSize s : allStepSizes()) out.insert(fileName(v, s));
    }
    return out;
  }();
  return set;
}
}  // namespace LSEEND

namespace CampPlus {
const FileSet& requiredModels() {
  static const FileSet set = {text(preprocessorFile), text(modelFile)};
  return set;
}
}  // namespace CampPlus

namespace VAD {
const FileSet& requiredModels() {
  static const FileSet set = {text(sileroVadFile)};
  return set;
}
}  // namespace VAD

namespace FsmnVad {
const FileSet& requiredModels() {
  static const FileSet set = {text(preprocessorFile), text(scorerFile)};
  return set;
}
}  // namespace FsmnVad

namespace ASR {
// The repository is ignored: the vocabulary has the same file name for each of them.
std::string_view vocabulary(Repo) { return vocabularyFile; }

const FileSet& requiredModels() {
  static const FileSet set = {text(preprocessorFile), text(encoderFile), text(decoderFile), text(jointFile)};
  return set;
}

// Differs from `requiredModels` by leaving out the separate encoder file.
const FileSet& requiredModelsFused() {
  static const FileSet set = {text(preprocessorFile), text(decoderFile), text(jointFile)};
  return set;
}

// Returned by value because the encoder's name depends on the precision. The joint file is also a
// different one from that in `requiredModels`.
FileSet requiredModelsV3(ParakeetEncoderPrecision precision) {
  return {text(preprocessorFile), text(encoderFileName(precision)), text(decoderFile), text(jointV3File)};
}
}  // namespace ASR

namespace TDTJa {
const FileSet& requiredModels() {
  static const FileSet set = {text(preprocessorFile), text(encoderFile), text(decoderFile), text(jointFile)};
  return set;
}
}  // namespace TDTJa

namespace CTC {
const FileSet& requiredModels() {
  static const FileSet set = {text(melSpectrogramPath), text(audioEncoderPath)};
  return set;
}
}  // namespace CTC

namespace ParakeetEOU {
const FileSet& requiredModels() {
  static const FileSet set = {text(encoderFile), text(decoderFile), text(jointFile), text(vocab)};
  return set;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const FileSet& requiredModels() {
  static const FileSet set = {text(preprocessorFile), text(encoderInt8File), text(decoderFile), text(jointFile),
                              text(decoderJointFile), text(tokenizer),       text(metadata)};
  return set;
}
}  // namespace NemotronStreaming

namespace SenseVoice {
FileSet requiredModels(std::optional<std::string_view> precision) {
  // Stays in force for a missing variant and for any string other than "int8" and "fp32".
  std::string_view encoder = encoderFile;
  if (equals(precision, "int8")) encoder = encoderInt8File;
  if (equals(precision, "fp32")) encoder = encoderFp32File;
  return {text(preprocessorFile), text(encoder)};
}
}  // namespace SenseVoice

namespace Canary {
FileSet requiredModels(CanaryPrecision precision) {
  // int4 is the starting choice, and the branches below replace both names together so that
  // encoder and decoder keep the same precision.
  std::string_view encoderName = encoderInt4;
  std::string_view decoderName = decoderInt4;
  if (precision == CanaryPrecision::fp16) {
    encoderName = encoder;
    decoderName = decoder;
  } else if (precision == CanaryPrecision::int8) {
    encoderName = encoderInt8;
    decoderName = decoderInt8;
  }
  // The encoder and decoder constants carry no extension, so it is added here, while the other
  // names go in as they are.
  return {text(preprocessorFile), text(projectionFile), text(encoderName) + ".mlmodelc",
          text(decoderName) + ".mlmodelc", text(vocabularyFile)};
}
}  // namespace Canary

namespace ParaformerZh {
// Asks for the encoder and decoder in both precisions. A caller that names one precision gets a
// smaller set from `getRequiredModelNames`.
const FileSet& requiredModels() {
  static const FileSet set = {text(preprocessorFile), text(encoderFile), text(encoderInt8File),
                              text(cifAlphasFile),    text(decoderFile), text(decoderInt8File)};
  return set;
}
}  // namespace ParaformerZh

namespace CohereTranscribe {
const FileSet& requiredModels() {
  static const FileSet set = {text(encoderCompiledFile), text(decoderCacheExternalV2CompiledFile), text(vocab)};
  return set;
}

// The same encoder and vocabulary with the other decoder file. `getRequiredModelNames` returns
// `requiredModels`, so this set has to be asked for directly.
const FileSet& requiredModelsLegacy() {
  static const FileSet set = {text(encoderCompiledFile), text(decoderCacheExternalCompiledFile), text(vocab)};
  return set;
}
}  // namespace CohereTranscribe

namespace ParakeetUnified {
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::fp16 ? offlineEncoderFp16File : offlineEncoderInt8File;
}

std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
  // A suffix "a_b" with int8 gives "parakeet_unified_encoder_streaming_a_b_int8.mlmodelc"; any
  // other precision ends in "a_b.mlmodelc".
  return "parakeet_unified_encoder_streaming_" + text(contextSuffix) +
         (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

// The encoder is added only for variants that begin with "offline": "offline-fp16" takes the fp16
// file, and plain "offline" the int8 one. For any other variant the set has no encoder, and
// `streamingEncoderFile` gives the name to ask for.
FileSet requiredModels(std::optional<std::string_view> variant) {
  FileSet set = {text(decoderFile), text(jointDecisionFile), text(vocab), text(metadata)};
  if (variant && variant->starts_with("offline")) {
    set.insert(text(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File));
  }
  return set;
}
}  // namespace ParakeetUnified

namespace PocketTTS {
std::string_view flowlmStepFile(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::int8 ? flowlmStepV2File : "flowlm_step.mlmodelc";
}

// The placement decides how the work is split over files. The precision matters only for `gpu`,
// where it picks the step model; the other two placements ignore it.
FileSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return {text(condPrefillFile), text(flowlmStepFile(precision)), text(flowDecoderFusedFile),
              text(mimiDecoderFile), text(constantsBinDir)};
    case PocketTtsModelPlacement::ane:
      return {text(condPrefillAneFile), text(flowlmStepAneFile), text(flowDecoderFusedFile), text(mimiDecoderFile),
              text(constantsBinDir)};
    case PocketTtsModelPlacement::aneState:
      // One state file takes the place of the prefill, step and flow decoder models that the other
      // placements list.
      return {text(pocketStateFile), text(mimiDecoderFile), text(constantsBinDir)};
  }
  return {};
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const FileSet& requiredModels() {
  static const FileSet set = {text(textEncoderFile),       text(bertFile),           text(refEncoderFile),
                              text(fusedDiffusionSamplerFile), text(durationPredictorFile), text(fusedF0nHarSourceFile),
                              text(decoderPreFile),        text(decoderUpsampleFile)};
  return set;
}

const FileSet& allModels() {
  static const FileSet set = [] {
    FileSet out = requiredModels();
    // Each merge moves the names of a temporary set into the result and drops those already there.
    // The three lengths add up to six names to the eight of the base set.
    for (int t : {64, 128, 256}) out.merge(bucketModels(t));
    return out;
  }();
  return set;
}

// Holds only the two models made for a given length, not the base set they go with. A length other
// than these three gives an empty set and no error.
FileSet bucketModels(int t) {
  switch (t) {
    case 64: return {text(bertT64File), text(fusedDiffusionSamplerT64File)};
    case 128: return {text(bertT128File), text(fusedDiffusionSamplerT128File)};
    case 256: return {text(bertT256File), text(fusedDiffusionSamplerT256File)};
    default: return {};
  }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
const FileSet& requiredModels() {
  static const FileSet set = {text(textEncoderFile), text(durationPredictorFile), vectorEstimatorFile(),
                              text(vocoderFile)};
  return set;
}

// What is needed whichever vector estimator is used. `requiredFiles` starts from this set and adds
// the estimator that the variant calls for.
const FileSet& sharedModelFiles() {
  static const FileSet set = {text(textEncoderFile), text(durationPredictorFile), text(vocoderFile)};
  return set;
}

const FileSet& companionFiles() {
  static const FileSet set = {text(configFile), text(unicodeIndexerFile)};
  return set;
}

// The bucket comes before the precision: bucket 128 with "int8" appends "_L128_int8" to the base
// name, and with neither the base name is returned unchanged.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
  std::string out = text(vectorEstimator);
  if (bucket) out += "_L" + std::to_string(*bucket);
  if (precisionSuffix) out += "_" + text(*precisionSuffix);
  return out;
}

std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
  std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
  // Only the default estimator lies at the top of the repository; a precision or a bucket puts the
  // file in the variants folder.
  if (!precisionSuffix && !bucket) return file;
  // Appended in place: GCC 12 warns falsely on a chain of operator+ here.
  std::string path(text(variantsSubdir));
  path.append("/").append(file);
  return path;
}

// The prefix of the variant selects the kind of estimator and the rest is its precision:
// "dyn-int8" gives one file with the suffix "int8", and "ane-int8" gives one file for each entry
// of `aneBuckets`. Without a variant, or with another prefix, the default estimator is required.
FileSet requiredFiles(std::optional<std::string_view> veVariant) {
  // A copy, because the shared set is a static that later calls must find unchanged.
  FileSet set = sharedModelFiles();
  set.insert(companionFiles().begin(), companionFiles().end());
  if (veVariant && veVariant->starts_with("dyn-")) {
    set.insert(vectorEstimatorFile(veVariant->substr(4), std::nullopt));
  } else if (veVariant && veVariant->starts_with("ane-")) {
    for (int bucket : aneBuckets) set.insert(vectorEstimatorFile(veVariant->substr(4), bucket));
  } else {
    set.insert(vectorEstimatorFile());
  }
  return set;
}
}  // namespace Supertonic3

namespace Riririz {
std::string synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }

const FileSet& requiredModels() {
  static const FileSet set = [] {
    FileSet out = {text(encoderFile)};
    // Eight frame counts and the encoder make nine names, for example "synthesizer_f256.mlmodelc".
    for (int frames : {256, 384, 512, 640, 768, 896, 1024, 2048}) out.insert(synthesizerFile(frames));
    return out;
  }();
  return set;
}
}  // namespace Riririz

namespace LuxTts {
// Takes the variant from the environment, ignoring surrounding whitespace and letter case. An
// unset variable, an empty or blank one and an unknown word all give the GPU variant.
std::string defaultVariant() {
  // Read afresh on every call: the variable may change while the process runs.
  const char* value = std::getenv("SONDREL_LUXTTS_VARIANT");
  if (value == nullptr) return text(gpuVariant);
  // Decoded to code points first, so that a whitespace character of several bytes is recognised
  // and removed whole.
  std::u32string raw = korvello::text::toUtf32(value);
  while (!raw.empty() && korvello::text::isWhitespaceOrNewline(raw.back())) raw.pop_back();
  std::size_t start = 0;
  while (start < raw.size() && korvello::text::isWhitespaceOrNewline(raw[start])) ++start;
  // Only an ASCII word can match, so ASCII lowering decides as well as full lowering would.
  std::string lowered = korvello::text::fromUtf32(std::u32string_view(raw).substr(start));
  // std::tolower is defined only for values of unsigned char and EOF, so a negative char from a
  // multi-byte character has to be cast first.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered == gpuVariant || lowered == aneVariant) return lowered;
  return text(gpuVariant);
}

std::string textEncoderFile(std::string_view variant) { return text(variant) + "/TextEncoder.mlmodelc"; }

std::string fmDecoderFile(std::string_view variant) { return text(variant) + "/FmDecoder.mlmodelc"; }

// Without a variant the environment decides anew on each call, so the result is not kept in a
// static. A variant that is passed in is used as the folder name just as given, without the
// trimming and lowering of `defaultVariant`.
FileSet requiredFiles(std::optional<std::string_view> variant) {
  const std::string v = variant ? text(*variant) : defaultVariant();
  return {textEncoderFile(v), fmDecoderFile(v), text(vocoder282File), text(vocoder555File), text(tokensFile),
          text(configFile)};
}
}  // namespace LuxTts

namespace NeuTts {
const FileSet& requiredModels() {
  static const FileSet set = {text(prefillFile), text(decodeFile), text(codecFile)};
  return set;
}
}  // namespace NeuTts

namespace KokoroAne {
// The model files alone, seven of them. The three language sets below start from a copy and add
// the vocabulary and a default voice.
const FileSet& requiredMLModels() {
  static const FileSet set = {text(albert), text(postAlbert), text(alignment), text(prosody),
                              text(noise),  text(vocoder),    text(tail)};
  return set;
}

const FileSet& requiredModels() {
  static const FileSet set = [] {
    FileSet out = requiredMLModels();
    out.insert({text(vocab), text(defaultVoiceFile)});
    return out;
  }();
  return set;
}

const FileSet& requiredModelsZh() {
  static const FileSet set = [] {
    FileSet out = requiredMLModels();
    // Chinese needs one entry more than the other two sets, the `g2pwModelZh` constant, which
    // makes ten names in all.
    out.insert({text(vocab), text(defaultVoiceFileZh), text(g2pwModelZh)});
    return out;
  }();
  return set;
}

const FileSet& requiredModelsJa() {
  static const FileSet set = [] {
    FileSet out = requiredMLModels();
    out.insert({text(vocab), text(defaultVoiceFileJa)});
    return out;
  }();
  return set;
}
}  // namespace KokoroAne

namespace G2P {
const FileSet& requiredModels() {
  static const FileSet set = {text(encoderFile), text(decoderFile), text(vocabularyFile)};
  return set;
}
}  // namespace G2P

namespace MultilingualG2P {
const FileSet& requiredModels() {
  static const FileSet set = {text(encoderFile), text(decoderFile)};
  return set;
}
}  // namespace MultilingualG2P

// The single entry point over the families. The result is a copy, so a caller may add names to it
// without touching the shared sets. What the variant means differs by repository: a precision, a
// placement prefix or a file name, and some repositories ignore it.
FileSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
  switch (repo) {
    case Repo::vad: return VAD::requiredModels();
    case Repo::parakeetV3:
      // Only the exact string "int4" selects int4; no variant or any other string means int8.
      return ASR::requiredModelsV3(equals(variant, "int4") ? ParakeetEncoderPrecision::int4
                                                           : ParakeetEncoderPrecision::int8);
    case Repo::parakeetV2: return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::requiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
    case Repo::campPlus: return CampPlus::requiredModels();
    case Repo::fsmnVad: return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh:
      // A precision asks only for its own bundles, so that a folder complete
      // for it is complete; without one, both precisions are required.
      if (equals(variant, "fp16")) {
        return {text(ParaformerZh::preprocessorFile), text(ParaformerZh::encoderFile),
                text(ParaformerZh::cifAlphasFile), text(ParaformerZh::decoderFile)};
      }
      if (equals(variant, "int8")) {
        return {text(ParaformerZh::preprocessorFile), text(ParaformerZh::encoderInt8File),
                text(ParaformerZh::cifAlphasFile), text(ParaformerZh::decoderInt8File)};
      }
      return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
      return {"preprocessor.mlmodelc",  "encoder.mlmodelc",       "decoder.mlmodelc",
              "joint.mlmodelc",         "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
              "joint_noencproj_batched.mlmodelc"};
    case Repo::diarizer:
      return equals(variant, "offline") ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::kokoroAne: return KokoroAne::requiredModels();
    case Repo::kokoroAneZh: return KokoroAne::requiredModelsZh();
    case Repo::kokoroAneJa: return KokoroAne::requiredModelsJa();
    case Repo::sortformer:
      if (!variant) return Sortformer::requiredModels();
      // Here the variant is the complete file name and becomes the whole set.
      return {text(*variant)};
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    case Repo::lseendDihard3:
      if (!variant) return LSEEND::requiredModels();
      // Here the variant comes without its extension: "100ms/x" asks for "100ms/x.mlmodelc".
      return {text(*variant) + ".mlmodelc"};
    case Repo::pocketTts: return PocketTTS::requiredModels();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: {
      CanaryPrecision precision = CanaryPrecision::int4;
      if (equals(variant, "fp16")) precision = CanaryPrecision::fp16;
      if (equals(variant, "int8")) precision = CanaryPrecision::int8;
      return Canary::requiredModels(precision);
    }
    case Repo::styletts2:
      if (!variant) return StyleTTS2::requiredModels();
      // The bucket variants return only their own two models, while "all" includes the base set.
      // An unknown string gets the base set, as if no variant had been given.
      if (*variant == "all") return StyleTTS2::allModels();
      if (*variant == "t64") return StyleTTS2::bucketModels(64);
      if (*variant == "t128") return StyleTTS2::bucketModels(128);
      if (*variant == "t256") return StyleTTS2::bucketModels(256);
      return StyleTTS2::requiredModels();
    case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
    case Repo::neuTts: return NeuTts::requiredModels();
    case Repo::luxtts: return LuxTts::requiredFiles(variant);
    case Repo::riririzMicro:
    case Repo::riririzNano: return Riririz::requiredModels();
  }
  // Reached only by a value outside the enumeration, for which nothing is required.
  return {};
}

}  // namespace sondrel::ModelNames
