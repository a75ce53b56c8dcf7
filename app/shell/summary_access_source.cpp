#include "app/shell/summary_access_source.h"

#include <utility>

namespace korvello {

SummaryAccessState summaryAccessState(const std::optional<SummaryAccessSnapshot>& snapshot,
                                      const std::optional<SummaryServerError>& authError) {
  SummaryAccessState state;
  if (snapshot) state.principalKind = snapshot->principalKind;
  if (authError) state.authError = authError->errorCase();
  return state;
}

SummaryAccessControllerSource::SummaryAccessControllerSource(std::shared_ptr<SummaryAccessController> controller)
    : controller_(std::move(controller)) {
  observation_ = controller_->addObserver([this](SummaryAccessController::Property property) {
    const bool shown =
        property == SummaryAccessController::Property::snapshot || property == SummaryAccessController::Property::authError;
    if (shown && observer_) observer_();
  });
}

SummaryAccessControllerSource::~SummaryAccessControllerSource() { controller_->removeObserver(observation_); }

SummaryAccessState SummaryAccessControllerSource::accessState() const {
  return summaryAccessState(controller_->snapshot(), controller_->authError());
}

void SummaryAccessControllerSource::setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

}  // namespace korvello
