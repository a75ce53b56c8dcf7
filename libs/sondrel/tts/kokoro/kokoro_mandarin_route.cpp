/*
 * Loads the store before anything else, normalizes the text as Mandarin, and asks the store for
 * its pipeline only when the normalized form looks like Hanzi. Any other text leaves early, still
 * in its normalized form.
 */
#include "libs/sondrel/tts/kokoro/kokoro_mandarin_route.h"

#include "libs/sondrel/tts/frontend/text_normalizers.h"
#include "libs/sondrel/tts/mandarin/mandarin_g2p.h"

namespace sondrel::KokoroAneMandarinRoute {

korvello::Task<std::string> phonemes(std::shared_ptr<KokoroAneModelStore> store, std::string text) {
  korvello::Task<void> loading = store->loadIfNeeded();
  co_await std::move(loading);
  std::string normalized = OskelineTextNormalizer::normalize(text, OskelineTextNormalizer::Language::mandarin);
  if (!MandarinG2P::looksLikeHanzi(normalized)) co_return normalized;
  korvello::Task<MandarinG2P> building = store->mandarinG2PPipeline();
  // Kept by value in this coroutine's frame, so it lives until phonemize has finished.
  const MandarinG2P pipeline = co_await std::move(building);
  korvello::Task<std::string> phonemizing = pipeline.phonemize(std::move(normalized));
  co_return co_await std::move(phonemizing);
}

}  // namespace sondrel::KokoroAneMandarinRoute
