/*
 * Moves every probe call onto the serial queue and carries its value back to the main actor before
 * a callback sees it. Single readings and the polling loop share that queue, so a `read` made
 * during a poll waits its turn. The tasks capture `this` unguarded, which is why the reader must
 * outlive them.
 */
#include "services/meeting_reminder/zoom_audio_input_activity_reader.h"

#include <cassert>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"

namespace korvello {

ZoomAudioInputActivityReader::ZoomAudioInputActivityReader(std::shared_ptr<ZoomAudioInputActivityProbe> probe,
                                                           MonotonicClock& clock)
    : probe_(std::move(probe)), clock_(clock), queue_(std::make_shared<SerialQueue>("meeting-activity")) {
  assert(probe_);
}

void ZoomAudioInputActivityReader::read(std::function<void(ZoomAudioInputActivity)> done) {
  spawn(TaskPriority::medium, MainActor::executor(), [this, done = std::move(done)]() -> Task<void> {
    co_await hopTo(*queue_);
    ZoomAudioInputActivity value = probe_->readNow();
    co_await hopTo(MainActor::executor());
    done(value);
  });
}

std::shared_ptr<void> ZoomAudioInputActivityReader::poll(std::function<void(ZoomAudioInputActivity)> onReading) {
  auto handle = spawn(TaskPriority::medium, MainActor::executor(),
                      [this, onReading = std::move(onReading)]() -> Task<void> {
                        for (;;) {
                          if (isTaskCancelled()) co_return;
                          co_await hopTo(*queue_);
                          ZoomAudioInputActivity value = probe_->readNow();
                          co_await hopTo(MainActor::executor());
                          // The handle may be destroyed while the probe runs; this check, back on
                          // the main actor, drops that value.
                          if (isTaskCancelled()) co_return;
                          onReading(value);
                          try {
                            co_await sleepFor(clock_, kPollInterval);
                          } catch (const CancellationError&) {
                            co_return;
                          }
                        }
                      });
  // The `int` is only a marker: its deleter carries the task handle, so releasing the last copy of
  // the pointer cancels the loop.
  return std::shared_ptr<void>(new int(0), [handle](int* marker) {
    handle.cancel();
    delete marker;
  });
}

}  // namespace korvello
