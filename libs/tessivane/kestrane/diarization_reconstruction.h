// How the clustered embeddings of a run become its `DiarizationResult`: all
// windows laid onto one frame grid over the recording (30 / window length
// windows per chunk), each speaker's activity averaged over the windows
// covering a frame, as many speakers per frame as the rounded activities
// add up to (at most one with exclusive reconciliation), and the turns
// built from that matrix.
//
// Pure computation over the segmenter's loaded model; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "libs/tessivane/models/speaker_embedding.h"
#include "libs/tessivane/models/speaker_segmenter_model.h"
#include "libs/tessivane/result/diarization_result.h"

namespace tessivane {

// Embeddings with a cluster id outside [0, speakers) and frames outside the
// grid are logged and skipped. Fails with `modelUnavailable` "Speaker
// segmenter model is unavailable" while the segmenter has no model, whose
// window length the grid needs.
DiarizationResult buildDiarizationResult(const SpeakerSegmenterModel& segmenter,
                                         const std::vector<SpeakerEmbedding>& embeddings,
                                         const DiarizationResult::CentroidMap& centroids, std::int64_t audioLength,
                                         bool useExclusiveReconciliation);

}  // namespace tessivane
