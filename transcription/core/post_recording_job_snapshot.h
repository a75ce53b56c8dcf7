// `PostRecordingJobSnapshot`: the inputs and outputs of one post-recording
// job, resolved once from a record and checked: absolute locations free of
// symbolic links, the record's language, its checked transcription
// configuration, its audio source, title and front-matter values.
//
// Locations are absolute paths. Below the records directory every component
// is examined with lstat and a symbolic link anywhere is refused, so a user
// who swaps a directory for a link cannot make a job read or write elsewhere;
// only the records directory itself, which the application chooses, has its
// links resolved.
//
// The builders run on the main actor (they read the record and its store's
// folders); the snapshot is an immutable value copied to other actors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "domain/languages/full_audio_transcription_engine_id.h"
#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "domain/languages/transcript_format.h"
#include "records/record_audio_origin.h"
#include "records/record_audio_source_snapshot.h"
#include "records/files/record_markdown_metadata.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "transcription/core/local_transcription_configuration_snapshot.h"

namespace korvello {

class Record;

class PostRecordingJobSnapshotError : public Error, public PostRecordingDiagnosticCause {
public:
  // Raw values are the record's stored path fields.
  enum class PathField { audioFilePath, transcriptFilePath, recordFilePath, speakerDataFilePath, notesFilePath, summaryFilePath };
  enum class MissingField { audioFilePath, transcriptFilePath, recordFilePath, speakerDataFilePath };

  enum class Case {
    invalidTranscriptionConfiguration = 0,
    invalidAudioSource = 1,
    missingPath = 2,
    invalidPath = 3,
    unreadableInput = 4,
    destinationOutsideRecordsDirectory = 5,
    destinationCollidesWithInput = 6,
    unsupportedMode = 7,
    audioNotReady = 8,
    metadataConfigurationMismatch = 9,
    metadataAudioSourceMismatch = 10,
    duplicateDestinationPaths = 11,
    invalidRecordsDirectory = 12,
  };

  struct Collision {
    PathField destination;
    PathField input;
    friend bool operator==(const Collision&, const Collision&) = default;
  };
  using Payload = std::variant<std::monostate, LocalTranscriptionConfigurationSnapshotError,
                               RecordAudioSourceSnapshotError, MissingField, PathField, Collision>;

  static PostRecordingJobSnapshotError invalidTranscriptionConfiguration(LocalTranscriptionConfigurationSnapshotError e) {
    return {Case::invalidTranscriptionConfiguration, std::move(e)};
  }
  static PostRecordingJobSnapshotError invalidAudioSource(RecordAudioSourceSnapshotError e) {
    return {Case::invalidAudioSource, std::move(e)};
  }
  static PostRecordingJobSnapshotError missingPath(MissingField f) { return {Case::missingPath, f}; }
  static PostRecordingJobSnapshotError invalidPath(PathField f) { return {Case::invalidPath, f}; }
  static PostRecordingJobSnapshotError unreadableInput(PathField f) { return {Case::unreadableInput, f}; }
  static PostRecordingJobSnapshotError destinationOutsideRecordsDirectory(PathField f) {
    return {Case::destinationOutsideRecordsDirectory, f};
  }
  static PostRecordingJobSnapshotError destinationCollidesWithInput(PathField destination, PathField input) {
    return {Case::destinationCollidesWithInput, Collision{destination, input}};
  }
  static PostRecordingJobSnapshotError plain(Case c) { return {c, std::monostate{}}; }

  Case errorCase() const { return case_; }
  const Payload& payload() const { return payload_; }
  std::string postRecordingDiagnosticCause() const override { return "snapshot.invalid"; }

  friend bool operator==(const PostRecordingJobSnapshotError& a, const PostRecordingJobSnapshotError& b) {
    return a.case_ == b.case_ && a.payload_ == b.payload_;
  }

private:
  PostRecordingJobSnapshotError(Case c, Payload payload);
  Case case_;
  Payload payload_;
};

std::string_view caseName(PostRecordingJobSnapshotError::Case c);
std::string_view rawValue(PostRecordingJobSnapshotError::PathField field);
std::string_view rawValue(PostRecordingJobSnapshotError::MissingField field);

struct PostRecordingJobSnapshot {
  Uuid recordID;
  FileURL audioURL;
  FileURL transcriptURL;
  FileURL recordURL;
  FileURL recordParentURL;  // the directory holding the record's directory
  FileURL speakerDataURL;
  std::optional<FileURL> notesURL;
  std::optional<FileURL> summaryURL;
  RecordLanguage language = RecordLanguage::autoLanguage();
  FullAudioTranscriptionEngineID fullAudioTranscriptionEngineID = FullAudioTranscriptionEngineID::whisperCppSondrel;
  std::optional<WhisperModel> fullAudioWhisperCppModel;
  std::optional<LomarindModel> fullAudioLomarindModel;
  TranscriptFormat transcriptFormat = TranscriptFormat::plain;
  RecordAudioOrigin audioOrigin = RecordAudioOrigin::captured;
  std::optional<AudioRecordingEngineID> audioRecordingEngineID;
  std::string title;
  RecordMarkdownMetadata metadata;

  // A new snapshot of the record; throws `PostRecordingJobSnapshotError`.
  static PostRecordingJobSnapshot fromRecord(const Record& record, const FileURL& recordsDirectory);
  // `previous` rebuilt against the record's current files, folder, title,
  // duration and summary flag, keeping its language and configuration.
  static PostRecordingJobSnapshot rebuilt(const Record& record, const PostRecordingJobSnapshot& previous,
                                          const FileURL& recordsDirectory);
};

}  // namespace korvello
