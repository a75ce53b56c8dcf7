/*
 * Loads a marketplace package from a lock file and a zip archive, writes it out as a directory
 * tree, and compares installed trees with it. Loading reads the lock file first, because its size
 * and digest decide whether the archive is accepted; the archive is then unpacked in memory and
 * its JSON entries are checked against the lock file and fixed values. The package keeps the raw
 * lock and archive bytes beside the unpacked files, so extraction and the later comparisons work
 * from the same bytes. Whatever `extract` writes, `matchesInstalledMarketplace` must expect, so
 * the two change together.
 */
#include "services/codex/codex_marketplace_package.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/file_error.h"
#include "core/sha256.h"
#include "core/unique_fd.h"
#include "services/codex/codex_build_values.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/zip_archive_reader.h"

namespace korvello {
namespace {

using Json = nlohmann::json;

[[noreturn]] void invalid() { throw CodexPluginFailure(CodexPluginFailure::Case::packageInvalid); }

constexpr std::string_view kPluginDirectory = "plugins/korvello/";

// The values that the lock file and "build-info.json" both carry. The defaulted comparison covers
// every field, so a field added here must also be read in `buildOf`; otherwise both sides keep the
// default and compare equal.
struct Build {
  std::string repository;
  std::string version;
  std::string sourceRevision;
  std::int64_t schemaMajor = 0;
  std::string architecture;
  std::string minimumSystemVersion;
  std::string signingTeam;
  friend bool operator==(const Build&, const Build&) = default;
};

// What the lock file says: the build it belongs to, and the name, size and digest of the archive.
struct Lock {
  Build build;
  std::string name;
  std::int64_t size = 0;
  std::string sha256;
};

// Returns a reference into `object`, which must therefore outlive the result. A missing key makes
// the package invalid.
const Json& member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) invalid();
  return *found;
}

std::string stringMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_string()) invalid();
  return value.get<std::string>();
}

std::int64_t integerMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_number_integer()) invalid();
  // Unsigned JSON numbers also count as integers. Without this check 9223372036854775808, one more
  // than INT64_MAX, would come out of the conversion below as a negative number.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) invalid();
  return value.get<std::int64_t>();
}

Json parseObject(std::string_view bytes) {
  // With exceptions switched off, a syntax error yields a discarded value, which is tested next.
  Json value = Json::parse(bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) invalid();
  return value;
}

// Reads the shared fields from either source. Other keys are ignored, which lets the lock file
// carry its name, size and digest in the same object. A missing field or a wrong type ends in
// `invalid`.
Build buildOf(const Json& object) {
  Build build;
  build.repository = stringMember(object, "repository");
  build.version = stringMember(object, "version");
  build.sourceRevision = stringMember(object, "sourceRevision");
  build.schemaMajor = integerMember(object, "schemaMajor");
  build.architecture = stringMember(object, "architecture");
  build.minimumSystemVersion = stringMember(object, "minimumMacOS");
  build.signingTeam = stringMember(object, "signingTeam");
  return build;
}

// Exactly 40 digits, lower case only, so one revision has one accepted spelling.
bool isLowerHexRevision(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Plain ASCII ranges, so the answer does not change with the locale as that of `isdigit` and its
// relatives may.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlphanumeric(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The fixed structure of "mcp.json"; member order plays no part.
bool isExpectedServerConfiguration(const Json& document) {
  // The size test together with the lookup rules out extra keys; the same pattern is used on each
  // level below.
  if (!document.is_object() || document.size() != 1 || !document.contains("mcpServers")) return false;
  const Json& servers = document["mcpServers"];
  if (!servers.is_object() || servers.size() != 1 || !servers.contains("korvello")) return false;
  const Json& server = servers["korvello"];
  // A missing key reads as null, which equals none of the expected values. Four matches in an
  // object of size four leave no room for an additional setting.
  return server.is_object() && server.size() == 4 && server.value("type", Json()) == Json("stdio") &&
         server.value("command", Json()) == Json("/usr/bin/env") && server.value("cwd", Json()) == Json(".") &&
         server.value("args", Json()) == Json::array({"./bin/korvello-mcp"});
}

// Creates the file and never replaces one: `O_EXCL` makes an existing file or link at `path` an
// error. On a write error the partial file stays behind.
void writeNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
  UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  std::size_t written = 0;
  // `write` may accept fewer bytes than offered, so each round continues at `written`; an
  // interrupted call repeats the same range.
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      throwFileError("write", path, errno);
    }
    written += static_cast<std::size_t>(count);
  }
  // The umask may have taken bits away; the mode is meant exactly.
  if (::fchmod(fd.get(), mode) != 0) throwFileError("chmod", path, errno);
  fd.close(path);
}

// Creates every missing directory of `relative` below `root`, each 0700;
// existing ones are left as they are.
void createIntermediateDirectories(const std::string& root, std::string_view relative) {
  std::string path = root;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    // Empty segments are skipped: "a//b" creates "a" and "a/b".
    if (slash > start) {
      path += "/";
      path += relative.substr(start, slash - start);
      if (::mkdir(path.c_str(), 0700) == 0) {
        // Reached only for a directory made just now; it sets 0700 exactly, whatever the umask
        // removed.
        if (::chmod(path.c_str(), 0700) != 0) throwFileError("chmod", path, errno);
      } else if (errno != EEXIST) {
        throwFileError("mkdir", path, errno);
      }
    }
    start = slash + 1;
  }
}

// Collects each parent directory named by the file paths. "plugins/korvello/mcp.json" gives
// "plugins" and "plugins/korvello"; the last segment has no slash after it and is left out as the
// file name.
std::set<std::string> impliedDirectories(const std::map<std::string, std::string>& files) {
  std::set<std::string> directories;
  for (const auto& [path, bytes] : files) {
    std::string prefix;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) break;
      if (slash > start) {
        if (!prefix.empty()) prefix += "/";
        prefix += path.substr(start, slash - start);
        directories.insert(prefix);
      }
      start = slash + 1;
    }
  }
  return directories;
}

// Lets a `unique_ptr` close the directory on each of the early returns in `walk`.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// False at the first miss; a directory that cannot be read counts as one.
bool walk(const std::string& directory, const std::string& relativeDirectory,
          const std::map<std::string, std::string>& files, const std::set<std::string>& directories,
          std::set<std::string>& seen) {
  std::unique_ptr<DIR, DirectoryCloser> handle(::opendir(directory.c_str()));
  if (!handle) return false;
  for (;;) {
    // `readdir` returns null both at the end and on an error, and only `errno` tells them apart,
    // so it must be cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) return errno == 0;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = directory + "/" + name;
    const std::string relative = relativeDirectory.empty() ? name : relativeDirectory + "/" + name;
    struct stat info {};
    // `lstat` does not follow links, so a link in place of an expected directory is not entered.
    // It falls through to the file lookup and fails there, as does a directory that the package
    // does not imply.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && directories.contains(relative)) {
      if (!walk(path, relative, files, directories, seen)) return false;
      continue;
    }
    auto expected = files.find(relative);
    if (expected == files.end()) return false;
    try {
      // The expected size serves as the read limit, so a much larger file is refused without being
      // read in full.
      if (readRegularFile(path, expected->second.size()) != expected->second) return false;
    } catch (const Error&) {
      return false;
    }
    // Only matched files are recorded, never directories, so the caller can compare the count with
    // the number of expected files.
    seen.insert(relative);
  }
}

// Re-keys the plug-in's files relative to the plug-in directory: "plugins/korvello/mcp.json"
// becomes "mcp.json". The rest of the archive is left out.
std::map<std::string, std::string> pluginCacheFiles(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> cache;
  for (const std::string& file : CodexMarketplacePackage::requiredPluginFiles()) {
    cache.emplace(file, files.at(std::string(kPluginDirectory) + file));
  }
  return cache;
}

// The order matters: the callback sees the executable only after the whole tree has matched byte
// for byte and the mode allows running it. An empty callback counts as a failed check, not as a
// skipped one.
bool matches(const std::string& directory, const std::map<std::string, std::string>& files,
             const std::string& executable, const CodexExecutableCheck& executableCheck) {
  if (!directoryContainsExactly(directory, files)) return false;
  const std::string path = directory + "/" + executable;
  if (!isExecutableByMode(path)) return false;
  return executableCheck && executableCheck(path);
}

}  // namespace

// The values are positional and must stay in the order in which the struct takes them.
CodexPackageExpectations CodexPackageExpectations::ofBuild() {
  return {KORVELLO_CODEX_PACKAGE_REPOSITORY, 1, KORVELLO_CODEX_PACKAGE_ARCHITECTURE,
          KORVELLO_CODEX_PACKAGE_MINIMUM_SYSTEM, KORVELLO_CODEX_SIGNING_TEAM};
}

// Version "1.2.3" with architecture "x86_64" gives "korvello-marketplace-1.2.3-linux-x86_64.zip".
std::string CodexPackageExpectations::archiveName(std::string_view version) const {
  return "korvello-marketplace-" + std::string(version) + "-linux-" + architecture + ".zip";
}

// Paths relative to the plug-in directory. The archive's entry names and the cache comparison both
// derive from this set, so a file added here is expected in both places.
const std::set<std::string>& CodexMarketplacePackage::requiredPluginFiles() {
  static const std::set<std::string> names{".codex-plugin/plugin.json", "mcp.json", "bin/korvello-mcp",
                                           "skills/meeting-context/SKILL.md"};
  return names;
}

// The plug-in files under their directory plus two entries of the marketplace itself, six names in
// all. `load` hands the set to the zip reader; it is built once, on first use.
const std::set<std::string>& CodexMarketplacePackage::archiveEntryNames() {
  static const std::set<std::string> names = [] {
    std::set<std::string> all;
    for (const std::string& file : requiredPluginFiles()) all.insert(std::string(kPluginDirectory) + file);
    all.insert(".agents/plugins/marketplace.json");
    all.insert("build-info.json");
    return all;
  }();
  return names;
}

// Reads a whole regular file of 1 to `maximumSize` bytes; an empty file, a link or a second hard
// link is refused as invalid. `O_NONBLOCK` keeps the open from hanging on a FIFO before the type
// is known, and `fstat` works on the open descriptor, so the file examined is the one that is
// read.
std::string readRegularFile(const std::string& path, std::uint64_t maximumSize) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) invalid();
  UniqueFd fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      static_cast<std::uint64_t>(info.st_size) > maximumSize) {
    invalid();
  }
  // One byte past the limit shows a file that grew since fstat.
  std::string bytes(static_cast<std::size_t>(maximumSize) + 1, '\0');
  std::size_t total = 0;
  while (total < bytes.size()) {
    const ssize_t count = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
    if (count < 0) {
      if (errno == EINTR) continue;
      throwFileError("read", path, errno);
    }
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
  }
  // With a limit of 10 the buffer has 11 bytes; a file that grew past the limit fills it, and a
  // total of 11 fails here.
  if (total == 0 || total > maximumSize) invalid();
  bytes.resize(total);
  return bytes;
}

// Accepts three runs of digits joined by dots, then optionally "-" or "+" and a suffix that starts
// with a letter or digit. "1.2.3" and "1.2.3-beta.1" pass; "1.2" fails for want of the second dot,
// and "1.2.3-" because the suffix is empty. A slash is never accepted, so the version adds no path
// separator to the archive name.
bool isValidPluginVersion(std::string_view version) {
  if (version.size() > 64) return false;
  std::size_t i = 0;
  for (int part = 0; part < 3; ++part) {
    const std::size_t start = i;
    while (i < version.size() && isDigit(version[i])) ++i;
    if (i == start) return false;
    if (part < 2) {
      if (i >= version.size() || version[i] != '.') return false;
      ++i;
    }
  }
  if (i == version.size()) return true;
  if (version[i] != '-' && version[i] != '+') return false;
  ++i;
  if (i >= version.size() || !isAlphanumeric(version[i])) return false;
  // Starts one further on, since the first suffix character has just been checked under the
  // stricter rule.
  for (++i; i < version.size(); ++i) {
    const char c = version[i];
    if (!isAlphanumeric(c) && c != '.' && c != '+' && c != '-') return false;
  }
  return true;
}

// Builds a package only when every check has passed; there is no partly valid result. Cheap checks
// on the lock file come first, then the archive's size and digest, and only then are its contents
// unpacked and decoded.
CodexMarketplacePackage CodexMarketplacePackage::load(const std::string& directory,
                                                      const CodexPackageExpectations& expected) {
  try {
    std::string lockBytes = readRegularFile(directory + "/" + kCodexLockFileName, kCodexLockMaximumByteCount);
    const Json lockObject = parseObject(lockBytes);
    Lock lock;
    lock.build = buildOf(lockObject);
    lock.name = stringMember(lockObject, "name");
    lock.size = integerMember(lockObject, "size");
    lock.sha256 = stringMember(lockObject, "sha256");

    const Build& build = lock.build;
    // These fields must equal the expectations of the caller. Version and revision may vary from
    // package to package, so they are checked by form alone.
    if (build.repository != expected.repository || build.schemaMajor != expected.schemaMajor ||
        build.architecture != expected.architecture || build.minimumSystemVersion != expected.minimumSystemVersion ||
        build.signingTeam != expected.signingTeam) {
      invalid();
    }
    if (!isValidPluginVersion(build.version) || !isLowerHexRevision(build.sourceRevision)) invalid();
    // The recorded name is only compared; the archive is read under its fixed file name.
    if (lock.name != expected.archiveName(build.version)) invalid();
    // Must precede the casts below, where a negative size would turn into a huge unsigned limit.
    if (lock.size < 1 || lock.size > kCodexArchiveMaximumByteCount) invalid();

    std::string archive = readRegularFile(directory + "/" + kCodexArchiveFileName, static_cast<std::uint64_t>(lock.size));
    // The read limit has already refused a longer archive; this catches a shorter one.
    if (archive.size() != static_cast<std::size_t>(lock.size)) invalid();
    // The digest is settled before the zip reader sees any of the bytes.
    if (sha256Hex(archive) != lock.sha256) invalid();

    std::map<std::string, std::string> files = readZipArchive(archive, archiveEntryNames(), kCodexServerEntry);

    // A name missing from `files` makes `at` throw, which the last handler turns into
    // `packageInvalid`.
    const Build archived = buildOf(parseObject(files.at("build-info.json")));
    const Json marketplace = parseObject(files.at(".agents/plugins/marketplace.json"));
    const std::string marketplaceName = stringMember(marketplace, "name");
    const Json& listings = member(marketplace, "plugins");
    if (!listings.is_array()) invalid();
    struct Listing {
      std::string name, source, path;
    };
    std::vector<Listing> decodedListings;
    for (const Json& listing : listings) {
      if (!listing.is_object()) invalid();
      const Json& source = member(listing, "source");
      if (!source.is_object()) invalid();
      decodedListings.push_back({stringMember(listing, "name"), stringMember(source, "source"),
                                 stringMember(source, "path")});
    }
    const Json plugin = parseObject(files.at("plugins/korvello/.codex-plugin/plugin.json"));
    const std::string pluginName = stringMember(plugin, "name");
    const std::string pluginVersion = stringMember(plugin, "version");
    const std::string pluginServers = stringMember(plugin, "mcpServers");
    // An array gets through this step, but `isExpectedServerConfiguration` below accepts only an
    // object, so it still ends as invalid.
    const Json serverConfiguration = Json::parse(files.at("plugins/korvello/mcp.json"), nullptr, false);
    if (serverConfiguration.is_discarded() || !(serverConfiguration.is_object() || serverConfiguration.is_array())) {
      invalid();
    }

    // Ties the archive to its lock file: every build field must agree, including the version and
    // revision that the expectations leave open.
    if (!(archived == build)) invalid();
    if (marketplaceName != "korvello-local") invalid();
    if (decodedListings.size() != 1 || decodedListings[0].name != "korvello" || decodedListings[0].source != "local" ||
        decodedListings[0].path != "./plugins/korvello") {
      invalid();
    }
    if (pluginName != "korvello" || pluginVersion != build.version || pluginServers != "./mcp.json") invalid();
    if (!isExpectedServerConfiguration(serverConfiguration)) invalid();

    // Filled only after the last check. The lock bytes are kept as read, not serialised again, so
    // the extracted copy equals the original file.
    CodexMarketplacePackage package;
    package.version = {build.version, lock.sha256, build.sourceRevision, build.schemaMajor};
    package.archive = std::move(archive);
    package.lock = std::move(lockBytes);
    package.files = std::move(files);
    return package;
  } catch (const CodexPluginFailure&) {
    // Passes the failure on with its case intact, whereas the next handler reports
    // `packageInvalid` for whatever it catches.
    throw;
  } catch (const std::exception&) {
    // A read error or a decoding fault is one more reason the package is unusable.
    invalid();
  }
}

// `target` must not exist yet, while its parent must. Nothing here removes what was already
// written when a later step throws.
void CodexMarketplacePackage::extract(const std::string& target) const {
  createPrivateDirectory(target);
  for (const auto& [name, bytes] : files) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) createIntermediateDirectories(target, std::string_view(name).substr(0, slash));
    // Only the server program becomes executable; everything else gets 0600.
    const bool executable = name.ends_with("/bin/korvello-mcp");
    writeNewFile(target + "/" + name, bytes, executable ? 0700 : 0600);
  }
  // Creating this directory fails if it already exists, so no archive entry may lie beneath it.
  const std::string copy = target + "/" + kCodexPackageCopyDirectory;
  createPrivateDirectory(copy);
  writeNewFile(copy + "/" + kCodexLockFileName, lock, 0600);
  writeNewFile(copy + "/" + kCodexArchiveFileName, archive, 0600);
}

bool CodexMarketplacePackage::matchesInstalledMarketplace(const std::string& directory,
                                                          const CodexExecutableCheck& executableCheck) const {
  // Mirrors the layout written by `extract`: the unpacked files plus the lock file and archive in
  // the copy directory.
  std::map<std::string, std::string> expected = files;
  expected.emplace(std::string(kCodexPackageCopyDirectory) + "/" + kCodexLockFileName, lock);
  expected.emplace(std::string(kCodexPackageCopyDirectory) + "/" + kCodexArchiveFileName, archive);
  return matches(directory, expected, kCodexServerEntry, executableCheck);
}

// The cache directory corresponds to the plug-in directory inside the archive, so the executable's
// path carries no "plugins/korvello/" prefix here.
bool CodexMarketplacePackage::matchesPluginCache(const std::string& directory,
                                                 const CodexExecutableCheck& executableCheck) const {
  return matches(directory, pluginCacheFiles(files), "bin/korvello-mcp", executableCheck);
}

// `walk` refuses unknown or differing entries, and the count then reveals missing ones: with six
// files expected and five seen the result is false. The directory itself must not be a symbolic
// link, though links further up its path are resolved.
bool directoryContainsExactly(const std::string& directory, const std::map<std::string, std::string>& files) {
  if (!isPlainDirectory(directory)) return false;
  const std::string root = canonicalDirectoryURL(directory).fileSystemPath();
  std::set<std::string> seen;
  if (!walk(root, "", files, impliedDirectories(files), seen)) return false;
  return seen.size() == files.size();
}

// Also works for a path that does not exist yet, by resolving its nearest existing ancestor and
// appending the rest. If "/var/link" points to "/srv" and "new" is missing, "/var/link/new" gives
// "/srv/new".
FileURL canonicalDirectoryURL(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return FileURL::directory(resolved);
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  // A bare relative name has no parent to resolve and is returned as given, which also ends the
  // recursion.
  if (slash == std::string::npos) return FileURL::directory(path);
  const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  // True only for "/" itself, which is its own parent; without this the recursion would not end.
  if (parent == trimmed) return FileURL::directory(path);
  std::string canonicalParent = canonicalDirectoryURL(parent).fileSystemPath();
  if (canonicalParent.empty() || canonicalParent.back() != '/') canonicalParent += "/";
  return FileURL::directory(canonicalParent + trimmed.substr(slash + 1));
}

// `lstat` describes a link and not its target, so a link to a directory does not count.
bool isPlainDirectory(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An existing `path` is an error, even if it is a directory, so on success the directory is newly
// made by this call.
void createPrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throwFileError("mkdir", path, errno);
  // The umask may have taken bits away; 0700 is meant exactly.
  if (::chmod(path.c_str(), 0700) != 0) throwFileError("chmod", path, errno);
}

// Consults one permission class only, the first that applies, as the system does for ordinary
// users. A file of mode 0611 owned by the caller gives false, although group and others may
// execute it.
bool isExecutableByMode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_uid == ::geteuid()) return (info.st_mode & S_IXUSR) != 0;
  if (info.st_gid == ::getegid()) return (info.st_mode & S_IXGRP) != 0;
  return (info.st_mode & S_IXOTH) != 0;
}

}  // namespace korvello
