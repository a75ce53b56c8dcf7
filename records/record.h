// `Record`: the persistent model of one meeting. Every value of a closed set
// is kept as optional raw text in a field ending in `RawValue`; the typed
// views read it and never fail (an absent or unknown text reads as the
// view's fallback). `audioSourceSnapshot()` is the one strict reading.
//
// Thread rule: used only on the thread (actor) of its model context; other
// actors receive value snapshots. Equality compares persistent identities,
// never field values.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "domain/languages/transcript_format.h"
#include "core/date.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "platform/store/persistent_model.h"
#include "records/audio_preparation_handoff_state.h"
#include "records/audio_preparation_status.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "records/meeting_title_state.h"
#include "records/post_recording_status.h"
#include "records/record_audio_origin.h"
#include "records/record_audio_source_snapshot.h"
#include "records/record_folder.h"
#include "records/record_transcription_mode.h"

namespace korvello {

class Record final : public store::PersistentModel {
public:
  // The designated initializer's values, typed, in declaration order. Each is
  // stored as its raw value text; an absent optional leaves the field absent.
  struct InitialValues {
    Uuid id;
    std::string title;
    std::optional<MeetingTitleState> meetingTitleState = std::nullopt;
    Date date;
    double duration = 0;
    bool hasSummary = false;
    RecordLanguage recordLanguage;
    TranscriptFormat transcriptFormat;
    RecordTranscriptionMode transcriptionMode;
    std::optional<WhisperModel> realtimeWhisperModel = std::nullopt;
    std::optional<FullAudioTranscriptionEngineID> fullAudioTranscriptionEngine = std::nullopt;
    std::optional<WhisperModel> fullAudioWhisperCppModel = std::nullopt;
    std::optional<LomarindModel> fullAudioLomarindModel = std::nullopt;
    RecordAudioOrigin audioOrigin;
    std::optional<AudioRecordingEngineID> audioRecordingEngine = std::nullopt;
    AudioPreparationStatus audioPreparationStatus;
    std::optional<AudioPreparationHandoffState> audioPreparationHandoffState = std::nullopt;
    std::optional<FileURL> audioPreparationArtifactPath = std::nullopt;
    std::optional<std::string> audioPreparationErrorMessage = std::nullopt;
    std::optional<std::string> cloudAPIBaseURL = std::nullopt;
    std::optional<FileURL> notesFilePath = std::nullopt;
    std::optional<FileURL> transcriptFilePath = std::nullopt;
    std::optional<FileURL> summaryFilePath = std::nullopt;
    std::optional<FileURL> recordFilePath = std::nullopt;
    std::optional<FileURL> audioFilePath = std::nullopt;
    PostRecordingStatus postRecordingStatus;
    std::optional<Uuid> postRecordingJobIdentity = std::nullopt;
    std::optional<FileURL> speakerDataFilePath = std::nullopt;
    std::shared_ptr<RecordFolder> folder = nullptr;
  };

  enum Field : std::size_t {
    kId, kTitle, kMeetingTitleStateRawValue, kDate, kDuration, kHasSummary, kRecordLanguageRawValue,
    kTranscriptFormatRawValue, kRealtimeTranscriptionModeRawValue, kRealtimeWhisperModelRawValue,
    kFullAudioTranscriptionEngineRawValue, kFullAudioWhisperCppModelRawValue, kFullAudioLomarindModelRawValue,
    kAudioOriginRawValue, kAudioRecordingEngineRawValue, kAudioPreparationStatusRawValue,
    kAudioPreparationHandoffStateRawValue, kAudioPreparationArtifactPath, kAudioPreparationErrorMessage,
    kCloudAPIBaseURL, kNotesFilePath, kTranscriptFilePath, kSummaryFilePath, kRecordFilePath, kAudioFilePath,
    kPostRecordingStatusRawValue, kPostRecordingJobIdentityRawValue, kSpeakerDataFilePath, kFolder
  };

  // The designated initializer: a new object, stored once inserted into a context.
  explicit Record(const InitialValues& values);
  // The materialising initializer: declared defaults (every optional field
  // absent, `audioOriginRawValue` "captured"), then the loaded row.
  explicit Record(store::BackingData data);

  static const store::Entity& entity();

  // Stored fields.
  Uuid id() const;
  void setID(Uuid value);
  std::string title() const;
  void setTitle(std::string value);
  std::optional<std::string> meetingTitleStateRawValue() const;
  void setMeetingTitleStateRawValue(std::optional<std::string> value);
  Date date() const;
  void setDate(Date value);
  double duration() const;
  void setDuration(double value);
  bool hasSummary() const;
  void setHasSummary(bool value);
  std::optional<std::string> recordLanguageRawValue() const;
  void setRecordLanguageRawValue(std::optional<std::string> value);
  std::optional<std::string> transcriptFormatRawValue() const;
  void setTranscriptFormatRawValue(std::optional<std::string> value);
  std::optional<std::string> realtimeTranscriptionModeRawValue() const;
  void setRealtimeTranscriptionModeRawValue(std::optional<std::string> value);
  std::optional<std::string> realtimeWhisperModelRawValue() const;
  void setRealtimeWhisperModelRawValue(std::optional<std::string> value);
  std::optional<std::string> fullAudioTranscriptionEngineRawValue() const;
  void setFullAudioTranscriptionEngineRawValue(std::optional<std::string> value);
  std::optional<std::string> fullAudioWhisperCppModelRawValue() const;
  void setFullAudioWhisperCppModelRawValue(std::optional<std::string> value);
  std::optional<std::string> fullAudioLomarindModelRawValue() const;
  void setFullAudioLomarindModelRawValue(std::optional<std::string> value);
  std::string audioOriginRawValue() const;
  void setAudioOriginRawValue(std::string value);
  std::optional<std::string> audioRecordingEngineRawValue() const;
  void setAudioRecordingEngineRawValue(std::optional<std::string> value);
  std::optional<std::string> audioPreparationStatusRawValue() const;
  void setAudioPreparationStatusRawValue(std::optional<std::string> value);
  std::optional<std::string> audioPreparationHandoffStateRawValue() const;
  void setAudioPreparationHandoffStateRawValue(std::optional<std::string> value);
  std::optional<FileURL> audioPreparationArtifactPath() const;
  void setAudioPreparationArtifactPath(std::optional<FileURL> value);
  std::optional<std::string> audioPreparationErrorMessage() const;
  void setAudioPreparationErrorMessage(std::optional<std::string> value);
  std::optional<std::string> cloudAPIBaseURL() const;
  void setCloudAPIBaseURL(std::optional<std::string> value);
  std::optional<FileURL> notesFilePath() const;
  void setNotesFilePath(std::optional<FileURL> value);
  std::optional<FileURL> transcriptFilePath() const;
  void setTranscriptFilePath(std::optional<FileURL> value);
  std::optional<FileURL> summaryFilePath() const;
  void setSummaryFilePath(std::optional<FileURL> value);
  std::optional<FileURL> recordFilePath() const;
  void setRecordFilePath(std::optional<FileURL> value);
  std::optional<FileURL> audioFilePath() const;
  void setAudioFilePath(std::optional<FileURL> value);
  std::optional<std::string> postRecordingStatusRawValue() const;
  void setPostRecordingStatusRawValue(std::optional<std::string> value);
  std::optional<std::string> postRecordingJobIdentityRawValue() const;
  void setPostRecordingJobIdentityRawValue(std::optional<std::string> value);
  std::optional<FileURL> speakerDataFilePath() const;
  void setSpeakerDataFilePath(std::optional<FileURL> value);
  std::shared_ptr<RecordFolder> folder() const;
  void setFolder(std::shared_ptr<RecordFolder> value);

  // Typed views.
  PostRecordingStatus postRecordingStatus() const;  // absent or unknown: notRequired
  void setPostRecordingStatus(PostRecordingStatus status);
  std::optional<Uuid> postRecordingJobIdentity() const;  // unparsable: absent
  void setPostRecordingJobIdentity(const std::optional<Uuid>& identity);  // stored in lower case
  AudioPreparationStatus audioPreparationStatus() const;  // absent or unknown: failed
  std::optional<AudioPreparationHandoffState> audioPreparationHandoffState() const;
  std::optional<MeetingTitleState> meetingTitleState() const;
  RecordTranscriptionMode transcriptionMode() const;  // absent or unknown: realtimeLocal
  RecordLanguage recordLanguage() const;  // absent or unknown: locale(ru)

  // The validated audio source; throws `RecordAudioSourceSnapshotError` for
  // the first failing check: origin, engine, language, then the combination.
  RecordAudioSourceSnapshot audioSourceSnapshot() const;

  friend bool operator==(const Record& a, const Record& b) { return a.isSameModel(b); }
};

}  // namespace korvello
