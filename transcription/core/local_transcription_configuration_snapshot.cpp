/*
 * Turns a record's stored texts, or typed values, into a configuration whose engine and model
 * belong together. Both fromRecord and fromValues fill a StoredTexts and hand it to
 * fromStoredTexts, so there is a single set of checks. These run in a fixed order of mode, format,
 * engine, then models, and the first failure is thrown, with the stored text attached when that
 * text was not recognized.
 */
#include "transcription/core/local_transcription_configuration_snapshot.h"

#include "records/record.h"
#include "core/text/text_trimming.h"

namespace korvello {

std::string_view caseName(LocalTranscriptionConfigurationSnapshotError::Case c) {
  using C = LocalTranscriptionConfigurationSnapshotError::Case;
  switch (c) {
    case C::invalidFullAudioTranscriptionEngine: return "invalidFullAudioTranscriptionEngine";
    case C::invalidFullAudioWhisperCppModel: return "invalidFullAudioWhisperCppModel";
    case C::invalidFullAudioLomarindModel: return "invalidFullAudioLomarindModel";
    case C::invalidTranscriptFormat: return "invalidTranscriptFormat";
    case C::unsupportedMode: return "unsupportedMode";
    case C::missingFullAudioTranscriptionEngine: return "missingFullAudioTranscriptionEngine";
    case C::missingFullAudioWhisperCppModel: return "missingFullAudioWhisperCppModel";
    case C::inapplicableFullAudioWhisperCppModel: return "inapplicableFullAudioWhisperCppModel";
    case C::inapplicableFullAudioLomarindModel: return "inapplicableFullAudioLomarindModel";
  }
  return {};
}

// The base class is initialized before the members, so the message is built from the text before
// text_ takes it over. An unknown format "Plain" gives the message
// "invalidTranscriptFormat(Plain)".
LocalTranscriptionConfigurationSnapshotError::LocalTranscriptionConfigurationSnapshotError(
    Case errorCase, std::optional<std::string> text)
    : Error("LocalTranscriptionConfigurationSnapshotError", static_cast<int>(errorCase),
            std::string(caseName(errorCase)) + (text ? "(" + *text + ")" : std::string())),
      case_(errorCase),
      text_(std::move(text)) {}

namespace {
using E = LocalTranscriptionConfigurationSnapshotError;

bool absentOrBlank(const std::optional<std::string>& text) { return !text || isBlankText(*text); }
}  // namespace

LocalTranscriptionConfigurationSnapshot LocalTranscriptionConfigurationSnapshot::fromStoredTexts(
    const StoredTexts& texts) {
  if (texts.mode == RecordTranscriptionMode::cloud) throw E(E::Case::unsupportedMode);

  TranscriptFormat format = TranscriptFormat::plain;
  // Absence alone selects plain. A blank text is not treated as absent here and goes through the
  // lookup.
  if (texts.transcriptFormat) {
    auto parsed = transcriptFormatFromRawValue(*texts.transcriptFormat);
    if (!parsed) throw E(E::Case::invalidTranscriptFormat, *texts.transcriptFormat);
    format = *parsed;
  }

  if (absentOrBlank(texts.engine)) throw E(E::Case::missingFullAudioTranscriptionEngine);
  // Matched untrimmed: a stored " whisperCppSondrel" is another engine.
  auto engine = fullAudioTranscriptionEngineIDFromRawValue(*texts.engine);
  if (!engine) throw E(E::Case::invalidFullAudioTranscriptionEngine, *texts.engine);

  if (*engine == FullAudioTranscriptionEngineID::lomarindTessivane) {
    // A blank whisper.cpp text counts as no model, so "   " passes and is dropped from the result.
    if (!absentOrBlank(texts.whisperCppModel)) throw E(E::Case::inapplicableFullAudioWhisperCppModel);
    LomarindModel model = LomarindModel::legacyTurbo626MB;
    // An absent model keeps the default above, while a stored text, even "", has to name a model.
    if (texts.lomarindModel) {
      auto parsed = lomarindModelFromRawValue(*texts.lomarindModel);
      if (!parsed) throw E(E::Case::invalidFullAudioLomarindModel, *texts.lomarindModel);
      model = *parsed;
    }
    return {*engine, std::nullopt, model, format};
  }

  if (absentOrBlank(texts.whisperCppModel)) throw E(E::Case::missingFullAudioWhisperCppModel);
  auto model = whisperModelFromRawValue(*texts.whisperCppModel);
  if (!model) throw E(E::Case::invalidFullAudioWhisperCppModel, *texts.whisperCppModel);
  // Presence alone is refused here: an empty Lomarind text fails too, unlike a blank whisper.cpp
  // text under the other engine.
  if (texts.lomarindModel) throw E(E::Case::inapplicableFullAudioLomarindModel);
  return {*engine, *model, std::nullopt, format};
}

LocalTranscriptionConfigurationSnapshot LocalTranscriptionConfigurationSnapshot::fromRecord(const Record& record) {
  // The braces fill StoredTexts by position: mode, format, engine, whisper.cpp model, Lomarind
  // model. The last four share one type, so the compiler would not notice a swap.
  return fromStoredTexts({record.transcriptionMode(), record.transcriptFormatRawValue(),
                          record.fullAudioTranscriptionEngineRawValue(), record.fullAudioWhisperCppModelRawValue(),
                          record.fullAudioLomarindModelRawValue()});
}

LocalTranscriptionConfigurationSnapshot LocalTranscriptionConfigurationSnapshot::fromValues(
    RecordTranscriptionMode mode, FullAudioTranscriptionEngineID engine, std::optional<WhisperModel> whisperCppModel,
    std::optional<LomarindModel> lomarindModel, TranscriptFormat transcriptFormat) {
  // Typed values are written out as raw texts and parsed again, which relies on each raw value
  // reading back as the same enumerator.
  StoredTexts texts{mode, std::string(rawValue(transcriptFormat)), std::string(rawValue(engine)), std::nullopt,
                    std::nullopt};
  if (whisperCppModel) texts.whisperCppModel = std::string(rawValue(*whisperCppModel));
  if (lomarindModel) texts.lomarindModel = std::string(rawValue(*lomarindModel));
  return fromStoredTexts(texts);
}

}  // namespace korvello
