// The optional export of a run's speaker embeddings with their final
// clusters: one compact JSON array of objects with the keys "chunkIndex",
// "speakerIndex", "startFrame", "endFrame", "startTime", "endTime",
// "embedding256", "rho128" and "cluster" (−1 where the assignment list has
// no entry), numbers in their shortest round-trip form.
//
// The export is a debugging aid: it never fails the run. The file is
// replaced atomically, so a failure leaves no partial file; the reason is
// logged as a warning.
//
// Synchronous, any thread; touches nothing but the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/sondrel/diarization/offline/timed_embedding.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

// The JSON text; throws OfflineDiarizationError::exportFailed for a value
// that JSON cannot hold (not a number, infinite).
std::string encodeEmbeddingExport(const std::vector<TimedEmbedding>& embeddings,
                                  const std::vector<std::int64_t>& assignments);

// Writes the export to `path` (relative paths against the working
// directory, no tilde expansion, no parent directories created) and logs
// "Exported <n> embeddings to <path>". Returns false after logging a warning
// when encoding or writing failed.
bool exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path, const AppLogger& logger);

}  // namespace sondrel
