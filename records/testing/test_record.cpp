/*
 * Builds in-memory records for tests, with the values that tests seldom care about already filled
 * in. One function takes the id, title and duration from the caller; the other draws a random id
 * and derives two file paths from a folder and a title.
 */
#include "records/testing/test_record.h"

namespace korvello::testing {

// The optional values are left out on purpose: they stay absent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::shared_ptr<Record> makeTestRecord(Uuid id, std::string title, double duration) {
  // `title` is taken by value and moved in, so a caller that passes a temporary pays for no extra
  // copy.
  return std::make_shared<Record>(Record::InitialValues{.id = id,
                                                        .title = std::move(title),
                                                        .date = Date{},
                                                        .duration = duration,
                                                        .recordLanguage = RecordLanguage::detect(),
                                                        .transcriptFormat = TranscriptFormat::plain,
                                                        .transcriptionMode = RecordTranscriptionMode::cloud,
                                                        .audioOrigin = RecordAudioOrigin::captured,
                                                        .audioPreparationStatus = AudioPreparationStatus::ready,
                                                        .postRecordingStatus = PostRecordingStatus::notRequired});
}

// Two calls with the same folder and title give records with different ids but equal paths.
std::shared_ptr<Record> recordIn(const std::string& folder, const std::string& title) {
  // The paths are plain joins: folder "/tmp/a" and title "x" give "/tmp/a/x.md" and
  // "/tmp/a/x.m4a". A slash in the title therefore changes the directory.
  return std::make_shared<Record>(Record::InitialValues{
      .id = Uuid::random(),
      .title = title,
      .date = Date{},
      .recordLanguage = RecordLanguage::autoLanguage(),
      .transcriptFormat = TranscriptFormat::plain,
      .transcriptionMode = RecordTranscriptionMode::realtimeLocal,
      .audioOrigin = RecordAudioOrigin::captured,
      .audioPreparationStatus = AudioPreparationStatus::ready,
      .recordFilePath = FileURL::file(folder + "/" + title + ".md"),
      .audioFilePath = FileURL::file(folder + "/" + title + ".m4a"),
      .postRecordingStatus = PostRecordingStatus::notRequired});
}
#pragma GCC diagnostic pop

}  // namespace korvello::testing
