// The main window's fake environment (`FakeContentEnvironment`) with the
// desktop settings a `ContentView` renders with, which a test sets.
#pragma once

#include <functional>
#include <utility>

#include "presentation/testing/fake_environment.h"
#include "ui/desktop_settings.h"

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

struct FakeWindowEnvironment : FakeContentEnvironment {
  FakeDesktopSettings desktop;
};

}  // namespace korvello
