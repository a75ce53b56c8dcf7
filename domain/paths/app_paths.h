// Where the application keeps its data, and the guarded service directories
// it owns inside "records".
//
// The data root is "<home>/.local/share/Korvello", with the home directory
// taken from the user database (never the environment), created 0700. Every
// other operation takes its root as a value, so tests work in a private
// directory and never touch the real root.
//
// An owned service directory must be a real directory (never a symbolic
// link) whose parent is exactly the expected root, checked by device and
// inode rather than by path text.
//
// Stateless; every function may run on any thread. File-system failures throw
// `FileError` carrying the errno of the failed call.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_url.h"

namespace korvello {

class DurableFileSystem;

class AppPaths {
public:
  class OwnedServiceDirectoryError : public Error {
  public:
    enum class Case { invalidPlacement = 0 };
    explicit OwnedServiceDirectoryError(std::string path);
    Case errorCase() const { return Case::invalidPlacement; }
    // The path whose placement was refused.
    const std::string& path() const { return path_; }

  private:
    std::string path_;
  };

  // The names of the service directories inside "records"; no folder may take one.
  static const std::set<std::string>& reservedRecordsDirectoryNames();
  // True when `name` equals a reserved name, compared case-insensitively.
  static bool isReservedRecordsDirectoryName(std::string_view name);

  // The data root of the process's environment (`applicationDataRoot`):
  // normally "<home>/.local/share/Korvello". Creates nothing. Throws
  // `FileError` when neither the environment nor the user database names a
  // home.
  static FileURL applicationSupportDirectory();
  static FileURL applicationSupportDirectory(const FileURL& homeDirectory);
  static FileURL modelsDirectory(const FileURL& root);
  static FileURL recordsDirectory(const FileURL& root);
  // The same for the areas that still keep paths as text.
  static std::string recordsDirectory(std::string_view root);

  // Creates the root, "models" and "records" (each 0700, with missing
  // parents) in this order through `fileSystem`; the first failure is thrown.
  static void createDirectories(DurableFileSystem& fileSystem, const std::string& root);
  // Creates the data root (0700) or, when it exists and belongs to the user,
  // sets it to 0700: what SQLite and the writers create inside then stays
  // private whatever mode an older installation left.
  static void prepareDataRoot(const std::string& root);
  // Creates a directory with its missing parents (each 0700); an existing directory is success.
  static void createDirectory(const std::string& directory);

  // Throws `invalidPlacement` unless `parent` and `root` are both real
  // directories (lstat) with the same device and inode.
  static void validateOwnedDirectoryParent(const std::string& parent, const std::string& root);
  // True when the owned directory exists (or was created, 0700), false when it
  // is missing and `create` is false. Refuses a symbolic link, a non-directory,
  // a wrong parent and an entry that appears between the check and mkdir.
  static bool prepareOwnedDirectory(const std::string& directory, const std::string& root, bool create);
  // The same steps through `fileSystem`, for callers whose file work goes
  // through that seam.
  static bool prepareOwnedDirectory(DurableFileSystem& fileSystem, const FileURL& directory, const FileURL& root,
                                    bool create);
  // Removes the regular files whose names match one of the patterns (searched
  // in order) from an owned directory through `fileSystem`; a missing
  // directory is no error.
  static void removeStaleFiles(DurableFileSystem& fileSystem, const std::string& directory, const std::string& root,
                               const std::vector<std::string>& patterns);
  // Whether the record with the given lower-case UUID points at a published
  // copy of the recording whose staged file is `stagedFile`.
  using PublishedCopyCheck = std::function<bool(const std::string& recordID, const std::string& stagedFile)>;

  // The launch cleanup of the two staging directories of recordings, both of
  // which must lie directly in `recordsDirectory`. A staged recording (".m4a"
  // or segment file) in the recording staging directory whose record does
  // not point at a published copy may be the only copy of that recording: it
  // is moved into the staging directory's ".recovery" folder and logged, not
  // deleted. A missing `hasPublishedCopy` counts as no published copy.
  // In the ".recovery" folder, a non-empty hidden temporary of the streaming
  // AAC writer (a recording killed before it finished; the file reads up to
  // its last fragment) is renamed to the name the writer would have
  // published, "<record>-<attempt>.m4a", unless that name is taken; the
  // recording's audio is then found under its usual name.
  // A staged link whose audio another name still holds (a published file, or
  // a record moved to the Trash) is removed without asking: left behind by a
  // crash, it would keep a deleted meeting's audio alive.
  // Every look, listing, move and removal goes through `fileSystem`.
  static void cleanupStagingLeftovers(DurableFileSystem& fileSystem, const std::string& recordingStaging,
                                      const std::string& postRecordingInputStaging,
                                      const std::string& recordsDirectory, const PublishedCopyCheck& hasPublishedCopy);

  // A staged link pins a record's published audio while its preparation
  // reads it: a second hard link in the recording staging directory.
  struct StagedPreparationLink {
    std::string path;
    std::uint64_t deviceID = 0;
    std::uint64_t fileID = 0;
    std::uint64_t linkCount = 0;  // 1: no other name holds this audio
    bool operator==(const StagedPreparationLink&) const = default;
  };
  // "<record>-preparation-<staging>.m4a", both lower-case UUID texts.
  static std::string preparationStagedLinkName(std::string_view recordID, std::string_view stagingID);
  // The staged links of one record (lower-case UUID text) lying directly in
  // the owned recording staging directory, with the device and inode they
  // have now: whoever removes or moves one later checks that identity
  // first, so a file put in a link's place is never taken for it. A missing
  // staging directory lists nothing; an invalid placement throws. Listed
  // and looked at through `fileSystem`.
  static std::vector<StagedPreparationLink> stagedPreparationLinks(DurableFileSystem& fileSystem,
                                                                   const std::string& recordingStaging,
                                                                   const std::string& recordsDirectory,
                                                                   std::string_view recordID);

  static const std::vector<std::string>& recordingStagingPatterns();
  static const std::vector<std::string>& postRecordingInputStagingPatterns();
};

}  // namespace korvello
