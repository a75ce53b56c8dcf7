// Records of a library in today's layout for the benchmarks over the record
// directories: each in a directory of its own with its file set written, and
// the record directory that the benchmarks drive over them.
#pragma once

#include <fcntl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/uuid.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_directory_making.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/testing/fake_record_directory_ports.h"

namespace korvello::bench {

// Writes a file that must not exist yet.
inline void writeNewFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  writeAll(fd.get(), bytes, path);
  fd.close(path);
}

// A captured English record, transcribed and ready, in
// "<folderDirectory>/2025-03-05-<title>": its notes, transcript, summary and
// audio files empty and its record file holding its front matter. Inserted
// into `context`, not saved.
inline std::shared_ptr<Record> insertSettledRecord(store::ModelContext& context, const std::string& folderDirectory,
                                                   const std::string& title, Date date,
                                                   std::shared_ptr<RecordFolder> folder) {
  const std::string directory = joinPath(folderDirectory, "2025-03-05-" + title);
  createDirectories(directory, 0700);
  RecordFileSet files(directory);
  for (const auto* path : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.audioURL}) {
    writeNewFile(path->fileSystemPath(), "");
  }
  auto record = std::make_shared<Record>(Record::InitialValues{
      .id = Uuid::random(),
      .title = title,
      .date = date,
      .recordLanguage = RecordLanguage::locale(AppLanguage::en),
      .transcriptFormat = TranscriptFormat::plain,
      .transcriptionMode = RecordTranscriptionMode::postRecordingLocal,
      .audioOrigin = RecordAudioOrigin::captured,
      .audioRecordingEngine = AudioRecordingEngineID::directCaptureStreamingAAC,
      .audioPreparationStatus = AudioPreparationStatus::ready,
      .notesFilePath = files.notesURL,
      .transcriptFilePath = files.transcriptURL,
      .summaryFilePath = files.summaryURL,
      .recordFilePath = files.recordURL,
      .audioFilePath = files.audioURL,
      .postRecordingStatus = PostRecordingStatus::completed,
      .folder = std::move(folder)});
  writeNewFile(files.recordURL.fileSystemPath(), RecordMarkdownMetadata(*record, false).frontMatter(title, "", "", ""));
  context.insert(record);
  return record;
}

// `recordCount` records (at least 40) in folders of 40, each folder in its
// own directory below `records` and each record settled in it, as the launch
// measurements lay a library out; inserted into `context` and saved.
inline void writeSettledLibrary(store::ModelContext& context, const std::string& records, int recordCount) {
  constexpr int kRecordsPerFolder = 40;
  if (recordCount < kRecordsPerFolder) throw std::invalid_argument("at least 40 records");
  std::vector<std::shared_ptr<RecordFolder>> folders;
  for (int f = 0; f < recordCount / kRecordsPerFolder; ++f) {
    const std::string name = "Folder " + std::to_string(f);
    auto folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{
        .id = Uuid::random(), .name = name, .artifactDirectoryName = name, .sortIndex = f});
    createDirectories(joinPath(records, name), 0700);
    context.insert(folder);
    folders.push_back(folder);
  }
  const Date date = dateFromSecondsSince1970(1741166130);
  for (int i = 0; i < recordCount; ++i) {
    const auto& folder = folders[static_cast<std::size_t>(i) % folders.size()];
    insertSettledRecord(context, joinPath(records, *folder->artifactDirectoryName()), "Meeting " + std::to_string(i),
                        date, folder);
  }
  context.save();
}

// The record directory over `records` with the production file system, a
// Trash that keeps items in place and every operation admitted.
inline MadeRecordDirectory makeSettledDirectory(store::ModelContainer& container, const std::string& records) {
  return makeRecordDirectory(container, {
      .transactionCoordinator = std::make_shared<RecordArtifactTransactionCoordinator>(),
      .recordsDirectory = FileURL::directory(records),
      .metadataSaver = RecordMetadataSaving::contextSave(),
      .markdownUpdater = RecordMarkdownRelocating::recordFiles(),
      .trash = std::make_shared<testing::KeepingRecordTrash>(),
      .operationAdmission = std::make_shared<testing::FixedRecordOperationAdmission>(true),
      .transitionBackup = nullptr,
      .fileSystem = DurableFileSystem::production(),
      .inspectSegmentDirectory = SegmentDirectoryInspecting::refusing(),
      .progressJournalOwner = ProgressJournalOwnerReading::unreadable(),
  });
}

}  // namespace korvello::bench
