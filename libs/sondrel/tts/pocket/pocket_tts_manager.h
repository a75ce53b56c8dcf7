// The public face of Pocket synthesis for one language pack: loading the
// models, batch synthesis to WAV bytes or a file, streaming, long-lived
// sessions, the default voice, and voice cloning with cloned-voice files.
//
//   auto manager = std::make_shared<PocketTtsManager>("alba", PocketTtsLanguage::english, std::nullopt,
//                                                     PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
//   co_await manager->initialize();
//   auto wav = co_await manager->synthesize("Hello.", std::nullopt, PocketTtsConstants::temperature, true,
//                                           PocketTtsConstants::maxTokensPerChunk);
//
// Synthesis, streaming and sessions need `initialize()` first and fail with
// modelNotFound "PocketTTS model not initialized" otherwise; cloning does
// not. A voice of `std::nullopt` means the default voice.
//
// Thread rule: an actor in a `shared_ptr`; `language`, `saveClonedVoice`
// and `loadClonedVoice` touch no state and run anywhere.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/pocket/pocket_tts_model_store.h"
#include "libs/sondrel/tts/pocket/pocket_tts_session.h"
#include "libs/sondrel/tts/pocket/pocket_tts_synthesis.h"

namespace sondrel {

class PocketTtsManager : public korvello::Actor {
public:
  PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                   PocketTtsModelPlacement placement);

  PocketTtsLanguage language() const { return language_; }
  const AppLogger& logger() const { return logger_; }

  korvello::Task<bool> isAvailable();
  korvello::Task<void> initialize();

  korvello::Task<std::vector<std::uint8_t>> synthesize(std::string text, std::optional<std::string> voice,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk);
  korvello::Task<std::vector<std::uint8_t>> synthesize(std::string text, PocketTtsVoiceData voiceData,
                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk);
  korvello::Task<PocketTtsSynthesizer::SynthesisResult> synthesizeDetailed(std::string text,
                                                                          std::optional<std::string> voice,
                                                                          float temperature, bool deEss,
                                                                          std::int64_t maxTokensPerChunk);
  korvello::Task<PocketTtsSynthesizer::FrameStream> synthesizeStreaming(std::string text,
                                                                        std::optional<std::string> voice,
                                                                        float temperature,
                                                                        std::int64_t maxTokensPerChunk);
  korvello::Task<PocketTtsSynthesizer::FrameStream> synthesizeStreaming(std::string text, PocketTtsVoiceData voiceData,
                                                                        float temperature,
                                                                        std::int64_t maxTokensPerChunk);
  korvello::Task<std::shared_ptr<PocketTtsSession>> makeSession(std::optional<std::string> voice, float temperature,
                                                                std::optional<std::uint64_t> seed);
  korvello::Task<std::shared_ptr<PocketTtsSession>> makeSession(PocketTtsVoiceData voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed);
  // Synthesizes first, then replaces the file durably: on any failure the
  // old file stays.
  korvello::Task<void> synthesizeToFile(std::string text, std::filesystem::path outputURL,
                                        std::optional<std::string> voice, float temperature, bool deEss,
                                        std::int64_t maxTokensPerChunk);
  korvello::Task<void> setDefaultVoice(std::string voice);
  korvello::Task<void> cleanup();
  korvello::Task<bool> isVoiceCloningAvailable();
  korvello::Task<PocketTtsVoiceData> cloneVoice(std::filesystem::path audioFile);
  korvello::Task<PocketTtsVoiceData> cloneVoice(std::vector<float> samples);
  void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const;
  korvello::Task<PocketTtsVoiceData> cloneVoiceToFile(std::filesystem::path audioFile,
                                                      std::filesystem::path outputFile);
  PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file) const;

  // For tests: the store every call binds.
  const std::shared_ptr<PocketTtsModelStore>& TEST_modelStore() const { return modelStore_; }

private:
  void checkInitialized() const;
  korvello::Task<std::shared_ptr<PocketTtsSession>> createSession(PocketTtsVoiceData voiceData, float temperature,
                                                                  std::optional<std::uint64_t> seed);

  const AppLogger logger_{"PocketTtsManager"};
  const std::shared_ptr<PocketTtsModelStore> modelStore_;
  // Actor state.
  std::string defaultVoice_;
  bool isInitialized_ = false;
  const PocketTtsLanguage language_;
};

}  // namespace sondrel
