// `PowerSavingModeToggle`: a leaf and a switch for the settings' power-saving
// mode, shown only while the computer runs on battery.
//
// Main actor only. Ownership rule: the settings must outlive the toggle.
#pragma once

#include <QWidget>

#include "domain/settings/app_settings.h"
#include "domain/settings/app_strings.h"

class QCheckBox;
class QLabel;

namespace korvello {

class PowerSavingModeToggle final : public QWidget {
public:
  PowerSavingModeToggle(AppSettings& settings, QWidget* parent = nullptr);
  ~PowerSavingModeToggle() override;

  QCheckBox* toggle() const { return toggle_; }
  void setStrings(const AppStrings& strings);
  void setSymbolColor(const QColor& color);

private:
  void render();

  AppSettings& settings_;
  ObserverRegistration observer_;
  QLabel* symbol_ = nullptr;
  QCheckBox* toggle_ = nullptr;
};

}  // namespace korvello
