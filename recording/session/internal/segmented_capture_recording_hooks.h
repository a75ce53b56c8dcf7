// The two ports a segmented recording's runtime is given in its context:
// where the record's segment directories lie now, and the three changes of
// its segment directory (committing a finished live segment, opening the
// segments for assembly, setting the manifest's status), each inside the
// record's transaction and against the record's current artifact path.
//
//   context.segmentedCaptureSegmentsRootProvider = segmentedCaptureSegmentsRootProvider(record, root);
//   context.segmentedCaptureSegmentTransactions =
//       segmentedCaptureSegmentTransactions(record, directory, token, stagingRoot);
//
// Main actor only: every call runs there; the store calls run on the
// stores. Ownership rule: the ports hold the record and the directory
// coordinator weakly (a released record fails every change with
// `recordNotAttached`; a released directory coordinator leaves the
// transactions to the transaction coordinator, which they hold).
#pragma once

#include <memory>
#include <string>

#include "audio/runtime/audio_engine_runtime_context.h"
#include "audio/runtime/recording_runtime_token.h"
#include "audio/runtime/segmented_capture_segment_transactions.h"
#include "audio/runtime/segmented_capture_segments_root_providing.h"

namespace korvello {

class Record;
class RecordArtifactTransactionCoordinator;
class RecordOperationCoordinating;

// ".screen-capture-kit-segments" beside the record's current record file,
// read on every call; `capturedRoot` once the record is gone or has none.
std::shared_ptr<SegmentedCaptureSegmentsRootProviding> segmentedCaptureSegmentsRootProvider(
    const std::shared_ptr<Record>& record, FileURL capturedRoot);

// The record's segment directory changed inside its transaction: a finished
// live segment of this run moved into it on the engine's store; "preparing"
// and the listed segments opened on a new store whose staging root is
// `recordingStagingRoot`; the status and diagnostic (absent clears it) set
// on a new store.
std::shared_ptr<SegmentedCaptureSegmentTransactions> segmentedCaptureSegmentTransactions(
    const std::shared_ptr<Record>& record, const std::shared_ptr<RecordOperationCoordinating>& directory,
    RecordingRuntimeToken runtimeToken, FileURL recordingStagingRoot);

}  // namespace korvello
