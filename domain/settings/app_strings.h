// The interface texts of one interface language. A text missing in the
// language's table is shown in English, one missing in English as its key;
// the missing-entry marker only tells absence apart and is never shown.
// Formats are filled for the language's locale, and composed messages follow
// the whole-language rule: when the language's table lacks the message's
// format, the whole message (format, inserted texts, locale) is English.
//
// A small value, copied freely and usable from any thread. The base bundle
// must outlive it (the main bundle lives for the process). The process-wide
// cache of the main bundle's opened directories is guarded by a mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/languages/app_language.h"
#include "domain/settings/disk_full_outcome.h"
#include "domain/settings/full_audio_engine_failure_view.h"
#include "domain/settings/microphone_selection.h"
#include "domain/settings/model_installation_failure_view.h"
#include "domain/settings/record_failure_cause.h"
#include "domain/settings/recording_session_issue.h"
#include "domain/settings/string_bundle.h"
#include "domain/settings/string_format.h"
#include "domain/settings/string_key.h"

namespace korvello {

inline constexpr std::string_view missingLocalizationMarker = "__KORVELLO_MISSING_LOCALIZATION__";

// A localized text resource: a key, the English default (a format whose
// arguments are integers) and the integers to put in.
struct LocalizedStringResource {
  StringKey key;
  std::string defaultValue;
  std::vector<std::int64_t> arguments;
};

class AppStrings {
public:
  explicit AppStrings(AppLanguage language, const StringBundle& bundle = StringBundle::main());

  AppLanguage language() const { return language_; }
  const StringBundle& bundle() const { return *bundle_; }
  const std::shared_ptr<const LocalizedBundle>& localizedBundle() const { return localizedBundle_; }

  // Core lookups.
  std::string text(StringKey key) const;
  std::string formatted(StringKey key, const std::vector<FormatArgument>& arguments) const;
  static std::optional<std::string> localizedText(std::string_view key, const LocalizedBundle* bundle);
  static std::shared_ptr<const LocalizedBundle> localizedBundle(AppLanguage language, const StringBundle& base);
  static std::shared_ptr<const LocalizedBundle> openLocalizedBundle(const StringBundle& base, AppLanguage language);
  std::string localizedResourceText(const LocalizedStringResource& resource) const;

  // Values written for the language's locale.
  std::string byteCountText(std::int64_t byteCount) const;
  std::string percentText(double percentage) const;

  // Composed messages.
  std::string summaryHTTPError(std::int64_t status) const;
  std::string summaryPersistenceRollbackPaths(const std::vector<std::string>& paths) const;
  std::string postRecordingEngineFailure(const FullAudioEngineFailureView& error) const;
  std::string postRecordingWarningDetail(StringKey warningKey,
                                         const std::optional<FullAudioEngineFailureView>& error) const;
  std::string modelSetDownloadProgress(double percentage) const;
  std::string modelResourcesMissingBytes(std::int64_t byteCount) const;
  std::string modelInstallationFailureText(const ModelInstallationFailureView& failure) const;
  // `recordingEngine`: the record's stored engine raw value, if any.
  std::optional<std::string> audioEngineIssue(const RecordingSessionIssue& issue,
                                              const std::optional<std::string>& recordingEngine,
                                              std::string_view message) const;
  std::string relocalizedSystemAudioMessage(std::string_view message, const AppStrings& source) const;
  std::string recordFolderDeletionFailure(std::int64_t deleted, std::int64_t remaining) const;
  std::string recordingImportTrack(std::int64_t number, const std::optional<std::string>& name) const;
  std::string recordingImportTrackDetails(const std::optional<std::string>& language,
                                          std::optional<std::int64_t> channels) const;
  std::string recordingImportFailure(const RecordingImportFailure& failure) const;
  // The note of an import that left out `seconds` (above 0) it could not
  // read: less than a second, or the nearest whole number of seconds.
  std::string recordingImportUnreadableSeconds(double seconds) const;
  // The launch's notice of an import an earlier run left unfinished.
  std::string recordingImportInterrupted(std::string_view sourcePath) const;
  // "Not enough disk space: 14.2 MB (14197418 bytes) needed, 303 kB (303104
  // bytes) free.": a size a reader takes in beside the plain count of bytes,
  // as every road that checks the room first says it.
  std::string notEnoughDiskSpace(std::int64_t requiredBytes, std::int64_t availableBytes) const;
  // "The disk is full." and what `outcome` kept and asks the user to do: the
  // one text of a full disk, whichever road met it.
  std::string diskFull(DiskFullOutcome outcome) const;
  // The one sentence of a failure's cause: what went wrong and what to do,
  // naming the cause's folder where it has one.
  std::string recordFailureCause(const RecordFailureCause& cause) const;
  // That there is not enough memory to transcribe a recording (with the
  // named model), that its audio is kept and what to do before Try Again.
  std::string transcriptionOutOfMemory(const std::optional<std::string>& modelName) const;
  // The running recording's notice that the disk has room for fewer than
  // ten more minutes of it.
  std::string lowDiskSpace(std::int64_t minutesLeft) const;
  std::string deleteRecordExplanation(const std::vector<std::string>& titles) const;
  // The launch's notice of records whose folder is gone, each title quoted.
  std::string missingRecordFolders(const std::vector<std::string>& titles) const;
  std::string audioPreparationDiagnostic(std::string_view diagnostic, SegmentedCaptureAudioEngineStage stage) const;
  std::string segmentedCaptureStage(SegmentedCaptureAudioEngineStage stage) const;
  std::string unavailableMicrophoneSelection(const MicrophoneSelection& selection) const;

private:
  // This value when its table has `formatKey`, else the English strings.
  AppStrings wholeLanguage(StringKey formatKey) const;
  // The locale of a text: the language's when its table has `key`, else "en".
  std::string localeFor(StringKey key) const;

  AppLanguage language_;
  const StringBundle* bundle_;
  std::shared_ptr<const LocalizedBundle> localizedBundle_;
};

}  // namespace korvello
