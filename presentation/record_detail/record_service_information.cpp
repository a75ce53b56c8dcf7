/*
 * Turns a record's stored settings into labelled rows and copyable text. Settings that can't be
 * read don't stop the output: exceptions from the two snapshots are caught here and become a
 * message in the affected row, while the other rows are still built. The rows take their language
 * from the strings passed in, so the same function serves both the caller's language and the
 * service-information copy, which is always Russian. The key helpers map enum values to string
 * keys, with a fallback after each switch for a value outside the enumerators.
 */
#include "presentation/record_detail/record_service_information.h"

#include <exception>

#include "core/text/date_skeleton.h"
#include "records/record.h"
#include "records/record_audio_source_snapshot.h"
#include "transcription/core/local_transcription_configuration_snapshot.h"
#include "presentation/record_detail/record_duration_text.h"
#include "presentation/record_detail/record_detail_model.h"

namespace korvello {

namespace {

// The switch has no default, so a compiler can warn when a new model lacks a case; the last return
// only serves values outside the enum.
StringKey whisperModelNameKey(WhisperModel model) {
  switch (model) {
    case WhisperModel::largeV3TurboQ5_0: return StringKey::whisperQ5Name;
    case WhisperModel::largeV3TurboQ8_0: return StringKey::whisperQ8Name;
    case WhisperModel::largeV3TurboF16: return StringKey::whisperF16Name;
    case WhisperModel::keshmaraLargeV3Turbo: return StringKey::whisperKeshmaraTurboName;
  }
  return StringKey::whisperF16Name;
}

StringKey lomarindModelNameKey(LomarindModel model) {
  switch (model) {
    case LomarindModel::largeV3TurboF16: return StringKey::lomarindTurboF16ModelName;
    case LomarindModel::largeV3F16: return StringKey::lomarindLargeV3F16ModelName;
    case LomarindModel::legacyTurbo626MB: return StringKey::lomarindLargeV3TurboModelName;
  }
  return StringKey::lomarindTurboF16ModelName;
}

StringKey transcriptionModeKey(RecordTranscriptionMode mode) {
  switch (mode) {
    case RecordTranscriptionMode::realtimeLocal: return StringKey::localTranscription;
    case RecordTranscriptionMode::postRecordingLocal: return StringKey::postRecordingLocalTranscription;
    case RecordTranscriptionMode::cloud: return StringKey::cloudTranscription;
  }
  return StringKey::localTranscription;
}

std::string recordLanguageText(const RecordLanguage& language, const AppStrings& strings) {
  switch (language.kind()) {
    case RecordLanguage::Kind::automatic: return strings.text(StringKey::autoLanguage);
    case RecordLanguage::Kind::detect: return strings.text(StringKey::detectRecordingLanguage);
    case RecordLanguage::Kind::locale: break;
  }
  // A locale that matches no application language is shown as English.
  const AppLanguage locale = language.appLanguage().value_or(AppLanguage::en);
  if (locale == AppLanguage::en) return strings.text(StringKey::englishLanguage);
  if (locale == AppLanguage::ru) return strings.text(StringKey::russianLanguage);
  // English and Russian are named through `strings` and follow its language; other names depend on
  // the locale alone.
  return std::string(displayName(locale));
}

}  // namespace

TranscriptionConfigurationNames transcriptionConfigurationNames(const Record& record, const AppStrings& strings) {
  // One result for each way the configuration can fail: a snapshot that throws, an engine without
  // its model, or an engine ID outside the switch.
  const TranscriptionConfigurationNames invalid{
      TranscriptionConfigurationNames::Invalid{strings.text(StringKey::postRecordingInvalidTranscriptionConfiguration)}};
  LocalTranscriptionConfigurationSnapshot snapshot;
  try {
    snapshot = LocalTranscriptionConfigurationSnapshot::fromRecord(record);
  } catch (const std::exception&) {
    return invalid;
  }
  switch (snapshot.fullAudioTranscriptionEngineID) {
    case FullAudioTranscriptionEngineID::whisperCppSondrel:
      // Only the model belonging to the chosen engine counts; a model set for the other engine
      // doesn't make the configuration valid.
      if (!snapshot.fullAudioWhisperCppModel) return invalid;
      return {TranscriptionConfigurationNames::Named{strings.text(StringKey::whisperCppSondrelEngineName),
                                                     strings.text(whisperModelNameKey(*snapshot.fullAudioWhisperCppModel))}};
    case FullAudioTranscriptionEngineID::lomarindTessivane:
      if (!snapshot.fullAudioLomarindModel) return invalid;
      return {TranscriptionConfigurationNames::Named{strings.text(StringKey::lomarindTessivaneEngineName),
                                                     strings.text(lomarindModelNameKey(*snapshot.fullAudioLomarindModel))}};
  }
  return invalid;
}

std::vector<RecordServiceInformationParameter> serviceInformationParameters(const Record& record,
                                                                            const AppStrings& strings) {
  std::vector<RecordServiceInformationParameter> rows;
  // Stays empty when the snapshot can't be read; then the origin row shows the invalid text and
  // the recording engine row is left out.
  std::optional<RecordAudioSourceSnapshot> source;
  try {
    source = record.audioSourceSnapshot();
  } catch (const std::exception&) {
    source.reset();
  }
  std::string origin = strings.text(StringKey::postRecordingInvalidAudioRecordingEngine);
  if (source) {
    origin = strings.text(source->origin() == RecordAudioOrigin::captured ? StringKey::capturedAudioOriginName
                                                                          : StringKey::importedFileAudioOriginName);
  }
  rows.push_back({strings.text(StringKey::recordAudioOriginLabel), std::move(origin)});
  rows.push_back({strings.text(StringKey::transcriptionModeLabel),
                  strings.text(transcriptionModeKey(record.transcriptionMode()))});
  const TranscriptionConfigurationNames names = transcriptionConfigurationNames(record, strings);
  // A valid configuration gives two rows, engine and model; an invalid one gives a single row with
  // the message, so the number of rows varies.
  if (const auto* named = std::get_if<TranscriptionConfigurationNames::Named>(&names.value)) {
    rows.push_back({strings.text(StringKey::fullAudioTranscriptionEngineLabel), named->engine});
    rows.push_back({strings.text(StringKey::fullAudioTranscriptionModelLabel), named->model});
  } else {
    rows.push_back({strings.text(StringKey::transcriptionConfigurationLabel),
                    std::get<TranscriptionConfigurationNames::Invalid>(names.value).message});
  }
  // Without a recording engine ID there is no row at all, rather than one with a placeholder.
  if (source && source->audioRecordingEngineID()) {
    // Any engine other than the direct one gets the segmented name, so a new engine ID needs its
    // own branch here.
    const bool direct = *source->audioRecordingEngineID() == AudioRecordingEngineID::directCaptureStreamingAAC;
    rows.push_back({strings.text(StringKey::audioRecordingEngineLabel),
                    strings.text(direct ? StringKey::directCaptureRecordingEngineName
                                        : StringKey::segmentedCaptureRecordingEngineName)});
  }
  rows.push_back({strings.text(StringKey::recordLanguageLabel), recordLanguageText(record.recordLanguage(), strings)});
  return rows;
}

std::string serviceInformationDateText(Date date, AppLanguage language) {
  // The skeleton only names the fields; the locale decides their order and separators, and "j"
  // takes its usual 12- or 24-hour clock.
  return formatDateWithSkeleton(date, "ddMMyjm", std::string(localizationIdentifier(language)));
}

// The locale is fixed, so the copied date matches the Russian labels whatever language the
// interface uses.
std::string serviceInformationCopyDateText(Date date) { return formatDateWithSkeleton(date, "ddMMyjm", "ru_RU"); }

// "MMMM" spells the month out, unlike the numeric "MM" of the service information.
std::string materialCopyDateText(Date date) { return formatDateWithSkeleton(date, "dMMMMyjm", "ru_RU"); }

std::string materialCopyText(const std::string& titleDraft, Date date, const std::string& material,
                             const AppStrings& strings) {
  // Builds a heading line with the normalized title, then the date and the material, each after a
  // blank line.
  return "# " + normalizedTitle(titleDraft, strings) + "\n\n" + materialCopyDateText(date) + "\n\n" + material;
}

std::string serviceInformationCopyText(const Record& record, const std::string& titleDraft, double duration) {
  const AppStrings russian(AppLanguage::ru);
  // The chip's format; a duration it cannot count reads as zero here.
  std::string durationText = durationChipText(duration);
  // Negative durations are already clamped to zero, so a leading '-' can only come from
  // "--:--:--": NaN gives that text first and is then copied as "00:00:00".
  if (durationText.starts_with('-')) durationText = durationChipText(0);
  return serviceInformationText(normalizedTitle(titleDraft, russian), serviceInformationCopyDateText(record.date()),
                                durationText, serviceInformationParameters(record, russian));
}

}  // namespace korvello
