// What the desktop asks of the application's look: dark or light, high
// contrast, and whether animations are wanted. `DesktopSettings` is the seam;
// `PortalDesktopSettings` reads the XDG desktop portal over D-Bus
// ("org.freedesktop.appearance" "color-scheme" and "contrast",
// "org.gnome.desktop.interface" "enable-animations") and watches it; tests
// give a fake. With no portal the desktop counts as light, normal contrast,
// animations on.
//
// Main actor only. Ownership rule: observers are called until removed.
#pragma once

#include <QObject>
#include <QDBusVariant>
#include <QVariant>

#include <functional>
#include <memory>

#include "ui/app_palette.h"

namespace korvello {

struct DesktopSettingsValues {
  DesktopAppearance appearance;
  bool reduceMotion = false;
  bool operator==(const DesktopSettingsValues&) const = default;
};

class DesktopSettings {
public:
  virtual ~DesktopSettings() = default;
  virtual DesktopSettingsValues values() const = 0;
  // Called on the main actor after the values changed.
  virtual void setObserver(std::function<void()> observer) = 0;
};

// The portal's answers, each possibly wrapped in nested variants as
// `Read` returns them; anything unexpected keeps the default.
bool portalColorSchemeIsDark(const QVariant& value);
bool portalContrastIsHigh(const QVariant& value);
bool portalAnimationsDisabled(const QVariant& value);

class PortalDesktopSettings final : public QObject, public DesktopSettings {
  Q_OBJECT
public:
  PortalDesktopSettings();
  ~PortalDesktopSettings() override;

  DesktopSettingsValues values() const override { return values_; }
  void setObserver(std::function<void()> observer) override { observer_ = std::move(observer); }

private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
  void apply(const QString& group, const QString& key, const QVariant& value);

  DesktopSettingsValues values_;
  std::function<void()> observer_;
};

}  // namespace korvello
