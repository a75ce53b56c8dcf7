// `ZoomAudioInputActivityReader`: runs the blocking activity reading on a
// serial queue of its own, so readings never overlap and never block the
// main actor, and polls it every half second for the reminder.
//
// Thread rule: `read` and `poll` on the main actor; results arrive there.
// Ownership rule: the reader and its clock outlive every poll and reading;
// the reader shares its probe.
#pragma once

#include <functional>
#include <memory>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/serial_queue.h"
#include "services/meeting_reminder/zoom_audio_input_activity_source.h"

namespace korvello {

class ZoomAudioInputActivityReader final : public ZoomAudioInputActivitySource {
public:
  static constexpr std::chrono::milliseconds kPollInterval{500};

  ZoomAudioInputActivityReader(std::shared_ptr<ZoomAudioInputActivityProbe> probe, MonotonicClock& clock);

  // One reading; `done` runs on the main actor.
  void read(std::function<void(ZoomAudioInputActivity)> done) override;
  // Reads at once, then half a second after each delivered reading, until
  // the returned handle is destroyed. A reading under way then is dropped.
  std::shared_ptr<void> poll(std::function<void(ZoomAudioInputActivity)> onReading) override;

private:
  std::shared_ptr<ZoomAudioInputActivityProbe> probe_;
  MonotonicClock& clock_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace korvello
