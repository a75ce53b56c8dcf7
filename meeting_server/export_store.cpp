/*
 * Manages temporary export directories through a lease file kept in each one. start creates a
 * directory and returns it with its writer lock held, publish gives its lease an end time, and
 * from then on renew and release can find it by export ID. An export without an end time counts as
 * unpublished, and sweep clears away what is expired, abandoned or owned by another connection.
 * These operations work under one shared exports lock, so they do not see each other's half-done
 * changes.
 */
#include "meeting_server/export_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "core/json.h"

namespace korvello::mcp {
namespace {

struct LeaseDecodeError : std::runtime_error {
  LeaseDecodeError() : std::runtime_error("lease.json does not decode") {}
};

const std::string& leaseText(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw LeaseDecodeError();
  return it->get_ref<const std::string&>();
}

ExportLease decodeLease(const Json& json) {
  if (!json.is_object()) throw LeaseDecodeError();
  ExportLease lease;
  lease.exportID = leaseText(json, "exportID");
  lease.connectionID = leaseText(json, "connectionID");
  auto items = json.find("items");
  if (items == json.end() || !items->is_array()) throw LeaseDecodeError();
  for (const auto& element : *items) {
    if (!element.is_object()) throw LeaseDecodeError();
    auto id = Uuid::parse(leaseText(element, "recordID"));
    auto section = sectionKindNamed(leaseText(element, "section"));
    if (!id || !section) throw LeaseDecodeError();
    lease.items.push_back(ExportItem{*id, *section, leaseText(element, "version")});
  }
  // A missing or null end time marks an unpublished export and is accepted; another type, such as
  // a string, makes the whole lease fail to decode.
  if (auto until = json.find("leaseUntil"); until != json.end() && !until->is_null()) {
    if (!until->is_number()) throw LeaseDecodeError();
    lease.leaseUntil = until->get<double>();
  }
  return lease;
}

// Counterpart of decodeLease, so a key renamed here must be renamed there. leaseUntil is left out
// while unset, which decodeLease reads back as unpublished.
OrderedJson leaseObject(const ExportLease& lease) {
  OrderedJson items = OrderedJson::array();
  for (const auto& item : lease.items) {
    OrderedJson element = OrderedJson::object();
    element["recordID"] = item.recordID.uuidString();
    element["section"] = rawValue(item.section);
    element["version"] = item.version;
    items.push_back(std::move(element));
  }
  OrderedJson object = OrderedJson::object();
  object["exportID"] = lease.exportID;
  object["connectionID"] = lease.connectionID;
  object["items"] = std::move(items);
  if (lease.leaseUntil) object["leaseUntil"] = *lease.leaseUntil;
  return object;
}

// The workflow directory, the held "exports.lock" and "exports"; declared in
// this order so the lock is released before the workflow handle closes.
struct LockedArea {
  WorkflowDirectory workflow;
  WorkflowLock lock;
  WorkflowDirectory exports;
};

// Nothing when there is no export area: no workflow directory, no
// "exports.lock" or no "exports".
std::optional<LockedArea> lockedArea(const std::string& root, std::chrono::milliseconds timeout,
                                     const std::shared_ptr<DurableFileSystem>& fileSystem) {
  std::optional<WorkflowDirectory> workflow = workflowDirectory(root, false, fileSystem);
  if (!workflow) return std::nullopt;
  std::optional<WorkflowLock> lock = workflow->lock(kExportsLock, false, false, timeout);
  if (!lock) return std::nullopt;
  // Opened only after the lock is held. The move below carries the lock into the result, so the
  // area stays locked for as long as the caller keeps it.
  std::optional<WorkflowDirectory> exports = workflow->folder(kExportsDirectory, false, false);
  if (!exports) return std::nullopt;
  return LockedArea{std::move(*workflow), std::move(*lock), std::move(*exports)};
}

std::vector<std::string> stagingNames(const WorkflowDirectory& exports) {
  std::vector<std::string> names;
  // The names are collected before a caller opens or removes anything, so sweep can delete folders
  // while it loops.
  for (auto& name : exports.entryNames()) {
    if (isStagingName(name)) names.push_back(std::move(name));
  }
  return names;
}

// An export directory that is a private directory of ours, or nothing.
std::optional<WorkflowDirectory> exportDirectory(const WorkflowDirectory& exports, const std::string& name) {
  try {
    return exports.folder(name, false, false);
  } catch (const MCPFailureError&) {
    return std::nullopt;
  }
}

// The readable lease of an export directory, or nothing.
std::optional<ExportLease> readableLease(const WorkflowDirectory& directory) {
  try {
    return directory.decode(kLeaseFile, decodeLease);
  } catch (const MCPFailureError&) {
    return std::nullopt;
  }
}

struct Entry {
  WorkflowDirectory directory;
  ExportLease lease;
};

// The published export whose lease carries `exportID`.
std::optional<Entry> entry(const std::string& exportID, const WorkflowDirectory& exports) {
  // The directory name does not reveal the export ID, as start draws two separate UUIDs, so the
  // leases have to be read one by one. An unpublished match is skipped and looks like an unknown
  // ID.
  for (const auto& name : stagingNames(exports)) {
    std::optional<WorkflowDirectory> directory = exportDirectory(exports, name);
    if (!directory) continue;
    std::optional<ExportLease> lease = readableLease(*directory);
    if (lease && lease->exportID == exportID && lease->leaseUntil) return Entry{std::move(*directory), *lease};
  }
  return std::nullopt;
}

}  // namespace

Json ExportItem::details() const {
  return Json{{"recordID", recordID.uuidString()}, {"section", rawValue(section)}, {"version", version}};
}

bool isStagingName(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  std::string_view rest = name.substr(kStagingPrefix.size());
  auto id = Uuid::parse(rest);
  // The round trip admits only the spelling that start produces: the same UUID in upper case
  // parses but does not compare equal.
  return id && id->lowercaseString() == rest;
}

StagedExport ExportStore::start(const std::string& connectionID, const std::vector<ExportItem>& items) const {
  std::optional<WorkflowDirectory> workflow = workflowDirectory(root_, true, fileSystem_);
  if (!workflow) raise(MCPFailure::unavailable);
  std::optional<WorkflowLock> lock = workflow->lock(kExportsLock, true, false, lockTimeout_);
  if (!lock) raise(MCPFailure::unavailable);
  std::optional<WorkflowDirectory> exports = workflow->folder(kExportsDirectory, true, false);
  std::string name = std::string(kStagingPrefix) + Uuid::random().lowercaseString();
  std::optional<WorkflowDirectory> directory = exports->folder(name, false, true);
  try {
    // Taken while the exports lock is still held, so sweep, which needs that lock, cannot meet the
    // new directory before its writer lock is in place.
    std::optional<WorkflowLock> writer = directory->lock(kWriterLock, true, false, lockTimeout_);
    if (!writer) raise(MCPFailure::unavailable);
    ExportLease lease{Uuid::random().lowercaseString(), connectionID, items, std::nullopt};
    directory->write(leaseObject(lease).dump(), kLeaseFile);
    // The writer lock moves into the result and so outlives the exports lock, which ends with this
    // call.
    return StagedExport{std::move(*directory), std::move(*writer), std::move(lease)};
  } catch (...) {
    // A half-made export never stays behind; a failed removal is the failure.
    exports->removeFolder(*directory);
    throw;
  }
}

std::optional<ExportLease> ExportStore::publish(const StagedExport& staged, const std::vector<ExportItem>& items,
                                                const std::vector<std::string>& discarding) const {
  std::optional<LockedArea> area = lockedArea(root_, lockTimeout_, fileSystem_);
  // The staging directory may have been swept away since start; then nothing is written and the
  // caller gets no lease.
  if (!area || !area->exports.contains(staged.directory)) return std::nullopt;
  for (const auto& name : discarding) staged.directory.removeFile(name);
  // ID and connection carry over from start, while the items are replaced. The current time is
  // rounded up to a whole second first: 1000.2 becomes 1001, plus kLeaseSeconds.
  ExportLease lease{staged.lease.exportID, staged.lease.connectionID, items,
                    std::ceil(secondsSince1970(now_())) + kLeaseSeconds};
  staged.directory.encode(leaseObject(lease), kLeaseFile);
  return lease;
}

void ExportStore::discard(const StagedExport& staged) const {
  std::optional<LockedArea> area = lockedArea(root_, lockTimeout_, fileSystem_);
  if (!area) return;
  area->exports.removeFolder(staged.directory);
}

double ExportStore::renew(const std::string& exportID, Date until, const std::string& connectionID) const {
  std::optional<LockedArea> area = lockedArea(root_, lockTimeout_, fileSystem_);
  if (!area) raise(MCPFailure::unavailable);
  std::optional<Entry> found = entry(exportID, area->exports);
  if (!found || found->lease.connectionID != connectionID || !found->lease.leaseUntil) raise(MCPFailure::unavailable);
  const double now = secondsSince1970(now_());
  const double current = *found->lease.leaseUntil;
  // A lease is over once now equals its end time. The export is then removed and the renewal
  // refused, whatever time was requested.
  if (!(now < current)) {
    area->exports.removeFolder(found->directory);
    raise(MCPFailure::unavailable);
  }
  const double requested = secondsSince1970(until);
  const double latest = now + std::chrono::duration<double>(kLongestRenewal).count();
  // The limits count from now, not from the current end, and a time exactly kLongestRenewal ahead
  // is allowed. The negated comparison also refuses NaN.
  if (!(requested > now) || requested > latest) raise(MCPFailure::invalidInput);
  // A renewal never shortens a lease.
  if (!(requested > current)) return current;
  // Reached only for a later end. With now at 1000 and a current end of 1600, a request for 1300
  // has already returned 1600 unchanged.
  ExportLease renewed = found->lease;
  renewed.leaseUntil = requested;
  found->directory.encode(leaseObject(renewed), kLeaseFile);
  return requested;
}

void ExportStore::release(const std::string& exportID) const {
  std::optional<LockedArea> area = lockedArea(root_, lockTimeout_, fileSystem_);
  if (!area) return;
  // An unknown, unpublished or already removed export is not an error; the call does nothing.
  if (std::optional<Entry> found = entry(exportID, area->exports)) area->exports.removeFolder(found->directory);
}

void ExportStore::sweep(const std::optional<std::string>& connectionID) const {
  std::optional<LockedArea> area = lockedArea(root_, lockTimeout_, fileSystem_);
  if (!area) return;
  const WorkflowDirectory& exports = area->exports;
  const double now = secondsSince1970(now_());
  for (const auto& name : stagingNames(exports)) {
    std::optional<WorkflowDirectory> directory = exportDirectory(exports, name);
    if (!directory) continue;
    std::optional<ExportLease> lease = readableLease(*directory);
    // Without a connectionID, each export with a readable lease goes, published or not.
    if (lease && (!connectionID || *connectionID != lease->connectionID)) {
      // Another connection's export goes whatever its writer is doing.
      exports.removeFolder(*directory);
      continue;
    }
    // For a published export of this connection only the end time counts, with the same boundary
    // as in renew; its writer lock is not consulted.
    if (lease && lease->leaseUntil) {
      if (!(*lease->leaseUntil > now)) exports.removeFolder(*directory);
      continue;
    }
    // Unpublished, or without a readable lease: it stays while a writer holds
    // its writer lock, which is tried without waiting.
    std::optional<WorkflowLock> writer = directory->lock(kWriterLock, false, true, lockTimeout_);
    if (!writer) {
      // There is no writer lock to try here. With a readable lease the whole directory goes;
      // without one it goes only if it is empty.
      if (lease) {
        exports.removeFolder(*directory);
      } else {
        exports.removeFolderIfEmpty(*directory);
      }
    } else if (writer->acquired()) {
      // Getting the lock shows that no writer holds it any more. If it was not acquired, the
      // directory stays for a later sweep.
      exports.removeFolder(*directory);
    }
  }
}

}  // namespace korvello::mcp
