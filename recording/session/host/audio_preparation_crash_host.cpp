// Test-only host of the audio-preparation crash-point tests (never
// installed): opens the library of a data root, runs the audio-preparation
// retry of one segmented record and ends the process with `_exit` at the
// n-th persisted step (a saved record, or the audio's rename into place),
// leaving the disk and the store exactly as a crash there would. The test
// then resumes the record in a fresh process state.
//
//   korvello_audio_preparation_crash_host <data root> <n> <record id>
//
// Exit status: 0 when the retry ended before the n-th step, `kStoppedStatus`
// when it was stopped there, 1 when it failed, 2 for a wrong command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"
#include "audio/segmented_capture/testing/decoding_audio_normalizer.h"
#include "core/concurrency/main_actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task_handle.h"
#include "core/durable_write.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/reserved_names.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/record.h"
#include "records/record_artifact_transaction_coordinator.h"
#include "records/record_schema.h"
#include "records/testing/fake_record_directory_coordinator.h"
#include "recording/session/internal/recording_session_controller.h"

namespace {

using namespace korvello;

constexpr int kStoppedStatus = 75;

long stopAt = 0;
long steps = 0;

void countStep() {
  if (++steps == stopAt) ::_exit(kStoppedStatus);
}

// The audio's rename into place is a persisted step.
struct CountingRenames : korvello::testing::ForwardingDurableFileSystem {
  void renameWithoutReplacing(const FileURL& source, const FileURL& destination) override {
    ForwardingDurableFileSystem::renameWithoutReplacing(source, destination);
    countStep();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: korvello_audio_preparation_crash_host <data root> <n> <record id>\n");
    return 2;
  }
  const FileURL root = FileURL::directory(argv[1]);
  stopAt = std::strtol(argv[2], nullptr, 10);
  const std::optional<Uuid> recordID = Uuid::parse(argv[3]);
  if (stopAt < 1 || !recordID) return 2;

  TestMainLoop loop;
  auto container =
      store::ModelContainer::open(recordsSchema(), root.appending(kRecordsStoreFileName, false).fileSystemPath());
  std::shared_ptr<Record> record = container->mainContext().fetchByID<Record>(*recordID);
  if (!record) return 2;
  const FileURL records = AppPaths::recordsDirectory(root);

  RecordingSessionDependencies dependencies;
  dependencies.recordDirectoryCoordinator = korvello::testing::FakeRecordDirectoryCoordinator::over(
      std::make_shared<RecordArtifactTransactionCoordinator>());
  dependencies.recordingStagingRoot = records.appending(reserved_names::recordingStaging, true);
  dependencies.segmentedCaptureAudioPreparationService = std::make_shared<SegmentedCaptureAudioPreparationService>(
      records.appending(reserved_names::segmentedCaptureSegments, true), std::nullopt,
      std::make_shared<korvello::testing::DecodingAudioNormalizer>());
  dependencies.audioPublisher = RecordFilePublisher{std::make_shared<CountingRenames>()};
  ManualClock clock;
  auto controller = RecordingSessionController::make(
      dependencies, nullptr,
      [](Record& saved) {
        if (store::ModelContext* context = saved.modelContext()) context->save();
        countStep();
      },
      nullptr, clock);

  bool done = false;
  std::optional<RecordingSessionStopResult> result;
  spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
    result = co_await controller->retryAudioPreparation(record);
    done = true;
  });
  if (!loop.runUntil([&] { return done; })) return 1;
  if (const auto* failed = std::get_if<RecordingSessionStopResult::AudioFinalizationFailed>(&result->outcome)) {
    std::fprintf(stderr, "the retry failed: %s\n", failed->message.c_str());
    return 1;
  }
  return 0;
}
