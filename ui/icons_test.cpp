#include "ui/icons.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

// Views set their symbols on every render: the same symbol in the same
// colour must be the same icon, not a new one drawn each time, while another
// colour is drawn in that colour.
TEST(SymbolIcon, OneSymbolInOneColourIsOneIconAndAnotherColourIsDrawnAnew) {
  qtTestApplication();
  const QIcon red = symbolIcon("stop.fill", Qt::red);
  ASSERT_FALSE(red.isNull());
  EXPECT_EQ(symbolIcon("stop.fill", Qt::red).cacheKey(), red.cacheKey());
  const QIcon blue = symbolIcon("stop.fill", Qt::blue);
  EXPECT_NE(blue.cacheKey(), red.cacheKey());
  EXPECT_NE(symbolIcon("pause.fill", Qt::red).cacheKey(), red.cacheKey());
  auto strongest = [](const QIcon& icon) {
    const QImage image = icon.pixmap(32, 32).toImage();
    QColor found;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (!found.isValid() || pixel.alpha() > found.alpha()) found = pixel;
      }
    }
    return found;
  };
  EXPECT_GT(strongest(red).red(), 200);
  EXPECT_LT(strongest(red).blue(), 50);
  EXPECT_GT(strongest(blue).blue(), 200);
  EXPECT_TRUE(symbolIcon("no.such.symbol", Qt::red).isNull());
}

}  // namespace
}  // namespace korvello
