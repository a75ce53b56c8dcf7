// The summary access controller as the settings' account page reads it.
//
// Thread rule: main actor only, like the controller. Ownership rule: the
// source keeps the controller alive and stops observing it when destroyed.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "services/summaries/summary_access_controller.h"
#include "presentation/settings_options.h"

namespace korvello {

// The page's view of a session and its error.
SummaryAccessState summaryAccessState(const std::optional<SummaryAccessSnapshot>& snapshot,
                                      const std::optional<SummaryServerError>& authError);

class SummaryAccessControllerSource final : public SummaryAccessSource {
public:
  // `isServiceSetUp`: whether the build names a summary service at all.
  SummaryAccessControllerSource(std::shared_ptr<SummaryAccessController> controller, bool isServiceSetUp);
  ~SummaryAccessControllerSource() override;
  SummaryAccessControllerSource(const SummaryAccessControllerSource&) = delete;
  SummaryAccessControllerSource& operator=(const SummaryAccessControllerSource&) = delete;

  SummaryAccessState accessState() const override;
  void setObserver(std::function<void()> observer) override;

private:
  std::shared_ptr<SummaryAccessController> controller_;
  bool isServiceSetUp_;
  std::function<void()> observer_;
  ObserverRegistration observation_;
};

}  // namespace korvello
