#include "ui/power_saving_mode_toggle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/icons.h"
#include "ui/main_window_titlebar.h"

namespace korvello {

PowerSavingModeToggle::PowerSavingModeToggle(AppSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  setMinimumHeight(32);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // Presses on it are the control's, never a drag of the window.
  new MainWindowTitlebarControlMarker(this, MainWindowTitlebarControlShape::rectangle);
  symbol_ = new QLabel(this);
  // The switch's title says it all to a screen reader.
  symbol_->setAccessibleName(QString());
  row->addWidget(symbol_);
  toggle_ = new QCheckBox(this);
  toggle_->setObjectName("power-saving-mode-toggle");
  row->addWidget(toggle_);
  QObject::connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
    if (on != settings_.powerSavingModeEnabled()) settings_.setPowerSavingModeEnabled(on);
  });
  observer_ = settings_.addObserver([this](AppSettings::Property property, AppSettings::Phase phase) {
    if (phase != AppSettings::Phase::didChange) return;
    if (property == AppSettings::Property::isOnBatteryPower ||
        property == AppSettings::Property::powerSavingModeEnabled) {
      render();
    }
  });
  render();
}

PowerSavingModeToggle::~PowerSavingModeToggle() { observer_.reset(); }

void PowerSavingModeToggle::setStrings(const AppStrings& strings) {
  const QString title = QString::fromStdString(strings.text(StringKey::powerSavingMode));
  const QString help = QString::fromStdString(strings.text(StringKey::powerSavingModeHelp));
  // The switch shows no label of its own; a screen reader hears title and hint.
  toggle_->setAccessibleName(title);
  toggle_->setAccessibleDescription(help);
  setToolTip(title + QLatin1Char('\n') + help);
}

void PowerSavingModeToggle::setSymbolColor(const QColor& color) {
  symbol_->setPixmap(symbolIcon("leaf", color).pixmap(16, 16));
}

void PowerSavingModeToggle::render() {
  setVisible(settings_.isOnBatteryPower());
  toggle_->setChecked(settings_.powerSavingModeEnabled());
}

}  // namespace korvello
