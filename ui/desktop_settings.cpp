/*
 * Reads three desktop preferences over the session bus and keeps them in `values_`. The
 * constructor asks for each key with a blocking call and then subscribes to changes; both routes
 * end in `apply`, which picks the field from group and key. The `portal...` functions decode the
 * answer and peel off nested variants first, so a reply and a signal can be handed over as they
 * come. The observer runs only after a signal that altered a value, not for the first reads.
 */
#include "ui/desktop_settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace korvello {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

// Peels at most four levels; a value nested deeper comes back still wrapped and then matches no
// expected type.
QVariant unwrap(QVariant value) {
  // `Read` answers a variant inside a variant; the signal gives one level.
  for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

std::optional<qlonglong> integer(const QVariant& value) {
  QVariant v = unwrap(value);
  // Strict about the type: the text "1" would convert to a number, but here it yields nullopt.
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar: return v.toLongLong();
    default: return std::nullopt;
  }
}

}  // namespace

// An empty optional is unequal to 1, so an unusable answer gives false.
bool portalColorSchemeIsDark(const QVariant& value) { return integer(value) == 1; }

bool portalContrastIsHigh(const QVariant& value) { return integer(value) == 1; }

bool portalAnimationsDisabled(const QVariant& value) {
  QVariant v = unwrap(value);
  // The type is checked first because an integer 0 also converts to false.
  return v.metaType().id() == QMetaType::Bool && !v.toBool();
}

PortalDesktopSettings::PortalDesktopSettings() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  const std::pair<const char*, const char*> keys[] = {{"org.freedesktop.appearance", "color-scheme"},
                                                      {"org.freedesktop.appearance", "contrast"},
                                                      {"org.gnome.desktop.interface", "enable-animations"}};
  // Each read may wait its full 500 ms, so three silent ones take about 1.5 s.
  for (auto [group, key] : keys) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, "Read");
    call << QString::fromLatin1(group) << QString::fromLatin1(key);
    // Short: a missing portal must not hold up the first window.
    QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    // A timeout arrives as an error message and leaves the field's default.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      apply(group, key, reply.arguments().constFirst());
    }
  }
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, "SettingChanged", this,
              SLOT(settingChanged(QString, QString, QDBusVariant)));
}

PortalDesktopSettings::~PortalDesktopSettings() = default;

void PortalDesktopSettings::apply(const QString& group, const QString& key, const QVariant& value) {
  if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
    values_.appearance.prefersDark = portalColorSchemeIsDark(value);
  } else if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("contrast")) {
    values_.appearance.highContrast = portalContrastIsHigh(value);
  } else if (group == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations")) {
    values_.reduceMotion = portalAnimationsDisabled(value);
  }
}

void PortalDesktopSettings::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  // Comparing with the copy keeps a repeated or unrelated signal from waking the observer.
  DesktopSettingsValues before = values_;
  apply(group, key, value.variant());
  if (values_ != before && observer_) observer_();
}

}  // namespace korvello
