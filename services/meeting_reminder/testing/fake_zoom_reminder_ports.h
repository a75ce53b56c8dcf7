// Fakes of the meeting-app reminder's ports: an application whose setting
// and offer rule the test sets and whose watch it fires, an activity
// source whose polled readings the test delivers, a probe that answers its
// readings in turn, and a responder that keeps the notifications' answers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "services/meeting_reminder/zoom_audio_input_activity_source.h"
#include "services/meeting_reminder/zoom_recording_reminder.h"
#include "services/meeting_reminder/zoom_reminder_application.h"

namespace korvello::testing {

class FakeZoomReminderApplication final : public ZoomReminderApplication {
public:
  bool enabled = true;
  bool offerable = true;

  bool isEnabled() const override { return enabled; }
  bool canOffer() const override { return offerable; }
  // Keeps the newest watch only.
  std::shared_ptr<void> watch(std::function<void()> handler) override;
  AppStrings strings() const override { return AppStrings(AppLanguage::en); }

  // Fires the newest watch once, if its handle is still held.
  void fireWatch();

private:
  std::weak_ptr<void> watchHandle_;
  std::function<void()> watchHandler_;
};

class FakeZoomAudioInputActivitySource final : public ZoomAudioInputActivitySource {
public:
  // What a single reading finds.
  ZoomAudioInputActivity fresh = ZoomAudioInputActivity::active;
  int polls = 0;

  void read(std::function<void(ZoomAudioInputActivity)> done) override { done(fresh); }
  std::shared_ptr<void> poll(std::function<void(ZoomAudioInputActivity)> onReading) override;

  // Whether a poll runs (its handle is still held).
  bool isPolled() const { return static_cast<bool>(onReading_); }
  // Delivers a polled reading; a poll must run.
  void deliver(ZoomAudioInputActivity reading);

private:
  std::function<void(ZoomAudioInputActivity)> onReading_;
};

// Answers `readings` in turn, from the first again after the last; `reads`
// counts the readings (the reader's queue reads, the test looks).
class FakeZoomAudioInputActivityProbe final : public ZoomAudioInputActivityProbe {
public:
  explicit FakeZoomAudioInputActivityProbe(std::vector<ZoomAudioInputActivity> readings) : readings_(std::move(readings)) {}
  std::atomic<int> reads{0};
  ZoomAudioInputActivity readNow() override { return readings_[static_cast<std::size_t>(reads++) % readings_.size()]; }

private:
  const std::vector<ZoomAudioInputActivity> readings_;
};

class RecordedZoomReminderResponses final : public ZoomReminderResponding {
public:
  std::vector<std::pair<Uuid, ZoomReminderNotificationValues::Response>> answers;
  void handleResponse(const Uuid& reminderID, ZoomReminderNotificationValues::Response response) override {
    answers.emplace_back(reminderID, response);
  }
};

}  // namespace korvello::testing
