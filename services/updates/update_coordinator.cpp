/*
 * Takes an update from the channel text to installation and decides whether a found version is
 * installed, dismissed or skipped. `start` builds the driver and updater, and `activate` begins
 * scheduled checks. A check passes through `beginCheck`, `mayPerformUpdateCheck`, the driver's
 * decisions and `finishCycle`. An intent names the one version the user asked to install; an
 * admission holds the installation gate's token under a time limit. Skipping a version opens a
 * pending cancellation that ends when a cycle answered with skip finishes without error, and
 * quitting waits for it.
 */
#include "services/updates/update_coordinator.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <utility>

#include "core/base64.h"
#include "core/json.h"
#include "core/log.h"
#include "domain/settings/app_settings.h"
#include "services/product_metrics/product_metrics_state_store.h"

namespace korvello {

namespace {

const Logger& updateCoordinatorLog() {
  static const Logger instance("com.korvello.Korvello", "UpdateCoordinator");
  return instance;
}

constexpr std::string_view kFeedUserPrefix = "korvello-updates:";

bool isUtf8Text(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length, 0 meaning it cannot start one. The bytes C3 A9 pass
    // as a pair; a lone C3 fails because its second byte would lie past the end.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// A decimal build number with an optional sign; none for anything else.
std::optional<std::int64_t> updateBuildNumber(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t value = 0;
  std::string_view whole = text;
  // `from_chars` accepts a minus but no plus, so "+42" is parsed as "42". A number too large for
  // 64 bits gives an error and so none.
  if (whole.front() == '+') whole.remove_prefix(1);
  auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  if (error != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  return value;
}

}  // namespace

// Accepts only "Basic " followed by strict base64 of UTF-8 text that starts with the feed user
// prefix and has at least one byte after it.
bool UpdateCoordinator::isValidFeedAuthorization(const std::string& value) {
  constexpr std::string_view basic = "Basic ";
  if (!value.starts_with(basic)) return false;
  auto decoded = base64DecodeStrict(std::string_view(value).substr(basic.size()));
  if (!decoded || !isUtf8Text(*decoded)) return false;
  return decoded->starts_with(kFeedUserPrefix) && decoded->size() > kFeedUserPrefix.size();
}

// Schema 1 is the beta channel and schema 2 the public one; any other schema, or a field its
// schema does not allow, throws. The beta result carries no credential yet: `start` adds the
// tester's.
UpdateCoordinator::Channel UpdateCoordinator::decodeChannel(const std::string& json) {
  Json object = parseJson(json);
  if (!object.is_object()) throw ChannelError();
  std::int64_t schema = requireInt64(object, "schema_version");
  if (schema == 1) {
    // The beta feed's credential belongs to each tester, not to the build.
    if (object.contains("mode") || object.contains("authorization")) throw ChannelError();
    return Channel{std::nullopt, true};
  }
  if (schema == 2) {
    std::string mode = requireString(object, "mode");
    if (mode != "public" || object.contains("authorization")) throw ChannelError();
    return Channel{std::nullopt, false};
  }
  throw ChannelError();
}

UpdateCoordinator::UpdateCoordinator(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // `settings` and `store` are left out because they are optional; their uses test for null.
  assert(deps_.metrics && deps_.installation && deps_.busy && deps_.channel && deps_.machinery && deps_.clock &&
         deps_.timer);
  automaticChecksEnabled_ = deps_.automaticChecksEnabled;
  // Remembers that the application has just opened, so the first `activate` makes one check if
  // checks are enabled.
  pendingOpening_ = deps_.automaticChecksEnabled;
}

UpdateCoordinator::~UpdateCoordinator() {
  if (cancelAdmissionBound_) cancelAdmissionBound_();
  intentWatch_.reset();
  calendarScheduler_.reset();
  // The updater goes before the driver, because it was built with a reference to it.
  updater_.reset();
  driver_.reset();
  // A quit still waiting is answered with true, so it does not wait for a coordinator that is
  // gone.
  resumeQuitWaiters(true);
}

void UpdateCoordinator::notifyObservers() { observers_.notify(); }

// Observers hear of real changes only: assigning an equal value returns before the notification.
template <typename T>
void UpdateCoordinator::assign(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  notifyObservers();
}

bool UpdateCoordinator::isSkipped(const std::string& version) const {
  if (!deps_.settings) return false;
  const auto& list = deps_.settings->skippedUpdateVersionStrings();
  return std::find(list.begin(), list.end(), version) != list.end();
}

void UpdateCoordinator::takeVersions(const UpdateItem& item) {
  assign(versionString_, std::optional<std::string>(item.versionString));
  assign(displayVersionString_, std::optional<std::string>(item.displayVersionString));
}

// Start-up and automatic checks.

void UpdateCoordinator::start(bool enabled) {
  if (hasStarted_) return;
  try {
    std::optional<std::string> text = deps_.channel->channelText();
    // A build without a channel resource has no updates. This is no error, so the status stays as
    // it was and `isAvailable_` stays unset.
    if (!text) return;
    Channel channel = decodeChannel(*text);
    if (channel.isBeta) {
      auto credential = deps_.channel->testerCredential();
      // A malformed credential is dropped and not reported; the updater then starts without an
      // Authorization header.
      if (credential && isValidFeedAuthorization(*credential)) channel.betaAuthorization = credential;
    }
    driver_ = std::make_unique<UpdateCheckUserDriver>(deps_.machinery->makeStandardDriver());
    // The driver's link back is weak, as the coordinator owns the driver and a strong one would
    // keep both alive for good.
    driver_->coordinator = weak_from_this();
    updater_ = deps_.machinery->makeUpdater(*driver_, *this);
    if (!updater_) {
      assign(status_, Status::error);
      return;
    }
    std::map<std::string, std::string> headers;
    if (channel.betaAuthorization) headers["Authorization"] = *channel.betaAuthorization;
    updater_->setHttpHeaders(std::move(headers));
    // The updater's own schedule stays off, since the calendar scheduler decides when automatic
    // checks run. Only automatic downloading follows the user's setting.
    updater_->setAutomaticallyChecksForUpdates(false);
    updater_->setAutomaticallyDownloadsUpdates(enabled);
    updater_->setSendsSystemProfile(false);
    if (auto error = updater_->start()) {
      updateCoordinatorLog().error("updater did not start: {}", error->message);
      assign(status_, Status::error);
      return;
    }
  } catch (const std::exception& error) {
    updateCoordinatorLog().error("update channel unusable: {}", error.what());
    assign(status_, Status::error);
    return;
  }
  assign(isAvailable_, true);
  activate(enabled);
}

void UpdateCoordinator::setAutomaticChecksEnabled(bool enabled) {
  assign(automaticChecksEnabled_, enabled);
  if (deps_.settings) deps_.settings->setAutomaticUpdatesEnabled(enabled);
  if (updater_) {
    updater_->setAutomaticallyChecksForUpdates(false);
    updater_->setAutomaticallyDownloadsUpdates(enabled);
  }
  if (enabled) {
    // Before `activate` there is no scheduler to start; `activate` starts it itself when checks
    // are enabled.
    if (hasStarted_ && calendarScheduler_ && !calendarScheduler_->isRunning()) calendarScheduler_->start();
  } else {
    pendingOpening_ = false;
    if (calendarScheduler_) calendarScheduler_->stop();
  }
}

void UpdateCoordinator::activate(bool enabled) {
  if (hasStarted_) return;
  assign(hasStarted_, true);
  assign(automaticChecksEnabled_, enabled);
  std::weak_ptr<UpdateCoordinator> weak = weak_from_this();
  calendarScheduler_ = deps_.machinery->makeCalendarScheduler([weak] {
    if (auto self = weak.lock()) self->offerPendingUpdateIfNeeded();
  });
  // Taken even when checks are disabled, so an old opening cannot set off a check later.
  bool opening = std::exchange(pendingOpening_, false);
  if (!enabled) return;
  if (calendarScheduler_ && !calendarScheduler_->isRunning()) calendarScheduler_->start();
  if (opening) offerPendingUpdateIfNeeded();
}

void UpdateCoordinator::offerPendingUpdateIfNeeded() {
  // An automatic check must not cut into an installation the user asked for or a skip that is
  // still being carried out.
  if (hasStarted_ && automaticChecksEnabled_ && isAvailable_ && !installationRequested_ && !intent_ &&
      !hasPendingSkipCancellation_)
    beginCheck(true);
}

// Unlike `setAutomaticChecksEnabled(false)`, this leaves the stored setting and the updater's
// download flag untouched.
void UpdateCoordinator::stopChecks() {
  assign(automaticChecksEnabled_, false);
  pendingOpening_ = false;
  if (calendarScheduler_) calendarScheduler_->stop();
}

void UpdateCoordinator::noteApplicationOpened() {
  if (!automaticChecksEnabled_) return;
  if (hasStarted_)
    offerPendingUpdateIfNeeded();
  else
    pendingOpening_ = true;
}

void UpdateCoordinator::reservationDidChange(bool recordingActive) {
  // A recording that starts withdraws the request to install. The revision rises either way, so
  // observers are told of each call.
  if (recordingActive) clearIntent();
  assign(reservationRevision_, reservationRevision_ + 1);
}

// Views.

std::optional<UpdateCoordinator::BusyReason> UpdateCoordinator::busyReason() const {
  return deps_.busy->reason();
}

std::shared_ptr<void> UpdateCoordinator::watchBusyReason(std::function<void()> handler) const {
  return deps_.busy->watch(std::move(handler));
}

bool UpdateCoordinator::isUpdateReadyToOffer() const {
  return isReady_ && versionString_ && !isSkipped(*versionString_);
}

// While a version is known, only that one can be shown, and only if it is skipped. Otherwise the
// last entry stands in: with 101 and 105 skipped, 105 is shown.
std::optional<std::string> UpdateCoordinator::skippedVersionToShow() const {
  if (versionString_) return isSkipped(*versionString_) ? versionString_ : std::nullopt;
  if (!deps_.settings || deps_.settings->skippedUpdateVersionStrings().empty()) return std::nullopt;
  return deps_.settings->skippedUpdateVersionStrings().back();
}

bool UpdateCoordinator::isUpdateActivityInProgress() const {
  return intent_ || installationRequested_ || hasPendingSkipCancellation_ || checkRequested_ ||
         status_ == Status::checking || status_ == Status::downloading;
}

bool UpdateCoordinator::beginCheck(bool inBackground) {
  // One check at a time: `checkRequested_` covers the span from the request to the cycle's start,
  // and `activeCycle_` the cycle itself.
  if (activeCycle_ || checkRequested_ || !updater_ || !updater_->canCheckForUpdates() ||
      updater_->sessionInProgress())
    return false;
  // A ready update keeps its status during a new check.
  if (!isReady_) assign(status_, Status::checking);
  // Set before the updater is called. If it starts the cycle within the call,
  // `mayPerformUpdateCheck` clears the flag; setting it afterwards would leave it stuck and block
  // later checks.
  assign(checkRequested_, true);
  if (inBackground)
    updater_->checkForUpdatesInBackground();
  else
    updater_->checkForUpdates();
  return true;
}

void UpdateCoordinator::checkForUpdatesManually() {
  if (installationRequested_ || intent_) return;
  if (hasPendingSkipCancellation_) {
    // With a skip outstanding, a manual check retries it: clearing the failure lets
    // `continueSkipCancellation` run again.
    cancellationFailed_ = false;
    continueSkipCancellation();
    return;
  }
  // Forgets an earlier request for a skipped version, so finding nothing now reads as no update
  // and not as that version being unavailable.
  lastManualTarget_.reset();
  assign(skippedVersionUnavailable_, false);
  beginCheck(false);
}

bool UpdateCoordinator::restartToUpdate() {
  if (!versionString_ || !isReady_ || isSkipped(*versionString_)) return false;
  return requestInstallation(*versionString_);
}

void UpdateCoordinator::installReadyUpdate() {
  if (auto version = skippedVersionToShow()) requestInstallation(*version);
}

void UpdateCoordinator::newIntent(const std::string& version) {
  // A fresh id for each intent lets a late watch of an older one be told apart, even when both
  // name the same version.
  Uuid id = Uuid::random();
  intent_ = InstallIntent{id, version};
  intentWatch_.reset();
  std::weak_ptr<UpdateCoordinator> weak = weak_from_this();
  intentWatch_ = deps_.busy->watch([weak, id] {
    if (auto self = weak.lock()) self->dropIntent(id);
  });
  notifyObservers();
}

void UpdateCoordinator::dropIntent(const Uuid& id) {
  if (intent_ && intent_->id == id) clearIntent();
}

void UpdateCoordinator::clearIntent() {
  if (!intent_) return;
  intent_.reset();
  intentWatch_.reset();
  notifyObservers();
}

bool UpdateCoordinator::requestInstallation(const std::string& version) {
  if (busyReason()) return false;
  // Asking again for the same version, or while an installation is admitted, counts as success and
  // starts no second check.
  if ((intent_ && intent_->target == version) || installationRequested_) return true;
  if (hasPendingSkipCancellation_ || activeCycle_ || checkRequested_) return false;
  // The intent must exist before the check starts, because the cycle's callbacks compare the found
  // version with it. It is taken back below if no check could start.
  newIntent(version);
  lastManualTarget_ = isSkipped(version) ? std::optional<std::string>(version) : std::nullopt;
  assign(skippedVersionUnavailable_, false);
  if (beginCheck(false)) return true;
  clearIntent();
  return false;
}

bool UpdateCoordinator::admitInstallation(const std::string& version) {
  // Grants one token at a time, and only for the version the user asked for while nothing is busy.
  // Any refusal, including one by the gate, also clears the intent.
  if (intent_ && intent_->target == version && !busyReason() && !admission_) {
    if (auto token = deps_.installation->acquire()) {
      admission_ = token;
      assign(installationRequested_, true);
      std::weak_ptr<UpdateCoordinator> weak = weak_from_this();
      // The timer action keeps its own copy of the token, so a late action cannot end a newer
      // admission.
      InstallationToken held = *token;
      cancelAdmissionBound_ = deps_.timer->arm(deps_.clock->now() + deps_.installationBound, [weak, held] {
        if (auto self = weak.lock()) self->admissionBoundPassed(held);
      });
      return true;
    }
  }
  clearIntent();
  return false;
}

void UpdateCoordinator::admissionBoundPassed(const InstallationToken& token) {
  if (admission_ != token) return;
  // A backend that never ends its cycle must not keep imports, plug-in work
  // and model installs waiting.
  updateCoordinatorLog().error("installation did not finish in time; its token is released");
  // This timer has just fired, so its cancel function is dropped and `releaseAdmission` does not
  // call it.
  cancelAdmissionBound_ = nullptr;
  clearIntent();
  releaseAdmission();
  assign(status_, Status::error);
}

void UpdateCoordinator::releaseAdmission() {
  if (auto cancel = std::exchange(cancelAdmissionBound_, nullptr)) cancel();
  if (admission_) {
    InstallationToken token = *admission_;
    // Cleared before the gate is called, so a nested call finds no admission and cannot release
    // the token twice.
    admission_.reset();
    deps_.installation->release(token);
  }
  assign(installationRequested_, false);
}

// Cycles.

bool UpdateCoordinator::mayPerformUpdateCheck() {
  assign(checkRequested_, false);
  // Each cycle gets its own number, so an answer can be matched to the cycle it belongs to: after
  // cycle 3 the next is 4.
  assign(cycleGeneration_, cycleGeneration_ + 1);
  activeCycle_ = cycleGeneration_;
  return true;
}

void UpdateCoordinator::didFinishUpdateCycle(const std::optional<UpdaterError>& error) {
  if (activeCycle_) finishCycle(error);
}

void UpdateCoordinator::finishCycle(const std::optional<UpdaterError>& error) {
  std::int64_t generation = *activeCycle_;
  // Ended before anything below, since `continueSkipCancellation` does nothing while a cycle is
  // active.
  activeCycle_.reset();
  releaseAdmission();
  // This is the cycle that was answered with skip. Without an error the skip is complete: the
  // version is no longer ready and waiting quits may go on.
  if (hasPendingSkipCancellation_ && cancellationReplyCycle_ == generation) {
    if (error) {
      failSkipCancellation();
      return;
    }
    cancellationTarget_.reset();
    cancellationReplyCycle_.reset();
    assign(hasPendingSkipCancellation_, false);
    assign(isReady_, false);
    assign(status_, Status::idle);
    clearIntent();
    resumeQuitWaiters(true);
    return;
  }
  // The skip was requested during a cycle that did not answer it, so a further check has to find
  // the version again and reply skip.
  if (hasPendingSkipCancellation_) {
    if (error)
      failSkipCancellation();
    else
      continueSkipCancellation();
    return;
  }
  clearIntent();
  // Only an unfinished "checking" is reset; error, no-update and ready results stay visible.
  if (status_ == Status::checking) assign(status_, Status::idle);
}

void UpdateCoordinator::didFindValidUpdate(const UpdateItem& item) {
  // Compared before `takeVersions` overwrites the old version: being ready applies to one version
  // and does not pass to another.
  if (versionString_ != item.versionString) assign(isReady_, false);
  takeVersions(item);
  if (status_ == Status::checking || status_ == Status::noUpdate) assign(status_, Status::idle);
}

void UpdateCoordinator::willDownloadUpdate(const UpdateItem&) { assign(status_, Status::downloading); }

void UpdateCoordinator::didDownloadUpdate(const UpdateItem& item) {
  auto target = updateBuildNumber(item.versionString);
  if (!target) return;
  // Only a real upgrade is recorded: from build 100 to 120 it is, from 120 to 120 it is not. A
  // failed write is logged and sending still starts.
  if (deps_.store && deps_.build > 0 && deps_.build < *target) {
    try {
      deps_.store->update([&](ProductMetricsStateStore::State& state) {
        state.recordUpdateDownloaded(deps_.build, *target, deps_.version, deps_.clock->now());
      });
    } catch (const std::exception& error) {
      updateCoordinatorLog().error("product_metrics_commit_failed: {}", error.what());
    }
  }
  deps_.metrics->startSending();
}

void UpdateCoordinator::failedToDownloadUpdate(const UpdateItem&, const UpdaterError&) {
  assign(status_, Status::error);
  clearIntent();
  releaseAdmission();
}

void UpdateCoordinator::userDidCancelDownload() {
  clearIntent();
  releaseAdmission();
}

bool UpdateCoordinator::willInstallUpdateOnQuit(const UpdateItem& item) {
  markReady(item);
  // Only marks the skip as pending; `finishCycle` carries it on once the current cycle has ended.
  if (isSkipped(item.versionString)) beginSkipCancellation(item.versionString);
  return false;
}

void UpdateCoordinator::didAbortWithError(const UpdaterError& error) {
  if (error.domain == UpdaterError::kDomain && error.code == UpdaterError::kNoUpdateFound) {
    if (!lastManualTarget_) {
      // A background check that finds nothing leaves the status alone.
      if (error.noUpdateFoundUserInitiated) assign(status_, Status::noUpdate);
    } else {
      // The user asked for a skipped version and the updater found no update, so that version is
      // reported as unavailable.
      assign(skippedVersionUnavailable_, true);
      assign(status_, Status::error);
    }
  } else {
    assign(status_, Status::error);
  }
  clearIntent();
  releaseAdmission();
}

bool UpdateCoordinator::shouldRelaunchApplication() {
  // With an intent, its target must be the known version; without one, this holds only when no
  // version is known. A relaunch also needs an admission and nothing busy.
  bool targets = intent_ ? std::optional<std::string>(intent_->target) == versionString_ : !versionString_;
  if (!busyReason() && admission_ && targets) return true;
  clearIntent();
  releaseAdmission();
  if (versionString_ && isSkipped(*versionString_)) beginSkipCancellation(*versionString_);
  return false;
}

// Driver decisions.

bool UpdateCoordinator::handleUpdateFound(const UpdateItem& item, UpdateStage stage, const UpdateReply& reply) {
  // Returns true once it has replied itself, and false to leave the choice to the standard prompt.
  if (versionString_ != item.versionString) assign(isReady_, false);
  takeVersions(item);
  const std::string& version = item.versionString;
  bool staleDropped = false;
  // An intent holds for one exact version. If the user asked for 120 and 121 is found, it is
  // dropped and not carried over to 121.
  if (intent_ && intent_->target != version) {
    clearIntent();
    lastManualTarget_.reset();
    staleDropped = true;
  }
  bool targeted = intent_ && intent_->target == version;
  if (isSkipped(version) && !targeted) {
    beginSkipCancellation(version);
    // Set after `beginSkipCancellation`, which may reset it, and before the reply, which may end
    // the cycle at once; `finishCycle` needs it to recognise the answer.
    cancellationReplyCycle_ = activeCycle_;
    reply(UpdateChoice::skip);
    return true;
  }
  if (targeted) {
    // The gate's token is needed only at the installing stage. Earlier stages are answered with
    // install without holding one.
    if (stage == UpdateStage::installing) {
      markReady(item);
      if (admitInstallation(version)) {
        reply(UpdateChoice::install);
      } else if (isSkipped(version)) {
        // The refused admission has cleared the intent, so the version counts as skipped again and
        // the skip resumes.
        beginSkipCancellation(version);
        cancellationReplyCycle_ = activeCycle_;
        reply(UpdateChoice::skip);
      } else {
        reply(UpdateChoice::dismiss);
      }
    } else {
      reply(UpdateChoice::install);
    }
    return true;
  }
  if (staleDropped) {
    reply(UpdateChoice::install);
    return true;
  }
  return false;
}

UpdateChoice UpdateCoordinator::filterUserChoice(UpdateChoice choice, const UpdateItem& item, UpdateStage stage,
                                                 std::int64_t cycle) {
  if (choice != UpdateChoice::install) return choice;
  const std::string& version = item.versionString;
  // The prompt may be answered late. An install chosen in cycle 4 is dismissed if cycle 5 is
  // running, the version has changed or it has been skipped meanwhile.
  if (activeCycle_ == cycle && versionString_ == version && !isSkipped(version) && !hasPendingSkipCancellation_) {
    // Marked ready even when something is busy, so the update can be offered again later.
    if (stage == UpdateStage::installing) markReady(item);
    if (!busyReason()) {
      newIntent(version);
      if (stage != UpdateStage::installing) return UpdateChoice::install;
      return admitInstallation(version) ? UpdateChoice::install : UpdateChoice::dismiss;
    }
  }
  return UpdateChoice::dismiss;
}

void UpdateCoordinator::handleReadyToInstall(const UpdateReply& reply) {
  if (!versionString_) {
    reply(UpdateChoice::dismiss);
    return;
  }
  std::string version = *versionString_;
  assign(isReady_, true);
  assign(status_, Status::ready);
  // A failed admission clears the intent and falls through: a skipped version is then answered
  // with skip, another with dismiss, and it stays ready.
  if (intent_ && intent_->target == version && admitInstallation(version)) {
    reply(UpdateChoice::install);
    return;
  }
  if (isSkipped(version)) {
    clearIntent();
    beginSkipCancellation(version);
    cancellationReplyCycle_ = activeCycle_;
    reply(UpdateChoice::skip);
    return;
  }
  reply(UpdateChoice::dismiss);
}

void UpdateCoordinator::markReady(const UpdateItem& item) {
  takeVersions(item);
  assign(isReady_, true);
  assign(status_, Status::ready);
}

// Skipping.

void UpdateCoordinator::skipReadyVersion() {
  if (!versionString_ || !isReady_) return;
  std::string version = *versionString_;
  if (deps_.settings) {
    if (isSkipped(version)) return;
    auto list = deps_.settings->skippedUpdateVersionStrings();
    list.push_back(version);
    deps_.settings->setSkippedUpdateVersionStrings(std::move(list));
  }
  clearIntent();
  releaseAdmission();
  beginSkipCancellation(version);
  // Does nothing while a cycle is active; `finishCycle` then continues the skip.
  continueSkipCancellation();
}

void UpdateCoordinator::beginSkipCancellation(const std::string& version) {
  // Repeating the call for the same version keeps the recorded reply cycle and any failure;
  // another version starts over.
  if (cancellationTarget_ == version && hasPendingSkipCancellation_) return;
  cancellationTarget_ = version;
  cancellationReplyCycle_.reset();
  cancellationFailed_ = false;
  assign(hasPendingSkipCancellation_, true);
}

void UpdateCoordinator::continueSkipCancellation() {
  // A failed skip is not retried by itself; it waits until `checkForUpdatesManually` clears the
  // failure.
  if (!hasPendingSkipCancellation_ || cancellationFailed_ || activeCycle_ || checkRequested_) return;
  if (!beginCheck(false)) failSkipCancellation();
}

void UpdateCoordinator::failSkipCancellation() {
  cancellationFailed_ = true;
  assign(status_, Status::error);
  clearIntent();
  releaseAdmission();
  resumeQuitWaiters(false);
}

void UpdateCoordinator::resumeQuitWaiters(bool result) {
  // The list is emptied before the calls, so a waiter that asks to quit again joins a new list and
  // not the one being walked.
  auto waiters = std::exchange(quitWaiters_, {});
  for (auto& waiter : waiters) waiter(result);
}

void UpdateCoordinator::prepareForQuit(std::function<void(bool)> done) {
  if (!hasPendingSkipCancellation_) {
    done(true);
    return;
  }
  if (cancellationFailed_) {
    done(false);
    return;
  }
  // Stored before the skip continues, because a check that cannot start fails at once and answers
  // the waiters already in the list.
  quitWaiters_.push_back(std::move(done));
  continueSkipCancellation();
}

// The user driver.

UpdateCheckUserDriver::UpdateCheckUserDriver(std::unique_ptr<UpdateUserDriver> standard)
    : standard_(std::move(standard)) {}

void UpdateCheckUserDriver::showUpdateFound(const UpdateItem& item, UpdateStage stage, UpdateReply reply) {
  auto owner = coordinator.lock();
  if (!owner) {
    if (standard_)
      standard_->showUpdateFound(item, stage, std::move(reply));
    else
      reply(UpdateChoice::dismiss);
    return;
  }
  if (owner->handleUpdateFound(item, stage, reply)) return;
  // The cycle number is taken when the prompt is shown, so `filterUserChoice` can tell whether the
  // answer still belongs to the running cycle.
  std::int64_t cycle = owner->cycleGeneration();
  // Holds the coordinator strongly, so it lives for as long as the prompt keeps this callback.
  auto wrapped = [owner, item, stage, cycle, reply](UpdateChoice choice) {
    reply(owner->filterUserChoice(choice, item, stage, cycle));
  };
  if (standard_)
    standard_->showUpdateFound(item, stage, std::move(wrapped));
  else
    wrapped(UpdateChoice::dismiss);
}

void UpdateCheckUserDriver::showReadyToInstallAndRelaunch(UpdateReply reply) {
  // With a coordinator the standard prompt is bypassed, as `handleReadyToInstall` replies on each
  // of its paths.
  if (auto owner = coordinator.lock()) {
    owner->handleReadyToInstall(reply);
    return;
  }
  if (standard_)
    standard_->showReadyToInstallAndRelaunch(std::move(reply));
  else
    reply(UpdateChoice::dismiss);
}

void UpdateCheckUserDriver::showUserInitiatedUpdateCheck(std::function<void()>) {}

void UpdateCheckUserDriver::showUpdateNotFound(const UpdaterError&, std::function<void()> acknowledgement) {
  // Acknowledged at once, without passing the message to the standard driver.
  acknowledgement();
}

}  // namespace korvello
