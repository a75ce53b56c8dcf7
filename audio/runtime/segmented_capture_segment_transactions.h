// `SegmentedCaptureSegmentTransactions`: the three changes of a record's
// segment directory that the session makes inside the record's transaction
// and against the record's current artifact path, in place of the
// segmented runtime's own store calls: committing a finished live segment,
// opening the segments for assembly, setting the manifest's status.
//
// Main actor only: the runtime awaits each from there. Ownership rule:
// shared with the context that hands it to the runtime; it must not keep
// the record alive.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/concurrency/task.h"
#include "core/file_url.h"

namespace korvello {

class SegmentedCaptureSegmentStore;
struct SegmentedCaptureSegmentManifest;
struct SegmentedCaptureManifestSegment;
struct SegmentedCaptureOpenPreparation;
enum class SegmentedCaptureManifestStatus;

class SegmentedCaptureSegmentTransactions {
public:
  using OpenedSources =
      std::pair<std::shared_ptr<SegmentedCaptureSegmentStore>, std::shared_ptr<SegmentedCaptureOpenPreparation>>;

  virtual ~SegmentedCaptureSegmentTransactions() = default;

  // Commits one finished segment file into the manifest, on the engine's store.
  virtual Task<SegmentedCaptureSegmentManifest> commitSegment(SegmentedCaptureSegmentStore& store,
                                                              const FileURL& segmentFile,
                                                              const SegmentedCaptureManifestSegment& segment) = 0;
  // Marks the manifest "preparing" and opens the listed segments, with the
  // store that holds them.
  virtual Task<OpenedSources> openPreparationSources() = 0;
  // Writes a new manifest status with an optional message.
  virtual Task<SegmentedCaptureSegmentManifest> updateManifestStatus(SegmentedCaptureManifestStatus status,
                                                                     const std::optional<std::string>& message) = 0;
};

}  // namespace korvello
