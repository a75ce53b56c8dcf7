/*
 * Checks the three portal decoders on bare, once-wrapped and twice-wrapped values, and on answers
 * that must count as the default.
 */
#include "ui/desktop_settings.h"

#include <QDBusVariant>

#include <gtest/gtest.h>

namespace korvello {
namespace {

QVariant wrapped(const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); }

TEST(DesktopSettingsTest, PortalValues) {
  // `Read` nests the value in two variants, the change signal in one.
  EXPECT_TRUE(portalColorSchemeIsDark(wrapped(wrapped(QVariant(1u)))));
  EXPECT_TRUE(portalColorSchemeIsDark(QVariant(1u)));
  // The text "1" and an empty variant must fail on their type, 0 and 2 on their value.
  for (const QVariant& light : {QVariant(0u), QVariant(2u), QVariant(QString("1")), QVariant()}) {
    EXPECT_FALSE(portalColorSchemeIsDark(wrapped(light))) << light.toString().toStdString();
  }
  EXPECT_TRUE(portalContrastIsHigh(wrapped(QVariant(1u))));
  EXPECT_FALSE(portalContrastIsHigh(wrapped(QVariant(0u))));
  EXPECT_TRUE(portalAnimationsDisabled(wrapped(wrapped(QVariant(false)))));
  EXPECT_FALSE(portalAnimationsDisabled(wrapped(QVariant(true))));
  // Would convert to false, yet is no boolean.
  EXPECT_FALSE(portalAnimationsDisabled(QVariant(0)));
}

}  // namespace
}  // namespace korvello
