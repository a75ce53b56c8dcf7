// The launch reconciliation over a library already in today's layout: 2,000
// records in 50 folders, each folder bound and each record in a directory
// of its own with file-set names. It runs on the main actor at every launch
// and must change nothing here; the target is well under a second.
#include <fcntl.h>

#include <benchmark/benchmark.h>

#include <exception>
#include <set>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_directory_coordinator.h"
#include "records/files/record_file_service.h"
#include "records/files/record_file_set.h"
#include "records/files/record_markdown_metadata.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/record_schema.h"

namespace korvello {
namespace {

constexpr int kSettledFolders = 50;
constexpr int kSettledRecords = 2000;

void writeSettledFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  writeAll(fd.get(), bytes, path);
  fd.close(path);
}

Task<std::string> keepInPlace(std::string path) { co_return path; }

struct SettledLibrary {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("launch-reconciliation-bench");
  std::string root = joinPath(scratch.path(), "Korvello");
  std::string records = AppPaths::recordsDirectory(root);
  std::unique_ptr<store::ModelContainer> container;
  std::shared_ptr<RecordDirectoryCoordinator> coordinator;

  SettledLibrary() {
    AppPaths::createDirectories(root);
    container = store::ModelContainer::open(recordsSchema(), joinPath(root, kRecordsStoreFileName));
    auto& context = container->mainContext();
    std::vector<std::shared_ptr<RecordFolder>> folders;
    for (int f = 0; f < kSettledFolders; ++f) {
      const std::string name = "Folder " + std::to_string(f);
      auto folder = std::make_shared<RecordFolder>(RecordFolder::InitialValues{
          .id = Uuid::random(), .name = name, .artifactDirectoryName = name, .sortIndex = f});
      createDirectories(joinPath(records, name), 0700);
      context.insert(folder);
      folders.push_back(folder);
    }
    const Date date = dateFromSecondsSince1970(1741166130);
    for (int i = 0; i < kSettledRecords; ++i) {
      const auto& folder = folders[static_cast<std::size_t>(i % kSettledFolders)];
      const std::string title = "Meeting " + std::to_string(i);
      const std::string directory = joinPath(joinPath(records, *folder->artifactDirectoryName()), "2025-03-05-" + title);
      createDirectories(directory, 0700);
      RecordFileSet files(directory);
      for (const auto* path : {&files.notesURL, &files.transcriptURL, &files.summaryURL, &files.audioURL}) {
        writeSettledFile(*path, "");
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
          .folder = folder});
      writeSettledFile(files.recordURL, RecordMarkdownMetadata(*record, false).frontMatter(title, "", "", ""));
      context.insert(record);
    }
    context.save();
    coordinator = std::make_shared<RecordDirectoryCoordinator>(
        *container, std::make_shared<RecordArtifactTransactionCoordinator>(), records,
        [](store::ModelContext& context) { context.save(); }, RecordFileService::relocateRecordMarkdowns,
        keepInPlace, RecordDirectoryCoordinator::Hooks{}, [] { return true; }, nullptr,
        std::make_shared<ProductionRecordDirectoryFileSystem>());
  }
};

SettledLibrary& settledLibrary() {
  static SettledLibrary shared;
  return shared;
}

void BM_ReconcileSettledLibraryOf2000Records(benchmark::State& state) {
  TestMainLoop loop;
  SettledLibrary& lib = settledLibrary();
  auto& context = lib.container->mainContext();
  for (auto _ : state) {
    bool done = false;
    std::set<Uuid> failed;
    std::exception_ptr error;
    spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      try {
        failed = co_await lib.coordinator->reconcilePlacements(context.fetch<Record>(), context.fetch<RecordFolder>());
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    if (!loop.runUntil([&] { return done; }, std::chrono::minutes(2)) || error || !failed.empty()) {
      state.SkipWithError("the reconciliation failed");
    }
  }
}
BENCHMARK(BM_ReconcileSettledLibraryOf2000Records)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace korvello
