// The one `QApplication` of a widget test program, on the offscreen platform,
// made on first use and kept until the process ends (Qt's globals are gone
// among the exit-time destructors).
#pragma once

class QApplication;

namespace korvello {

QApplication& qtTestApplication();

}  // namespace korvello
