/*
 * Turns what the summary access controller holds into the state the settings' account page reads.
 * Each read builds that state afresh from the controller, so nothing is cached here. Changes
 * travel the other way, from the controller's notification through a filter to the one observer
 * set.
 */
#include "app/shell/summary_access_source.h"

#include <utility>

namespace korvello {

SummaryAccessState summaryAccessState(const std::optional<SummaryAccessSnapshot>& snapshot,
                                      const std::optional<SummaryServerError>& authError) {
  SummaryAccessState state;
  // Without a snapshot or an error the field keeps its default, which the page reads as absent.
  if (snapshot) state.principalKind = snapshot->principalKind;
  if (authError) state.authError = authError->errorCase();
  return state;
}

SummaryAccessControllerSource::SummaryAccessControllerSource(std::shared_ptr<SummaryAccessController> controller,
                                                             bool isServiceSetUp)
    : controller_(std::move(controller)), isServiceSetUp_(isServiceSetUp) {
  // The four properties let through are the ones `accessState` reads, so a new field there needs
  // its property here too. `observer_` is tested at each call because it may be set later.
  observation_ = controller_->addObserver([this](SummaryAccessController::Property property) {
    const bool shown = property == SummaryAccessController::Property::snapshot ||
                       property == SummaryAccessController::Property::authError ||
                       property == SummaryAccessController::Property::isRecovering ||
                       property == SummaryAccessController::Property::isAuthenticating;
    if (shown && observer_) observer_();
  });
}

SummaryAccessControllerSource::~SummaryAccessControllerSource() = default;

SummaryAccessState SummaryAccessControllerSource::accessState() const {
  SummaryAccessState state = summaryAccessState(controller_->snapshot(), controller_->authError());
  state.isServiceSetUp = isServiceSetUp_;
  state.isChecking = controller_->isRecovering() || controller_->isAuthenticating();
  return state;
}

void SummaryAccessControllerSource::setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

}  // namespace korvello
