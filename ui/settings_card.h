// `SettingsCard`: the rounded background of a group of settings rows, with
// a border exactly one device pixel wide on a display of any scale, and
// the small row builders the settings pages share.
//
// Main actor only.
#pragma once

#include <QColor>
#include <QFrame>

class QLabel;

namespace korvello {

class SettingsCard final : public QFrame {
public:
  explicit SettingsCard(QWidget* parent = nullptr, bool bordered = true);

  void setColors(const QColor& fill, const QColor& border);
  // One device pixel, in points: 1 divided by the display scale.
  double borderWidth() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool bordered_;
  QColor fill_;
  QColor border_;
};

// A caption: size 12 in the given colour, wrapping.
QLabel* settingsCaption(QWidget* parent);

}  // namespace korvello
