/*
 * Hands tests one lazily built application, with static argc and argv because Qt keeps referring
 * to them.
 */
#include "ui/testing/qt_test_application.h"

#include <QApplication>

namespace korvello {

QApplication& qtTestApplication() {
  static int argc = 1;
  static char name[] = "korvello_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Must precede construction, when Qt picks its platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace korvello
