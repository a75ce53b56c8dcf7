// The Mandarin variant's text route: written Mandarin is normalized to its
// spoken form by the text-normalization grammars ("zh"), and text holding Han
// characters is turned into the Mandarin voice's phoneme string by the
// store's cached Mandarin pipeline; other text is returned as it is and
// synthesized as phonemes.
//
//   std::string phonemes = co_await KokoroAneMandarinRoute::phonemes(store, "你好");  // "ㄋㄧ2ㄏㄠ3"
//
// Stateless: any task, several at once. The store's work runs on its actor;
// the pipeline is copied out of it and phonemizes on the calling task.
#pragma once

#include <memory>
#include <string>

#include "core/concurrency/task.h"
#include "libs/sondrel/tts/kokoro/kokoro_model_store.h"

namespace sondrel::KokoroAneMandarinRoute {

// Loads the store first; its errors, the pipeline's build errors and the
// pipeline's own pass through.
korvello::Task<std::string> phonemes(std::shared_ptr<KokoroAneModelStore> store, std::string text);

}  // namespace sondrel::KokoroAneMandarinRoute
