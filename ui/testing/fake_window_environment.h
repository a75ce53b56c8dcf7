// The main window's fake environment (`FakeContentEnvironment`) with the
// desktop settings a `ContentView` renders with, which a test sets.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "presentation/testing/fake_environment.h"
#include "ui/content_view.h"
#include "ui/desktop_settings.h"
#include "ui/recording_indicator/recording_indicator_marker_routing.h"

namespace korvello {

class FakeDesktopSettings final : public DesktopSettings {
public:
  DesktopSettingsValues values() const override { return values_; }
  void setObserver(std::function<void()> observer) override { observer_ = std::move(observer); }
  void set(DesktopSettingsValues values) {
    values_ = values;
    if (observer_) observer_();
  }

private:
  DesktopSettingsValues values_;
  std::function<void()> observer_;
};

// Every marker handed over, in order; passed on to `routeTo` when set.
class FakeMarkerRouting final : public RecordingIndicatorMarkerRouting {
public:
  void markerRegistered(RecordingIndicatorMarker& marker) override {
    routed.push_back(&marker);
    if (routeTo != nullptr) routeTo->markerRegistered(marker);
  }
  std::vector<RecordingIndicatorMarker*> routed;
  RecordingIndicatorMarkerRouting* routeTo = nullptr;
};

struct FakeWindowEnvironment : FakeContentEnvironment {
  FakeDesktopSettings desktop;
  FakeMarkerRouting markers;
  // The indicator a `ContentView` is given: none, its markers routed to `markers`.
  ContentViewIndicator indicator(std::weak_ptr<RecordingIndicatorController> controller = {}) {
    return {.controller = std::move(controller), .routing = markers};
  }
};

}  // namespace korvello
