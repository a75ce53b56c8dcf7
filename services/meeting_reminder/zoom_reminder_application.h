// `ZoomReminderApplication`: what the meeting-app reminder asks of the
// application: whether the user wants reminders, whether a recording may be
// offered now, a one-shot watch over both, and the texts to offer in.
//
// Main actor only. `watch` calls its handler once, on the main actor, at the
// first change of anything `isEnabled` or `canOffer` reads; destroying the
// returned handle stops it. Ownership rule: the reminder shares it.
#pragma once

#include <functional>
#include <memory>

#include "domain/settings/app_strings.h"

namespace korvello {

class ZoomReminderApplication {
public:
  virtual ~ZoomReminderApplication() = default;

  virtual bool isEnabled() const = 0;
  virtual bool canOffer() const = 0;
  virtual std::shared_ptr<void> watch(std::function<void()> handler) = 0;
  // In the interface language as it is now.
  virtual AppStrings strings() const = 0;

protected:
  ZoomReminderApplication() = default;
  ZoomReminderApplication(const ZoomReminderApplication&) = default;
  ZoomReminderApplication& operator=(const ZoomReminderApplication&) = default;
};

}  // namespace korvello
