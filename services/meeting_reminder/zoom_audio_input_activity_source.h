// `ZoomAudioInputActivitySource`: whether the meeting client captures audio
// input, read once or polled for the reminder.
//
// Main actor only; every reading arrives there. Ownership rule: the source
// outlives the reminder that reads it.
#pragma once

#include <functional>
#include <memory>

namespace korvello {

enum class ZoomAudioInputActivity { inactive, active, unknown };

class ZoomAudioInputActivitySource {
public:
  virtual ~ZoomAudioInputActivitySource() = default;

  // One reading; `done` runs on the main actor.
  virtual void read(std::function<void(ZoomAudioInputActivity)> done) = 0;
  // Reads now and again after each delivered reading until the returned
  // handle is destroyed.
  virtual std::shared_ptr<void> poll(std::function<void(ZoomAudioInputActivity)> onReading) = 0;

protected:
  ZoomAudioInputActivitySource() = default;
  ZoomAudioInputActivitySource(const ZoomAudioInputActivitySource&) = default;
  ZoomAudioInputActivitySource& operator=(const ZoomAudioInputActivitySource&) = default;
};

// One blocking reading of the meeting client's activity. The reader calls it
// on a queue of its own, one reading at a time.
class ZoomAudioInputActivityProbe {
public:
  virtual ~ZoomAudioInputActivityProbe() = default;

  virtual ZoomAudioInputActivity readNow() = 0;

protected:
  ZoomAudioInputActivityProbe() = default;
  ZoomAudioInputActivityProbe(const ZoomAudioInputActivityProbe&) = default;
  ZoomAudioInputActivityProbe& operator=(const ZoomAudioInputActivityProbe&) = default;
};

}  // namespace korvello
