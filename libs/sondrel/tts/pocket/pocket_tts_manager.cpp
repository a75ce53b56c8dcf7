/*
 * Serves Pocket text-to-speech requests as an actor that pairs a shared model store with a little
 * state: the default voice and a flag saying that loading has finished. Batch, streaming and
 * session requests move to the actor's executor, check the flag, settle the voice, then call the
 * static synthesizer. Those synthesizer calls take no store argument; the store reaches them
 * through the modelStoreContext binding around the call. Cloning goes straight to the store or the
 * voice cloner and reads neither piece of state, so it does not depend on initialize.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_manager.h"

#include <utility>

#include "core/durable_write.h"
#include "libs/sondrel/tts/pocket/pocket_tts_voice_cloner.h"

namespace sondrel {

// The store is built from the parameter `language`, not from `language_`: members initialize in
// declaration order, and `language_` is declared last, so it has no value yet.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement)
    : modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement)),
      defaultVoice_(std::move(defaultVoice)),
      language_(language) {}

// Reads actor state, so callers hop to the executor first. A request is checked once at its start;
// a later cleanup does not stop it.
void PocketTtsManager::checkInitialized() const {
  if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

korvello::Task<bool> PocketTtsManager::isAvailable() {
  co_await korvello::hopTo(executor());
  co_return isInitialized_;
}

korvello::Task<void> PocketTtsManager::initialize() {
  co_await korvello::hopTo(executor());
  co_await modelStore_->loadIfNeeded();
  // Set only after the load has returned: if loadIfNeeded throws, the flag keeps its earlier
  // value, so a failed first attempt leaves synthesis refused.
  isInitialized_ = true;
  logger_.notice("PocketTtsManager initialized");
}

korvello::Task<std::vector<std::uint8_t>> PocketTtsManager::synthesize(std::string text,
                                                                       std::optional<std::string> voice,
                                                                       float temperature, bool deEss,
                                                                       std::int64_t maxTokensPerChunk) {
  // No hop or check here, since synthesizeDetailed does both before it touches actor state.
  auto result = co_await synthesizeDetailed(std::move(text), std::move(voice), temperature, deEss, maxTokensPerChunk);
  co_return std::move(result.audio);
}

korvello::Task<std::vector<std::uint8_t>> PocketTtsManager::synthesize(std::string text, PocketTtsVoiceData voiceData,
                                                                       float temperature, bool deEss,
                                                                       std::int64_t maxTokensPerChunk) {
  co_await korvello::hopTo(executor());
  checkInitialized();
  // The lambda captures by reference and moves text and voiceData out of this coroutine's frame.
  // The co_await keeps that frame alive until the body is done, and the body must run at most
  // once, as a second run would find moved-from values.
  auto result = co_await PocketTtsSynthesizer::modelStoreContext.withValue(
      modelStore_, [&]() -> korvello::Task<PocketTtsSynthesizer::SynthesisResult> {
        co_return co_await PocketTtsSynthesizer::synthesize(std::move(text), std::move(voiceData), temperature,
                                                            std::nullopt, deEss, maxTokensPerChunk, language_);
      });
  co_return std::move(result.audio);
}

korvello::Task<PocketTtsSynthesizer::SynthesisResult> PocketTtsManager::synthesizeDetailed(
    std::string text, std::optional<std::string> voice, float temperature, bool deEss,
    std::int64_t maxTokensPerChunk) {
  co_await korvello::hopTo(executor());
  checkInitialized();
  // Read after the hop because defaultVoice_ is actor state, and copied so that a later
  // setDefaultVoice does not change this request. Only nullopt selects the default: a present but
  // empty string is passed on as the name.
  std::string name = voice ? *voice : defaultVoice_;
  co_return co_await PocketTtsSynthesizer::modelStoreContext.withValue(
      modelStore_, [&]() -> korvello::Task<PocketTtsSynthesizer::SynthesisResult> {
        co_return co_await PocketTtsSynthesizer::synthesize(std::move(text), std::move(name), temperature,
                                                            std::nullopt, deEss, maxTokensPerChunk, language_);
      });
}

korvello::Task<PocketTtsSynthesizer::FrameStream> PocketTtsManager::synthesizeStreaming(
    std::string text, std::optional<std::string> voice, float temperature, std::int64_t maxTokensPerChunk) {
  co_await korvello::hopTo(executor());
  checkInitialized();
  std::string name = voice ? *voice : defaultVoice_;
  co_return co_await PocketTtsSynthesizer::modelStoreContext.withValue(
      modelStore_, [&]() -> korvello::Task<PocketTtsSynthesizer::FrameStream> {
        co_return co_await PocketTtsSynthesizer::synthesizeStreaming(std::move(text), std::move(name), temperature,
                                                                     std::nullopt, maxTokensPerChunk, language_);
      });
}

korvello::Task<PocketTtsSynthesizer::FrameStream> PocketTtsManager::synthesizeStreaming(
    std::string text, PocketTtsVoiceData voiceData, float temperature, std::int64_t maxTokensPerChunk) {
  co_await korvello::hopTo(executor());
  checkInitialized();
  co_return co_await PocketTtsSynthesizer::modelStoreContext.withValue(
      modelStore_, [&]() -> korvello::Task<PocketTtsSynthesizer::FrameStream> {
        co_return co_await PocketTtsSynthesizer::synthesizeStreaming(std::move(text), std::move(voiceData),
                                                                     temperature, std::nullopt, maxTokensPerChunk,
                                                                     language_);
      });
}

korvello::Task<std::shared_ptr<PocketTtsSession>> PocketTtsManager::makeSession(std::optional<std::string> voice,
                                                                                float temperature,
                                                                                std::optional<std::uint64_t> seed) {
  co_await korvello::hopTo(executor());
  checkInitialized();
  std::string name = voice ? *voice : defaultVoice_;
  // Resolving the name here lets both makeSession overloads share createSession. A lookup that
  // throws ends the call before a session is made.
  auto voiceData = co_await modelStore_->voiceData(std::move(name));
  co_return co_await createSession(std::move(voiceData), temperature, seed);
}

korvello::Task<std::shared_ptr<PocketTtsSession>> PocketTtsManager::makeSession(PocketTtsVoiceData voiceData,
                                                                                float temperature,
                                                                                std::optional<std::uint64_t> seed) {
  co_await korvello::hopTo(executor());
  checkInitialized();
  co_return co_await createSession(std::move(voiceData), temperature, seed);
}

korvello::Task<std::shared_ptr<PocketTtsSession>> PocketTtsManager::createSession(PocketTtsVoiceData voiceData,
                                                                                  float temperature,
                                                                                  std::optional<std::uint64_t> seed) {
  // Neither hops nor checks initialization; both makeSession overloads have done so, and a new
  // caller must too.
  co_return co_await PocketTtsSynthesizer::modelStoreContext.withValue(
      modelStore_, [&]() -> korvello::Task<std::shared_ptr<PocketTtsSession>> {
        co_return co_await PocketTtsSynthesizer::makeSession(std::move(voiceData), temperature, seed, language_);
      });
}

korvello::Task<void> PocketTtsManager::synthesizeToFile(std::string text, std::filesystem::path outputURL,
                                                        std::optional<std::string> voice, float temperature,
                                                        bool deEss, std::int64_t maxTokensPerChunk) {
  auto audio = co_await synthesize(std::move(text), std::move(voice), temperature, deEss, maxTokensPerChunk);
  // The view covers the vector's bytes without a copy and carries an explicit length, so zero
  // bytes in the audio do not cut the file short.
  korvello::writeDataAtomically(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()),
                                outputURL.string());
  logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

korvello::Task<void> PocketTtsManager::setDefaultVoice(std::string voice) {
  co_await korvello::hopTo(executor());
  // Works before initialize too. The name is stored as given, without a check that such a voice
  // exists.
  defaultVoice_ = std::move(voice);
}

korvello::Task<void> PocketTtsManager::cleanup() {
  co_await korvello::hopTo(executor());
  // Clears the flag and nothing else: modelStore_ is still held. Requests that start afterwards
  // fail with modelNotFound until initialize succeeds again.
  isInitialized_ = false;
}

korvello::Task<bool> PocketTtsManager::isVoiceCloningAvailable() { co_return co_await modelStore_->isMimiEncoderAvailable(); }

korvello::Task<PocketTtsVoiceData> PocketTtsManager::cloneVoice(std::filesystem::path audioFile) {
  // The encoder is loaded on demand here, separately from the models that initialize loads, so the
  // first clone may take longer.
  co_await modelStore_->loadMimiEncoderIfNeeded();
  co_return co_await modelStore_->cloneVoice(std::move(audioFile));
}

korvello::Task<PocketTtsVoiceData> PocketTtsManager::cloneVoice(std::vector<float> samples) {
  co_await modelStore_->loadMimiEncoderIfNeeded();
  co_return co_await modelStore_->cloneVoice(std::move(samples));
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const {
  PocketTtsVoiceCloner::saveVoice(voice, file);
}

korvello::Task<PocketTtsVoiceData> PocketTtsManager::cloneVoiceToFile(std::filesystem::path audioFile,
                                                                      std::filesystem::path outputFile) {
  auto voice = co_await cloneVoice(std::move(audioFile));
  // If saving throws, the caller gets the error and not the voice, although cloning has finished.
  PocketTtsVoiceCloner::saveVoice(voice, outputFile);
  co_return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path& file) const {
  return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace sondrel
