// The publication record of a swap of a record's files: written durably
// beside the last destination before the first rename
// ("." + name + "." + UUID + ".publication": each file's destination, staged
// copy, backup and the identity the staged copy takes), removed once the
// publication is resolved. A record that a crash left behind names a
// publication that was never resolved; settling it makes the files whole
// again. When every file is still the published one, they are all new and
// stay (the publisher's caller may have saved its state on them). Otherwise
// the publication was torn, or its rollback was under way: every file the
// record proves to be still the published one goes back to its backup (or is
// removed when it was new), so the files are all old again; a file replaced
// since is somebody's later write and stays. Then the staged copies and the
// backups it names go (never backups reported as recoverable), and the
// record last.
//
// Synchronous, on the caller's thread; callers keep other publications of
// these files away (the record's transaction, or the launch before any).
// Failures throw `FileError`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/durable_file_system.h"
#include "records/artifacts/artifact_hidden_siblings.h"
#include "records/artifacts/artifact_swap.h"

namespace korvello {

// Writes the record of the staged artifacts (at least one); its path.
std::string writeArtifactPublicationRecord(const std::shared_ptr<DurableFileSystem>& fileSystem,
                                           const std::vector<ArtifactSwap::StagedArtifact>& staged);
// Removes a record durably: once it is gone, its publication counts as
// resolved. False, logged, when that failed.
bool removeArtifactPublicationRecord(DurableFileSystem& fileSystem, const std::string& path);
// Whether a directory entry is a publication record beside the file `name`.
bool isArtifactPublicationRecordOf(std::string_view entry, std::string_view name);
// The name of the file a publication record's entry lies beside; none for
// an entry that is no publication record.
std::optional<std::string> artifactPublicationRecordDestination(std::string_view entry);
// Settles every record beside each destination. A restore that fails keeps
// the record and its backups for the next attempt and is thrown.
void recoverInterruptedArtifactPublications(const std::shared_ptr<DurableFileSystem>& fileSystem,
                                            const ArtifactHiddenSiblings& hiddenSiblings,
                                            const std::vector<std::string>& destinations);

}  // namespace korvello
