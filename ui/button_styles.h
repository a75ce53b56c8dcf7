// The two button looks of the record detail: `RecordCardButtonStyle` (icon
// buttons on a rounded, tinted plate) and
// `RecordingMicrophoneSegmentButtonStyle` (the microphone segment's flat
// highlight). Each style is a plain value that turns the button's state into
// opacities and sizes; `StyledButton` draws a button with either one.
//
// Main actor only for the widget; the styles are plain values.
#pragma once

#include <QAbstractButton>

#include <optional>
#include <variant>

namespace korvello {

struct ButtonState {
  bool isEnabled = true;
  bool isPressed = false;
  bool isHovered = false;
};

struct RecordCardButtonStyle {
  bool isIconOnly = true;
  bool isSelected = false;
  bool preservesAppearanceWhenDisabled = false;
  bool showsPersistentBackgroundAndBorder = false;

  static constexpr double kHeight = 32;
  static constexpr double kCornerRadius = 6;

  double plateOpacity(ButtonState state) const;
  double buttonOpacity(bool isEnabled) const;
  double fontPointSize() const { return isIconOnly ? 16 : 13; }
  double horizontalPadding() const { return isIconOnly ? 0 : 10; }
  // A fixed width only for the icon form.
  std::optional<double> width() const {
    return isIconOnly ? std::optional<double>(kHeight) : std::nullopt;
  }
  bool operator==(const RecordCardButtonStyle&) const = default;
};

struct RecordingMicrophoneSegmentButtonStyle {
  bool preservesAppearanceWhenDisabled = false;

  static constexpr double kFontPointSize = 16;

  double highlightOpacity(ButtonState state) const;
  double viewOpacity(bool isEnabled) const;
  bool operator==(const RecordingMicrophoneSegmentButtonStyle&) const = default;
};

class AppPalette;

// A button drawn in one of the styles above, hover tracked over its whole
// rectangle. The palette and the reduce-motion flag come from the caller.
class StyledButton final : public QAbstractButton {
public:
  using Style = std::variant<RecordCardButtonStyle, RecordingMicrophoneSegmentButtonStyle>;

  StyledButton(Style style, const AppPalette& palette, QWidget* parent = nullptr);

  void setStyle(Style style);
  const Style& buttonStyle() const { return style_; }
  void setPalette(const AppPalette& palette);
  ButtonState state() const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  Style style_;
  const AppPalette* palette_;
  bool hovered_ = false;
};

}  // namespace korvello
