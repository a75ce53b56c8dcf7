/*
 * Resolves the task-bound model store afresh on each call, throwing so that callers never hold a
 * null pointer, and builds the shared logger once, on first use.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_synthesizer_context.h"

#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"

namespace sondrel::PocketTtsSynthesizer {

std::shared_ptr<PocketTtsModelStore> currentModelStore() {
  std::shared_ptr<PocketTtsModelStore> store = modelStoreContext.get();
  if (!store) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
  return store;
}

const AppLogger& logger() {
  static const AppLogger synthesizerLogger("PocketTtsSynthesizer");
  return synthesizerLogger;
}

}  // namespace sondrel::PocketTtsSynthesizer
