// The checkpoint file beside the transcript, and the identity checks against
#include "core/json.h"
// a post-recording job.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/durable_write.h"
#include "records/edit/record_file_publisher.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/post_recording_job_snapshot.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"
#include "transcription/progressive/progressive_transcription_journal.h"

namespace korvello {
namespace {

using Checkpoint = ProgressiveTranscriptionCheckpoint;

// Keeps "no model" as an empty optional, so a checkpoint without a model matches only a job
// without one.
template <class Model>
std::optional<std::string> modelRawValue(const std::optional<Model>& model) {
  if (!model) return std::nullopt;
  return std::string(rawValue(*model));
}

}  // namespace

// Swaps the transcript's file name for the fixed checkpoint name, so two transcripts in one folder
// would share a checkpoint path.
FileURL Checkpoint::fileURL(const FileURL& transcriptURL) {
  return transcriptURL.deletingLastPathComponent().appending(fileName, false);
}

// All five values must agree exactly. A model present on one side and absent on the other counts
// as a mismatch, so progress made with one setup is not resumed under another.
void Checkpoint::validateIdentity(const PostRecordingJobSnapshot& snapshot) const {
  bool same = recordID == snapshot.recordID && language == snapshot.language.rawValue() &&
              engineID == rawValue(snapshot.fullAudioTranscriptionEngineID) &&
              whisperCppModel == modelRawValue(snapshot.fullAudioWhisperCppModel) &&
              lomarindModel == modelRawValue(snapshot.fullAudioLomarindModel);
  if (!same) throw FullAudioProgressiveRecognitionError::invalidState();
}

// An absent file means no saved progress and gives an empty result; whatever else prevents loading
// throws. The content is checked for its own consistency first and against the job second.
std::optional<Checkpoint> Checkpoint::load(const PostRecordingJobSnapshot& snapshot, DurableFileSystem& fileSystem) {
  const FileURL file = fileURL(snapshot.transcriptURL);
  std::optional<FileStatus> status = fileSystem.status(file);
  if (!status) return std::nullopt;
  // Checked before reading, so a directory at this path ends as an invalid state rather than a
  // read error.
  if (status->type != FileStatus::Type::regular) throw FullAudioProgressiveRecognitionError::invalidState();
  std::string bytes = readFileContents(fileSystem, file);
  Checkpoint checkpoint = ProgressiveTranscriptionJournal::decode(bytes).checkpoint;
  checkpoint.validate(std::nullopt);
  checkpoint.validateIdentity(snapshot);
  return checkpoint;
}

void Checkpoint::write(const FileURL& transcriptURL) const {
  // Validation comes before the replace, so an invalid checkpoint throws while the earlier file is
  // still intact.
  validate(std::nullopt);
  RecordFilePublisher{}.replace(encodeProgressiveJson(toJson(*this)), fileURL(transcriptURL));
}

// Same order as the plain write, with the lease handed to the publisher, which refuses one that
// was released or belongs to another record.
void Checkpoint::write(const FileURL& transcriptURL, const RecordFolderLease& lease) const {
  validate(std::nullopt);
  RecordFilePublisher{}.replace(encodeProgressiveJson(toJson(*this)), fileURL(transcriptURL), lease);
}

void Checkpoint::removeFile(const FileURL& transcriptURL) {
  std::string path = fileURL(transcriptURL).fileSystemPath();
  // A file that is already gone counts as removed, so callers may repeat the call.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwFileError("unlink", path, errno);
}

void Checkpoint::removeFile(const FileURL& transcriptURL, const RecordFolderLease& lease) {
  RecordFilePublisher{}.remove(fileURL(transcriptURL), lease);
}

}  // namespace korvello
