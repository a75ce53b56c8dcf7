// The recognition model choices of the two full-audio engines, stored by raw
// value in preferences, records and record files. Plain values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvello {

// Models of the whisper.cpp engine.
enum class WhisperModel { largeV3TurboQ5_0, largeV3TurboQ8_0, largeV3TurboF16, keshmaraLargeV3Turbo };
// Models of the Lomarind-Tessivane engine (ML-model folders on ONNX Runtime).
enum class LomarindModel { largeV3TurboF16, largeV3F16, legacyTurbo626MB };

const std::array<WhisperModel, 4>& allWhisperModels();
std::string_view rawValue(WhisperModel model);
std::optional<WhisperModel> whisperModelFromRawValue(std::string_view text);
std::string_view nameTextKey(WhisperModel model);

const std::array<LomarindModel, 3>& allLomarindModels();
std::string_view rawValue(LomarindModel model);
std::optional<LomarindModel> lomarindModelFromRawValue(std::string_view text);
std::string_view nameTextKey(LomarindModel model);

}  // namespace korvello
