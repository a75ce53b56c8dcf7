/*
 * Maps a meeting record onto the persistent store: it declares the stored properties, fills them
 * for a new object, and reads and writes them through accessors. Typed values go in as raw text
 * and paths as file system text, so the store sees only simple types. The typed views parse that
 * text again on each call and keep no cached copy, so a raw setter is visible to them at once.
 * `audioSourceSnapshot` reads the same fields but reports unusable origin, engine or language text
 * by throwing.
 */
#include "records/record.h"

#include "records/model_values.h"

namespace korvello {

using store::AttributeType;
using store::Property;

namespace {
// Turns an optional typed value into its raw text. The absent case stays absent instead of
// becoming an empty text, so a reader can still tell "not set" from a set value. The copy into a
// string gives the field text of its own.
template <class T>
std::optional<std::string> rawText(const std::optional<T>& value) {
  return value ? std::optional<std::string>(std::string(rawValue(*value))) : std::nullopt;
}

// A path field keeps the text it was given, byte for byte, both ways.
store::Value storedPath(const std::optional<FileURL>& url) {
  // An absent URL becomes a default-constructed value, which `storedFileURL` is written to read
  // back as absent.
  return url ? store::Value(url->fileSystemPath()) : store::Value();
}

// The reverse of `storedPath`. Path getters must go through this function and path setters through
// the other one, or a path would not come back as it was written.
std::optional<FileURL> storedFileURL(const store::Value& value) {
  const std::optional<std::string> text = detail::getOptional<std::string>(value);
  return text ? std::optional<FileURL>(FileURL::asStored(*text, false)) : std::nullopt;
}
}  // namespace

// Describes the stored shape of a record and how to build one from a loaded row. The
// function-local static is built on the first call and shared by both constructors; the language
// makes that first construction safe across threads. The properties stand in the same order as the
// `Field` enumerators, from `kId` at 0 to `kFolder` at 28, so a property that is added, removed or
// moved here needs the same change in the enum.
const store::Entity& Record::entity() {
  static const store::Entity entity(
      "Record",
      {
          Property::attribute("id", AttributeType::uuid, false),
          Property::attribute("title", AttributeType::string, false),
          Property::attribute("meetingTitleStateRawValue", AttributeType::string, true),
          Property::attribute("date", AttributeType::date, false),
          Property::attribute("duration", AttributeType::double_, false),
          Property::attribute("hasSummary", AttributeType::boolean, false),
          Property::attribute("recordLanguageRawValue", AttributeType::string, true),
          Property::attribute("transcriptFormatRawValue", AttributeType::string, true),
          Property::attribute("realtimeTranscriptionModeRawValue", AttributeType::string, true),
          Property::attribute("realtimeWhisperModelRawValue", AttributeType::string, true),
          Property::attribute("fullAudioTranscriptionEngineRawValue", AttributeType::string, true),
          Property::attribute("fullAudioWhisperCppModelRawValue", AttributeType::string, true),
          Property::attribute("fullAudioLomarindModelRawValue", AttributeType::string, true),
          Property::attribute("audioOriginRawValue", AttributeType::string, false, std::string("captured")),
          Property::attribute("audioRecordingEngineRawValue", AttributeType::string, true),
          Property::attribute("audioPreparationStatusRawValue", AttributeType::string, true),
          Property::attribute("audioPreparationHandoffStateRawValue", AttributeType::string, true),
          Property::attribute("audioPreparationArtifactPath", AttributeType::string, true),
          Property::attribute("audioPreparationErrorMessage", AttributeType::string, true),
          Property::attribute("cloudAPIBaseURL", AttributeType::string, true),
          Property::attribute("notesFilePath", AttributeType::string, true),
          Property::attribute("transcriptFilePath", AttributeType::string, true),
          Property::attribute("summaryFilePath", AttributeType::string, true),
          Property::attribute("recordFilePath", AttributeType::string, true),
          Property::attribute("audioFilePath", AttributeType::string, true),
          Property::attribute("postRecordingStatusRawValue", AttributeType::string, true),
          Property::attribute("postRecordingJobIdentityRawValue", AttributeType::string, true),
          Property::attribute("speakerDataFilePath", AttributeType::string, true),
          Property::toOne("folder", "RecordFolder", store::DeleteRule::nullify),
      },
      [](store::BackingData data) { return std::make_shared<Record>(std::move(data)); });
  return entity;
}

// Fills the fields of a new object in `Field` order. It uses the `initialize...` calls of the base
// where the setters below use `setValue` and `setRelatedObject`. A field missing from this list
// would not receive its value from `InitialValues`, so a new property needs a line here as well.
Record::Record(const InitialValues& v) : PersistentModel(entity()) {
  // Shared path for the nullable text fields: a present text is stored as it is, and an absent one
  // goes through `optionalValue` like in the setters. The lambda captures `this` and is used only
  // inside this constructor.
  auto text = [this](Field field, const std::optional<std::string>& value) {
    initializeValue(field, detail::optionalValue(value));
  };
  initializeValue(kId, v.id);
  initializeValue(kTitle, v.title);
  text(kMeetingTitleStateRawValue, rawText(v.meetingTitleState));
  initializeValue(kDate, v.date);
  initializeValue(kDuration, v.duration);
  initializeValue(kHasSummary, v.hasSummary);
  // The language, format, mode and the two statuses are plain members of `InitialValues`, so a new
  // record holds a text for each of them although their fields allow absence. The fallbacks of the
  // typed views matter only for records that were loaded or changed through a raw setter.
  text(kRecordLanguageRawValue, v.recordLanguage.rawValue());
  text(kTranscriptFormatRawValue, std::string(rawValue(v.transcriptFormat)));
  text(kRealtimeTranscriptionModeRawValue, std::string(rawValue(v.transcriptionMode)));
  text(kRealtimeWhisperModelRawValue, rawText(v.realtimeWhisperModel));
  text(kFullAudioTranscriptionEngineRawValue, rawText(v.fullAudioTranscriptionEngine));
  text(kFullAudioWhisperCppModelRawValue, rawText(v.fullAudioWhisperCppModel));
  text(kFullAudioLomarindModelRawValue, rawText(v.fullAudioLomarindModel));
  // The origin field is not optional, so its text is stored directly and does not pass through the
  // helper for nullable text.
  initializeValue(kAudioOriginRawValue, std::string(rawValue(v.audioOrigin)));
  text(kAudioRecordingEngineRawValue, rawText(v.audioRecordingEngine));
  text(kAudioPreparationStatusRawValue, std::string(rawValue(v.audioPreparationStatus)));
  text(kAudioPreparationHandoffStateRawValue, rawText(v.audioPreparationHandoffState));
  initializeValue(kAudioPreparationArtifactPath, storedPath(v.audioPreparationArtifactPath));
  text(kAudioPreparationErrorMessage, v.audioPreparationErrorMessage);
  text(kCloudAPIBaseURL, v.cloudAPIBaseURL);
  initializeValue(kNotesFilePath, storedPath(v.notesFilePath));
  initializeValue(kTranscriptFilePath, storedPath(v.transcriptFilePath));
  initializeValue(kSummaryFilePath, storedPath(v.summaryFilePath));
  initializeValue(kRecordFilePath, storedPath(v.recordFilePath));
  initializeValue(kAudioFilePath, storedPath(v.audioFilePath));
  text(kPostRecordingStatusRawValue, std::string(rawValue(v.postRecordingStatus)));
  // Written in lower case, the same form `setPostRecordingJobIdentity` uses, so the stored text of
  // one identity does not depend on which of the two wrote it.
  text(kPostRecordingJobIdentityRawValue,
       v.postRecordingJobIdentity ? std::optional<std::string>(v.postRecordingJobIdentity->lowercaseString())
                                  : std::nullopt);
  initializeValue(kSpeakerDataFilePath, storedPath(v.speakerDataFilePath));
  // The folder is a relationship and not an attribute, so it has its own call. A null pointer
  // means that the record lies in no folder.
  initializeRelatedObject(kFolder, v.folder);
}

// Only passes the loaded data on. Nothing is parsed or checked here, so a row with an unknown raw
// text still loads and the text is judged when a view reads it.
Record::Record(store::BackingData data) : PersistentModel(entity(), std::move(data)) {}

// The accessors from here on come in three patterns. Required fields use `get` and store the value
// itself, nullable ones use `getOptional` with `optionalValue`, and paths use the `storedFileURL`
// and `storedPath` pair. The pattern has to agree with the optional flag and type declared for the
// property in `entity`.
Uuid Record::id() const { return detail::get<Uuid>(value(kId)); }
void Record::setID(Uuid value) { setValue(kId, std::move(value)); }
std::string Record::title() const { return detail::get<std::string>(value(kTitle)); }
void Record::setTitle(std::string value) { setValue(kTitle, std::move(value)); }
std::optional<std::string> Record::meetingTitleStateRawValue() const { return detail::getOptional<std::string>(value(kMeetingTitleStateRawValue)); }
// Raw setters store the text without checking it against the known values. An unknown text is
// therefore kept as written, and only the typed view of the field treats it as unknown.
void Record::setMeetingTitleStateRawValue(std::optional<std::string> value) { setValue(kMeetingTitleStateRawValue, detail::optionalValue(value)); }
Date Record::date() const { return detail::get<Date>(value(kDate)); }
void Record::setDate(Date value) { setValue(kDate, std::move(value)); }
double Record::duration() const { return detail::get<double>(value(kDuration)); }
void Record::setDuration(double value) { setValue(kDuration, std::move(value)); }
bool Record::hasSummary() const { return detail::get<bool>(value(kHasSummary)); }
void Record::setHasSummary(bool value) { setValue(kHasSummary, std::move(value)); }
std::optional<std::string> Record::recordLanguageRawValue() const { return detail::getOptional<std::string>(value(kRecordLanguageRawValue)); }
void Record::setRecordLanguageRawValue(std::optional<std::string> value) { setValue(kRecordLanguageRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::transcriptFormatRawValue() const { return detail::getOptional<std::string>(value(kTranscriptFormatRawValue)); }
void Record::setTranscriptFormatRawValue(std::optional<std::string> value) { setValue(kTranscriptFormatRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::realtimeTranscriptionModeRawValue() const { return detail::getOptional<std::string>(value(kRealtimeTranscriptionModeRawValue)); }
void Record::setRealtimeTranscriptionModeRawValue(std::optional<std::string> value) { setValue(kRealtimeTranscriptionModeRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::realtimeWhisperModelRawValue() const { return detail::getOptional<std::string>(value(kRealtimeWhisperModelRawValue)); }
void Record::setRealtimeWhisperModelRawValue(std::optional<std::string> value) { setValue(kRealtimeWhisperModelRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::fullAudioTranscriptionEngineRawValue() const { return detail::getOptional<std::string>(value(kFullAudioTranscriptionEngineRawValue)); }
void Record::setFullAudioTranscriptionEngineRawValue(std::optional<std::string> value) { setValue(kFullAudioTranscriptionEngineRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::fullAudioWhisperCppModelRawValue() const { return detail::getOptional<std::string>(value(kFullAudioWhisperCppModelRawValue)); }
void Record::setFullAudioWhisperCppModelRawValue(std::optional<std::string> value) { setValue(kFullAudioWhisperCppModelRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::fullAudioLomarindModelRawValue() const { return detail::getOptional<std::string>(value(kFullAudioLomarindModelRawValue)); }
void Record::setFullAudioLomarindModelRawValue(std::optional<std::string> value) { setValue(kFullAudioLomarindModelRawValue, detail::optionalValue(value)); }
// The one raw text that is required. A row without it takes the declared default "captured", so
// this getter has no absent case to report.
std::string Record::audioOriginRawValue() const { return detail::get<std::string>(value(kAudioOriginRawValue)); }
void Record::setAudioOriginRawValue(std::string value) { setValue(kAudioOriginRawValue, std::move(value)); }
std::optional<std::string> Record::audioRecordingEngineRawValue() const { return detail::getOptional<std::string>(value(kAudioRecordingEngineRawValue)); }
void Record::setAudioRecordingEngineRawValue(std::optional<std::string> value) { setValue(kAudioRecordingEngineRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::audioPreparationStatusRawValue() const { return detail::getOptional<std::string>(value(kAudioPreparationStatusRawValue)); }
void Record::setAudioPreparationStatusRawValue(std::optional<std::string> value) { setValue(kAudioPreparationStatusRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::audioPreparationHandoffStateRawValue() const { return detail::getOptional<std::string>(value(kAudioPreparationHandoffStateRawValue)); }
void Record::setAudioPreparationHandoffStateRawValue(std::optional<std::string> value) { setValue(kAudioPreparationHandoffStateRawValue, detail::optionalValue(value)); }
// The path getters build a new `FileURL` from the stored text on each call. They do not look at
// the disk, so a returned path says nothing about whether the file exists.
std::optional<FileURL> Record::audioPreparationArtifactPath() const { return storedFileURL(value(kAudioPreparationArtifactPath)); }
void Record::setAudioPreparationArtifactPath(std::optional<FileURL> value) { setValue(kAudioPreparationArtifactPath, storedPath(value)); }
std::optional<std::string> Record::audioPreparationErrorMessage() const { return detail::getOptional<std::string>(value(kAudioPreparationErrorMessage)); }
void Record::setAudioPreparationErrorMessage(std::optional<std::string> value) { setValue(kAudioPreparationErrorMessage, detail::optionalValue(value)); }
std::optional<std::string> Record::cloudAPIBaseURL() const { return detail::getOptional<std::string>(value(kCloudAPIBaseURL)); }
void Record::setCloudAPIBaseURL(std::optional<std::string> value) { setValue(kCloudAPIBaseURL, detail::optionalValue(value)); }
std::optional<FileURL> Record::notesFilePath() const { return storedFileURL(value(kNotesFilePath)); }
void Record::setNotesFilePath(std::optional<FileURL> value) { setValue(kNotesFilePath, storedPath(value)); }
std::optional<FileURL> Record::transcriptFilePath() const { return storedFileURL(value(kTranscriptFilePath)); }
void Record::setTranscriptFilePath(std::optional<FileURL> value) { setValue(kTranscriptFilePath, storedPath(value)); }
std::optional<FileURL> Record::summaryFilePath() const { return storedFileURL(value(kSummaryFilePath)); }
void Record::setSummaryFilePath(std::optional<FileURL> value) { setValue(kSummaryFilePath, storedPath(value)); }
std::optional<FileURL> Record::recordFilePath() const { return storedFileURL(value(kRecordFilePath)); }
void Record::setRecordFilePath(std::optional<FileURL> value) { setValue(kRecordFilePath, storedPath(value)); }
std::optional<FileURL> Record::audioFilePath() const { return storedFileURL(value(kAudioFilePath)); }
void Record::setAudioFilePath(std::optional<FileURL> value) { setValue(kAudioFilePath, storedPath(value)); }
std::optional<std::string> Record::postRecordingStatusRawValue() const { return detail::getOptional<std::string>(value(kPostRecordingStatusRawValue)); }
void Record::setPostRecordingStatusRawValue(std::optional<std::string> value) { setValue(kPostRecordingStatusRawValue, detail::optionalValue(value)); }
std::optional<std::string> Record::postRecordingJobIdentityRawValue() const { return detail::getOptional<std::string>(value(kPostRecordingJobIdentityRawValue)); }
// Keeps the text exactly as given, including its letter case. Use the typed setter when the text
// should have the usual lower-case form.
void Record::setPostRecordingJobIdentityRawValue(std::optional<std::string> value) { setValue(kPostRecordingJobIdentityRawValue, detail::optionalValue(value)); }
std::optional<FileURL> Record::speakerDataFilePath() const { return storedFileURL(value(kSpeakerDataFilePath)); }
void Record::setSpeakerDataFilePath(std::optional<FileURL> value) { setValue(kSpeakerDataFilePath, storedPath(value)); }
// The cast is unchecked. It relies on `entity` declaring "RecordFolder" as the target of the
// relationship, so changing that target means changing this type too. A null related object stays
// null.
std::shared_ptr<RecordFolder> Record::folder() const {
  return std::static_pointer_cast<RecordFolder>(relatedObject(kFolder));
}
void Record::setFolder(std::shared_ptr<RecordFolder> value) { setRelatedObject(kFolder, std::move(value)); }

// Reads in two steps that both end in the same fallback: a missing text gives no status, and a
// text the parser does not know gives none either. A record with the text "xyz" therefore reads
// like one that never had a status, while the raw getter still returns "xyz".
PostRecordingStatus Record::postRecordingStatus() const {
  auto raw = postRecordingStatusRawValue();
  auto status = raw ? postRecordingStatusFromRawValue(*raw) : std::nullopt;
  return status.value_or(PostRecordingStatus::notRequired);
}

// Stores a text in every case, so this setter cannot make the field absent again; only the raw
// setter can.
void Record::setPostRecordingStatus(PostRecordingStatus status) {
  setPostRecordingStatusRawValue(std::string(rawValue(status)));
}

// An unparsable text and a missing one look the same to the caller. Compare with the raw getter
// where the difference matters.
std::optional<Uuid> Record::postRecordingJobIdentity() const {
  auto raw = postRecordingJobIdentityRawValue();
  return raw ? Uuid::parse(*raw) : std::nullopt;
}

// Passing no identity clears the field. The text is lower case, so code that compares the raw
// field as text has to use the same form.
void Record::setPostRecordingJobIdentity(const std::optional<Uuid>& identity) {
  setPostRecordingJobIdentityRawValue(identity ? std::optional<std::string>(identity->lowercaseString())
                                               : std::nullopt);
}

// Falls back to `failed`, not to a state that suggests finished work, so a record with an
// unreadable status is not taken for a prepared one.
AudioPreparationStatus Record::audioPreparationStatus() const {
  auto raw = audioPreparationStatusRawValue();
  auto status = raw ? audioPreparationStatusFromRawValue(*raw) : std::nullopt;
  return status.value_or(AudioPreparationStatus::failed);
}

// Has no fallback state: the caller receives an absent value for both a missing and an unknown
// text and has to handle it.
std::optional<AudioPreparationHandoffState> Record::audioPreparationHandoffState() const {
  auto raw = audioPreparationHandoffStateRawValue();
  return raw ? audioPreparationHandoffStateFromRawValue(*raw) : std::nullopt;
}

// Works like the hand-off view above, with absence as the answer for a text that the parser does
// not know.
std::optional<MeetingTitleState> Record::meetingTitleState() const {
  auto raw = meetingTitleStateRawValue();
  return raw ? meetingTitleStateFromRawValue(*raw) : std::nullopt;
}

// Also feeds `audioSourceSnapshot`, so a change of this fallback changes the mode that ends up in
// snapshots.
RecordTranscriptionMode Record::transcriptionMode() const {
  auto raw = realtimeTranscriptionModeRawValue();
  auto mode = raw ? recordTranscriptionModeFromRawValue(*raw) : std::nullopt;
  return mode.value_or(RecordTranscriptionMode::realtimeLocal);
}

// For display and other lenient uses. `audioSourceSnapshot` reads the raw text itself because this
// fallback would hide a missing or unknown language.
RecordLanguage Record::recordLanguage() const {
  auto raw = recordLanguageRawValue();
  auto language = raw ? RecordLanguage::fromRawValue(*raw) : std::nullopt;
  return language.value_or(RecordLanguage::locale(AppLanguage::ru));
}

// Checks the fields one after another and stops at the first failure, so a record with both a bad
// origin and a bad language reports only the origin. The decoders' own exceptions are replaced by
// `RecordAudioSourceSnapshotError`, which gives callers one type to catch.
RecordAudioSourceSnapshot Record::audioSourceSnapshot() const {
  RecordAudioOrigin origin;
  try {
    origin = decodeRecordAudioOrigin(audioOriginRawValue());
  } catch (const RecordAudioOriginDecodingError& error) {
    throw RecordAudioSourceSnapshotError::invalidOrigin(error.text());
  }
  std::optional<AudioRecordingEngineID> engine;
  // An absent engine is accepted and passed on as absent. Only a text that is present and cannot
  // be decoded is an error.
  if (auto raw = audioRecordingEngineRawValue()) {
    try {
      engine = decodeAudioRecordingEngineID(*raw);
    } catch (const AudioRecordingEngineIDDecodingError& error) {
      throw RecordAudioSourceSnapshotError::invalidAudioRecordingEngine(error.text());
    }
  }
  // The language must be sound here; the view's fallback does not apply.
  auto language = recordLanguageRawValue();
  // The two language errors differ in what they carry: nothing when the field is absent, and the
  // offending text when it is unknown. The language is only checked; it does not become part of
  // the snapshot.
  if (!language) throw RecordAudioSourceSnapshotError::invalidRecordLanguage(std::nullopt);
  if (!RecordLanguage::fromRawValue(*language)) throw RecordAudioSourceSnapshotError::invalidRecordLanguage(*language);
  // The mode comes from the lenient view, so an absent or unknown text counts as `realtimeLocal`
  // when the combination is judged.
  return RecordAudioSourceSnapshot(origin, engine, transcriptionMode());
}

}  // namespace korvello
