/*
 * Builds a small library on disk and in a store, so that a writer under test finds a saved record
 * and real text files that belong together. The constructor opens the store inside the scratch
 * directory; each `makeRecord` then adds one directory, its three text files and one stored
 * record. `renderedRecordFile` reads those files again and gives the text a test can compare with
 * what a writer produced.
 */
#include "records/testing/record_files_fixture.h"

#include <fcntl.h>

#include "core/file_path.h"
#include "platform/store/model_context.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record_schema.h"

namespace korvello::testing {

// The initializers build on each other in the order the members are declared: the root needs the
// scratch path and the store needs the root. Links are resolved first because a temporary
// directory may lie behind one, as /var does on macOS, and paths would then differ in spelling.
RecordFilesFixture::RecordFilesFixture()
    : scratch_(PrivateScratchDirectory::create("korvello-record-files")),
      root_(resolvingSymlinksInPath(scratch_.path())),
      container_(store::ModelContainer::open(recordsSchema(), joinPath(root_, "records.store"))) {}

RecordFilesFixture::~RecordFilesFixture() = default;

// `name` serves as directory name, file prefix and title: "a" gives "a/a-notes.md" below the root.
// The files are written before the record is stored, so a saved record has its texts in place.
std::shared_ptr<Record> RecordFilesFixture::makeRecord(const std::string& name, std::string_view notes,
                                                       std::string_view summary, std::string_view transcript) {
  std::string directory = joinPath(root_, name);
  createDirectories(directory, 0700);
  std::string base = joinPath(directory, name);
  writeFile(base + "-notes.md", notes);
  writeFile(base + "-summary.md", summary);
  writeFile(base + "-transcript.md", transcript);
  // The record and audio paths are set although neither file is created here. `hasSummary` follows
  // the given text, so an empty summary leaves an empty file and a false flag.
  Record::InitialValues values{
      .id = Uuid::random(),
      .title = name,
      .meetingTitleState = std::nullopt,
      .date = dateFromSecondsSince1970(1741166130),
      .duration = 61,
      .hasSummary = !summary.empty(),
      .recordLanguage = RecordLanguage::locale(AppLanguage::ru),
      .transcriptFormat = TranscriptFormat::frequentTimecodes,
      .transcriptionMode = RecordTranscriptionMode::postRecordingLocal,
      .realtimeWhisperModel = std::nullopt,
      .fullAudioTranscriptionEngine = FullAudioTranscriptionEngineID::whisperCppSondrel,
      .fullAudioWhisperCppModel = WhisperModel::largeV3TurboQ8_0,
      .fullAudioLomarindModel = std::nullopt,
      .audioOrigin = RecordAudioOrigin::captured,
      .audioRecordingEngine = AudioRecordingEngineID::directCaptureStreamingAAC,
      .audioPreparationStatus = AudioPreparationStatus{},
      .audioPreparationHandoffState = std::nullopt,
      .audioPreparationArtifactPath = std::nullopt,
      .audioPreparationErrorMessage = std::nullopt,
      .cloudAPIBaseURL = std::nullopt,
      .notesFilePath = FileURL::file(base + "-notes.md"),
      .transcriptFilePath = FileURL::file(base + "-transcript.md"),
      .summaryFilePath = FileURL::file(base + "-summary.md"),
      .recordFilePath = FileURL::file(base + "-record.md"),
      .audioFilePath = FileURL::file(base + "-audio.m4a"),
      .postRecordingStatus = PostRecordingStatus{},
      .postRecordingJobIdentity = std::nullopt,
      .speakerDataFilePath = std::nullopt,
      .folder = nullptr,
  };
  auto record = std::make_shared<Record>(values);
  container_->mainContext().insert(record);
  // Saving at once puts the record in the store, where a context other than the main one can fetch
  // it.
  container_->mainContext().save();
  return record;
}

// Replaces the whole content of an existing file; the mode applies only when the file is created.
void RecordFilesFixture::writeFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  writeAll(fd.get(), bytes, path);
  fd.close(path);
}

std::string RecordFilesFixture::readFile(const std::string& path) { return readFileContents(path); }

// Reads the texts from disk at the time of the call, so later edits to the files count. The
// summary, notes and transcript paths must be set, as they are used without a check. Whether there
// is a summary comes from the record's flag, not from the file.
std::string RecordFilesFixture::renderedRecordFile(const Record& record) {
  RecordMarkdownMetadata metadata(record, record.hasSummary());
  return metadata.frontMatter(record.title(), readFile(record.summaryFilePath()->fileSystemPath()),
                              readFile(record.notesFilePath()->fileSystemPath()),
                              readFile(record.transcriptFilePath()->fileSystemPath()));
}

}  // namespace korvello::testing
