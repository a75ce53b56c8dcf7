// `HeaderHoverHighlight`: a soft rounded tint behind a header control while
// the pointer is over it; none on a disabled control. It fades over 0.14 s
// (ease-out), or switches at once when reduced motion is asked for. The tint
// lies under the control's content and takes no clicks and no accessibility
// focus, so the control behaves as without it.
//
// Main actor only. Ownership rule: a child of the control it highlights.
#pragma once

#include <QObject>

class QVariantAnimation;
class QWidget;

namespace korvello {

class HeaderHoverHighlight final : public QObject {
public:
  static constexpr double kHoveredOpacity = 0.13;
  static constexpr int kAnimationMilliseconds = 140;
  static constexpr double kCornerRadius = 6;

  // The opacity the tint settles at.
  static double targetOpacity(bool isEnabled, bool isHovered) {
    return isEnabled && isHovered ? kHoveredOpacity : 0;
  }

  HeaderHoverHighlight(QWidget* control, bool reduceMotion);

  static HeaderHoverHighlight* install(QWidget* control, bool reduceMotion);

  void setReduceMotion(bool reduceMotion) { reduceMotion_ = reduceMotion; }
  bool isHovered() const { return hovered_; }
  // The opacity drawn now (moves while the fade runs).
  double opacity() const { return opacity_; }
  QWidget* tint() const { return tint_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void retarget();

  QWidget* control_;
  QWidget* tint_;
  QVariantAnimation* animation_;
  bool reduceMotion_;
  bool hovered_ = false;
  double opacity_ = 0;
};

}  // namespace korvello
