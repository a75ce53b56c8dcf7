/*
 * Reads the user's preferences from a `UserDefaults` store into members once, at construction, and
 * afterwards writes changes back. Stored settings held in members are changed through `assign`,
 * which notifies observers before and after a real change, and then go to the store. The battery
 * state lives in memory only, while the sidebar width, the reply address and the interface
 * language have no member and are read from the store at each call. `migrateDeleteAudioDefault`
 * works on the store alone, so it must run before an instance is constructed to have an effect on
 * it.
 */
#include "domain/settings/app_settings.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "domain/settings/feedback_reply_email.h"
#include "core/posix_file.h"

namespace korvello {
namespace {

// Both limits are applied on reading as well as on writing, so a stored width outside them is not
// handed out.
constexpr double kSidebarMinimum = 160;
constexpr double kSidebarMaximum = 400;

// A stored false stays false; the fallback replaces only an answer of none.
bool boolOr(const UserDefaults& store, std::string_view key, bool fallback) {
  return store.boolValue(key).value_or(fallback);
}

}  // namespace

// The store is kept by reference and has to outlive this object. `isFormerPrompt` is used during
// construction and not kept.
AppSettings::AppSettings(UserDefaults& userDefaults, std::shared_ptr<const PreferredLanguages> preferredLanguages,
                         std::function<bool(std::string_view)> isFormerPrompt)
    : userDefaults_(userDefaults), preferredLanguages_(std::move(preferredLanguages)) {
  assert(preferredLanguages_);
  migratePrompt(isFormerPrompt);

  automaticUpdatesEnabled_ = boolOr(userDefaults_, "automaticUpdatesEnabled", true);
  powerSavingModeEnabled_ = userDefaults_.coercedBool("powerSavingModeEnabled");
  skippedUpdateVersionStrings_ = userDefaults_.textList("skippedUpdateVersionStrings").value_or(std::vector<std::string>{});
  // There are two fallbacks: with no stored text the member keeps its initial value, and a text
  // that names no known choice becomes `interface`. The unknown text stays in the store until the
  // setter overwrites it.
  if (auto text = userDefaults_.coercedText("recordLanguage")) {
    recordLanguage_ = RecordLanguagePreference::fromRawValue(*text).value_or(RecordLanguagePreference::interface());
  }
  if (auto text = userDefaults_.coercedText("transcriptFormat")) {
    transcriptFormat_ = transcriptFormatFromRawValue(*text).value_or(TranscriptFormat::largeFragments);
  }
  cloudAPIBaseURL_ = userDefaults_.coercedText("cloudAPIBaseURL").value_or("");
  isSummaryAutogenerationEnabled_ = boolOr(userDefaults_, "isSummaryAutogenerationEnabled", true);
  deleteAudioAfterTranscription_ = boolOr(userDefaults_, "deleteAudioAfterTranscription", false);
  // Tests for presence, not value, because a stored false is an answer. Writing the key below also
  // makes later calls of `migrateDeleteAudioDefault` return at once instead of turning deletion
  // on.
  if (userDefaults_.damage() && !userDefaults_.contains("deleteAudioAfterTranscription")) {
    // The user's choice may have been lost with the damaged file: nothing
    // is deleted on a default they never saw, also at later launches.
    deleteAudioAfterTranscription_ = false;
    // Held in memory only and cleared by `setDeleteAudioAfterTranscription`.
    deleteAudioAfterTranscriptionUnanswered_ = true;
    userDefaults_.setBool("deleteAudioAfterTranscription", false);
  }

  auto kind = userDefaults_.coercedText("microphoneSelectionKind");
  auto uid = userDefaults_.coercedText("microphoneDeviceUID");
  // A device needs both the kind and a UID that is not empty; otherwise the member keeps its
  // initial value. A missing name is replaced by the UID, so the UID "mic-1" alone gives a device
  // named "mic-1".
  if (kind == "device" && uid && !uid->empty()) {
    microphoneSelection_ = MicrophoneSelection::device(*uid, userDefaults_.coercedText("microphoneDeviceName").value_or(*uid));
  }

  if (auto text = userDefaults_.coercedText("appearanceTheme")) {
    appearanceTheme_ = appThemeFromRawValue(*text).value_or(AppTheme::system);
  }
  showsFloatingRecordingIndicator_ = boolOr(userDefaults_, "showsFloatingRecordingIndicator", true);
  generatesMeetingTitles_ = boolOr(userDefaults_, "generatesMeetingTitles", true);
  zoomRecordingRemindersEnabled_ = boolOr(userDefaults_, "zoomRecordingRemindersEnabled", true);

  double gap = userDefaults_.numberValue("transcriptMergeGapSec").value_or(5);
  // Must come before the clamp, which would let NaN through and turn infinity into 10. So infinity
  // gives 5, while 0.1 gives 0.5 and 42 gives 10. The corrected value is not written back.
  if (!std::isfinite(gap)) gap = 5;
  transcriptMergeGapSec_ = std::clamp(gap, 0.5, 10.0);
}

// Removes a stored prompt that the callback recognizes, once. With no prompt stored nothing is
// marked, so the check is repeated at the next construction.
void AppSettings::migratePrompt(const std::function<bool(std::string_view)>& isFormerPrompt) {
  if (userDefaults_.boolValue("localizedPromptDefaultsMigrated") == true) return;
  auto prompt = userDefaults_.coercedText("summarySystemPrompt");
  if (!prompt) return;
  // A prompt the user wrote stays; the check runs again at the next launch.
  if (!isFormerPrompt || !isFormerPrompt(*prompt)) return;
  // The prompt goes before the mark is set, so the mark does not stand while the recognized prompt
  // is still stored.
  userDefaults_.remove("summarySystemPrompt");
  userDefaults_.setBool("localizedPromptDefaultsMigrated", true);
}

// Turns deletion on only if the key is absent, the store is undamaged and the marker does not
// exist. It has to run before the marker is created, or a new installation would pass for an
// existing one.
void AppSettings::migrateDeleteAudioDefault(UserDefaults& userDefaults, const std::string& installMarker) {
  if (userDefaults.contains("deleteAudioAfterTranscription")) return;
  // Damaged preferences are no fresh installation.
  if (userDefaults.damage()) return;
  // An existing record store means an installation older than the
  // preference: it keeps reading false.
  if (pathExists(installMarker)) return;
  userDefaults.setBool("deleteAudioAfterTranscription", true);
}

void AppSettings::notify(Property property, Phase phase) { observers_.notify(property, phase); }

// Observers are told of `willChange` while the member still holds the old value and of `didChange`
// once it holds the new one. An equal value is still moved in without notice, because equality may
// ignore part of it.
template <typename T>
void AppSettings::assign(Property property, T& member, T value) {
  if (member == value) {
    member = std::move(value);
    return;
  }
  notify(property, Phase::willChange);
  member = std::move(value);
  notify(property, Phase::didChange);
}

// The store is written even when the value is unchanged, which turns a default into a stored
// choice. The write follows `didChange`, so an observer that reads the store then still finds the
// old value.
void AppSettings::setAutomaticUpdatesEnabled(bool value) {
  assign(Property::automaticUpdatesEnabled, automaticUpdatesEnabled_, value);
  userDefaults_.setBool("automaticUpdatesEnabled", value);
}

// Unlike `updateBatteryPower`, this does not call `powerSavingPolicyDidChange`.
void AppSettings::setIsOnBatteryPower(bool value) { assign(Property::isOnBatteryPower, isOnBatteryPower_, value); }

void AppSettings::updateBatteryPower(bool onBattery) {
  if (onBattery == isOnBatteryPower_) return;
  assign(Property::isOnBatteryPower, isOnBatteryPower_, onBattery);
  // Saving is in force when the mode is enabled and the device runs on battery. With the mode
  // enabled, the battery state alone decides, so it is the value passed on.
  if (powerSavingModeEnabled_ && powerSavingPolicyDidChange) powerSavingPolicyDidChange(onBattery);
}

void AppSettings::setPowerSavingModeEnabled(bool value) {
  // Has to be read before `assign` overwrites the member. An unchanged value then ends the call
  // without a write or a callback.
  const bool previous = powerSavingModeEnabled_;
  assign(Property::powerSavingModeEnabled, powerSavingModeEnabled_, value);
  if (previous == value) return;
  userDefaults_.setBool("powerSavingModeEnabled", value);
  // The counterpart of `updateBatteryPower`: on battery the mode alone decides, and on mains power
  // switching it changes nothing in force.
  if (isOnBatteryPower_ && powerSavingPolicyDidChange) powerSavingPolicyDidChange(powerSavingModeEnabled_);
}

void AppSettings::setSkippedUpdateVersionStrings(std::vector<std::string> value) {
  assign(Property::skippedUpdateVersionStrings, skippedUpdateVersionStrings_, std::move(value));
  // Writes the member, since `value` has been moved from.
  userDefaults_.setTextList("skippedUpdateVersionStrings", skippedUpdateVersionStrings_);
}

void AppSettings::setRecordLanguage(const RecordLanguagePreference& value) {
  assign(Property::recordLanguage, recordLanguage_, value);
  writeRecordLanguage();
}

void AppSettings::writeRecordLanguage() { userDefaults_.setText("recordLanguage", recordLanguage_.rawValue()); }

void AppSettings::setTranscriptFormat(TranscriptFormat value) {
  assign(Property::transcriptFormat, transcriptFormat_, value);
  userDefaults_.setText("transcriptFormat", rawValue(value));
}

void AppSettings::setCloudAPIBaseURL(std::string value) {
  assign(Property::cloudAPIBaseURL, cloudAPIBaseURL_, std::move(value));
  userDefaults_.setText("cloudAPIBaseURL", cloudAPIBaseURL_);
}

void AppSettings::setIsSummaryAutogenerationEnabled(bool value) {
  assign(Property::isSummaryAutogenerationEnabled, isSummaryAutogenerationEnabled_, value);
  userDefaults_.setBool("isSummaryAutogenerationEnabled", value);
}

void AppSettings::setDeleteAudioAfterTranscription(bool value) {
  // Cleared even if the value stays the same, because choosing false again is an answer too. It
  // happens before `assign`, so notified observers already see it.
  deleteAudioAfterTranscriptionUnanswered_ = false;
  assign(Property::deleteAudioAfterTranscription, deleteAudioAfterTranscription_, value);
  userDefaults_.setBool("deleteAudioAfterTranscription", value);
}

void AppSettings::setMicrophoneSelection(MicrophoneSelection value) {
  // Equal selections (same UID) still take the new name, without notification.
  assign(Property::microphoneSelection, microphoneSelection_, std::move(value));
  writeMicrophoneSelection();
}

// Keeps the three keys consistent: the system default removes the UID and name of an earlier
// device, and a device writes all three, as the constructor needs them.
void AppSettings::writeMicrophoneSelection() {
  if (microphoneSelection_.isSystemDefault()) {
    userDefaults_.setText("microphoneSelectionKind", "systemDefault");
    userDefaults_.remove("microphoneDeviceUID");
    userDefaults_.remove("microphoneDeviceName");
    return;
  }
  userDefaults_.setText("microphoneSelectionKind", "device");
  userDefaults_.setText("microphoneDeviceUID", microphoneSelection_.deviceUID());
  userDefaults_.setText("microphoneDeviceName", microphoneSelection_.deviceName());
}

void AppSettings::setAppearanceTheme(AppTheme value) {
  assign(Property::appearanceTheme, appearanceTheme_, value);
  userDefaults_.setText("appearanceTheme", rawValue(value));
}

void AppSettings::setShowsFloatingRecordingIndicator(bool value) {
  assign(Property::showsFloatingRecordingIndicator, showsFloatingRecordingIndicator_, value);
  userDefaults_.setBool("showsFloatingRecordingIndicator", value);
}

void AppSettings::setGeneratesMeetingTitles(bool value) {
  assign(Property::generatesMeetingTitles, generatesMeetingTitles_, value);
  userDefaults_.setBool("generatesMeetingTitles", value);
}

void AppSettings::setZoomRecordingRemindersEnabled(bool value) {
  assign(Property::zoomRecordingRemindersEnabled, zoomRecordingRemindersEnabled_, value);
  userDefaults_.setBool("zoomRecordingRemindersEnabled", value);
}

// None means no usable width is stored. A stored 120 reads as 160 and 900 as 400, without changing
// the store.
std::optional<double> AppSettings::historySidebarWidth() const {
  auto width = userDefaults_.numberValue("historySidebarWidth");  // Booleans and texts read as absent
  if (!width || !std::isfinite(*width)) return std::nullopt;
  return std::clamp(*width, kSidebarMinimum, kSidebarMaximum);
}

void AppSettings::setHistorySidebarWidth(double width) {
  if (!std::isfinite(width)) return;
  const double clamped = std::clamp(width, kSidebarMinimum, kSidebarMaximum);
  auto current = historySidebarWidth();
  // Compares with the clamped reading: if 900 is stored and 400 is set, both are 400 and nothing
  // is written.
  if (current && *current == clamped) return;
  userDefaults_.setDouble("historySidebarWidth", clamped);
}

std::optional<std::string> AppSettings::feedbackReplyEmail() const {
  auto stored = userDefaults_.textValue("feedbackReplyEmail");
  if (!stored) return std::nullopt;
  std::string trimmed = trimFeedbackWhitespace(*stored);
  // The address is validated on reading too, so a stored text that does not pass is treated as
  // absent.
  if (trimmed.empty() || feedbackValidationIssue(trimmed)) return std::nullopt;
  return trimmed;
}

// An address that is blank after trimming removes the stored one, a valid one replaces it, and an
// invalid one is ignored, leaving the earlier address in place.
void AppSettings::setFeedbackReplyEmail(std::string_view address) {
  std::string trimmed = trimFeedbackWhitespace(address);
  if (trimmed.empty()) {
    userDefaults_.remove("feedbackReplyEmail");
  } else if (!feedbackValidationIssue(trimmed)) {
    userDefaults_.setText("feedbackReplyEmail", trimmed);
  }
}

// A recognized stored choice wins. Otherwise the preferred languages are asked at each call, so a
// change in them can show without a new instance.
AppLanguage AppSettings::interfaceLanguage() const {
  auto stored = userDefaults_.object("appLanguage");
  if (auto language = appLanguageFromStoredValue(stored ? &*stored : nullptr)) return *language;
  return appLanguageFromPreferredLanguages(preferredLanguages_->preferredLanguages());
}

// A format combines a layout with a timecode choice. This setter and the next each replace one
// half, take the other from the current format and leave notifying and storing to
// `setTranscriptFormat`.
void AppSettings::setTranscriptLayout(TranscriptLayout value) {
  setTranscriptFormat(makeTranscriptFormat(value, hasTimecodes(transcriptFormat_)));
}

void AppSettings::setTranscriptTimecodesEnabled(bool value) {
  setTranscriptFormat(makeTranscriptFormat(layout(transcriptFormat_), value));
}

}  // namespace korvello
