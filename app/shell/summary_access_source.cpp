#include "app/shell/summary_access_source.h"

#include <utility>

namespace korvello {

namespace {

SummaryAuthErrorKind authErrorKind(SummaryServerError::Case errorCase) {
  switch (errorCase) {
    case SummaryServerError::Case::http: return SummaryAuthErrorKind::http;
    case SummaryServerError::Case::configuration: return SummaryAuthErrorKind::configuration;
    case SummaryServerError::Case::storage: return SummaryAuthErrorKind::storage;
    case SummaryServerError::Case::transport: return SummaryAuthErrorKind::transport;
    case SummaryServerError::Case::malformedStream: return SummaryAuthErrorKind::malformedStream;
    case SummaryServerError::Case::incompleteStream: return SummaryAuthErrorKind::incompleteStream;
    case SummaryServerError::Case::responseTooLarge: return SummaryAuthErrorKind::responseTooLarge;
    case SummaryServerError::Case::cancelled: return SummaryAuthErrorKind::cancelled;
  }
  return SummaryAuthErrorKind::http;
}

}  // namespace

SummaryAccessState summaryAccessState(const std::optional<SummaryAccessSnapshot>& snapshot,
                                      const std::optional<SummaryServerError>& authError) {
  SummaryAccessState state;
  if (snapshot) {
    state.principalKind = snapshot->principalKind == SummaryAccessSnapshot::PrincipalKind::registered
                              ? SummaryPrincipalKind::registered
                              : SummaryPrincipalKind::guest;
  }
  if (authError) state.authError = authErrorKind(authError->errorCase());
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
