/*
 * Hands the reminder's callbacks to the test, which calls them on its own thread; the returned
 * handles bound their life.
 */
#include "services/meeting_reminder/testing/fake_zoom_reminder_ports.h"

#include <cassert>
#include <utility>

namespace korvello::testing {

std::shared_ptr<void> FakeZoomReminderApplication::watch(std::function<void()> handler) {
  auto handle = std::make_shared<int>(0);
  watchHandle_ = handle;
  watchHandler_ = std::move(handler);
  return handle;
}

void FakeZoomReminderApplication::fireWatch() {
  // Taken out before the call, so the handler may register a new watch.
  auto handler = std::exchange(watchHandler_, nullptr);
  if (handler && !watchHandle_.expired()) handler();
}

std::shared_ptr<void> FakeZoomAudioInputActivitySource::poll(std::function<void(ZoomAudioInputActivity)> onReading) {
  onReading_ = std::move(onReading);
  ++polls;
  // The deleter runs even for a null pointer; the source must outlive the handle.
  return std::shared_ptr<void>(nullptr, [this](void*) { onReading_ = nullptr; });
}

void FakeZoomAudioInputActivitySource::deliver(ZoomAudioInputActivity reading) {
  assert(onReading_);
  onReading_(reading);
}

}  // namespace korvello::testing
