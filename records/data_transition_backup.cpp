/*
 * Copies files of the data root into a named backup directory, together with hashes, recovery
 * instructions and a manifest. Backups of the closed store and of a record's materials both pass
 * through `writeBackup`, which writes the manifest last; a directory without `complete.json` is
 * therefore unfinished. Closed-store backups get a random name, while material backups get one
 * derived from their label, so repeating a request finds the earlier backup and verifies it. A
 * manifest names either a release to reinstall or the build that shares its data format, and
 * `validate` holds it to exactly one of these.
 */
#include "records/data_transition_backup.h"

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "core/durable_file_system.h"
#include "core/durable_write.h"
#include "core/file_path.h"
#include "core/file_error.h"
#include "core/file_url.h"
#include "core/json.h"
#include "core/sha256.h"
#include "core/uuid.h"
#include "platform/bundle/bundle.h"
#include "records/record.h"
#include "records/files/record_directory_paths.h"
#include "records/data_transition_state.h"
#include "records/record_folder.h"

namespace korvello {
namespace {

// A release is published as a source-built archive of the program.
constexpr std::string_view kReleasePackageSuffix = ".tar.gz";

using BackupError = DataTransitionBackup::BackupError;

// Capital letters are refused, so that hashes can be compared as plain text with what `sha256Hex`
// gives.
bool isLowerHex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name that stays inside its directory: what the last path component of a
// file URL made from it would be.
bool isPlainFileName(std::string_view name) {
  // "a..b" passes, while "a/b" and ".." do not. Names read from a manifest go through this before
  // they become part of a path.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Five characters of prefix and 64 of hash, the form `lateBackupName` produces. `verifyBackup`
// accepts this or a UUID.
bool isLateBackupName(std::string_view name) {
  return name.starts_with("late-") && isLowerHex(name.substr(5), 64);
}


// A decimal integer with an optional leading "+" or "-"; 0 for anything else
// (empty, other characters, out of range).
std::int64_t parseBuildNumber(std::string_view text) {
  bool negative = false;
  // The sign is taken off here because `std::from_chars` does not accept a leading "+". The digit
  // check that follows refuses a second sign, so "+-5" gives 0.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "-12" is read as 12 and negated, while "9223372036854775808" is out of range and gives 0.
  // Callers can pass the result on, since a build below 1 is refused by `validate`.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return negative ? -value : value;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

// The `dmg_` keys carry the hash and file name of the package. `releaseFromJson` reads the same
// keys, so a rename has to happen in both, and stored manifests would no longer decode.
Json releaseToJson(const DataTransitionBackup::RecoveryRelease& r) {
  return Json{{"schema_version", r.schemaVersion}, {"version", r.version},
              {"build", r.build},                  {"source_revision", r.sourceRevision},
              {"data_format", r.dataFormat},       {"dmg_sha256", r.packageSha256},
              {"dmg_filename", r.packageFilename},     {"supported_source_formats", r.supportedSourceFormats}};
}

// Checks presence and type alone. Whether the values make sense is decided by `isValid`, which
// also needs the source format.
DataTransitionBackup::RecoveryRelease releaseFromJson(const Json& j) {
  DataTransitionBackup::RecoveryRelease r;
  r.schemaVersion = requireInt64(j, "schema_version");
  r.version = requireString(j, "version");
  r.build = requireInt64(j, "build");
  r.sourceRevision = requireString(j, "source_revision");
  r.dataFormat = requireInt64(j, "data_format");
  r.packageSha256 = requireString(j, "dmg_sha256");
  r.packageFilename = requireString(j, "dmg_filename");
  const Json& formats = requireMember(j, "supported_source_formats");
  if (!formats.is_array()) throw JsonError(JsonError::Kind::wrongType, "supported_source_formats is not an array");
  for (const Json& format : formats) {
    // A number written as 3.0 is refused too, since it is not stored as an integer.
    if (!format.is_number_integer()) {
      throw JsonError(JsonError::Kind::wrongType, "supported_source_formats holds a value that is not an integer");
    }
    r.supportedSourceFormats.push_back(format.get<std::int64_t>());
  }
  return r;
}

// Optional members: absent and null both read as absent.
const Json* optionalObject(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_object()) throw JsonError(JsonError::Kind::wrongType, std::string(key) + " is not an object");
  // Points into `object`, so the result must not outlive it.
  return &*it;
}

FileURL backupsDirectory(const std::string& root) {
  return FileURL::asStored(root, true).appending(DataTransitionBackup::kBackupsDirectoryName, true);
}

// Whether stat(2) finds something at `url`, links followed.
bool existsFollowingLinks(DurableFileSystem& files, const FileURL& url) {
  try {
    std::optional<FileStatus> status = files.status(FileURL::file(files.resolvingSymbolicLinks(url)));
    // `status` does not follow links itself, hence the resolution first. If the resolved path is
    // still a link, its target could not be found and the answer is no.
    return status && status->type != FileStatus::Type::symbolicLink;
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace


// Returns nothing despite its name: a release that fits passes silently, and one that does not
// throws `recoveryPackageMissing`. The source format must be on the release's list, because the
// release has to be able to read the data being restored.
void DataTransitionBackup::RecoveryRelease::isValid(std::int64_t sourceFormat) const {
  auto fail = [] { throw BackupError(BackupError::Kind::recoveryPackageMissing); };
  if (schemaVersion != 1) fail();
  if (std::find(supportedSourceFormats.begin(), supportedSourceFormats.end(), sourceFormat) ==
      supportedSourceFormats.end()) {
    fail();
  }
  if (build < 1) fail();
  if (!isLowerHex(sourceRevision, 40)) fail();
  if (!isLowerHex(packageSha256, 64)) fail();
  if (version.empty()) fail();
  if (!isPlainFileName(packageFilename) || !packageFilename.ends_with(kReleasePackageSuffix)) fail();
}

// The schema version decides which proof of recovery belongs in the manifest. Version 1 carries a
// release to reinstall, version 2 the provenance of a build with the same format. This runs both
// before a manifest is written and after one is read.
void DataTransitionBackup::Manifest::validate() const {
  auto fail = [] { throw BackupError(BackupError::Kind::invalidManifest); };
  switch (schemaVersion) {
    case 1:
      // `fail` throws, and the next line relies on that when it dereferences `recovery`. A bad
      // release is then reported as `recoveryPackageMissing`, not as `invalidManifest`.
      if (!recovery || sameFormatRelease || sameFormatDev) fail();
      recovery->isValid(sourceFormat);
      return;
    case 2:
      // Same-format backups start at format 3 and describe no change of format. They must include
      // the saved data state and the path mapping, because their recovery text depends on both.
      if (scope != kLateMaterialScope || sourceFormat < 3 || targetFormat != sourceFormat || !sourceMarkerPresent ||
          !supplementHashes.contains("source-data-state.json") || !supplementHashes.contains("path-mapping.json") ||
          recovery) {
        fail();
      }
      if (sameFormatRelease) {
        // A release and a development build exclude each other. Here the release is present, so
        // `sameFormatDev` must be empty; in the other branch it must be filled.
        if (sameFormatDev || sameFormatRelease->dataFormat != sourceFormat || sameFormatRelease->build < 1 ||
            !isLowerHex(sameFormatRelease->sourceRevision, 40)) {
          fail();
        }
      } else {
        if (!sameFormatDev || sameFormatDev->dataFormat != sourceFormat || sameFormatDev->bundleIdentifier.empty() ||
            (sameFormatDev->configuration != "Debug" && sameFormatDev->configuration != "Dev")) {
          fail();
        }
      }
      return;
    default:
      // Unknown schema versions are refused instead of being read by the rules of a known one.
      fail();
  }
}

// Neither provider is called here. `recovery_` runs in `writeBackup` when there is no provenance,
// and `sameFormatProvenance_` runs for late backups under a format other than 2.
DataTransitionBackup::DataTransitionBackup(std::string root, std::int64_t dataFormat, RecoveryProvider recovery,
                                           ProvenanceProvider sameFormatProvenance,
                                           std::shared_ptr<DurableFileSystem> fileSystem)
    : root_(std::move(root)),
      dataFormat_(dataFormat),
      recovery_(std::move(recovery)),
      sameFormatProvenance_(std::move(sameFormatProvenance)),
      files_(std::move(fileSystem)) {}

std::int64_t DataTransitionBackup::bundleDataFormat(const Bundle& bundle) {
  auto format = bundle.infoInteger("KorvelloDataFormatVersion");
  // A bundle that states no format, or states 0 or less, cannot vouch for a backup.
  if (!format || *format <= 0) throw BackupError(BackupError::Kind::invalidManifest);
  return *format;
}

// The result is decoded but not yet judged; `writeBackup` calls `isValid` once the source format
// is known.
DataTransitionBackup::RecoveryRelease DataTransitionBackup::loadRecoveryReleaseResource(const Bundle& bundle,
                                                                                    DurableFileSystem& fileSystem) {
  auto path = bundle.resourcePath("RecoveryRelease", "json");
  if (!path) throw BackupError(BackupError::Kind::recoveryPackageMissing);
  return decodeRecoveryRelease(readFileContents(fileSystem, FileURL::file(*path)));
}

// Missing texts become empty and an unreadable build number becomes 0. Nothing is refused for that
// here, but `validate` rejects such values before the manifest is written.
DataTransitionBackup::SameFormatProvenance DataTransitionBackup::currentSameFormatProvenance(const Bundle& bundle) {
  std::int64_t format = bundleDataFormat(bundle);
  std::string configuration = bundle.infoString("KorvelloBuildConfiguration").value_or("");
  if (configuration == "Release") {
    std::string text = bundle.infoString("KorvelloBuildNumber").value_or("");
    return SameFormatRelease{bundle.infoString("KorvelloSourceRevision").value_or(""), parseBuildNumber(text), format};
  }
  // The same two names that `validate` accepts for a development build. A new configuration has to
  // be added in both places.
  if (configuration == "Debug" || configuration == "Dev") {
    return SameFormatDev{bundle.bundleIdentifier().value_or(""), configuration, format};
  }
  throw BackupError(BackupError::Kind::invalidManifest);
}

FileURL DataTransitionBackup::backupDirectory(const std::string& name) const {
  return backupsDirectory(root_).appending(name, true);
}

// The files are copied one after another, so the store must stay closed during the call for the
// database and its sidecars to match. The random name keeps each call apart from earlier backups.
std::string DataTransitionBackup::createClosedStoreBackup(std::int64_t sourceFormat, std::int64_t targetFormat,
                                                          std::string_view settings,
                                                          const std::optional<std::string>& sourceDataState) {
  std::vector<std::string> files;
  for (const char* name : {"records.store", "records.store-wal", "records.store-shm", "records.store-journal",
                           "pending_duration_recovery.json"}) {
    const FileURL url = FileURL::asStored(root_, true).appending(name, false);
    // Absent files are skipped, which is normal for sidecars. With just the store and its
    // write-ahead log present, the copies are `original-0` and `original-1`.
    if (files_->status(url)) files.push_back(url.fileSystemPath());
  }
  std::map<std::string, std::string> supplements{{"settings.json", std::string(settings)}};
  // Passing no provenance selects manifest schema 1 and makes a valid recovery release mandatory.
  return writeBackup(kClosedStoreScope, files, sourceFormat, targetFormat, sourceDataState, supplements,
                     Uuid::random().uuidString(), std::nullopt);
}

std::string DataTransitionBackup::writeBackup(std::string_view scope, const std::vector<std::string>& files,
                                              std::int64_t sourceFormat, std::int64_t targetFormat,
                                              const std::optional<std::string>& sourceDataState,
                                              const std::map<std::string, std::string>& supplements,
                                              const std::string& name,
                                              const std::optional<SameFormatProvenance>& provenance) {
  // The recovery line is settled before anything is written.
  std::optional<RecoveryRelease> release;
  std::string recoveryLine;
  // A missing or unsuitable release throws at this point, before the directory exists, so there is
  // nothing to remove.
  if (!provenance) {
    release = recovery_();
    release->isValid(sourceFormat);
    recoveryLine = "Reinstall the compatible release " + release->packageFilename + ", version " + release->version +
                   ", build " + decimal(release->build) + ", after checking that `sha256sum " +
                   release->packageFilename + "` prints " + release->packageSha256 + ".";
  } else if (const auto* r = std::get_if<SameFormatRelease>(&*provenance)) {
    recoveryLine = "Find the release built from source " + r->sourceRevision + ", build " + decimal(r->build) +
                   ", or a newer compatible release that reads format " + decimal(targetFormat) +
                   ". Check the SHA-256 of its package (`sha256sum`) against the published one before installing.";
  } else {
    // The variant holds one of two types, and the release was ruled out above.
    const auto& d = std::get<SameFormatDev>(*provenance);
    recoveryLine = "Use a compatible local " + d.configuration + " build (" + d.bundleIdentifier +
                   ") that reads format " + decimal(targetFormat) + ".";
  }

  const FileURL backupsURL = backupsDirectory(root_);
  const FileURL directoryURL = backupsURL.appending(name, true);
  DurableFileSystem& fs = *files_;
  // Mode 0700 keeps the copies of private records from other users of the machine.
  createDirectories(fs, directoryURL, 0700);

  // From here on a failure removes the whole directory, so that a half-written backup does not
  // stay under this name.
  try {
    Manifest manifest;
    for (std::size_t n = 0; n < files.size(); ++n) {
      const FileURL file = FileURL::file(files[n]);
      std::optional<FileStatus> status = fs.status(file);
      // Callers have looked for the file already, but it can disappear before its turn comes. A
      // backup with a gap would be worse than none, so this is an error.
      if (!status) throwFileError("lstat", files[n], ENOENT);
      // Since links are not followed, a symbolic link is refused here even when it leads to a
      // regular file inside the root.
      if (status->type != FileStatus::Type::regular) throw BackupError(BackupError::Kind::invalidSource);
      // Each source is read once; the hash is of the very bytes written.
      std::string bytes = readFileContents(fs, file);
      // Numbered names keep two originals with the same file name from different directories
      // apart. The manifest entry ties the number back to the full path.
      std::string copyName = "original-" + std::to_string(n);
      writeDataAtomically(fs, bytes, directoryURL.appending(copyName, false));
      manifest.entries.push_back({file, copyName, sha256Hex(bytes)});
    }
    for (const auto& [supplement, bytes] : supplements) {
      // The name becomes a path component in the next line, so one with a slash could write
      // outside the backup.
      if (!isPlainFileName(supplement)) throw BackupError(BackupError::Kind::invalidManifest);
      writeDataAtomically(fs, bytes, directoryURL.appending(supplement, false));
      manifest.supplementHashes[supplement] = sha256Hex(bytes);
    }
    // The state is stored byte for byte as the caller read it. `sourceMarkerPresent` below records
    // whether there was one, so that a restore knows if the marker has to be removed.
    if (sourceDataState) {
      writeDataAtomically(fs, *sourceDataState, directoryURL.appending("source-data-state.json", false));
      manifest.supplementHashes["source-data-state.json"] = sha256Hex(*sourceDataState);
    }

    // The two scopes are undone differently: a closed store is put back whole with its own
    // sidecars, while late materials return to a data root that stays in use.
    std::string scopeLine =
        scope == kClosedStoreScope
            ? "Restore only manifest entries, settings.json allowlisted values (including absent keys), and "
              "source-data-state.json, or remove the marker if sourceMarkerPresent is false. Remove current SQLite "
              "sidecars before restoring the matching original set. Do not combine old and new sidecars."
            : "Restore the listed original files and matching record/folder/journal paths from path-mapping.json "
              "together. Keep the current applied marker. Keep later records in the saved current state; do not "
              "merge automatically.";
    std::string recovery =
        "Close all Korvello copies. Keep the failed current data root separately before restoring.\n" + recoveryLine +
        "\n" + scopeLine +
        "\nInstall the verified compatible release and start it by its full path. Never start an older release on "
        "an incompatible newer database. Keep models, product-metrics-v1.json and summary-session.json untouched. "
        "Ask the owner for the compatible package if it is unavailable.";
    // Written for people and left out of the hashes, so `verifyBackup` does not notice a change to
    // it.
    writeDataAtomically(fs, recovery, directoryURL.appending("RECOVERY.md", false));

    manifest.schemaVersion = provenance ? 2 : 1;
    manifest.scope = std::string(scope);
    manifest.sourceFormat = sourceFormat;
    manifest.targetFormat = targetFormat;
    manifest.sourceMarkerPresent = sourceDataState.has_value();
    // Empty whenever provenance was given, which is what schema 2 demands.
    manifest.recovery = release;
    if (provenance) {
      if (const auto* r = std::get_if<SameFormatRelease>(&*provenance)) {
        manifest.sameFormatRelease = *r;
      } else {
        manifest.sameFormatDev = std::get<SameFormatDev>(*provenance);
      }
    }
    // Checked before `complete.json` exists, so a combination that `verifyBackup` would later
    // refuse is never marked complete.
    manifest.validate();

    // The manifest comes last: its presence is what makes the backup complete.
    writeDataAtomically(fs, encodeManifest(manifest), directoryURL.appending("complete.json", false));
    // The backup's name is an entry in the backups directory, and that directory is an entry in
    // the root. Both are flushed so that the name as well as the content survives a power loss.
    fs.synchronizeDirectory(backupsURL);
    fs.synchronizeDirectory(FileURL::asStored(root_, true));
  } catch (...) {
    // The removal must not throw, or its error would replace the one being reported. This also
    // covers a failed flush after the manifest was written.
    removeItemQuietly(fs, directoryURL);
    throw;
  }
  return name;
}

// Reads every listed copy and supplement again and compares the hashes. The manifest is returned
// so that the caller can check scope and format, which are not judged here.
DataTransitionBackup::Manifest DataTransitionBackup::verifyBackup(const std::string& name) const {
  // Limits the name to the two forms this class creates, so it cannot lead out of the backups
  // directory.
  if (!Uuid::parse(name) && !isLateBackupName(name)) throw BackupError(BackupError::Kind::invalidManifest);
  const FileURL directoryURL = backupDirectory(name);
  Manifest manifest = decodeManifest(readFileContents(*files_, directoryURL.appending("complete.json", false)));
  manifest.validate();
  auto check = [&](const std::string& fileName, const std::string& expected) {
    // Copy names come from the manifest just read, so they are checked before they are used in a
    // path.
    if (!isPlainFileName(fileName)) throw BackupError(BackupError::Kind::invalidManifest);
    if (sha256Hex(readFileContents(*files_, directoryURL.appending(fileName, false))) != expected) {
      throw BackupError(BackupError::Kind::invalidManifest);
    }
  };
  for (const auto& entry : manifest.entries) check(entry.copyName, entry.sha256);
  for (const auto& [fileName, hash] : manifest.supplementHashes) check(fileName, hash);
  return manifest;
}

// Gathers what belongs to one record, drops what does not exist and refuses what lies outside the
// data root. An explicit list of files replaces the record's own paths, but the journal files are
// added in either case.
std::string DataTransitionBackup::backUpRecordMaterials(const Record& record, std::string_view reason,
                                                       const std::optional<FileURL>& journalDirectory,
                                                       const std::optional<std::vector<std::string>>& files) {
  std::vector<std::string> candidates;
  if (files) {
    candidates = *files;
  } else {
    for (const auto& path : {record.notesFilePath(), record.transcriptFilePath(), record.summaryFilePath(),
                             record.recordFilePath(), record.speakerDataFilePath()}) {
      if (path && !path->fileSystemPath().empty()) candidates.push_back(path->fileSystemPath());
    }
  }
  std::shared_ptr<RecordFolder> folder = record.folder();
  if (journalDirectory) {
    // One journal file is named after the record and one, with the "folder-" prefix, after its
    // folder. A journal that does not exist is filtered out below.
    candidates.push_back(journalDirectory->appending(record.id().lowercaseString() + ".json", false).fileSystemPath());
    if (folder) {
      candidates.push_back(
          journalDirectory->appending("folder-" + folder->id().lowercaseString() + ".json", false).fileSystemPath());
    }
  }

  std::vector<std::string> kept;
  for (auto& candidate : candidates) {
    // Skipping absent files here matters because `writeBackup` treats a missing source as an
    // error.
    if (existsFollowingLinks(*files_, FileURL::file(candidate))) kept.push_back(std::move(candidate));
  }
  // Only the data root's own files are copied: a stored path or a link that
  // leads elsewhere is refused before anything is written.
  std::string resolvedRoot = files_->resolvingSymbolicLinks(FileURL::asStored(root_, true));
  for (const auto& file : kept) {
    // Both sides are resolved, and the added slash makes the comparison end at a directory
    // boundary: with the root "/data/a", the file "/data/ab/x" is refused.
    if (!files_->resolvingSymbolicLinks(FileURL::file(file)).starts_with(resolvedRoot + "/")) {
      throw BackupError(BackupError::Kind::invalidSource);
    }
  }

  RecordDirectoryPaths paths(record);
  // Records where each file belonged and under which title and identifiers, so that a restore can
  // match the numbered copies to the record.
  Json mapping = {{"recordID", record.id().uuidString()}, {"title", record.title()}, {"paths", paths}};
  if (folder) {
    mapping["folderID"] = folder->id().uuidString();
    mapping["folderName"] = folder->name();
    if (auto parent = folder->parentID()) mapping["folderParentID"] = parent->uuidString();
    if (auto directory = folder->artifactDirectoryName()) mapping["folderArtifactDirectoryName"] = *directory;
  }
  // The reason and the record together identify the backup. Calling again with the same pair
  // returns the earlier backup, even if the files have changed since, so a new occasion needs a
  // new reason.
  std::string label = std::string(reason) + ":" + record.id().uuidString();
  return createLateMaterialBackup(kept, dumpCompact(mapping), label);
}

std::string DataTransitionBackup::lateBackupName(std::string_view label) const {
  // Format 2 hashes the label alone, other formats put their number before it. The label "x"
  // becomes the key "x" under format 2 and "3:x" under format 3, so the same request gets a
  // separate backup after a change of format.
  std::string key = dataFormat_ == 2 ? std::string(label) : decimal(dataFormat_) + ":" + std::string(label);
  return "late-" + sha256Hex(key);
}

std::string DataTransitionBackup::createLateMaterialBackup(const std::vector<std::string>& files,
                                                           std::string_view mapping, std::string_view label) {
  // Held for the whole check and write. Without it, a second call with the same label on this
  // object could take the first one's unfinished directory for an interrupted backup and delete
  // it.
  std::lock_guard guard(lock_);
  std::string name = lateBackupName(label);
  const FileURL directoryURL = backupDirectory(name);
  DurableFileSystem& fs = *files_;

  if (fs.status(directoryURL.appending("complete.json", false))) {
    // An existing backup has to pass the full check. A damaged one throws and is left in place
    // instead of being overwritten, since the originals may have changed by now.
    Manifest manifest = verifyBackup(name);
    if (manifest.scope != kLateMaterialScope || manifest.targetFormat != dataFormat_) {
      throw BackupError(BackupError::Kind::invalidManifest);
    }
    // The earlier backup stands; make sure its entries are durable before
    // the caller relies on it.
    fs.synchronizeDirectory(directoryURL);
    fs.synchronizeDirectory(backupsDirectory(root_));
    fs.synchronizeDirectory(FileURL::asStored(root_, true));
    return name;
  }
  // A directory without a manifest is a backup interrupted before completion.
  if (fs.status(directoryURL)) fs.removeItem(directoryURL);

  std::optional<std::string> sourceDataState;
  std::optional<SameFormatProvenance> provenance;
  const FileURL statePath = FileURL::asStored(root_, true).appending(DataTransitionState::kFileName, false);
  if (dataFormat_ != 2) {
    std::string bytes = readFileContents(fs, statePath);
    auto state = DataTransitionState::decode(bytes);
    // The stored state must say that this very format is applied and that no transition is under
    // way. Otherwise the files could belong to a different format than the manifest would claim.
    if (state.schemaVersion != 1 || state.appliedFormat != dataFormat_ || state.pendingBackup || state.targetFormat) {
      throw BackupError(BackupError::Kind::invalidManifest);
    }
    // Keeps the bytes that were just decoded, so the saved state is the one that was checked.
    sourceDataState = std::move(bytes);
    provenance = sameFormatProvenance_();
  } else {
    try {
      sourceDataState = readFileContents(fs, statePath);
    } catch (const FileError&) {
      // Under format 2 the backup goes without a source data state.
    }
  }
  // Source and target are the same format because nothing is being converted. Under format 2
  // `provenance` is still empty, which leads to schema 1 with a recovery release.
  return writeBackup(kLateMaterialScope, files, dataFormat_, dataFormat_, sourceDataState,
                     {{"path-mapping.json", std::string(mapping)}}, name, provenance);
}

std::string DataTransitionBackup::encodeManifest(const Manifest& m) {
  Json entries = Json::array();
  for (const auto& e : m.entries) {
    entries.push_back({{"originalPath", e.originalPath.fileSystemPath()}, {"copyName", e.copyName}, {"sha256",
                                                                                                     e.sha256}});
  }
  // Starting from an explicit object makes an empty map come out as `{}` and not as null, which
  // `decodeManifest` would refuse. The same holds for the array of entries.
  Json supplementHashes = Json::object();
  for (const auto& [name, hash] : m.supplementHashes) supplementHashes[name] = hash;
  Json j = {{"schemaVersion", m.schemaVersion},
            {"scope", m.scope},
            {"sourceFormat", m.sourceFormat},
            {"targetFormat", m.targetFormat},
            {"entries", entries},
            {"sourceMarkerPresent", m.sourceMarkerPresent},
            {"supplementHashes", supplementHashes}};
  // The three optional parts are left out when empty, and `optionalObject` reads an omitted key as
  // absent.
  if (m.recovery) j["recovery"] = releaseToJson(*m.recovery);
  if (m.sameFormatRelease) {
    const auto& r = *m.sameFormatRelease;
    j["sameFormatRelease"] = {{"sourceRevision", r.sourceRevision}, {"build", r.build}, {"dataFormat", r.dataFormat}};
  }
  if (m.sameFormatDev) {
    const auto& d = *m.sameFormatDev;
    j["sameFormatDev"] = {{"bundleIdentifier", d.bundleIdentifier}, {"configuration", d.configuration},
                          {"dataFormat", d.dataFormat}};
  }
  return dumpCompact(j);
}

// Checks the shape and the types alone. Callers have to run `validate` before they rely on the
// content, as `verifyBackup` does.
DataTransitionBackup::Manifest DataTransitionBackup::decodeManifest(std::string_view bytes) {
  Json j = parseJson(bytes);
  Manifest m;
  m.schemaVersion = requireInt64(j, "schemaVersion");
  m.scope = requireString(j, "scope");
  m.sourceFormat = requireInt64(j, "sourceFormat");
  m.targetFormat = requireInt64(j, "targetFormat");
  const Json& entries = requireMember(j, "entries");
  if (!entries.is_array()) throw JsonError(JsonError::Kind::wrongType, "entries is not an array");
  for (const Json& e : entries) {
    // The path as stored, so that a manifest reads back to the same bytes.
    m.entries.push_back(
        {FileURL::asStored(requireString(e, "originalPath"), false), requireString(e, "copyName"), requireString(e, "sha256")});
  }
  m.sourceMarkerPresent = requireBool(j, "sourceMarkerPresent");
  const Json& hashes = requireMember(j, "supplementHashes");
  if (!hashes.is_object()) throw JsonError(JsonError::Kind::wrongType, "supplementHashes is not an object");
  for (const auto& [name, hash] : hashes.items()) {
    if (!hash.is_string()) throw JsonError(JsonError::Kind::wrongType, "supplementHashes holds a value that is not text");
    m.supplementHashes[name] = hash.get<std::string>();
  }
  // Each of these may be missing, but one that is present must be complete; a partial object
  // throws instead of being filled with defaults.
  if (const Json* recovery = optionalObject(j, "recovery")) m.recovery = releaseFromJson(*recovery);
  if (const Json* r = optionalObject(j, "sameFormatRelease")) {
    m.sameFormatRelease = SameFormatRelease{requireString(*r, "sourceRevision"), requireInt64(*r, "build"),
                                            requireInt64(*r, "dataFormat")};
  }
  if (const Json* d = optionalObject(j, "sameFormatDev")) {
    m.sameFormatDev = SameFormatDev{requireString(*d, "bundleIdentifier"), requireString(*d, "configuration"),
                                    requireInt64(*d, "dataFormat")};
  }
  return m;
}

std::string DataTransitionBackup::encodeRecoveryRelease(const RecoveryRelease& release) {
  return dumpCompact(releaseToJson(release));
}

// Undoes `encodeRecoveryRelease` without judging the release, so text with a wrong schema version
// or an empty version still decodes and is refused later by `isValid`.
DataTransitionBackup::RecoveryRelease DataTransitionBackup::decodeRecoveryRelease(std::string_view bytes) {
  return releaseFromJson(parseJson(bytes));
}

}  // namespace korvello
