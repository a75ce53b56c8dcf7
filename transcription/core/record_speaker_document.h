// `RecordSpeakerDocument`: a record's speaker data file ("<base>-speakers.json"):
// whether speaker attribution succeeded, why not, the engine failure behind it
// and the speakers. Written whole as pretty-printed JSON with sorted keys and
// absent optionals omitted; read leniently (unknown members ignored), version 1
// only. Plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/uuid.h"
#include "domain/transcription/full_audio_transcription_engine_error.h"
#include "domain/transcription/record_speaker_attribution_reason.h"
#include "domain/transcription/record_speaker_attribution_status.h"

namespace korvello {

class RecordSpeakerDocumentError : public Error {
public:
  enum class Case { unsupportedVersion = 0 };
  explicit RecordSpeakerDocumentError(std::int64_t version)
      : Error("RecordSpeakerDocumentError", 0, "unsupportedVersion(" + std::to_string(version) + ")"),
        version_(version) {}
  Case errorCase() const { return Case::unsupportedVersion; }
  std::int64_t version() const { return version_; }
  friend bool operator==(const RecordSpeakerDocumentError& a, const RecordSpeakerDocumentError& b) {
    return a.version_ == b.version_;
  }

private:
  std::int64_t version_;
};

struct RecordSpeaker {
  std::string clusterID;
  std::string genericLabel;
  std::vector<float> centroid;
  double totalSpeechDuration = 0;
  std::optional<Uuid> matchedProfileID;
  std::optional<std::string> matchedProfileName;
  friend bool operator==(const RecordSpeaker&, const RecordSpeaker&) = default;
};

struct RecordSpeakerDocument {
  std::int64_t version = 1;
  std::optional<std::string> embeddingModelID;
  RecordSpeakerAttributionStatus attributionStatus = RecordSpeakerAttributionStatus::available;
  std::optional<RecordSpeakerAttributionReason> attributionReason;
  std::optional<FullAudioTranscriptionEngineError> attributionEngineError;
  std::vector<RecordSpeaker> speakers;
  friend bool operator==(const RecordSpeakerDocument&, const RecordSpeakerDocument&) = default;

  // The file's bytes; throws JsonError for a non-finite number.
  std::string encoded() const;
  // Throws JsonError for malformed or mistyped content and
  // RecordSpeakerDocumentError for a version other than 1.
  static RecordSpeakerDocument decode(std::string_view bytes);
};

std::string_view rawValue(RecordSpeakerAttributionStatus status);
std::optional<RecordSpeakerAttributionStatus> recordSpeakerAttributionStatusFromRawValue(std::string_view text);
std::string_view rawValue(RecordSpeakerAttributionReason reason);
std::optional<RecordSpeakerAttributionReason> recordSpeakerAttributionReasonFromRawValue(std::string_view text);

}  // namespace korvello
