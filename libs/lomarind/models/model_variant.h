// The Whisper model sizes and the compute units each pipeline stage runs on.
//
//   description(ModelVariant::largev3);  // "large-v3"
//   ModelComputeOptions units;           // the defaults of every stage
//
// Plain values; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/mlmodel/ml_model_configuration.h"

namespace lomarind {

enum class ModelVariant { tiny, tinyEn, base, baseEn, small, smallEn, medium, mediumEn, large, largev2, largev3 };

// The eleven cases in declaration order.
const std::array<ModelVariant, 11>& allModelVariants();
// "tiny", "tiny.en", ..., "large-v2", "large-v3"; also the textual form.
std::string_view description(ModelVariant variant);
// False for the ".en" models.
bool isMultilingual(ModelVariant variant);

// Units for the mel-spectrogram model, the audio encoder and the text
// decoder. The units are recorded for the model loaders; the runtime here
// computes on the processor whatever they say.
struct ModelComputeOptions {
  using Units = korvello::MLComputeUnits;

  // An absent encoder choice takes the newest system's default (the neural
  // accelerator units); there are no older systems to branch on here.
  explicit ModelComputeOptions(Units melCompute = Units::cpuAndGPU, std::optional<Units> audioEncoderCompute = {},
                               Units textDecoderCompute = Units::cpuAndNeuralAccelerator)
      : melCompute(melCompute),
        audioEncoderCompute(audioEncoderCompute.value_or(Units::cpuAndNeuralAccelerator)),
        textDecoderCompute(textDecoderCompute) {}

  Units melCompute;
  Units audioEncoderCompute;
  Units textDecoderCompute;

  friend bool operator==(const ModelComputeOptions&, const ModelComputeOptions&) = default;
};

}  // namespace lomarind
