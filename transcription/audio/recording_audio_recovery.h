// The ".recovery" folder of a recording's staging directory, where spool
// files that must outlive a crash are kept.
//
// Stateless; any thread. Failures throw `FileError` with the errno of the
// failed call.
#pragma once

#include <optional>
#include <string>

#include "core/uuid.h"

namespace korvello {

struct RecordingAudioRecovery {
  static constexpr const char* directoryName = ".recovery";

  // The ".recovery" folder inside `parent`, created (0700) when `create`;
  // none when it or `parent` is missing and not to be created. Refuses a
  // folder that is not a real directory or belongs to another user, and sets
  // its mode to 0700.
  static std::optional<std::string> recoveryDirectory(const std::string& parent, bool create);
  // True when `path` is standardized, lies directly in the ".recovery" folder
  // of `stagingDirectory` (both compared with symbolic links resolved) and
  // its lower-cased name is one of the record's own: "<record>-<uuid>.m4a",
  // "progressive-asr-<record>-<uuid>.pcm" and, with
  // `includeStreamingAACTemporary`, the streaming writer's temporary
  // ".<record>-<uuid>.m4a.audioconverterstreamingaac-<uuid>.m4a". Never fails.
  static bool isOwnedFile(const std::string& path, const Uuid& recordID, const std::string& stagingDirectory,
                          bool includeStreamingAACTemporary);
  // Removes the ".recovery" folder inside `parent` when it is empty; a
  // missing, non-empty or vanished folder is no error.
  static void removeRecoveryDirectoryIfEmpty(const std::string& parent);
};

}  // namespace korvello
