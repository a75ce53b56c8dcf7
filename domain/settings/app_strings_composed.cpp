// The composed messages of `AppStrings`: formats filled with other texts and
// values, each in one language only.
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "domain/settings/app_strings.h"
#include "core/text/text.h"
#include "domain/languages/audio_recording_engine_id.h"

namespace korvello {
namespace {

// Works on whole code points, so a whitespace character of several UTF-8 bytes is tested and cut
// as one. A text of nothing but whitespace leaves begin equal to end and gives an empty string,
// which the import track methods treat as no name or language.
std::string trimmedWhitespaceAndNewlines(std::string_view text) {
  std::u32string scalars = text::toUtf32(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && text::isWhitespaceOrNewline(scalars[begin])) ++begin;
  while (end > begin && text::isWhitespaceOrNewline(scalars[end - 1])) --end;
  return text::fromUtf32(scalars.substr(begin, end - begin));
}

// The separator goes before each part but the first, so one part comes back unchanged and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The switch has no default, so a compiler can warn when a new component is not handled; a value
// outside the enumerators ends at the runtime component.
StringKey componentKey(FullAudioEngineFailureView::Component component) {
  using Component = FullAudioEngineFailureView::Component;
  switch (component) {
    case Component::runtime: return StringKey::postRecordingRuntimeComponent;
    case Component::voiceActivityDetection: return StringKey::postRecordingVoiceActivityDetectionComponent;
    case Component::speechRecognition: return StringKey::postRecordingSpeechRecognitionComponent;
    case Component::speechAlignment: return StringKey::postRecordingSpeechAlignmentComponent;
    case Component::speakerDiarization: return StringKey::postRecordingSpeakerDiarizationComponent;
  }
  return StringKey::postRecordingRuntimeComponent;
}

// Indexed by the numeric value of the stage in `segmentedCaptureStage`, so the entries must stand
// in the order of the enumerators. A stage added in the middle of the enum needs its key at the
// same place here.
constexpr StringKey kStageKeys[] = {
    StringKey::segmentedCaptureStageAvailability,
    StringKey::segmentedCaptureStagePermission,
    StringKey::segmentedCaptureStageMicrophoneDeviceResolution,
    StringKey::segmentedCaptureStageMicrophoneDeviceMonitoring,
    StringKey::segmentedCaptureStageCaptureContent,
    StringKey::segmentedCaptureStageStreamConfiguration,
    StringKey::segmentedCaptureStageStreamStart,
    StringKey::segmentedCaptureStageStreamUpdate,
    StringKey::segmentedCaptureStageStreamStopped,
    StringKey::segmentedCaptureStageSampleConversion,
    StringKey::segmentedCaptureStageRecordingOutputStart,
    StringKey::segmentedCaptureStageRecordingOutputFinish,
    StringKey::segmentedCaptureStageManifest,
    StringKey::segmentedCaptureStageAssembly,
    StringKey::segmentedCaptureStageValidation,
    StringKey::segmentedCaptureStagePublication,
    StringKey::segmentedCaptureStageCleanup,
};
// Stops the build when the table and the enum differ in length, taking `cleanup` as the last
// enumerator. It compares the count, not the order.
static_assert(std::size(kStageKeys) == static_cast<std::size_t>(SegmentedCaptureAudioEngineStage::cleanup) + 1);

// Reduces a failure to one key. Two of the results are formats that need values from the failure,
// and the out-of-space key stands for the shared full-disk text; `modelInstallationFailureText`
// handles these three before it looks up a plain text. A new alternative in the variant does not
// compile until the visitor accepts it.
StringKey modelInstallationFailureKey(const ModelInstallationFailureView& failure) {
  struct Visitor {
    StringKey operator()(const ModelInstallationFailureView::Catalog&) const { return StringKey::modelSetCheckProblem; }
    StringKey operator()(const ModelResourceProblemView& problem) const {
      using Kind = ModelResourceProblemView::Kind;
      switch (problem.kind) {
        case Kind::unknownResource: return StringKey::modelSetCheckProblem;
        case Kind::missingResource: return StringKey::modelSetMissing;
        // ENOSPC is the POSIX error for a device with no space left. It is singled out here and in
        // the file system and lock cases below, so that a full disk gets the same message
        // whichever step met it.
        case Kind::fileSystem:
          return problem.errorNumber == ENOSPC ? StringKey::modelInstallationOutOfSpaceProblem
                                               : StringKey::modelSetCheckProblem;
        default: return StringKey::modelSetInvalidLocalProblem;
      }
    }
    StringKey operator()(const ModelInstallationFailureView::Download& download) const {
      switch (download.error) {
        // The hub answered: the connection works, and the status says why.
        case ModelResourceDownloadErrorView::httpStatus: return StringKey::modelSetDownloadRefusedFormat;
        // Without a usable HTTP answer there is no status to show, so both cases point to the
        // network instead of the refusal format.
        case ModelResourceDownloadErrorView::transport:
        case ModelResourceDownloadErrorView::invalidHTTPResponse: return StringKey::modelSetNetworkProblem;
        case ModelResourceDownloadErrorView::destinationAlreadyExists: return StringKey::modelSetInvalidLocalProblem;
        default: return StringKey::modelSetCheckProblem;
      }
    }
    StringKey operator()(const ModelResourceFileSystemErrorView& error) const {
      using Kind = ModelResourceFileSystemErrorView::Kind;
      switch (error.kind) {
        // This kind carries the required and available byte counts, which the chosen format shows.
        // The out-of-space kind below leads to the text without figures.
        case Kind::insufficientSpace: return StringKey::modelInstallationSpaceProblemFormat;
        case Kind::posix:
          return error.errorNumber == ENOSPC ? StringKey::modelInstallationOutOfSpaceProblem
                                             : StringKey::modelSetCheckProblem;
        case Kind::destinationAlreadyExists:
        case Kind::invalidStagingRoot: return StringKey::modelSetInvalidLocalProblem;
        case Kind::outOfSpace: return StringKey::modelInstallationOutOfSpaceProblem;
      }
      return StringKey::modelSetCheckProblem;
    }
    StringKey operator()(const ModelInstallationLockErrorView& error) const {
      using Kind = ModelInstallationLockErrorView::Kind;
      switch (error.kind) {
        // A busy lock gives the same key as the alternative for an installation in another
        // process, so the user reads one message for both.
        case Kind::busy: return StringKey::modelInstallationOtherProcessProblem;
        case Kind::invalidLockFile: return StringKey::modelSetInvalidLocalProblem;
        case Kind::fileSystem:
          return error.errorNumber == ENOSPC ? StringKey::modelInstallationOutOfSpaceProblem
                                             : StringKey::modelSetCheckProblem;
      }
      return StringKey::modelSetCheckProblem;
    }
    StringKey operator()(const ModelInstallationFailureView::Unexpected& unexpected) const {
      return unexpected.outOfMemory ? StringKey::modelInstallationOutOfMemoryProblem : StringKey::modelSetCheckProblem;
    }
    StringKey operator()(const ModelInstallationFailureView::ApplicationTerminating&) const {
      return StringKey::modelInstallationTerminatingProblem;
    }
    StringKey operator()(const ModelInstallationFailureView::InstallationInAnotherProcess&) const {
      return StringKey::modelInstallationOtherProcessProblem;
    }
  };
  return std::visit(Visitor{}, failure.value);
}

}  // namespace

// The inserted error text and the format both come from `strings`. If the language has a
// translation of the error but not of the format, the whole message is English.
std::string AppStrings::summaryHTTPError(std::int64_t status) const {
  AppStrings strings = wholeLanguage(StringKey::summaryHTTPErrorFormat);
  return strings.formatted(StringKey::summaryHTTPErrorFormat, {strings.text(StringKey::summaryNetworkError), status});
}

// The language is chosen by the format's key before the empty check, so the plain error for an
// empty list follows the same rule as the message with paths.
std::string AppStrings::summaryPersistenceRollbackPaths(const std::vector<std::string>& paths) const {
  AppStrings strings = wholeLanguage(StringKey::summaryPersistenceRollbackPathsFormat);
  if (paths.empty()) return strings.text(StringKey::summaryPersistenceRollbackError);
  return strings.formatted(StringKey::summaryPersistenceRollbackPathsFormat,
                           {strings.text(StringKey::summaryPersistenceRollbackError), joined(paths, ", ")});
}

// Chooses among three formats: a processing failure names only the engine and component, damaged
// resources are listed by name, and other resource failures are listed with their paths. Each
// branch picks its language by its own format, since a table may have one and lack another.
std::string AppStrings::postRecordingEngineFailure(const FullAudioEngineFailureView& error) const {
  if (error.kind == FullAudioEngineFailureView::Kind::processingFailed) {
    AppStrings strings = wholeLanguage(StringKey::postRecordingEngineProcessingFormat);
    return strings.formatted(StringKey::postRecordingEngineProcessingFormat,
                             {strings.text(StringKey::postRecordingEngineProcessingErrorPrefix), error.engineName,
                              strings.text(componentKey(error.component))});
  }
  // Damaged files are named, not located: the user installs the model again
  // instead of looking for them.
  const bool damaged = !error.resources.empty() && std::all_of(error.resources.begin(), error.resources.end(),
                                                               [](const auto& resource) { return resource.isDamaged; });
  // `all_of` is true for an empty list, hence the separate emptiness test: a failure without
  // resources goes to the last branch. So does a list in which even one resource is not damaged.
  if (damaged) {
    AppStrings strings = wholeLanguage(StringKey::postRecordingEngineDamagedResourceFormat);
    std::vector<std::string> names;
    for (const auto& resource : error.resources) names.push_back(resource.name);
    return strings.formatted(StringKey::postRecordingEngineDamagedResourceFormat,
                             {strings.text(StringKey::postRecordingEngineDamagedErrorPrefix), error.engineName,
                              strings.text(componentKey(error.component)), joined(names, ", ")});
  }
  AppStrings strings = wholeLanguage(StringKey::postRecordingEngineResourceFormat);
  std::vector<std::string> resources;
  // Each entry reads as name, colon, path; an entry named model at /a/b becomes "model: /a/b", and
  // entries are then separated by commas. With no resources the last argument is empty.
  for (const auto& resource : error.resources) resources.push_back(resource.name + ": " + resource.filePath);
  return strings.formatted(StringKey::postRecordingEngineResourceFormat,
                           {strings.text(StringKey::postRecordingEngineResourceErrorPrefix), error.engineName,
                            strings.text(componentKey(error.component)), joined(resources, ", ")});
}

// Without an error the warning text stands alone, though still in the language picked by the
// detail format. With one, the failure is composed by `strings` rather than by this value, so an
// English frame gets an English failure text.
std::string AppStrings::postRecordingWarningDetail(StringKey warningKey,
                                                   const std::optional<FullAudioEngineFailureView>& error) const {
  AppStrings strings = wholeLanguage(StringKey::postRecordingWarningDetailFormat);
  if (!error) return strings.text(warningKey);
  return strings.formatted(StringKey::postRecordingWarningDetailFormat,
                           {strings.text(warningKey), strings.postRecordingEngineFailure(*error)});
}

// The percentage is written by `strings` as well, so its digits and percent sign follow the locale
// of the sentence around it.
std::string AppStrings::modelSetDownloadProgress(double percentage) const {
  AppStrings strings = wholeLanguage(StringKey::modelSetDownloadProgressFormat);
  return strings.formatted(StringKey::modelSetDownloadProgressFormat, {strings.percentText(percentage)});
}

// The size is written by `strings`, which keeps the unit's name in the language of the format.
std::string AppStrings::modelResourcesMissingBytes(std::int64_t byteCount) const {
  AppStrings strings = wholeLanguage(StringKey::modelResourcesMissingBytesFormat);
  return strings.formatted(StringKey::modelResourcesMissingBytesFormat, {strings.byteCountText(byteCount)});
}

// The special keys are handled first because their texts need more than a lookup: a full disk is
// two sentences, and the two formats need numbers. Everything else is a plain text.
std::string AppStrings::modelInstallationFailureText(const ModelInstallationFailureView& failure) const {
  StringKey key = modelInstallationFailureKey(failure);
  if (key == StringKey::modelInstallationOutOfSpaceProblem) return diskFull(DiskFullOutcome::modelNotInstalled);
  if (key == StringKey::modelInstallationSpaceProblemFormat) {
    // Only the file system alternative yields this key, so the `get` matches. Returning the key
    // from another overload of the visitor would make `get` throw `std::bad_variant_access`.
    const auto& error = std::get<ModelResourceFileSystemErrorView>(failure.value);
    return notEnoughDiskSpace(error.requiredBytes, error.availableBytes);
  }
  if (key == StringKey::modelSetDownloadRefusedFormat) {
    // The same bond holds here: the refusal key comes from the download alternative alone, and
    // only for an HTTP status.
    const auto& download = std::get<ModelInstallationFailureView::Download>(failure.value);
    AppStrings strings = wholeLanguage(key);
    return strings.formatted(key, {static_cast<std::int64_t>(download.httpStatus)});
  }
  return text(key);
}

// Returns nothing for kinds that are not listed. For the others it joins the engine's name and the
// issue's text in one format, with both taken from the language that format is found in.
std::optional<std::string> AppStrings::audioEngineIssue(const RecordingSessionIssue& issue,
                                                        const std::optional<std::string>& recordingEngine,
                                                        std::string_view message) const {
  using Kind = RecordingSessionIssue::Kind;
  // Stays empty for unavailable system audio, which means the text is taken from `message` instead
  // of a key.
  std::optional<StringKey> issueKey;
  switch (issue.kind) {
    case Kind::audioRecordingFailed: issueKey = StringKey::audioFinalizationFailureMessage; break;
    case Kind::audioRuntimeFailed: issueKey = StringKey::audioSharedCaptureFailureMessage; break;
    // A failed resume depends on the source: system audio has its own text, and every other source
    // gets the microphone fallback text.
    case Kind::sourceResumeFailed:
      issueKey = issue.source == AudioInputSource::systemAudio ? StringKey::systemAudioResumeSafeMessage
                                                               : StringKey::microphoneUnavailableWithFallbackMessage;
      break;
    case Kind::microphonePermissionDenied: issueKey = StringKey::microphonePermissionDeniedMessage; break;
    case Kind::screenRecordingPermissionDenied: issueKey = StringKey::screenRecordingPermissionDeniedMessage; break;
    case Kind::systemAudioPermissionDenied: issueKey = StringKey::systemAudioPermissionDeniedMessage; break;
    case Kind::systemAudioUnavailable: break;
    default: return std::nullopt;
  }
  AppStrings strings = wholeLanguage(StringKey::audioEngineIssueFormat);
  // The message was possibly written in this value's language, while `strings` may be English.
  // Passing `*this` as the source lets the text be recognized and then written again in the
  // language of the whole message.
  std::string issueText = issueKey ? strings.text(*issueKey) : strings.relocalizedSystemAudioMessage(message, *this);
  std::string engine = recordingEngine.value_or("");
  std::string engineName;
  // An unrecognized value leaves this empty, and an empty optional equals neither identifier, so
  // the last branch handles it and shows the stored value itself.
  const std::optional<AudioRecordingEngineID> known = audioRecordingEngineIDFromRawValue(engine);
  if (known == AudioRecordingEngineID::directCaptureStreamingAAC) {
    engineName = strings.text(StringKey::directCaptureRecordingEngineName);
  } else if (known == AudioRecordingEngineID::segmentedCapture) {
    engineName = strings.text(StringKey::segmentedCaptureRecordingEngineName);
  } else {
    // The name of an unknown engine is a composed text with its own format, so the whole-language
    // rule is applied again, starting from the language already chosen.
    AppStrings unknown = strings.wholeLanguage(StringKey::unknownAudioEngineFormat);
    engineName = unknown.formatted(StringKey::unknownAudioEngineFormat,
                                   {engine, unknown.text(StringKey::unknownAudioEngineSuffix)});
  }
  return strings.formatted(StringKey::audioEngineIssueFormat, {engineName, issueText});
}

// Turns a finished text back into its key by comparing it with the three known messages as
// `source` writes them, then looks that key up here. The match must be exact; a text that differs
// in any byte is returned unchanged. If two keys had the same text in the source, the earlier one
// in the list would win.
std::string AppStrings::relocalizedSystemAudioMessage(std::string_view message, const AppStrings& source) const {
  for (StringKey key : {StringKey::systemAudioUnavailableRecordingWithMicrophoneMessage,
                        StringKey::systemAudioUnavailableAutomaticPauseMessage,
                        StringKey::systemAudioUnavailableMessage}) {
    if (source.text(key) == message) return text(key);
  }
  return std::string(message);
}

// The arguments fill the placeholders in order, deleted before remaining. With 3 deleted and 2
// remaining, the English default reads "Recordings deleted: 3. Remaining in folder: 2."
std::string AppStrings::recordFolderDeletionFailure(std::int64_t deleted, std::int64_t remaining) const {
  return localizedResourceText(
      {StringKey::recordFolderDeletionFailure,
       "Deletion could not be completed. Recordings deleted: %lld. Remaining in folder: %lld. Try again.",
       {deleted, remaining}});
}

// Numbers below 1 are raised to 1, so a track is never shown as 0 or negative. A name that is
// missing or only whitespace gives the numbered form without a name.
std::string AppStrings::recordingImportTrack(std::int64_t number, const std::optional<std::string>& name) const {
  if (number < 1) number = 1;
  std::string trimmed = name ? trimmedWhitespaceAndNewlines(*name) : std::string();
  if (!trimmed.empty()) return formatted(StringKey::recordingImportNamedTrackFormat, {number, trimmed});
  return formatted(StringKey::recordingImportTrackFormat, {number});
}

// Each detail is added only when there is something to show, and joining afterwards keeps the
// separator from appearing at either end. With neither a language nor a channel count the result
// is empty.
std::string AppStrings::recordingImportTrackDetails(const std::optional<std::string>& language,
                                                    std::optional<std::int64_t> channels) const {
  std::vector<std::string> parts;
  std::string trimmed = language ? trimmedWhitespaceAndNewlines(*language) : std::string();
  if (!trimmed.empty()) parts.push_back(formatString(text(StringKey::recordingImportTrackLanguageFormat), {trimmed}, ""));
  // A count of zero or less is left out like an absent one; a count of 2 gives "Channels: 2" with
  // the English default.
  if (channels && *channels > 0) {
    parts.push_back(localizedResourceText({StringKey::recordingImportTrackChannelsFormat, "Channels: %lld", {*channels}}));
  }
  return joined(parts, " · ");
}

// Without a model name the text has no placeholder to fill, so a separate key is used. An empty
// but present name still takes the format.
std::string AppStrings::transcriptionOutOfMemory(const std::optional<std::string>& modelName) const {
  if (!modelName) return text(StringKey::postRecordingOutOfMemory);
  AppStrings strings = wholeLanguage(StringKey::postRecordingOutOfMemoryFormat);
  return strings.formatted(StringKey::postRecordingOutOfMemoryFormat, {*modelName});
}

// Looks up the common first sentence and the one for the outcome, and joins them with a space.
// `detail` starts with a value so that it is defined even for an outcome outside the enumerators.
// A new outcome needs a case here, or it would read as a saved recording.
std::string AppStrings::diskFull(DiskFullOutcome outcome) const {
  StringKey detail = StringKey::diskFullRecordingSaved;
  switch (outcome) {
    case DiskFullOutcome::recordingSaved: detail = StringKey::diskFullRecordingSaved; break;
    case DiskFullOutcome::recordingKept: detail = StringKey::diskFullRecordingKept; break;
    case DiskFullOutcome::nothingRecorded: detail = StringKey::diskFullNothingRecorded; break;
    case DiskFullOutcome::importNotDone: detail = StringKey::diskFullImportNotDone; break;
    case DiskFullOutcome::modelNotInstalled: detail = StringKey::diskFullModelNotInstalled; break;
    case DiskFullOutcome::transcriptNotSaved: detail = StringKey::diskFullTranscriptNotSaved; break;
    case DiskFullOutcome::modelNotChecked: detail = StringKey::diskFullModelNotChecked; break;
    case DiskFullOutcome::libraryNotOpened: detail = StringKey::diskFullLibraryNotOpened; break;
    case DiskFullOutcome::changesNotSaved: detail = StringKey::diskFullChangesNotSaved; break;
  }
  return text(StringKey::diskFull) + " " + text(detail);
}

std::string AppStrings::recordFailureCause(const RecordFailureCause& cause) const {
  using Kind = RecordFailureCause::Kind;
  // Picks between a pair of keys: the format when the cause has a folder, the plain sentence when
  // the folder is empty, so no sentence is shown with a gap where the folder belongs.
  const auto inFolder = [&](StringKey withFolder, StringKey without) {
    return cause.folder.empty() ? text(without) : formatted(withFolder, {cause.folder});
  };
  switch (cause.kind) {
    case Kind::folderNotWritable:
      return inFolder(StringKey::recordFailureFolderNotWritableFormat, StringKey::recordFailureFolderNotWritable);
    case Kind::diskFull: return text(StringKey::recordFailureDiskFull);
    case Kind::fileMissing: return inFolder(StringKey::recordFailureFileMissingFormat, StringKey::recordFailureFileMissing);
    case Kind::nameTaken: return inFolder(StringKey::recordFailureNameTakenFormat, StringKey::recordFailureNameTaken);
    case Kind::namesTooLong: return text(StringKey::recordFailureNamesTooLong);
    case Kind::libraryNotSaved: return text(StringKey::recordFailureLibraryNotSaved);
    case Kind::libraryNotRead: return text(StringKey::recordFailureLibraryNotRead);
    case Kind::audioNotWritten: return text(StringKey::recordFailureAudioNotWritten);
    case Kind::audioNotAssembled: return text(StringKey::recordFailureAudioNotAssembled);
    case Kind::diskError: return text(StringKey::recordFailureDiskError);
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumerators.
    case Kind::unexpected: break;
  }
  return text(StringKey::recordFailureUnexpected);
}

// The minutes are raised to at least 1, so a remaining time of 0 is announced as 1.
std::string AppStrings::lowDiskSpace(std::int64_t minutesLeft) const {
  return formatted(StringKey::lowDiskSpaceFormat, {std::max<std::int64_t>(minutesLeft, 1)});
}

std::string AppStrings::notEnoughDiskSpace(std::int64_t requiredBytes, std::int64_t availableBytes) const {
  // A size a reader takes in, and beside it the exact count of bytes, both in
  // the language of the sentence.
  AppStrings strings = wholeLanguage(StringKey::modelInstallationSpaceProblemFormat);
  // The order is fixed by the format: the readable size, then the exact count, first for the space
  // needed and then for the space free. Swapping the pairs would still compile, since both counts
  // have the same type. The format comes from `strings`, so the units written by `byteCountText`
  // match its language.
  return formatString(strings.text(StringKey::modelInstallationSpaceProblemFormat),
                      {strings.byteCountText(requiredBytes), requiredBytes, strings.byteCountText(availableBytes),
                       availableBytes},
                      "");
}

// One format and a path that needs no translation, so `formatted` is enough: it already takes both
// text and locale from English when the language lacks the format.
std::string AppStrings::recordingImportInterrupted(std::string_view sourcePath) const {
  return formatted(StringKey::recordingImportInterruptedFormat, {std::string(sourcePath)});
}

// The two space failures use the shared disk texts, so an import words them as a model
// installation does. The byte counts are read only for insufficient space; the other reasons need
// no values.
std::string AppStrings::recordingImportFailure(const RecordingImportFailure& failure) const {
  switch (failure.reason) {
    case RecordingImportFailureReason::insufficientSpace:
      return notEnoughDiskSpace(failure.requiredBytes, failure.availableBytes);
    case RecordingImportFailureReason::diskFull: return diskFull(DiskFullOutcome::importNotDone);
    case RecordingImportFailureReason::alreadyActive: return text(StringKey::recordingImportAlreadyActive);
    case RecordingImportFailureReason::persistence: return text(StringKey::recordingImportPersistenceFailure);
    case RecordingImportFailureReason::noAudio: return text(StringKey::recordingImportNoAudio);
    case RecordingImportFailureReason::undecodableAudio: return text(StringKey::recordingImportUndecodableAudio);
    case RecordingImportFailureReason::sourceChanged: return text(StringKey::recordingImportSourceChanged);
    case RecordingImportFailureReason::runtimeUnavailable: return text(StringKey::recordingImportRuntimeUnavailable);
    case RecordingImportFailureReason::unreadableFile: return text(StringKey::recordingImportUnreadableFile);
    case RecordingImportFailureReason::generic: break;
  }
  return text(StringKey::recordingImportGenericFailure);
}

// The test for less than a second comes before rounding, so 0.9 is not rounded up to one second.
// After that 1.4 rounds to 1 and takes the singular text, while 1.5 rounds to 2 and takes the
// format, since `llround` rounds halves away from zero.
std::string AppStrings::recordingImportUnreadableSeconds(double seconds) const {
  if (seconds < 1) return text(StringKey::recordingImportUnreadableUnderASecond);
  const std::int64_t whole = std::llround(seconds);
  if (whole == 1) return text(StringKey::recordingImportUnreadableSecond);
  return formatted(StringKey::recordingImportUnreadableSecondsFormat, {whole});
}

// Every title gets its own curly quotes before joining, so a comma inside a title cannot be taken
// for the separator. The quote marks are the same in all languages.
std::string AppStrings::deleteRecordExplanation(const std::vector<std::string>& titles) const {
  std::vector<std::string> quoted;
  for (const auto& title : titles) quoted.push_back("\u201C" + title + "\u201D");
  return formatted(StringKey::deleteRecordExplanation, {joined(quoted, ", ")});
}

// Quotes and joins titles in the same way as the deletion text, so both lists look alike.
std::string AppStrings::missingRecordFolders(const std::vector<std::string>& titles) const {
  std::vector<std::string> quoted;
  for (const auto& title : titles) quoted.push_back("\u201C" + title + "\u201D");
  return formatted(StringKey::missingRecordFoldersFormat, {joined(quoted, ", ")});
}

// The diagnostic is inserted as received; only the stage name and the frame are localized, and
// both come from `strings`.
std::string AppStrings::audioPreparationDiagnostic(std::string_view diagnostic,
                                                   SegmentedCaptureAudioEngineStage stage) const {
  AppStrings strings = wholeLanguage(StringKey::audioPreparationDiagnosticFormat);
  return strings.formatted(StringKey::audioPreparationDiagnosticFormat,
                           {std::string(diagnostic), strings.segmentedCaptureStage(stage)});
}

// The stage's numeric value is the index into the key table, so `stage` must be one of the
// enumerators.
std::string AppStrings::segmentedCaptureStage(SegmentedCaptureAudioEngineStage stage) const {
  return text(kStageKeys[static_cast<std::size_t>(stage)]);
}

// The system default has no device name to show, so its label is a localized text from `strings`;
// a chosen device keeps its own name in every language.
std::string AppStrings::unavailableMicrophoneSelection(const MicrophoneSelection& selection) const {
  AppStrings strings = wholeLanguage(StringKey::unavailableMicrophoneSelectionFormat);
  std::string name =
      selection.isSystemDefault() ? strings.text(StringKey::systemDefaultMicrophone) : selection.deviceName();
  return strings.formatted(StringKey::unavailableMicrophoneSelectionFormat,
                           {name, strings.text(StringKey::unavailableMicrophoneSuffix)});
}

}  // namespace korvello
