// `StableInput`: a job's own hard link to the recording's audio, so that a
// rename, move or deletion of the record's file cannot pull the audio away
// from under a running job, and the job later removes exactly the link it
// made (checked by device and inode).
//
// The links live in an owned 0700 directory (`postRecordingInputStagingDirectoryName`).
// Plain value and free functions; used by one job at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/file_url.h"
#include "core/reserved_names.h"
#include "core/uuid.h"
#include "transcription/progressive/progressive_transcription_checkpoint.h"

namespace korvello {

struct StableInput {
  std::string url;   // the link the job reads
  std::string root;  // the staging directory holding it
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;
  std::optional<ProgressiveTranscriptionCheckpoint> checkpoint;
  bool usesCapturedProgressiveClock = false;
};

inline constexpr std::string_view postRecordingInputStagingDirectoryName = reserved_names::postRecordingInputStaging;

// `stagingRoot`, or the staging directory beside the audio file when none.
FileURL stableInputStagingDirectory(const std::optional<FileURL>& stagingRoot, const FileURL& audioURL);

// Links `audioURL` into the staging directory (created 0700 on demand under
// its parent) as "<record>-<random>.m4a". Throws the directory check's error
// or `LocalPostRecordingProcessorError::stableInputFailed` with the errno
// (EINVAL for something that is not a regular file, EIO when the link does not
// resolve to the same file).
StableInput makeStableInput(const std::optional<FileURL>& stagingRoot, const FileURL& audioURL,
                            const Uuid& recordID, std::optional<ProgressiveTranscriptionCheckpoint> checkpoint,
                            bool usesCapturedProgressiveClock);

// Removes the link when the staging directory is still an owned directory,
// the link lies directly in it and still names the file linked; never fails.
void releaseStableInput(const StableInput& input) noexcept;

}  // namespace korvello
