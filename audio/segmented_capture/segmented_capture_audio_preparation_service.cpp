/*
 * Takes an opened preparation through staging, the assemble handler and the removal of the staged
 * copies, and checks published audio by normalizing it into a throwaway file. Errors caught around
 * a suspension are kept in an `exception_ptr`, because C++ forbids `co_await` inside a catch
 * handler; the store call that follows a failure runs once the handler has ended. Stores made here
 * share one staging root and one copy hook, fixed at construction, whichever segments root they
 * are given.
 */
#include "audio/segmented_capture/segmented_capture_audio_preparation_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include "audio/segmented_capture/segmented_capture_audio_engine_error.h"
#include "audio/segmented_capture/segmented_capture_segment_assembler.h"
#include "core/file_path.h"
#include "core/file_system.h"
#include "core/file_url.h"
#include "core/log.h"
#include "core/reserved_names.h"
#include "core/uuid.h"

namespace korvello {
namespace {

using Stage = SegmentedCaptureAudioEngineStage;

const Logger& segmentedPreparationLog() {
  static const Logger instance("com.korvello.Audio", "SegmentedCaptureAudioPreparationService");
  return instance;
}

SegmentedCaptureAudioEngineError engineError(Stage stage, const std::string& diagnostic) {
  return SegmentedCaptureAudioEngineError(stage, std::nullopt, diagnostic);
}

// Engine errors pass unchanged; store errors are `manifest`; the rest `assembly`.
[[noreturn]] void throwMapped(const std::exception_ptr& error) {
  // Rethrowing inside the try lets the catch clauses choose the stage by the error's type. A store
  // error ioFailure(28) leaves as `manifest` with the text "Segment manifest error:
  // ioFailure(28)".
  try {
    std::rethrow_exception(error);
  } catch (const SegmentedCaptureAudioEngineError&) {
    throw;
  } catch (const SegmentedCaptureSegmentStoreError& store) {
    throw engineError(Stage::manifest, segmentedCaptureSegmentErrorDescription(store));
  } catch (...) {
    throw engineError(Stage::assembly, segmentedCaptureSegmentErrorDescription(error));
  }
}

std::optional<FileURL> defaultStagingRoot(const FileURL& segmentsRoot, const std::optional<FileURL>& stagingRoot,
                                          bool resolves) {
  if (stagingRoot) return stagingRoot;
  if (resolves) {
    // The path is standardized before its parent is taken, so a dot component is not mistaken for
    // a directory level. A segments root of /r/records/segments puts the staging root directly in
    // /r/records.
    return FileURL::directory(standardizedPath(segmentsRoot.fileSystemPath()))
        .deletingLastPathComponent()
        .appending(reserved_names::recordingStaging, true);
  }
  return std::nullopt;
}

}  // namespace

// Members are initialized in the order the class declares them, and `newStore` reads
// `stagingRoot_` and `beforeStagingCopy_`; `store_` must therefore stay declared after both.
SegmentedCaptureAudioPreparationService::SegmentedCaptureAudioPreparationService(
    const FileURL& segmentsRoot, std::optional<FileURL> stagingRoot,
    std::shared_ptr<PostRecordingAudioNormalizing> normalizer, AssembleHandler assembleHandler,
    SegmentedCaptureSegmentStore::StagingCopyHook beforeStagingCopy, bool resolvesRootFromPersistedPath)
    : stagingRoot_(defaultStagingRoot(segmentsRoot, stagingRoot, resolvesRootFromPersistedPath)),
      beforeStagingCopy_(std::move(beforeStagingCopy)),
      resolvesRootFromPersistedPath_(resolvesRootFromPersistedPath),
      normalizer_(std::move(normalizer)),
      store_(newStore(segmentsRoot)),
      assembleHandler_(std::move(assembleHandler)) {
  if (!assembleHandler_) {
    // Reads the member because the `normalizer` parameter has already been moved from.
    auto assembler = std::make_shared<SegmentedCaptureSegmentAssembler>(normalizer_);
    assembleHandler_ = [assembler](std::vector<std::string> segments,
                                   std::string destination) -> Task<AudioRecordingResult> {
      std::string published = co_await assembler->assemble(std::move(segments), std::move(destination));
      co_return AudioRecordingResult{FileURL::file(published)};
    };
  }
}

std::shared_ptr<SegmentedCaptureSegmentStore> SegmentedCaptureAudioPreparationService::newStore(
    const FileURL& root) const {
  SegmentedCaptureSegmentStore::Options options;
  options.stagingRoot = stagingRoot_;
  options.beforeStagingCopy = beforeStagingCopy_;
  return std::make_shared<SegmentedCaptureSegmentStore>(root, std::move(options));
}

std::shared_ptr<SegmentedCaptureSegmentStore> SegmentedCaptureAudioPreparationService::makeSegmentStore(
    const FileURL& persistedDirectoryPath) const {
  if (!resolvesRootFromPersistedPath_) return store_;
  // The persisted path names one record's directory, so its parent is the segments root. The new
  // store still stages under this service's own staging root, even when that parent lies
  // elsewhere.
  return newStore(FileURL::directory(standardizedPath(persistedDirectoryPath.fileSystemPath())).deletingLastPathComponent());
}

Task<AudioRecordingResult> SegmentedCaptureAudioPreparationService::assemble(OpenedPreparation preparation,
                                                                             std::string destination) {
  co_await hopTo(executor());
  auto store = preparation.store;
  std::optional<SegmentedCaptureStagedPreparation> staged;
  std::exception_ptr failure;
  try {
    staged = co_await store->stagePreparation(preparation.sources);
  } catch (...) {
    failure = std::current_exception();
  }
  // Without a staged preparation there is nothing to remove, so the opened sources are released
  // directly. The paths below call `removeStagedPreparation` instead.
  if (failure) {
    co_await store->releasePreparation(preparation.sources);
    throwMapped(failure);
  }

  std::optional<AudioRecordingResult> result;
  try {
    result = co_await assembleHandler_(staged->segmentURLs, destination);
  } catch (...) {
    failure = std::current_exception();
  }
  if (result) {
    std::exception_ptr removal;
    try {
      co_await store->removeStagedPreparation(*staged);
    } catch (...) {
      removal = std::current_exception();
    }
    if (removal) {
      // The audio is published; the copies go with the next sweep of the
      // staging root, and reporting a failure now would discard the result.
      segmentedPreparationLog().error("Staged segment copies in {} were not removed: {}",
                                      staged->stagingDirectoryURL.fileSystemPath(),
                                      segmentedCaptureSegmentErrorDescription(removal));
    }
    co_return *result;
  }

  // Reached only when the handler threw, so `failure` is set. The copies are removed before the
  // error is reported.
  std::exception_ptr removal;
  try {
    co_await store->removeStagedPreparation(*staged);
  } catch (...) {
    removal = std::current_exception();
  }
  // A failed removal takes precedence: the caller gets `cleanup`, and the handler's own error is
  // not passed on.
  if (removal) throw engineError(Stage::cleanup, segmentedCaptureSegmentErrorDescription(removal));
  throwMapped(failure);
}

Task<std::string> SegmentedCaptureAudioPreparationService::validatePublishedAudio(std::string url) {
  co_await hopTo(executor());
  struct stat status {};
  // `lstat` does not follow links, so a symbolic link is refused even if its target is a regular
  // file. `status` is read only after the call succeeded.
  if (::lstat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw engineError(Stage::validation, "Published audio is missing, symbolic, or not a regular file");
  }
  // The random UUID keeps interleaved validations in the same directory from writing to one
  // temporary file.
  const std::string temporary =
      FileURL::file(url)
          .deletingLastPathComponent()
          .appending(".sck-recovery-validation-" + Uuid::random().uuidString() + ".wav", false)
          .fileSystemPath();
  std::exception_ptr failure;
  try {
    co_await normalizer_->normalize(url, temporary, false);
  } catch (...) {
    failure = std::current_exception();
  }
  ::unlink(temporary.c_str());
  // Unlike `throwMapped`, this turns every failure into `validation`, engine errors included. It
  // comes after the unlink, so a failed decode leaves no temporary file behind.
  if (failure) throw engineError(Stage::validation, segmentedCaptureSegmentErrorDescription(failure));
  co_return url;
}

}  // namespace korvello
