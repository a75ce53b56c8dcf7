// `RecordingAudioLevelView`: the five-bar input meter beside a running
// recording. It polls the recording's input level ten times a second (on
// the injected clock) and draws it; a paused recording shows five short bars
// in the warning colour and is not polled.
//
// Main actor only. Ownership rule: the level source, clock and palette must
// outlive the view; the polling task is cancelled when the view goes.
#pragma once

#include <QWidget>

class QVariantAnimation;

#include <array>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "recording/session/recording_audio_level_source.h"
#include "ui/scoped_task.h"

namespace korvello {

class AppPalette;

// Heights in points, left to right, for a displayed level.
std::array<double, 5> levelMeterBarHeights(double level);

class RecordingAudioLevelView final : public QWidget {
public:
  RecordingAudioLevelView(RecordingAudioLevelSource& source, MonotonicClock& clock, const AppPalette& palette,
                          Uuid recordID, bool isPaused, const QString& accessibilityLabel, bool reduceMotion,
                          QWidget* parent = nullptr);
  ~RecordingAudioLevelView() override;

  void setRecord(Uuid recordID, bool isPaused);
  void setPalette(const AppPalette& palette);

  double level() const { return level_; }
  bool isPaused() const { return isPaused_; }
  QColor barColor() const;
  // The heights drawn now; they follow `level()` over 0.08 s unless reduced
  // motion is asked for.
  std::array<double, 5> barHeights() const { return levelMeterBarHeights(isPaused_ ? 0 : shown_); }

  QSize sizeHint() const override { return QSize(18, 18); }

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void restartPolling();
  void stopPolling();
  void setLevel(double level);

  RecordingAudioLevelSource& source_;
  MonotonicClock& clock_;
  const AppPalette* palette_;
  Uuid recordID_;
  bool isPaused_;
  bool reduceMotion_;
  double level_ = 0;
  double shown_ = 0;
  QVariantAnimation* animation_;
  ScopedTask polling_;
};

}  // namespace korvello
