// `PostRecordingArtifactPublisher`: writes a job's transcript, speaker data
// and record file as one unit. Each new content is staged in a hidden ".tmp"
// sibling, each existing file is copied to a ".backup" sibling, then the
// staged files are renamed over their destinations; a failure or a
// cancellation puts the replaced files back in reverse order. Only when a
// restore fails does `rollbackFailed` name the backups still holding former
// contents; those stay on disk and are never swept (`ArtifactSwap`).
//
// Actor: one publication at a time; a commit runs without suspending. The
// file system seam is shared. Ownership rule: held in a shared_ptr; the
// hidden siblings (the composition root's) must outlive it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/error.h"
#include "core/file_url.h"
#include "core/out_of_space.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "domain/transcription/post_recording_job_values.h"
#include "domain/transcription/post_recording_processing_output.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_original_snapshot.h"
#include "records/artifacts/artifact_swap.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/core/record_speaker_document.h"

namespace korvello {

struct PostRecordingArtifactRestoreFailure {
  FileURL destinationURL;
  std::optional<FileURL> recoverableBackupURL;  // none when nothing existed before
  std::string errorType;
  friend bool operator==(const PostRecordingArtifactRestoreFailure&, const PostRecordingArtifactRestoreFailure&) = default;
};

class PostRecordingArtifactPublisherError : public Error, public PostRecordingDiagnosticCause, public OutOfSpaceCause {
public:
  enum class Case { rollbackFailed = 0 };
  // `outOfSpace`: the publication failed because the disk was full.
  PostRecordingArtifactPublisherError(std::string publicationErrorType,
                                      std::vector<PostRecordingArtifactRestoreFailure> restoreFailures,
                                      bool outOfSpace = false);
  Case errorCase() const { return Case::rollbackFailed; }
  const std::string& publicationErrorType() const { return publicationErrorType_; }
  const std::vector<PostRecordingArtifactRestoreFailure>& restoreFailures() const { return restoreFailures_; }
  std::string postRecordingDiagnosticCause() const override { return "artifactPublisher.rollbackFailed"; }
  bool isOutOfSpace() const noexcept override { return outOfSpace_; }
  friend bool operator==(const PostRecordingArtifactPublisherError& a, const PostRecordingArtifactPublisherError& b) {
    return a.publicationErrorType_ == b.publicationErrorType_ && a.restoreFailures_ == b.restoreFailures_;
  }

private:
  std::string publicationErrorType_;
  std::vector<PostRecordingArtifactRestoreFailure> restoreFailures_;
  bool outOfSpace_ = false;
};

// The stable name of an error's type: a Korvello error's domain, otherwise
// the demangled type name.
std::string errorTypeName(const std::exception_ptr& error);

class PostRecordingArtifactPublishing {
public:
  virtual ~PostRecordingArtifactPublishing() = default;
  virtual Task<PostRecordingCommitResult> publish(PostRecordingProcessingOutput output,
                                                  PostRecordingJobSnapshot snapshot) = 0;
  virtual Task<void> publishRecordArtifacts(std::string transcript, RecordSpeakerDocument speakerDocument,
                                            PostRecordingJobSnapshot snapshot) = 0;
};

class PostRecordingArtifactPublisher final : public Actor, public PostRecordingArtifactPublishing {
public:
  using PendingArtifact = ArtifactSwap::Artifact;

  // `hiddenSiblings` must outlive the publisher.
  PostRecordingArtifactPublisher(std::shared_ptr<DurableFileSystem> fileSystem,
                                 ArtifactHiddenSiblings& hiddenSiblings);

  Task<PostRecordingCommitResult> publish(PostRecordingProcessingOutput output, PostRecordingJobSnapshot snapshot) override;
  Task<void> publishRecordArtifacts(std::string transcript, RecordSpeakerDocument speakerDocument,
                                    PostRecordingJobSnapshot snapshot) override;
  // Replaces all artifacts or none, and so across a crash: a publication
  // record (records/artifacts/artifact_publication_record.h) stands beside
  // the files while they are renamed. On the actor, or alone in a process.
  void commit(const std::vector<PendingArtifact>& artifacts);

  // Once at launch, on the worker pool: settles the publications a crash
  // left unresolved, then removes the leftovers of a crash beside every
  // transcript, speaker data and record file below the records directory
  // (symbolic links are not followed). The caller holds every
  // publication back until the returned task ends; the process has published
  // nothing before, so no backup is remembered as recoverable yet.
  static TaskHandle<void> startRemovingStaleSiblingsAtLaunch(FileURL recordsDirectory,
                                                             std::shared_ptr<DurableFileSystem> fileSystem);

private:
  const std::shared_ptr<DurableFileSystem> fileSystem_;
  ArtifactHiddenSiblings& hiddenSiblings_;
};

}  // namespace korvello
