/*
 * Maps each model version to its constants: decoder numbers, repository, file names and required
 * files. The functions are pure lookups without shared mutable state, and the download and load
 * code combines them into paths and requests. The switches name every version and have no default
 * label, so a compiler can warn when an enumerator is added; the return after a switch serves only
 * a value outside the enumeration.
 */
#include "libs/sondrel/asr/models/asr_model_version.h"

#include "libs/sondrel/hub/model_names.h"

namespace sondrel {

const std::array<AsrModelVersion, 4>& allAsrModelVersions() {
  // Static storage keeps the returned reference valid for the whole program.
  static constexpr std::array<AsrModelVersion, 4> all = {AsrModelVersion::v2, AsrModelVersion::v3,
                                                         AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};
  return all;
}

std::int64_t blankId(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2: return 1024;
    case AsrModelVersion::v3: return 8192;
    case AsrModelVersion::tdtCtc110m: return 1024;
    case AsrModelVersion::tdtJa: return 3072;
  }
  // An out-of-range value gets the number of v3, just as repo() falls back to the v3 repository.
  return 8192;
}

std::int64_t decoderLayers(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m ? 1 : 2; }

std::int64_t encoderHiddenSize(AsrModelVersion version) {
  return version == AsrModelVersion::tdtCtc110m ? 512 : 1024;
}

bool hasFusedEncoder(AsrModelVersion version) { return version == AsrModelVersion::tdtCtc110m; }

bool usesSplitFrontend(AsrModelVersion version) { return !hasFusedEncoder(version); }

Repo repo(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v2: return Repo::parakeetV2;
    case AsrModelVersion::v3: return Repo::parakeetV3;
    case AsrModelVersion::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa: return Repo::parakeetJa;
  }
  return Repo::parakeetV3;
}

namespace AsrModelFiles {

std::string_view preprocessor(AsrModelVersion) { return ModelNames::ASR::preprocessorFile; }

// Precision changes the file for v3 only. The fused set answers none because its preprocessor file
// already contains the encoder, so callers must test the result before using it.
std::optional<std::string_view> encoder(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  switch (version) {
    case AsrModelVersion::v3: return encoderFileName(precision);
    case AsrModelVersion::tdtCtc110m: return std::nullopt;
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtJa: return ModelNames::ASR::encoderFile;
  }
  return ModelNames::ASR::encoderFile;
}

std::string_view decoder(AsrModelVersion version) {
  return version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::decoderFile : ModelNames::ASR::decoderFile;
}

std::string_view joint(AsrModelVersion version) {
  switch (version) {
    case AsrModelVersion::v3: return ModelNames::ASR::jointV3File;
    case AsrModelVersion::tdtJa: return ModelNames::TDTJa::jointFile;
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::jointFile;
  }
  return ModelNames::ASR::jointFile;
}

std::optional<std::string_view> ctcHead(AsrModelVersion version) {
  if (version == AsrModelVersion::tdtCtc110m) return ModelNames::ASR::ctcHeadFile;
  return std::nullopt;
}

std::string_view vocabulary(AsrModelVersion version) {
  return version == AsrModelVersion::tdtJa ? ModelNames::TDTJa::vocabularyFile : ModelNames::ASR::vocabularyFile;
}

// Precision matters for v3 only. The CTC head is optional and is looked up through ctcHead()
// instead.
std::set<std::string> required(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  switch (version) {
    case AsrModelVersion::v2: return ModelNames::ASR::requiredModels();
    case AsrModelVersion::v3: return ModelNames::ASR::requiredModelsV3(precision);
    case AsrModelVersion::tdtCtc110m: return ModelNames::ASR::requiredModelsFused();
    case AsrModelVersion::tdtJa: return ModelNames::TDTJa::requiredModels();
  }
  return {};
}

std::optional<std::string> variant(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  // No variant is passed on for the other sets, whatever precision the caller asked for.
  if (version != AsrModelVersion::v3) return std::nullopt;
  return std::string(rawValue(precision));
}

}  // namespace AsrModelFiles

std::string computeUnitsLabel(korvello::MLComputeUnits units) {
  switch (units) {
    case korvello::MLComputeUnits::cpuOnly: return "cpuOnly";
    case korvello::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case korvello::MLComputeUnits::all: return "all";
    // The label differs from the enumerator's name; it is the text that appears in the load log.
    case korvello::MLComputeUnits::cpuAndNeuralAccelerator: return "cpuAndNeuralEngine";
  }
  return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

}  // namespace sondrel
