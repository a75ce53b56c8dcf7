// The user's preferences. Every preference is read once from the
// user-defaults store at construction (with its default and clamp) and kept
// in memory; every assignment is written straight back to the store, also
// one that changes nothing (power saving excepted). Observers hear of real
// changes only, before and after each.
//
// Main actor only: construction, every access, the callbacks and the
// destruction run on the main actor. The store must outlive the settings.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/observer_list.h"
#include "domain/languages/app_language.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/preferred_languages.h"
#include "domain/languages/record_language.h"
#include "domain/languages/transcript_format.h"
#include "domain/settings/app_theme.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/settings/former_summary_prompt.h"
#include "domain/settings/microphone_selection.h"
#include "platform/defaults/user_defaults.h"

namespace korvello {

class AppSettings {
public:
  // The observed members.
  enum class Property {
    automaticUpdatesEnabled, isOnBatteryPower, powerSavingModeEnabled, skippedUpdateVersionStrings, recordLanguage,
    transcriptFormat, cloudAPIBaseURL, isSummaryAutogenerationEnabled, deleteAudioAfterTranscription,
    microphoneSelection, appearanceTheme, showsFloatingRecordingIndicator, generatesMeetingTitles,
    zoomRecordingRemindersEnabled,
  };
  enum class Phase { willChange, didChange };
  using Observer = std::function<void(Property, Phase)>;

  // Reads every preference after the prompt migration. `preferredLanguages`
  // (never null) gives the automatic interface language. `isFormerPrompt`
  // recognizes a former built-in summary prompt (tests pass their own).
  AppSettings(UserDefaults& userDefaults, std::shared_ptr<const PreferredLanguages> preferredLanguages,
              std::function<bool(std::string_view)> isFormerPrompt = [](std::string_view text) {
                return isFormerDefaultSummaryPrompt(text, true);
              });

  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  // Sets "deleteAudioAfterTranscription" to true on a fresh installation: when
  // the key holds nothing and no record store exists at `installMarker`.
  static void migrateDeleteAudioDefault(UserDefaults& userDefaults, const std::string& installMarker);

  // Told before and after each real change, until the registration goes.
  [[nodiscard]] ObserverRegistration addObserver(Observer observer) { return observers_.add(std::move(observer)); }

  UserDefaults& userDefaults() const { return userDefaults_; }

  bool automaticUpdatesEnabled() const { return automaticUpdatesEnabled_; }
  void setAutomaticUpdatesEnabled(bool value);

  bool isOnBatteryPower() const { return isOnBatteryPower_; }
  // Plain assignment: stores the state and nothing more.
  void setIsOnBatteryPower(bool value);
  // The power-source monitor's entry: fires the power-saving callback when the
  // effective policy changes.
  void updateBatteryPower(bool onBattery);

  bool powerSavingModeEnabled() const { return powerSavingModeEnabled_; }
  void setPowerSavingModeEnabled(bool value);

  // Called with the new deferral flag when power saving on battery starts or
  // ends; runs synchronously inside the assignment that triggers it.
  std::function<void(bool)> powerSavingPolicyDidChange;

  const std::vector<std::string>& skippedUpdateVersionStrings() const { return skippedUpdateVersionStrings_; }
  void setSkippedUpdateVersionStrings(std::vector<std::string> value);

  const RecordLanguagePreference& recordLanguage() const { return recordLanguage_; }
  void setRecordLanguage(const RecordLanguagePreference& value);

  TranscriptFormat transcriptFormat() const { return transcriptFormat_; }
  void setTranscriptFormat(TranscriptFormat value);

  const std::string& cloudAPIBaseURL() const { return cloudAPIBaseURL_; }
  void setCloudAPIBaseURL(std::string value);

  bool isSummaryAutogenerationEnabled() const { return isSummaryAutogenerationEnabled_; }
  void setIsSummaryAutogenerationEnabled(bool value);

  bool deleteAudioAfterTranscription() const { return deleteAudioAfterTranscription_; }
  void setDeleteAudioAfterTranscription(bool value);
  // The stored preferences were damaged and held no readable choice: the
  // audio is kept (the value reads false) until the user sets it.
  bool deleteAudioAfterTranscriptionUnanswered() const { return deleteAudioAfterTranscriptionUnanswered_; }

  const MicrophoneSelection& microphoneSelection() const { return microphoneSelection_; }
  void setMicrophoneSelection(MicrophoneSelection value);

  AppTheme appearanceTheme() const { return appearanceTheme_; }
  void setAppearanceTheme(AppTheme value);

  bool showsFloatingRecordingIndicator() const { return showsFloatingRecordingIndicator_; }
  void setShowsFloatingRecordingIndicator(bool value);

  bool generatesMeetingTitles() const { return generatesMeetingTitles_; }
  void setGeneratesMeetingTitles(bool value);

  bool zoomRecordingRemindersEnabled() const { return zoomRecordingRemindersEnabled_; }
  void setZoomRecordingRemindersEnabled(bool value);

  AudioRecordingEngineID effectiveAudioRecordingEngineID() const { return AudioRecordingEngineID::directCaptureStreamingAAC; }
  // The engine new records name: the Lomarind and Tessivane engine's models
  // have no published form this build can load, so a new record naming it
  // would fail at once.
  FullAudioTranscriptionEngineID effectiveFullAudioTranscriptionEngineID() const {
    return FullAudioTranscriptionEngineID::whisperCppSondrel;
  }

  // Seconds; read once at construction.
  double transcriptMergeGapSec() const { return transcriptMergeGapSec_; }

  // Computed from the store on every access; not observed.
  std::optional<double> historySidebarWidth() const;
  void setHistorySidebarWidth(double width);
  std::optional<std::string> feedbackReplyEmail() const;
  void setFeedbackReplyEmail(std::string_view address);
  AppLanguage interfaceLanguage() const;

  // Views of `transcriptFormat`; the setters assign it.
  TranscriptLayout transcriptLayout() const { return layout(transcriptFormat_); }
  void setTranscriptLayout(TranscriptLayout value);
  bool transcriptTimecodesEnabled() const { return hasTimecodes(transcriptFormat_); }
  void setTranscriptTimecodesEnabled(bool value);

private:
  void notify(Property property, Phase phase);
  // Stores `value` into `member`, telling observers when it differs.
  template <typename T>
  void assign(Property property, T& member, T value);

  void migratePrompt(const std::function<bool(std::string_view)>& isFormerPrompt);
  void writeRecordLanguage();
  void writeMicrophoneSelection();

  UserDefaults& userDefaults_;
  std::shared_ptr<const PreferredLanguages> preferredLanguages_;

  bool automaticUpdatesEnabled_ = true;
  bool isOnBatteryPower_ = false;
  bool powerSavingModeEnabled_ = false;
  std::vector<std::string> skippedUpdateVersionStrings_;
  RecordLanguagePreference recordLanguage_ = RecordLanguagePreference::interface();
  TranscriptFormat transcriptFormat_ = TranscriptFormat::largeFragments;
  std::string cloudAPIBaseURL_;
  bool isSummaryAutogenerationEnabled_ = true;
  bool deleteAudioAfterTranscription_ = false;
  bool deleteAudioAfterTranscriptionUnanswered_ = false;
  MicrophoneSelection microphoneSelection_ = MicrophoneSelection::systemDefault();
  AppTheme appearanceTheme_ = AppTheme::system;
  bool showsFloatingRecordingIndicator_ = true;
  bool generatesMeetingTitles_ = true;
  bool zoomRecordingRemindersEnabled_ = true;
  double transcriptMergeGapSec_ = 5;

  ObserverList<Property, Phase> observers_;
};

}  // namespace korvello
