/*
 * Converts the model choices of both transcription engines to and from stored texts, and gives the
 * key of each model's name text. For either engine the enum value indexes three parallel tables,
 * so a new model goes to the same position in the enum and in all three. Reading a text scans the
 * raw table and returns the model at the matching index.
 */
#include "domain/languages/recognition_models.h"

namespace korvello {
namespace {
constexpr std::array<WhisperModel, 4> kWhisper = {WhisperModel::largeV3TurboQ5_0, WhisperModel::largeV3TurboQ8_0,
                                                  WhisperModel::largeV3TurboF16, WhisperModel::keshmaraLargeV3Turbo};
constexpr std::array<std::string_view, 4> kWhisperRaw = {"large_v3_turbo_q5_0", "large_v3_turbo_q8_0",
                                                         "large_v3_turbo_f16", "keshmara_large_v3_turbo"};
constexpr std::array<std::string_view, 4> kWhisperKeys = {"whisperQ5Name", "whisperQ8Name", "whisperF16Name",
                                                          "whisperKeshmaraTurboName"};
constexpr std::array<LomarindModel, 3> kLomarind = {LomarindModel::largeV3TurboF16, LomarindModel::largeV3F16,
                                                    LomarindModel::legacyTurbo626MB};
// "large_v3_turbo_f16" is also a Whisper raw value, so a stored text does not tell the engine by
// itself; the caller has to pick the reader that fits.
constexpr std::array<std::string_view, 3> kLomarindRaw = {"large_v3_turbo_f16", "large_v3_f16",
                                                          "large_v3_v20240930_626mb"};
// legacyTurbo626MB has the value 2, so it pairs the raw text "large_v3_v20240930_626mb" with the
// key "lomarindLargeV3TurboModelName".
constexpr std::array<std::string_view, 3> kLomarindKeys = {
    "lomarindTurboF16ModelName", "lomarindLargeV3F16ModelName", "lomarindLargeV3TurboModelName"};
}  // namespace

const std::array<WhisperModel, 4>& allWhisperModels() { return kWhisper; }
std::string_view rawValue(WhisperModel m) { return kWhisperRaw[static_cast<std::size_t>(m)]; }
std::string_view nameTextKey(WhisperModel m) { return kWhisperKeys[static_cast<std::size_t>(m)]; }
std::optional<WhisperModel> whisperModelFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kWhisperRaw.size(); ++i)
    if (kWhisperRaw[i] == text) return kWhisper[i];
  return std::nullopt;
}

const std::array<LomarindModel, 3>& allLomarindModels() { return kLomarind; }
std::string_view rawValue(LomarindModel m) { return kLomarindRaw[static_cast<std::size_t>(m)]; }
std::string_view nameTextKey(LomarindModel m) { return kLomarindKeys[static_cast<std::size_t>(m)]; }
std::optional<LomarindModel> lomarindModelFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < kLomarindRaw.size(); ++i)
    if (kLomarindRaw[i] == text) return kLomarind[i];
  return std::nullopt;
}

}  // namespace korvello
