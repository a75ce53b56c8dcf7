/*
 * Draws a five-bar meter and feeds it from a polling task that runs while the view is shown and
 * not paused. Showing the view or changing its record restarts the task; hiding or destroying it
 * cancels the task. Each answer goes to setLevel, which keeps the raw value in level_ and moves
 * shown_ towards it, at once or by a fade. Painting takes its heights from shown_, or from 0 when
 * paused.
 */
#include "ui/recording_audio_level_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>

#include <cmath>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/sleep.h"
#include "ui/app_palette.h"

namespace korvello {

// Maps -60 to 0 decibels onto 0 to 16 points of growth above a base of 2. A level of 0.1 is -20
// decibels, so n is 40/60, m about 10.67 and the middle bar about 12.67. Zero, negative and
// non-finite levels leave m at 0; levels above 1 count as 1.
std::array<double, 5> levelMeterBarHeights(double level) {
  double m = 0;
  if (std::isfinite(level) && level > 0) {
    double decibels = 20 * std::log10(std::min(level, 1.0));
    double n = (decibels + 60) / 60;
    m = n <= 0 ? 0 : 16 * std::min(n, 1.0);
  }
  return {2 + 0.55 * m, 2 + 0.78 * m, 2 + m, 2 + 0.66 * m, 2 + 0.55 * m};
}

RecordingAudioLevelView::RecordingAudioLevelView(RecordingAudioLevelSource& source, MonotonicClock& clock,
                                                 const AppPalette& palette, Uuid recordID, bool isPaused,
                                                 const QString& accessibilityLabel, bool reduceMotion,
                                                 QWidget* parent)
    : QWidget(parent),
      source_(source),
      clock_(clock),
      palette_(&palette),
      recordID_(recordID),
      isPaused_(isPaused),
      reduceMotion_(reduceMotion) {
  setFixedSize(18, 18);
  animation_ = new QVariantAnimation(this);
  // Shorter than the 100 ms pause between polls, so a fade normally ends before the next level
  // arrives.
  animation_->setDuration(80);
  QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shown_ = v.toDouble();
    update();
  });
  setAccessibleName(accessibilityLabel);
  setToolTip(accessibilityLabel);
}

RecordingAudioLevelView::~RecordingAudioLevelView() { stopPolling(); }

void RecordingAudioLevelView::setRecord(Uuid recordID, bool isPaused) {
  // Unchanged inputs must not restart the task, since that would drop the meter to 0.
  if (recordID == recordID_ && isPaused == isPaused_) return;
  recordID_ = recordID;
  isPaused_ = isPaused;
  // A hidden view only stores the values; showEvent starts polling with them later.
  if (isVisible()) restartPolling();
  update();
}

void RecordingAudioLevelView::setPalette(const AppPalette& palette) {
  palette_ = &palette;
  update();
}

QColor RecordingAudioLevelView::barColor() const { return isPaused_ ? palette_->warning() : palette_->recording(); }

void RecordingAudioLevelView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  restartPolling();
}

void RecordingAudioLevelView::hideEvent(QHideEvent* event) {
  stopPolling();
  QWidget::hideEvent(event);
}

void RecordingAudioLevelView::stopPolling() { polling_.cancel(); }

void RecordingAudioLevelView::restartPolling() {
  stopPolling();
  // Clears the previous level, so a resumed or different record does not show it until the first
  // answer.
  setLevel(0);
  if (isPaused_) return;
  // The task can resume after the view is gone, so it holds a guarded pointer instead of `this`.
  QPointer<RecordingAudioLevelView> self(this);
  Uuid recordID = recordID_;
  RecordingAudioLevelSource* source = &source_;
  MonotonicClock* clock = &clock_;
  polling_.start(spawn(TaskPriority::userInitiated, MainActor::executor(),
                   [self, recordID, source, clock]() -> Task<void> {
                     checkCancellation();
                     while (true) {
                       double level = co_await source->audioLevel(recordID);
                       // Checked before the view is touched, so an answer that arrives after a
                       // cancel cannot overwrite the 0 set by the restart.
                       checkCancellation();
                       if (!self) co_return;
                       self->setLevel(level);
                       co_await sleepFor(*clock, std::chrono::milliseconds(100));
                       checkCancellation();
                     }
                   }));
}

void RecordingAudioLevelView::setLevel(double level) {
  level_ = level;
  // A fade still running would go on writing shown_ over the value set below.
  animation_->stop();
  // A level that is not a number would poison the fade; it draws as silence.
  double target = std::isfinite(level) ? level : 0;
  if (reduceMotion_ || !isVisible()) {
    shown_ = target;
  } else {
    // Starting from the drawn value lets a fade that was cut short go on without a jump.
    animation_->setStartValue(std::isfinite(shown_) ? shown_ : 0.0);
    animation_->setEndValue(target);
    animation_->start();
  }
  update();
}

void RecordingAudioLevelView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  auto heights = barHeights();
  // Five bars and four gaps of 2 fill the 18 points, so x starts at 0; each step of 4 is one bar
  // and one gap.
  double x = (width() - (5 * 2 + 4 * 2)) / 2.0;
  for (double h : heights) {
    QPainterPath bar;
    bar.addRoundedRect(QRectF(x, (height() - h) / 2, 2, h), 0.5, 0.5);
    p.fillPath(bar, barColor());
    x += 4;
  }
}

}  // namespace korvello
