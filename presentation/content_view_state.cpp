/*
 * Builds the window's state over its environment, tells observers of changes and supplies the
 * ports that offer nothing. Each `none()` returns one function-local static object, so a port can
 * be a reference that needs no null test. `notify()` brings the live progress poll up to date
 * before it calls the observers. The destructor ends what the window itself started.
 */
#include "presentation/content_view_state.h"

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

class NoFeedbackForms final : public FeedbackForms {
public:
  bool isOffered() const override { return false; }
  std::shared_ptr<FeedbackFormModel> makeForm() override { return nullptr; }
};

class NoCodexPluginOffer final : public CodexPluginOffer {
public:
  bool isOffered() const override { return false; }
  // The observer is dropped: `isOffered()` is constant here, so there is no change to announce.
  void setObserver(std::function<void()>) override {}
  void offerShown() override {}
};

class NoLibraryRecords final : public LibraryRecords {
public:
  bool containsRecord(const Uuid&) const override { return false; }
};

class NoRecordDeletion final : public RecordDeletion {
public:
  bool isOffered() const override { return false; }
  void deletePendingRecords(std::vector<PendingRecordDeletion>) override {}
};

}  // namespace

FeedbackForms& FeedbackForms::none() {
  static NoFeedbackForms forms;
  return forms;
}

CodexPluginOffer& CodexPluginOffer::none() {
  static NoCodexPluginOffer offer;
  return offer;
}

const LibraryRecords& LibraryRecords::none() {
  static const NoLibraryRecords records;
  return records;
}

RecordDeletion& RecordDeletion::none() {
  static NoRecordDeletion deletion;
  return deletion;
}

ContentViewState::ContentViewState(ContentViewEnvironment environment)
    : environment_(std::move(environment)), focus_(&noWindowKeyboardFocus()) {}

ContentViewState::~ContentViewState() {
  // An import is detached, while the three tasks below are cancelled; an empty handle is skipped.
  if (imports_.recordingImport_) imports_.recordingImport_->detach();
  for (auto* task : {&launchPassTask_, &recording_.livePollTask_, &selection_.pendingSidebarSelection_}) {
    if (*task) (*task)->cancel();
  }
}

void ContentViewState::notify() {
  recording_.updateLiveProgressPoll();
  observers_.notify();
}

void ContentViewState::setKeyboardFocus(WindowKeyboardFocus* focus) {
  // Null selects the shared no-op object, so `focus_` is never null and `keyboardFocus()` can
  // dereference it unchecked.
  focus_ = focus != nullptr ? focus : &noWindowKeyboardFocus();
}

std::shared_ptr<Record> ContentViewState::findRecord(const Uuid& id) const {
  // A linear search; an unknown id gives null, which callers must expect.
  for (const auto& record : environment_.library.records()) {
    if (record->id() == id) return record;
  }
  return nullptr;
}

void ContentViewState::applicationBecameActive() {
  settings_.refreshAutomaticLanguage();
  // The language is refreshed before this return, so a suspended job queue holds back only the
  // plug-in.
  if (environment_.activation.isJobQueueStartupSuspended()) return;
  environment_.activation.reconcileCodexPlugin();
}

bool ContentViewState::showsTrailingToolbarGroup() const {
  // Settings or a present selected record hide the group, whatever the three reasons below say.
  if (settings_.settingsSection() || selection_.isSelectedRecordPresent()) return false;
  const bool updateReady = environment_.updateChecks.isUpdateReadyToOffer();
  return recording_.recordingTitlebarNotice().has_value() || updateReady ||
         environment_.appSettings.isOnBatteryPower();
}

}  // namespace korvello
