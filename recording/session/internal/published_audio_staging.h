// Pins a record's published audio while its preparation reads it: a second
// hard link in the recording staging directory, whose device and inode are
// kept so that the link is removed only while it is still the staged file.
// The published file itself is never touched.
//
// Synchronous file-system calls, main actor (the controller's).
#pragma once

#include <cstdint>
#include <string>

#include "core/file_url.h"
#include "core/uuid.h"

namespace korvello {

struct StablePublishedAudioInput {
  std::string url;             // the file to read: the staged link, or the published file itself
  FileURL destinationURL;      // the record's published audio file
  std::string root;            // the directory holding `url`
  std::uint64_t deviceID = 0;
  std::uint64_t fileID = 0;    // 0: nothing was staged, and nothing is removed

  // Unlinks the staged link while it still lies directly in `root` and has
  // the staged device and inode; a replaced, moved or removed link and a
  // missing staging directory are left alone. Never throws.
  void removeStagedCopy() const;

  bool operator==(const StablePublishedAudioInput&) const = default;
};

// Links `publishedPath` as "<record>-preparation-<stagingID>.m4a" into
// `recordingStagingRoot` (created 0700 directly in its parent when missing).
// Throws the owned-directory error unchanged, else `RecordingSessionError`
// `audioFinalizationFailed`: a missing, symbolic or non-regular published
// file; a failed link with its errno; a staged file of another identity
// (code 5, after removing it).
StablePublishedAudioInput stagePublishedAudio(const FileURL& publishedPath, const Uuid& recordID,
                                              const FileURL& recordingStagingRoot, const Uuid& stagingID);

}  // namespace korvello
