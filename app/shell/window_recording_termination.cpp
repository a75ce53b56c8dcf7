/*
 * Each call locks the weak reference for its own duration and forwards to the termination storage,
 * wrapping and unwrapping the token identifier on the way. A storage that is gone answers as one
 * that has shut down: no new work, no recording, and termination under way.
 */
#include "app/shell/window_recording_termination.h"

namespace korvello {

bool WindowRecordingTerminationStorage::allowsNewWork() const {
  auto storage = storage_.lock();
  return storage && storage->allowsNewWork();
}

bool WindowRecordingTerminationStorage::isTerminating() const {
  auto storage = storage_.lock();
  // True also without a storage, the reverse of the other queries, so a window that outlives it
  // sees termination and not an idle application.
  return !storage || storage->isTerminating();
}

bool WindowRecordingTerminationStorage::hasActiveRecording() const {
  auto storage = storage_.lock();
  return storage && storage->activeRecordingRecordID().has_value();
}

std::optional<Uuid> WindowRecordingTerminationStorage::beginRecording(Uuid recordID, DurationProvider duration) {
  auto storage = storage_.lock();
  if (!storage) return std::nullopt;
  std::optional<AppTerminationStorage::RecordingCleanupToken> token =
      storage->beginRecording(recordID, std::move(duration));
  if (!token) return std::nullopt;
  // Only the identifier leaves; `isActiveRecording` and `endRecording` rebuild the token from it.
  return token->id;
}

bool WindowRecordingTerminationStorage::isActiveRecording(const Uuid& token) const {
  auto storage = storage_.lock();
  return storage && storage->isActiveRecording(AppTerminationStorage::RecordingCleanupToken{token});
}

void WindowRecordingTerminationStorage::endRecording(const Uuid& token) {
  if (auto storage = storage_.lock()) storage->endRecording(AppTerminationStorage::RecordingCleanupToken{token});
}

}  // namespace korvello
