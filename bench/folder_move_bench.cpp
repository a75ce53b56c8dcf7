// A folder whose subtree holds 2,000 records: renaming it and moving it
// under another folder and back. Each is one directory rename, one journal
// naming every record, one store commit and the rewrite of every record
// file's front matter.
#include <fcntl.h>

#include <benchmark/benchmark.h>

#include <exception>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/time_zone.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/testing/fake_record_directory_ports.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

constexpr int kRecords = 2000;

void writeText(const std::string& path, std::string_view bytes) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  writeAll(fd.get(), bytes, path);
  fd.close(path);
}

struct Library {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("folder-move-bench");
  std::string root = joinPath(scratch.path(), "Korvello");
  std::string records = AppPaths::recordsDirectory(root);
  std::unique_ptr<store::ModelContainer> container;
  std::shared_ptr<RecordFolder> team;
  std::shared_ptr<RecordFolder> archive;
  std::shared_ptr<RecordDirectoryCoordinator> coordinator;

  Library() {
    AppPaths::createDirectories(root);
    container = store::ModelContainer::open(recordsSchema(), joinPath(root, kRecordsStoreFileName));
    auto& context = container->mainContext();
    team = std::make_shared<RecordFolder>(
        RecordFolder::InitialValues{.id = Uuid::random(), .name = "Team", .artifactDirectoryName = "Team"});
    archive = std::make_shared<RecordFolder>(RecordFolder::InitialValues{
        .id = Uuid::random(), .name = "Archive", .artifactDirectoryName = "Archive", .sortIndex = 1});
    context.insert(team);
    context.insert(archive);
    const std::string teamDirectory = joinPath(records, "Team");
    createDirectories(teamDirectory, 0700);
    createDirectories(joinPath(records, "Archive"), 0700);
    const Date date = dateFromSecondsSince1970(1741166130);
    for (int i = 0; i < kRecords; ++i) {
      const std::string title = "Meeting " + std::to_string(i);
      const std::string directory = joinPath(teamDirectory, "2025-03-05-" + title);
      createDirectories(directory, 0700);
      RecordFileSet files(directory);
      for (const FileURL* url : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.audioURL}) {
        writeText(url->path, "");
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
          .notesFilePath = files.notesURL.path,
          .transcriptFilePath = files.transcriptURL.path,
          .summaryFilePath = files.summaryURL.path,
          .recordFilePath = files.recordURL.path,
          .audioFilePath = files.audioURL.path,
          .postRecordingStatus = PostRecordingStatus::completed,
          .folder = team});
      writeText(files.recordURL.path, RecordMarkdownMetadata(*record, false).frontMatter(title, "", "", ""));
      context.insert(record);
    }
    context.save();
    coordinator = std::make_shared<RecordDirectoryCoordinator>(
        *container, std::make_shared<RecordArtifactTransactionCoordinator>(), records,
        RecordMetadataSaving::contextSave(), RecordMarkdownRelocating::recordFiles(), std::make_shared<testing::KeepingRecordTrash>(),
        RecordDirectoryCoordinator::Hooks{}, std::make_shared<testing::FixedRecordOperationAdmission>(true), nullptr,
        std::make_shared<ProductionRecordDirectoryFileSystem>());
  }
};

Library& library() {
  static Library shared;
  return shared;
}

// Runs one folder command on the main actor; false when it failed.
bool run(TestMainLoop& loop, std::function<Task<void>()> command) {
  bool done = false;
  std::exception_ptr error;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    try {
      co_await command();
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  });
  return loop.runUntil([&] { return done; }, std::chrono::minutes(2)) && !error;
}

void BM_RenameFolderOf2000Records(benchmark::State& state) {
  TestMainLoop loop;
  Library& lib = library();
  int round = 0;
  for (auto _ : state) {
    const std::string name = "Team " + std::to_string(++round);
    if (!run(loop, [&] { return lib.coordinator->renameFolder(lib.team, name); })) state.SkipWithError("rename failed");
  }
}
BENCHMARK(BM_RenameFolderOf2000Records)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_MoveFolderOf2000Records(benchmark::State& state) {
  TestMainLoop loop;
  Library& lib = library();
  bool inArchive = lib.team->parentID().has_value();
  for (auto _ : state) {
    const std::optional<Uuid> parent = inArchive ? std::nullopt : std::optional(lib.archive->id());
    inArchive = !inArchive;
    const bool moved = run(loop, [&]() -> Task<void> {
      FolderCommandTargets targets;
      targets.folderIDs = {lib.team->id()};
      RecordDirectoryCoordinator::FolderCommandBody body = [&]() -> Task<void> {
        co_await lib.coordinator->moveFolder(lib.team->id(), parent, RecordFolderPlacement::atEnd(),
                                             lib.container->mainContext());
      };
      co_await lib.coordinator->runFolderCommand(targets, std::move(body));
    });
    if (!moved) state.SkipWithError("move failed");
  }
}
BENCHMARK(BM_MoveFolderOf2000Records)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
}  // namespace korvello
