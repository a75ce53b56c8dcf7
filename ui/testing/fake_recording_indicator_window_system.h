// A desktop for the recording indicator: the screens, the focus and each
// window's screen are what the test sets; presentations and raises are
// counted. A presented panel is shown, so that its layout runs.
//
// Main actor only (the test's main loop).
#pragma once

#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ui/recording_indicator/recording_indicator_controller.h"

namespace korvello::testing {

class FakeRecordingIndicatorWindowSystem final : public RecordingIndicatorWindowSystem {
public:
  std::vector<RecordingIndicatorScreen> readScreens() override { return screens; }
  void presentPanel(QWidget& panel) override {
    ++presented;
    panel.show();
  }
  void raiseWindow(QWidget& window) override { raised.push_back(&window); }
  RecordingIndicatorFocus readFocus() override { return focus; }
  std::optional<std::uint32_t> screenIDOfWindow(const QWidget& window) override {
    auto found = windowScreens.find(&window);
    if (found == windowScreens.end()) return std::nullopt;
    return found->second;
  }

  std::vector<RecordingIndicatorScreen> screens;
  RecordingIndicatorFocus focus;
  std::map<const QWidget*, std::uint32_t> windowScreens;
  int presented = 0;
  std::vector<QWidget*> raised;
};

}  // namespace korvello::testing
