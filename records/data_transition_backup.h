// `DataTransitionBackup`: writes and checks the backups taken before a data
// change that an older build cannot undo.
//
// A backup is the directory "data-transition-backups/<name>" of the data
// root: byte-exact copies "original-<n>", supplement files, the restore
// procedure "RECOVERY.md" and, written last, the manifest "complete.json"
// listing every copy with its SHA-256. Two kinds exist, told apart by the
// manifest's scope: "closed-store-and-settings" (start-up, before the store
// of another format is opened) and "late-material-transform" (one record's
// files, before a later rewrite; named from the record, reason and format, so
// a repeated request reuses the verified earlier backup). The application
// never restores or deletes a complete backup.
//
// Thread rule: closed-store backups and verification may run on any thread;
// late material backups are serialised by the service's own mutex, so the
// service may be shared by reference across actors. Every file is a complete
// durable write of its own. Failures throw `BackupError`, `FileError`
// (reading, writing) or `JsonError` (decoding).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/file_url.h"
#include "domain/paths/data_transition_backup_error.h"
#include "records/record_materials_backing_up.h"

namespace korvello {

class Bundle;
class DurableFileSystem;
class Record;

class DataTransitionBackup final : public RecordMaterialsBackingUp {
public:
  using BackupError = DataTransitionBackupError;

  // The signed release that reads data of the source format; the bundle
  // resource "RecoveryRelease.json" (snake-case keys), embedded whole in
  // schema-1 manifests.
  struct RecoveryRelease {
    std::int64_t schemaVersion = 0;
    std::string version;
    std::int64_t build = 0;
    std::string sourceRevision;
    std::int64_t dataFormat = 0;
    std::string packageSha256;
    std::string packageFilename;
    std::vector<std::int64_t> supportedSourceFormats;

    // Returns normally when valid; throws `recoveryPackageMissing` at the
    // first broken rule.
    void isValid(std::int64_t sourceFormat) const;

    friend bool operator==(const RecoveryRelease&, const RecoveryRelease&) = default;
  };

  struct SameFormatRelease {
    std::string sourceRevision;
    std::int64_t build = 0;
    std::int64_t dataFormat = 0;
    friend bool operator==(const SameFormatRelease&, const SameFormatRelease&) = default;
  };

  struct SameFormatDev {
    std::string bundleIdentifier;
    std::string configuration;
    std::int64_t dataFormat = 0;
    friend bool operator==(const SameFormatDev&, const SameFormatDev&) = default;
  };

  // The running build's own provenance: `release` or `dev`, in this order.
  using SameFormatProvenance = std::variant<SameFormatRelease, SameFormatDev>;

  struct Entry {
    FileURL originalPath;
    std::string copyName;
    std::string sha256;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // "complete.json".
  struct Manifest {
    std::int64_t schemaVersion = 0;
    std::string scope;
    std::int64_t sourceFormat = 0;
    std::int64_t targetFormat = 0;
    std::vector<Entry> entries;
    bool sourceMarkerPresent = false;
    std::map<std::string, std::string> supplementHashes;
    std::optional<RecoveryRelease> recovery;
    std::optional<SameFormatRelease> sameFormatRelease;
    std::optional<SameFormatDev> sameFormatDev;

    // Throws `invalidManifest` (or `recoveryPackageMissing` from the
    // release description of a schema-1 manifest).
    void validate() const;

    friend bool operator==(const Manifest&, const Manifest&) = default;
  };

  static constexpr std::string_view kClosedStoreScope = "closed-store-and-settings";
  static constexpr std::string_view kLateMaterialScope = "late-material-transform";
  static constexpr std::string_view kBackupsDirectoryName = "data-transition-backups";

  using RecoveryProvider = std::function<RecoveryRelease()>;
  using ProvenanceProvider = std::function<SameFormatProvenance()>;

  // `root`: the data root; `dataFormat`: the running build's format (at
  // least 1); the providers are called when a backup needs them (production:
  // `loadRecoveryReleaseResource` and `currentSameFormatProvenance` of the
  // main bundle); every file is read and written through `fileSystem`.
  DataTransitionBackup(std::string root, std::int64_t dataFormat, RecoveryProvider recovery,
                       ProvenanceProvider sameFormatProvenance, std::shared_ptr<DurableFileSystem> fileSystem);
  DataTransitionBackup(const DataTransitionBackup&) = delete;
  DataTransitionBackup& operator=(const DataTransitionBackup&) = delete;

  const std::string& root() const { return root_; }
  std::int64_t dataFormat() const { return dataFormat_; }

  // "KorvelloDataFormatVersion" as a positive integer; else `invalidManifest`.
  static std::int64_t bundleDataFormat(const Bundle& bundle);
  // The bundle's "RecoveryRelease.json", read through `fileSystem`; absent:
  // `recoveryPackageMissing`.
  static RecoveryRelease loadRecoveryReleaseResource(const Bundle& bundle, DurableFileSystem& fileSystem);
  // `release` for a "Release" build, `dev` for "Debug" or "Dev", else
  // `invalidManifest`. The values are checked only when a manifest is written.
  static SameFormatProvenance currentSameFormatProvenance(const Bundle& bundle);

  // Copies the closed store, its companions and the pending-duration file
  // that exist, with "settings.json" and the data-state bytes; returns the
  // new backup's name (a fresh upper-case UUID).
  std::string createClosedStoreBackup(std::int64_t sourceFormat, std::int64_t targetFormat, std::string_view settings,
                                      const std::optional<std::string>& sourceDataState);

  // Writes a complete backup; any failure after the directory was created
  // removes it again. Returns `name`.
  std::string writeBackup(std::string_view scope, const std::vector<std::string>& files, std::int64_t sourceFormat,
                          std::int64_t targetFormat, const std::optional<std::string>& sourceDataState,
                          const std::map<std::string, std::string>& supplements, const std::string& name,
                          const std::optional<SameFormatProvenance>& provenance);

  // Checks a complete backup: name form, manifest rules and every hash.
  Manifest verifyBackup(const std::string& name) const;

  // The late material backup of one record before `reason` rewrites its
  // files: its notes, transcript, summary, record and speaker files (or
  // `files` when given) and, with `journalDirectory`, its own and its
  // folder's operation journals; the files that exist must lie inside the
  // data root (after resolving links), else `invalidSource`. Reads the record
  // and its folder: run on the actor of the record's model context.
  std::string backUpRecordMaterials(const Record& record, std::string_view reason,
                                    const std::optional<FileURL>& journalDirectory = std::nullopt,
                                    const std::optional<std::vector<std::string>>& files = std::nullopt) override;

  // The late material backup of one record: reused after verification when a
  // complete backup of the same label and format exists, else written afresh.
  // `label` is "<reason>:<RECORD-UUID>". Serialised by the service's mutex.
  std::string createLateMaterialBackup(const std::vector<std::string>& files, std::string_view mapping,
                                       std::string_view label);
  // "late-" and the SHA-256 of the label (prefixed "<format>:" unless the
  // format is 2).
  std::string lateBackupName(std::string_view label) const;

  static std::string encodeManifest(const Manifest& manifest);
  static Manifest decodeManifest(std::string_view bytes);
  static std::string encodeRecoveryRelease(const RecoveryRelease& release);
  static RecoveryRelease decodeRecoveryRelease(std::string_view bytes);

private:
  FileURL backupDirectory(const std::string& name) const;

  const std::string root_;
  const std::int64_t dataFormat_;
  const RecoveryProvider recovery_;
  const ProvenanceProvider sameFormatProvenance_;
  const std::shared_ptr<DurableFileSystem> files_;
  std::mutex lock_;  // held for the whole of a late material backup
};

}  // namespace korvello
