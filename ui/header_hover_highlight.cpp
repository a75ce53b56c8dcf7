/*
 * Fades a rounded overlay in and out as the pointer enters and leaves a widget. An event filter on
 * the control records the hover state and calls retarget(), which sets opacity_ at once or lets
 * the animation move it. The overlay child holds a reference to that same opacity_, so a change
 * needs no more than update() to be shown.
 */
#include "ui/header_hover_highlight.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWidget>

namespace korvello {

namespace {

class Tint final : public QWidget {
public:
  Tint(QWidget* parent, const double& opacity) : QWidget(parent), opacity_(opacity) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setObjectName("header-hover-highlight");
  }

protected:
  void paintEvent(QPaintEvent*) override {
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(opacity_);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), HeaderHoverHighlight::kCornerRadius, HeaderHoverHighlight::kCornerRadius);
    p.fillPath(shape, c);
  }

private:
  const double& opacity_;
};

}  // namespace

HeaderHoverHighlight::HeaderHoverHighlight(QWidget* control, bool reduceMotion)
    : QObject(control), control_(control), reduceMotion_(reduceMotion) {
  tint_ = new Tint(control, opacity_);
  tint_->setGeometry(control->rect());
  // A tint is decoration: screen readers never meet it.
  tint_->setAccessibleName(QString());
  tint_->lower();
  tint_->show();
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kAnimationMilliseconds);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toDouble();
    tint_->update();
  });
  control->setAttribute(Qt::WA_Hover);
  control->installEventFilter(this);
}

HeaderHoverHighlight* HeaderHoverHighlight::install(QWidget* control, bool reduceMotion) {
  return new HeaderHoverHighlight(control, reduceMotion);
}

bool HeaderHoverHighlight::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control_) {
    switch (event->type()) {
      // Qt may send both kinds of enter event for one crossing; the hovered_ test makes the second
      // do nothing, so a running fade is not restarted.
      case QEvent::Enter:
      case QEvent::HoverEnter:
        if (!hovered_) {
          hovered_ = true;
          retarget();
        }
        break;
      case QEvent::Leave:
      case QEvent::HoverLeave:
        if (hovered_) {
          hovered_ = false;
          retarget();
        }
        break;
      case QEvent::EnabledChange: retarget(); break;
      case QEvent::Resize: tint_->setGeometry(control_->rect()); break;
      default: break;
    }
  }
  // The event is watched, not consumed: the control still handles it.
  return false;
}

// A fade starts from the opacity drawn now, not from an end point: leaving when it has reached
// 0.06 fades from 0.06 to 0 without a jump.
void HeaderHoverHighlight::retarget() {
  double target = targetOpacity(control_->isEnabled(), hovered_);
  animation_->stop();
  // Enabling is not animated, only the pointer's coming and going.
  if (reduceMotion_ || opacity_ == target) {
    opacity_ = target;
    tint_->update();
    return;
  }
  animation_->setStartValue(opacity_);
  animation_->setEndValue(target);
  animation_->start();
}

}  // namespace korvello
