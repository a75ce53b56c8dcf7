/*
 * Turns the exception that ended a post-recording job into a reason, and a reason into the user's
 * text. `fromError` tries its checks in a fixed order and the first match decides; the stage the
 * job had reached counts only when none matches. Some reasons carry a payload, which
 * `localizedMessage` later reads back by case, so case and payload have to agree. An engine error
 * is first flattened into a view for the strings.
 */
#include "transcription/postrecording/post_recording_failure_reason.h"

#include <cerrno>

#include "core/concurrency/cancellation.h"
#include "core/out_of_memory.h"
#include "core/out_of_space.h"
#include "domain/settings/app_strings.h"
#include "transcription/audio/progressive_audio_feed_error.h"
#include "domain/transcription/full_audio_transcription_engine_registry_error.h"
#include "domain/transcription/local_post_recording_processor_error.h"
#include "domain/transcription/transcription_out_of_memory_error.h"

namespace korvello {

// The base gets the same code and text whatever the problem is, so two of these errors can be told
// apart only through `problem()`.
PostRecordingModelResourceError::PostRecordingModelResourceError(ModelResourceAvailability::Problem problem)
    : Error("PostRecordingModelResourceError", static_cast<int>(Case::invalid), "invalid"),
      problem_(std::move(problem)) {}

namespace {
using R = PostRecordingFailureReason;
using SnapshotCase = PostRecordingJobSnapshotError::Case;

// Several snapshot errors share one reason, because the user's text is the same for them. The
// result is empty only for a value no case lists; `fromError` then goes on with its later checks.
std::optional<R> fromSnapshotError(const PostRecordingJobSnapshotError& error) {
  switch (error.errorCase()) {
    case SnapshotCase::invalidTranscriptionConfiguration:
    case SnapshotCase::metadataConfigurationMismatch:
    case SnapshotCase::metadataAudioSourceMismatch: return R(R::Case::invalidTranscriptionConfiguration);
    case SnapshotCase::invalidAudioSource: return R(R::Case::invalidAudioRecordingEngine);
    case SnapshotCase::missingPath:
      return R::missingPath(std::get<PostRecordingJobSnapshotError::MissingField>(error.payload()));
    case SnapshotCase::invalidPath:
    case SnapshotCase::unreadableInput:
    case SnapshotCase::destinationOutsideRecordsDirectory:
    case SnapshotCase::destinationCollidesWithInput:
    case SnapshotCase::duplicateDestinationPaths:
    case SnapshotCase::invalidRecordsDirectory: return R(R::Case::invalidFilePath);
    case SnapshotCase::unsupportedMode: return R(R::Case::unsupportedMode);
    case SnapshotCase::audioNotReady: return R(R::Case::audioNotReady);
  }
  return std::nullopt;
}

// The fallback for errors no rule names. Diarizing counts as recognizing, and a job without a
// known stage gets the general `failed`.
R fromStage(std::optional<PostRecordingProcessingStage> stage) {
  if (!stage) return R(R::Case::failed);
  switch (*stage) {
    case PostRecordingProcessingStage::preparing: return R(R::Case::preparing);
    case PostRecordingProcessingStage::recognizing:
    case PostRecordingProcessingStage::diarizing: return R(R::Case::recognizing);
    case PostRecordingProcessingStage::saving: return R(R::Case::saving);
  }
  return R(R::Case::failed);
}

StringKey modelProblemKey(const ModelResourceAvailability::Problem& problem) {
  // A problem of another alternative of the variant has no details to read here, so it gets the
  // general check text.
  const auto* resource = std::get_if<ModelResourceProblem>(&problem.value);
  if (!resource) return StringKey::modelSetCheckProblem;
  using P = ModelResourceProblem::Case;
  switch (resource->problemCase()) {
    case P::unknownResource: return StringKey::modelSetCheckProblem;
    case P::missingResource: return StringKey::modelSetMissing;
    case P::incompleteResource:
    case P::conflictingObject:
    case P::invalidObjectType:
    case P::sizeMismatch:
    case P::hashMismatch:
    case P::forbiddenPathExists: return StringKey::modelSetInvalidLocalProblem;
    case P::fileSystem:
      // The code is compared as an errno value: ENOSPC gives the out-of-space text, while EACCES,
      // for example, gives the general check text.
      return resource->code() == ENOSPC ? StringKey::modelInstallationOutOfSpaceProblem : StringKey::modelSetCheckProblem;
  }
  return StringKey::modelSetCheckProblem;
}

std::string filePathOf(const std::string& url) {
  constexpr std::string_view scheme = "file://";
  return url.starts_with(scheme) ? url.substr(scheme.size()) : url;
}

}  // namespace

// The component is cast by number, so the enums of the error and of the view must keep equal
// values for equal members. An error case other than `resourceUnavailable` is shown as failed
// processing.
FullAudioEngineFailureView fullAudioEngineFailureView(const FullAudioTranscriptionEngineError& error) {
  FullAudioEngineFailureView view{
      error.errorCase() == FullAudioTranscriptionEngineError::Case::resourceUnavailable
          ? FullAudioEngineFailureView::Kind::resourceUnavailable
          : FullAudioEngineFailureView::Kind::processingFailed,
      error.engineName(), static_cast<FullAudioEngineFailureView::Component>(error.component()), {}};
  for (const auto& resource : error.resources()) {
    view.resources.push_back({resource.name, filePathOf(resource.url), resource.isDamaged});
  }
  return view;
}

PostRecordingFailureReason PostRecordingFailureReason::fromError(const std::exception& error,
                                                                 std::optional<PostRecordingProcessingStage> stage) {
  // From here on the order of the checks matters: an error that fits several of them takes the
  // reason of the first.
  if (auto* e = dynamic_cast<const PostRecordingModelResourceError*>(&error)) return invalidModelResource(e->problem());
  if (dynamic_cast<const CancellationError*>(&error)) return R(Case::cancelledByUser);
  // Asked before the checks by type below, so that an error recognised as a full disk keeps that
  // reason whatever its class or stage.
  if (isOutOfSpace(error)) return R(Case::diskFull);
  // Before the engine's and the files' own errors: memory that ran short
  // says nothing about them.
  if (auto* e = dynamic_cast<const TranscriptionOutOfMemoryError*>(&error)) return outOfMemory(e->modelNameKey());
  // The empty key stands for "no model named". The check above has to come first, as it alone can
  // pass on the model's key.
  if (isOutOfMemory(error)) return outOfMemory("");
  if (auto* e = dynamic_cast<const PostRecordingJobSnapshotError*>(&error)) {
    if (auto reason = fromSnapshotError(*e)) return *reason;
  }
  if (dynamic_cast<const FullAudioTranscriptionEngineRegistryError*>(&error)) {
    return R(Case::invalidTranscriptionConfiguration);
  }
  // The stage is not consulted here: the reason is `recognizing` even if the job was reported as
  // preparing.
  if (dynamic_cast<const ProgressiveAudioFeedError*>(&error)) return R(Case::recognizing);
  // Only two cases of this error have a reason of their own; the others fall through to the stage
  // at the end.
  if (auto* e = dynamic_cast<const LocalPostRecordingProcessorError*>(&error)) {
    if (e->errorCase() == LocalPostRecordingProcessorError::Case::invalidTranscriptTimecodes) {
      return R(Case::invalidTranscriptTimecodes);
    }
    // The application was closed while transcribing, not a failure of
    // recognition: the text says so and points to the retry.
    if (e->errorCase() == LocalPostRecordingProcessorError::Case::recognitionInterrupted) {
      return R(Case::recognitionInterrupted);
    }
  }
  if (auto* e = dynamic_cast<const FullAudioTranscriptionEngineError*>(&error)) return engine(*e);
  // The queue's own error type lives above this area; it is known by its name.
  if (auto* e = dynamic_cast<const Error*>(&error); e && e->domain() == "PostRecordingProcessingCoordinatorError") {
    return R(Case::statusSave);
  }
  // A plain `std::runtime_error` that no check above claims becomes `saving` when thrown in the
  // saving stage, and `failed` when no stage is given.
  return fromStage(stage);
}

PostRecordingFailureReason PostRecordingFailureReason::fromError(const std::exception_ptr& error,
                                                                 std::optional<PostRecordingProcessingStage> stage) {
  // Rethrowing is how the object behind the pointer is reached, so that the overload above can
  // examine its dynamic type. The pointer must not be null, as rethrowing a null one is undefined.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fromError(e, stage);
  } catch (...) {
    // Reached by thrown values not derived from `std::exception`; they offer nothing to examine,
    // so the stage alone decides.
    return fromStage(stage);
  }
}

std::string PostRecordingFailureReason::localizedMessage(const AppStrings& strings) const {
  using M = PostRecordingJobSnapshotError::MissingField;
  // There is no default, which lets the compiler warn when a new case has no text. The return
  // after the switch serves values outside the enum.
  switch (case_) {
    case Case::missingPath:
      // The reason must have been built by `missingPath(...)`; one made from the bare case holds
      // no field and `std::get` would throw.
      switch (std::get<M>(payload_)) {
        case M::audioFilePath: return strings.text(StringKey::postRecordingMissingAudioPath);
        case M::transcriptFilePath: return strings.text(StringKey::postRecordingMissingTranscriptPath);
        case M::recordFilePath: return strings.text(StringKey::postRecordingMissingRecordPath);
        case M::speakerDataFilePath: return strings.text(StringKey::postRecordingMissingSpeakerPath);
      }
      // Leaves the outer switch when no field matched, ending in the general failure text.
      break;
    case Case::engine:
      return strings.postRecordingEngineFailure(
          fullAudioEngineFailureView(std::get<FullAudioTranscriptionEngineError>(payload_)));
    case Case::invalidModelResource:
      return strings.text(modelProblemKey(std::get<ModelResourceAvailability::Problem>(payload_)));
    case Case::cancelledByUser: return strings.text(StringKey::postRecordingCancelledByUser);
    case Case::unsupportedMode: return strings.text(StringKey::postRecordingUnsupportedMode);
    case Case::audioNotReady: return strings.text(StringKey::postRecordingAudioNotReady);
    case Case::invalidTranscriptionConfiguration:
      return strings.text(StringKey::postRecordingInvalidTranscriptionConfiguration);
    case Case::invalidAudioRecordingEngine: return strings.text(StringKey::postRecordingInvalidAudioRecordingEngine);
    case Case::invalidFilePath: return strings.text(StringKey::postRecordingInvalidFilePath);
    case Case::invalidTranscriptTimecodes: return strings.text(StringKey::invalidTranscriptTimecodes);
    case Case::statusSave: return strings.text(StringKey::postRecordingStatusSaveError);
    case Case::preparing: return strings.text(StringKey::postRecordingPreparingError);
    case Case::recognizing: return strings.text(StringKey::postRecordingRecognizingError);
    case Case::recognitionInterrupted: return strings.text(StringKey::postRecordingInterruptedError);
    case Case::saving: return strings.text(StringKey::postRecordingSavingError);
    case Case::diskFull: return strings.diskFull(DiskFullOutcome::transcriptNotSaved);
    case Case::outOfMemory: {
      const std::string& key = std::get<MemoryShortfall>(payload_).modelNameKey;
      // Both an empty key and one that names no known text give no model, and the message is then
      // worded without a model name.
      std::optional<StringKey> model = key.empty() ? std::nullopt : stringKeyFromText(key);
      return strings.transcriptionOutOfMemory(model ? std::optional<std::string>(strings.text(*model)) : std::nullopt);
    }
    case Case::failed: return strings.text(StringKey::postRecordingFailed);
    case Case::audioDeletionWarning: return strings.text(StringKey::postRecordingAudioDeletionWarning);
    case Case::temporaryAudioCleanupWarning: return strings.text(StringKey::recordDeletionAudioCleanupFailureMessage);
  }
  return strings.text(StringKey::postRecordingFailed);
}

}  // namespace korvello
