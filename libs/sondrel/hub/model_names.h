// The names of the files inside each model repository and the set of files
// each repository and variant needs before its models can load. A file is a
// path relative to the repository's local folder (it may hold "/"); a name
// ending in ".mlmodelc" is a compiled model folder. Required sets are
// unordered; they are returned sorted.
//
// Constant sets are built once, on first use; functions build a new set on
// every call. Only the LuxTTS default variant reads the environment (afresh
// on every call). Any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/sondrel/hub/canary_precision.h"
#include "libs/sondrel/hub/pocket_tts_precision.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/hub/sortformer_config.h"
#include "libs/sondrel/hub/sortformer_selectors.h"
#include "libs/sondrel/hub/unified_encoder_precision.h"

namespace sondrel::ModelNames {

using FileSet = std::set<std::string>;

// The files a repository needs, for an optional variant text (compared exactly).
FileSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant = std::nullopt);

namespace OfflineDiarizer {
// A bare name has no extension; its counterpart with the "File" suffix is a separate literal that
// repeats the text. The compiler does not tie the two, so a rename has to be made in both or the
// label and the path drift apart.
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
// A view does not convert implicitly to std::string, so adding one of these constants to a FileSet
// needs an explicit construction such as `std::string(segmentationFile)`.
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
// The "Path" constants are initialised from the "File" ones rather than spelled again, so an edit
// to a file name reaches both spellings.
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
// This name sits at the top of the repository folder, unlike the two "plda/" names below, whose
// subfolder is part of the string.
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
// The published PLDA parameters, from which the PldaRho projection and psi are computed.
inline constexpr std::string_view pldaFile = "plda/plda.npz";
// The folder is part of the name, so the whole text is the key in a FileSet; "xvec_transform.npz"
// alone would not match. Code that writes the file must have the "plda" subfolder in place first.
inline constexpr std::string_view xvecTransformFile = "plda/xvec_transform.npz";
// The published set: the two networks and the two parameter files (FBANK
// and PldaRho are computed, not downloaded).
const FileSet& requiredModels();
}  // namespace OfflineDiarizer

namespace Diarizer {
// Sibling namespaces reuse member names with different values: `OfflineDiarizer::segmentation` is
// "Segmentation", this one is "kestrane_segmentation". Keep the namespace in front at the point of
// use; pulling two of them in with using-directives makes the shared names ambiguous.
inline constexpr std::string_view segmentation = "kestrane_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "kestrane_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";
// Bind the result to a const reference; plain `auto` copies the whole set. FileSet orders with the
// default comparison of std::string, which has no lookup by view, so `find` and `count` need a
// std::string built from the constant.
const FileSet& requiredModels();
}  // namespace Diarizer

namespace Sortformer {
// There is no trailing slash, so whoever joins a file name to it adds the "/". `defaultBundle`
// spells this prefix out again and does not follow a change made here.
inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// A full path relative to the repository, folder included. It is a literal independent of
// `defaultVariant`, so a change to either default calls for a look at the other.
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
// A bare name with neither folder nor extension, unlike `defaultBundle`. Its dot belongs to the
// version: `std::filesystem::path::stem()` would take ".1" for an extension and leave
// "SortformerOffline_v2".
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
// The text is returned by value and owned by the caller. Keep it in a std::string; a string_view
// initialised straight from the call would dangle at the end of the statement.
std::string offlineBundle(ModelPrecision precision);
// The type of the first argument picks the overload. A variant always gives a string, while a
// configuration gives an optional that must be tested before use. Leaving out the precision means
// fp16.
std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
// None when the configuration names no variant.
std::optional<std::string> bundle(const SortformerConfig& configuration);
// This takes neither a variant nor a precision, so its answer cannot follow a choice made through
// `bundle`.
const FileSet& requiredModels();
// A copy of the preset of the variant's name.
SortformerConfig defaultConfiguration(Variant variant);
// Same input window (chunk and both contexts, in mel frames), FIFO and speaker-cache lengths as the preset.
bool isCompatible(Variant variant, const SortformerConfig& configuration);
}  // namespace Sortformer

namespace LSEEND {
// `bundle` below has no default arguments, so a caller that wants the default variant and step
// passes both constants explicitly.
inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
// A list of one file: the variant's file for the step.
std::vector<std::string> bundle(Variant variant, StepSize step);
// Each call returns a new vector. Store it before iterating by hand: `begin()` and `end()` taken
// from two separate calls belong to two different vectors.
std::vector<std::string> defaultBundle();
// This is a set while `bundle` returns a vector, so the two cannot be compared with `==`; look up
// the vector's single element in the set instead.
const FileSet& requiredModels();
}  // namespace LSEEND

namespace CampPlus {
// The namespace is spelled "CampPlus" but the names on disk begin with "CamPlus", without the
// first "p". The strings have to match the repository exactly, so they must not be adjusted to the
// namespace.
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";
const FileSet& requiredModels();
}  // namespace CampPlus

namespace VAD {
// The dots belong to the name. `std::filesystem::path::replace_extension(".mlmodelc")` would see
// ".1" as the extension and produce a name ending in "v6.2.mlmodelc"; append the extension as
// text, or use `sileroVadFile`.
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const FileSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
// This text is also the beginning of "FsmnVadPreprocessor", so a prefix test for the scorer would
// pick up the preprocessor too. Compare whole names.
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";
const FileSet& requiredModels();
}  // namespace FsmnVad

namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
// This is the bare form of `jointFile` only. The v3 joint and the int4 encoder have file constants
// but no bare ones, so a label for them cannot be taken from this group.
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
// The "v3" is appended directly, with no separator: "JointDecision" becomes "JointDecisionv3". A
// name put together with an underscore would not match.
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
// This group's vocabulary has its own name, whereas several other namespaces here use plain
// "vocab.json"; the constants are not interchangeable.
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
// "parakeet_vocab.json" for every repository.
std::string_view vocabulary(Repo repo);
// `requiredModels` and `requiredModelsFused` are constant sets whose references can be kept.
// `requiredModelsV3` depends on its argument and returns a set the caller owns, so an iterator
// taken from a temporary result does not survive the statement.
const FileSet& requiredModels();
const FileSet& requiredModelsFused();
FileSet requiredModelsV3(ParakeetEncoderPrecision precision);
}  // namespace ASR

namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
// The member is called `decoder` but the text carries "v2", as does `joint`. Take the value from
// the constant and do not derive it from the member name.
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
// This file and "Encoder.mlmodelc" have the same names as their ASR counterparts. Names are
// distinct only within one repository, so two repositories must not share a local folder, or one
// model would stand in for the other.
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
const FileSet& requiredModels();
}  // namespace TDTJa

namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
// The "Path" suffix here plays the part that "File" plays in most groups: the value is still
// relative to the repository folder, not absolute.
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";
const FileSet& requiredModels();
}  // namespace CTC

namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
// Unlike the three bare names above it, this one already includes its extension, so appending a
// suffix to every member of the group would spoil it.
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
const FileSet& requiredModels();
}  // namespace ParakeetEOU

namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// The int8 encoder lies in a subfolder called "encoder", while the plain one is "encoder.mlmodelc"
// at the top level. The subfolder and the compiled folder are different entries, and switching
// encoders changes the directory as well as the file name.
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// A third name beside `decoderFile` and `jointFile`, not a path made from them. It begins with
// "decoder", so a prefix search for the decoder would also find it.
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
// There is no precision parameter, so a caller cannot ask here for the int8 encoder in place of
// the plain one.
const FileSet& requiredModels();
}  // namespace NemotronStreaming

namespace NemotronMultilingualStreaming {
// This group declares names only and no set function. Its four model names equal those in
// `NemotronStreaming`, so the repository folder, not the file name, tells the two families apart.
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
// A ".mlpackage" is Core ML's uncompiled form. Core ML loads compiled models, so these four must
// be compiled first, whereas the ".mlmodelc" names above can be opened directly.
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view metadata = "metadata.json";
}  // namespace NemotronMultilingualStreaming

namespace SenseVoice {
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
// Because `requiredModels` below matches the precision exactly, "INT8" or "int8 " does not select
// this file; it falls through to the plain encoder with no error. Normalise the text before the
// call.
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
// The set described below holds the preprocessor and one encoder, not the vocabulary. A caller
// that relies on that function alone has to name this file itself.
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The preprocessor and one encoder: int8 for exactly "int8", fp32 for exactly
// "fp32", else (and without a precision: the constant set) the plain one.
FileSet requiredModels(std::optional<std::string_view> precision = std::nullopt);
}  // namespace SenseVoice

namespace Canary {
// The encoder and decoder have bare names for each precision but no file constants, since the file
// depends on the precision. The compiled folder name is the bare name with ".mlmodelc" appended,
// as "Preprocessor" and `preprocessorFile` show.
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// The precision has no default, so each caller states its choice, and the returned set belongs to
// the caller.
FileSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

namespace ParaformerZh {
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view encoder = "ParaformerEncoder";
// The int8 names add "_int8" with an underscore, unlike Canary's "EncoderInt8". The pattern
// differs between repositories, so code that composes names cannot be shared between them.
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";
// A constant set without a precision parameter: the choice between the plain and int8 files above
// cannot be expressed through this call.
const FileSet& requiredModels();
}  // namespace ParaformerZh

namespace CohereTranscribe {
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
// The older decoder's name is a prefix of this one, so only a comparison of the whole name tells
// the two apart.
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
// Two constant sets cover this group, this one and the legacy one. Code that checks a folder
// should test against the same set that was used to fill it.
const FileSet& requiredModels();
const FileSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

namespace ParakeetUnified {
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view metadata = "metadata.json";
// The fp16 file carries no precision in its name; only int8 is marked. In `requiredModels` below,
// a variant such as "offline-fp16" passes both tests and picks this file, "offline" passes only
// the first, and "fp16" alone adds no encoder.
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
// The numbers "70_13_13" are fixed in this constant and come before any precision suffix, as the
// int8 name below shows. A name for another context comes from `streamingEncoderFile`, which takes
// that part as an argument.
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view streamingEncoderInt8File =
    "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
// This returns a view the caller does not own, while the streaming function returns an owned
// string because its name depends on the caller's suffix.
std::string_view offlineEncoderFile(UnifiedEncoderPrecision precision);
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
// The decoder, joint, vocabulary and metadata; an offline encoder too when
// the variant begins with "offline" (fp16 when it ends with "fp16").
FileSet requiredModels(std::optional<std::string_view> variant);
}  // namespace ParakeetUnified

namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
// There is no file constant to match this bare name: `flowlmStepFile` is a function, because the
// file depends on the precision.
inline constexpr std::string_view flowlmStep = "flowlm_step";
// Here "v2" goes with a precision: `flowlmStepFile` gives "flowlm_stepv2.mlmodelc" for int8 and
// the name without "v2" for fp16. Replacing one with the other changes the precision that is
// loaded.
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
// The member name leaves out the "v2" that the text carries, and `mimiEncoderFile` repeats it.
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
// A folder that does not end in ".mlmodelc", so a check that recognises folders by that ending
// would take it for a plain file. It has no trailing slash either.
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";
namespace StateFunction {
// The strings in this inner namespace are function names, not file names. They do not belong in a
// FileSet and are not joined to the repository folder.
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction
// fp16 (also the plain constant): "flowlm_step.mlmodelc"; int8: "flowlm_stepv2.mlmodelc".
std::string_view flowlmStepFile(PocketTtsPrecision precision = PocketTtsPrecision::fp16);
// Without arguments, the constant set: the gpu set with fp16.
FileSet requiredModels(PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                       PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);
}  // namespace PocketTTS

namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
// The one bare name in this group without "_fp16". Code that adds or strips that suffix uniformly
// would get this model wrong.
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
// A bucket file is the plain name with "_t" and the length added. `bucketModels(64)` gives this
// file and "fused_diffusion_sampler_fp16_t64.mlmodelc"; `bucketModels(100)` is empty, as the
// length is not rounded up. Choose the bucket first, and treat an empty set as an unsupported
// length rather than as nothing to fetch.
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";
const FileSet& requiredModels();
// Separate from `requiredModels`: testing a folder against this set instead of the required one
// can ask for more than loading needs.
const FileSet& allModels();
// The two files of a length bucket (64, 128 or 256); empty for any other length.
FileSet bucketModels(int t);
}  // namespace StyleTTS2

namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
// No file constant goes with this name because the file varies with precision and bucket;
// `vectorEstimatorFile` composes it.
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";
// The values ascend, so a scan for the first entry not below a length finds the smallest that
// fits: 200 gives 256, and 600 finds none. Keep the order when adding a bucket, and take the count
// from `std::size`.
inline constexpr int aneBuckets[] = {128, 256, 512};
const FileSet& requiredModels();
// Neither this set nor its two neighbours takes a variant; a particular vector estimator is
// requested through `requiredFiles`.
const FileSet& sharedModelFiles();
const FileSet& companionFiles();
// Either part may be absent. To give a bucket alone, pass `std::nullopt` first, as in
// `vectorEstimatorName(std::nullopt, 256)`. An empty suffix or a bucket of 0 still counts as
// given, so use `std::nullopt` to mean none.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
// Without suffix and bucket, the plain "VectorEstimator.mlmodelc".
std::string vectorEstimatorFile(std::optional<std::string_view> precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
// Without a variant, the constant set: the four models and the two companions.
FileSet requiredFiles(std::optional<std::string_view> veVariant = std::nullopt);
}  // namespace Supertonic3

namespace Riririz {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
// The frame count is part of the file name, so different counts stand for different files and the
// caller must pass one the repository really holds.
std::string synthesizerFile(int frames);
const FileSet& requiredModels();
}  // namespace Riririz

namespace LuxTts {
// Only the environment value is trimmed and lowered. " ANE " there becomes "ane", but the same
// text passed to `requiredFiles` is used unchanged and does not equal either constant.
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";
// "SONDREL_LUXTTS_VARIANT" trimmed and lowered when it is "gpu" or "ane",
// else "gpu". Reads the environment on every call.
std::string defaultVariant();
// When several names are needed, call `defaultVariant()` once, keep the std::string and pass it to
// both functions. A change of the environment between two reads could otherwise pair a text
// encoder of one variant with a decoder of the other.
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
// A given variant is used as it stands; without one, `defaultVariant()`.
FileSet requiredFiles(std::optional<std::string_view> variant);
}  // namespace LuxTts

namespace NeuTts {
// The prefill and decode names both contain "M2048", each in its own literal, so a move to another
// export has to update the two together.
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";
const FileSet& requiredModels();
}  // namespace NeuTts

namespace KokoroAne {
// Members of this group hold complete file names although they lack the "File" suffix used
// elsewhere; appending ".mlmodelc" would double the extension.
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
// This voice lies at the top level, while the Chinese and Japanese defaults lie under "voices/". A
// "voices/" prefix must not be added to all three alike.
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";
// Four constant sets serve this group, and the language is chosen by the function called, not by
// an argument. Use the same one for fetching and for checking.
const FileSet& requiredMLModels();
const FileSet& requiredModels();
const FileSet& requiredModelsZh();
const FileSet& requiredModelsJa();
}  // namespace KokoroAne

namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view vocabulary = "g2p_vocab";
// This text is also the ending of "MultilingualG2PEncoder.mlmodelc", so an ends-with test would
// confuse the two groups.
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";
const FileSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
// Unlike `G2P`, this group declares no vocabulary name, so code written for one cannot be pointed
// at the other by changing the namespace alone.
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";
const FileSet& requiredModels();
}  // namespace MultilingualG2P

}  // namespace sondrel::ModelNames
