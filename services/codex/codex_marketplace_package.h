// `CodexMarketplacePackage`: the plug-in package that carries korvello-mcp,
// verified, written to disk and compared with directories on disk.
//
//   auto package = CodexMarketplacePackage::load(resourcesDirectory);  // packageInvalid on any fault
//   package.extract(stagingDirectory);                                 // FileError passed on
//   bool same = package.matchesInstalledMarketplace(stagingDirectory, check);
//
// A package directory holds "openai-plugin.lock.json" (at most 16,384 bytes)
// and "marketplace.zip". Loading checks the lock's build facts against the
// build's expectations, the archive against the lock's size and SHA-256, the
// archive's form (zip_archive_reader.h) and the four JSON documents inside it.
// Extraction writes the six entries (the server 0700, the rest 0600, new
// directories 0700) and ".korvello-package" with the lock and the archive, so
// an installed copy loads again. The match operations answer true only for a
// tree of exactly the expected regular files, byte for byte, one link each,
// exactly the directories their paths imply, no symbolic link anywhere, and a
// server executable that is executable and passes the caller's check; they
// never fail.
//
// Thread rule: stateless; loads and matches may run on any thread at once;
// keeping other writers away from a directory is the caller's task.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/file_url.h"
#include "records/meeting_access_format/meeting_access_catalog.h"

namespace korvello {

// The build facts a package must carry. The lock keeps its historical key
// "minimumMacOS"; it holds the Debian release here.
struct CodexPackageExpectations {
  std::string repository;
  std::int64_t schemaMajor = 1;
  std::string architecture;
  std::string minimumSystemVersion;
  std::string signingTeam;

  // The values this build was configured with.
  static CodexPackageExpectations ofBuild();
  // "korvello-marketplace-<version>-linux-<architecture>.zip"
  std::string archiveName(std::string_view version) const;
};

inline constexpr const char* kCodexLockFileName = "openai-plugin.lock.json";
inline constexpr const char* kCodexArchiveFileName = "marketplace.zip";
inline constexpr const char* kCodexPackageCopyDirectory = ".korvello-package";
inline constexpr const char* kCodexServerEntry = "plugins/korvello/bin/korvello-mcp";
inline constexpr std::uint32_t kCodexLockMaximumByteCount = 16'384;
inline constexpr std::uint32_t kCodexArchiveMaximumByteCount = 16'777'216;

// A check of the server executable's path, supplied by the caller.
using CodexExecutableCheck = std::function<bool(const std::string& path)>;

struct CodexMarketplacePackage {
  CodexPluginPackage version;
  std::string archive;
  std::string lock;
  std::map<std::string, std::string> files;  // the six archive entries

  // The plug-in's files relative to its own directory (four).
  static const std::set<std::string>& requiredPluginFiles();
  // The six archive entry names.
  static const std::set<std::string>& archiveEntryNames();

  // Throws `CodexPluginFailure::packageInvalid` for every fault.
  static CodexMarketplacePackage load(const std::string& directory,
                                      const CodexPackageExpectations& expected = CodexPackageExpectations::ofBuild());

  // `target` must not exist; its parent must. File-system errors pass on
  // unchanged (`FileError`); what was written stays for the caller to remove.
  void extract(const std::string& target) const;

  bool matchesInstalledMarketplace(const std::string& directory, const CodexExecutableCheck& executableCheck) const;
  bool matchesPluginCache(const std::string& directory, const CodexExecutableCheck& executableCheck) const;

  friend bool operator==(const CodexMarketplacePackage&, const CodexMarketplacePackage&) = default;
};

// The whole of a regular file with one link and at most `maximumSize` bytes,
// opened without following a link. `packageInvalid` otherwise; an error of
// the read itself is a `FileError`.
std::string readRegularFile(const std::string& path, std::uint64_t maximumSize);

// At most 64 bytes of "digits.digits.digits" with an optional "-" or "+" part.
bool isValidPluginVersion(std::string_view version);

// True when the directory (not a link) holds exactly `files` (relative path
// to bytes) and the directories their paths imply; never fails.
bool directoryContainsExactly(const std::string& directory, const std::map<std::string, std::string>& files);

// realpath of the path; where the tail does not exist, the canonical form of
// the nearest existing ancestor with the missing components appended.
FileURL canonicalDirectoryURL(const std::string& path);
// lstat says directory (a symbolic link is not one).
bool isPlainDirectory(const std::string& path);
// Exactly this directory, mode 0700; fails (FileError) when it exists.
void createPrivateDirectory(const std::string& path);
// A regular file whose mode bits let the effective user execute it, judged
// by the bits alone (root may execute any file with one x bit by access(2),
// which is not what is asked).
bool isExecutableByMode(const std::string& path);

}  // namespace korvello
