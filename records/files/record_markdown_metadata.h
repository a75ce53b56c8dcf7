// The record file "<base>-record.md": a front-matter block of facts about a
// record followed by its summary, notes and transcript sections.
//
// `RecordMarkdownMetadata` holds the facts and renders the whole file text;
// `relocatedFrontMatter` rewrites only the "title" and "audioFilePath" lines
// after the record's files moved, leaving every other byte (line endings,
// unknown keys, the sections) as it was.
//
// The title and the audio path are always written on one line: their line
// breaks become spaces, so neither can end the block early or pass for
// another key's line, and a second rewrite gives the text of the first.
// Pure value code; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/languages/recognition_models.h"
#include "domain/languages/record_language.h"
#include "core/date.h"
#include "core/error.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "domain/languages/audio_recording_engine_id.h"
#include "records/record_audio_origin.h"
#include "records/record_transcription_mode.h"

namespace korvello {

class AppStrings;
class Record;

class RecordMarkdownRelocationError : public Error {
public:
  enum class Case { invalidField = 0, invalidFrontMatter = 1 };

  // The key whose line was not found exactly once.
  static RecordMarkdownRelocationError invalidField(std::string key);
  static RecordMarkdownRelocationError invalidFrontMatter();

  Case errorCase() const { return case_; }
  const std::string& key() const { return key_; }

  friend bool operator==(const RecordMarkdownRelocationError& a, const RecordMarkdownRelocationError& b) {
    return a.case_ == b.case_ && a.key_ == b.key_;
  }

private:
  RecordMarkdownRelocationError(Case c, std::string key);
  Case case_;
  std::string key_;
};

// A byte range [begin, end) of a text.
struct TextByteRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const TextByteRange&, const TextByteRange&) = default;
};

struct RecordMarkdownMetadata {
  Uuid id;
  Date date;
  double duration = 0;
  bool hasSummary = false;
  RecordLanguage recordLanguage = RecordLanguage::locale(AppLanguage::ru);
  RecordTranscriptionMode recordTranscriptionMode = RecordTranscriptionMode::realtimeLocal;
  std::optional<WhisperModel> realtimeWhisperModel;
  std::optional<std::string> fullAudioTranscriptionEngineRawValue;
  std::optional<WhisperModel> fullAudioWhisperCppModel;
  std::optional<std::string> fullAudioLomarindModelRawValue;
  RecordAudioOrigin audioOrigin = RecordAudioOrigin::captured;
  std::optional<AudioRecordingEngineID> audioRecordingEngineID;
  std::string cloudAPIBaseURL;
  FileURL audioFilePath;

  RecordMarkdownMetadata() = default;
  // Reads the record's fields; throws `RecordAudioSourceSnapshotError` when its
  // audio source is invalid, and then nothing can be rendered.
  RecordMarkdownMetadata(const Record& record, bool hasSummary);

  // The complete record file text (no newline at its end). The section
  // headings are the texts of "summaryTab", "notesTab" and "transcriptTab" in
  // `strings`; record files are always rendered with the Russian texts, which
  // the overload without strings uses.
  std::string frontMatter(std::string_view title, std::string_view summary, std::string_view notes,
                          std::string_view transcript, const AppStrings& strings) const;
  std::string frontMatter(std::string_view title, std::string_view summary, std::string_view notes,
                          std::string_view transcript) const;

  // The Lomarind model (an ML-model folder) of the record's full-audio engine: none unless the
  // engine is "lomarindTessivane"; an absent model text means the 626 MB model.
  std::optional<LomarindModel> fullAudioLomarindModel() const;

  // The record file text with its "audioFilePath" line and, when a title is
  // given, its "title" line replaced. Throws `RecordMarkdownRelocationError`.
  static std::string relocatedFrontMatter(std::string_view text, const std::optional<std::string>& title,
                                          std::string_view audioFilePath);

  // The one line of `key` inside `region` of `text`, from its first character
  // to its closing quote. Throws `invalidField` unless found exactly once.
  static TextByteRange fieldRange(std::string_view key, std::string_view text, TextByteRange region);

  friend bool operator==(const RecordMarkdownMetadata&, const RecordMarkdownMetadata&) = default;
};

}  // namespace korvello
