// The export areas of the workflow tools: private directories
// "staging-<uuid>" inside "meeting-workflow/v1/exports", each with its
// "writer.lock" and its lease "lease.json". `start` stages an export,
// `publish` gives it a lease of 900 seconds, `renew` extends a live lease,
// `release` and `sweep` remove exports. The exclusive "exports.lock" beside
// "exports" serializes every change of the area, in this program and in the
// application's cleanup of expired exports.
//
// Immutable, shareable: the store holds the root, the clock and the lock
// time-out; every operation opens its own handles, so the tool loop and the
// maintenance thread may call it at once. Failures are `MCPFailureError`
// (unavailable, or invalid_input for a bad renewal); a failure to list the
// area passes on as the system's `FileError`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/date.h"
#include "core/uuid.h"
#include "meeting_server/meeting_catalog.h"
#include "meeting_server/workflow_directory.h"

namespace korvello::mcp {

inline constexpr std::string_view kExportsLock = "exports.lock";
inline constexpr std::string_view kExportsDirectory = "exports";
inline constexpr std::string_view kWriterLock = "writer.lock";
inline constexpr std::string_view kLeaseFile = "lease.json";
inline constexpr std::string_view kStagingPrefix = "staging-";
inline constexpr double kLeaseSeconds = 900;
// The furthest a renewal may move a lease end past the current time, so that
// private copies of meeting material never outlive a day without a renewal.
inline constexpr std::chrono::hours kLongestRenewal{24};

struct ExportItem {
  Uuid recordID;
  MaterialKind section = MaterialKind::transcript;
  std::string version;

  // {"recordID": upper-case identifier, "section", "version"}.
  nlohmann::json details() const;
  friend bool operator==(const ExportItem&, const ExportItem&) = default;
};

struct ExportLease {
  std::string exportID;  // lower-case UUID text
  std::string connectionID;
  std::vector<ExportItem> items;
  std::optional<double> leaseUntil;  // seconds since 1970; present once published
  friend bool operator==(const ExportLease&, const ExportLease&) = default;
};

// An export being written: its directory, its held writer lock (released
// when the value is destroyed) and its unpublished lease.
struct StagedExport {
  WorkflowDirectory directory;
  WorkflowLock writerLock;
  ExportLease lease;
};

// Whether `name` is "staging-" followed by a lower-case canonical UUID: the
// only entries of "exports" that any operation looks at.
bool isStagingName(std::string_view name);

class ExportStore {
public:
  using Clock = std::function<Date()>;

  ExportStore(std::string root, Clock now, std::chrono::milliseconds lockTimeout = kWorkflowLockTimeout,
              std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production())
      : root_(std::move(root)), now_(std::move(now)), lockTimeout_(lockTimeout), fileSystem_(std::move(fileSystem)) {}

  StagedExport start(const std::string& connectionID, const std::vector<ExportItem>& items) const;
  // Nothing when the area or the staged directory is gone.
  std::optional<ExportLease> publish(const StagedExport& staged, const std::vector<ExportItem>& items,
                                     const std::vector<std::string>& discarding) const;
  void discard(const StagedExport& staged) const;
  // The lease end in force afterwards, seconds since 1970.
  double renew(const std::string& exportID, Date until, const std::string& connectionID) const;
  void release(const std::string& exportID) const;
  void sweep(const std::optional<std::string>& connectionID) const;

private:
  std::string root_;
  Clock now_;
  std::chrono::milliseconds lockTimeout_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
};

}  // namespace korvello::mcp
