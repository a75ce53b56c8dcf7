#include "presentation/content_view_state.h"

#include <cassert>

#include "domain/settings/app_settings.h"
#include "presentation/library_queries.h"

namespace korvello {
namespace {

// The focus while no view is attached: it stays where it is.
class NoWindowKeyboardFocus final : public WindowKeyboardFocus {
public:
  void focusFeedbackButton() override {}
  void dropKeyboardFocus() override {}
};

NoWindowKeyboardFocus& noWindowKeyboardFocus() {
  static NoWindowKeyboardFocus focus;
  return focus;
}

}  // namespace

ContentViewState::ContentViewState(ContentViewEnvironment environment)
    : environment_(std::move(environment)), focus_(&noWindowKeyboardFocus()) {
  assert(environment_.appSettings != nullptr);
}

ContentViewState::~ContentViewState() {
  if (imports_.recordingImport_) imports_.recordingImport_->detach();
  for (auto* task : {&launchPassTask_, &recording_.livePollTask_, &selection_.pendingSidebarSelection_}) {
    if (*task) (*task)->cancel();
  }
}

ContentViewState::ObserverID ContentViewState::addObserver(std::function<void()> observer) {
  observers_.emplace_back(nextObserverID_, std::move(observer));
  return nextObserverID_++;
}

void ContentViewState::removeObserver(ObserverID id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

void ContentViewState::notify() {
  recording_.updateLiveProgressPoll();
  // A copy: an observer may remove itself.
  auto observers = observers_;
  for (auto& [id, observer] : observers) observer();
}

void ContentViewState::setKeyboardFocus(WindowKeyboardFocus* focus) {
  focus_ = focus != nullptr ? focus : &noWindowKeyboardFocus();
}

std::shared_ptr<Record> ContentViewState::findRecord(const Uuid& id) const {
  if (environment_.library == nullptr) return nullptr;
  for (const auto& record : environment_.library->records()) {
    if (record->id() == id) return record;
  }
  return nullptr;
}

void ContentViewState::applicationBecameActive() {
  settings_.refreshAutomaticLanguage();
  if (environment_.activation.isJobQueueStartupSuspended()) return;
  environment_.activation.reconcileCodexPlugin();
}

bool ContentViewState::showsTrailingToolbarGroup() const {
  if (settings_.settingsSection() || selection_.isSelectedRecordPresent()) return false;
  const bool updateReady = environment_.updateChecks.isUpdateReadyToOffer();
  return recording_.recordingTitlebarNotice().has_value() || updateReady ||
         environment_.appSettings->isOnBatteryPower();
}

}  // namespace korvello
