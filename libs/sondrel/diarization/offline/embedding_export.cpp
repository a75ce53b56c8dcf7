/*
 * Writes the embeddings as JSON text by hand and stores it with one atomic write. The encoder
 * throws on a number JSON cannot express; exportEmbeddings turns that, like a failed write, into a
 * logged warning and a false result. Formatting each number in its own type keeps floats short:
 * 0.1f is written as 0.1, not as the longer digits of its double value.
 */
#include "libs/sondrel/diarization/offline/embedding_export.h"

#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "core/durable_write.h"
#include "libs/sondrel/diarization/offline/offline_diarization_error.h"

namespace sondrel {

namespace {

// fmt's default form of a float or double is the shortest text that reads back to the same value.
template <class T>
void appendNumber(std::string& out, T value) {
  // fmt would print nan or inf here, which is not valid JSON, so the whole export is given up
  // instead.
  if (!std::isfinite(value)) {
    throw OfflineDiarizationError::exportFailed(fmt::format("Unable to encode {} directly in JSON", value));
  }
  fmt::format_to(std::back_inserter(out), "{}", value);
}

template <class T>
void appendArray(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    appendNumber(out, values[i]);
  }
  out += ']';
}

}  // namespace

std::string encodeEmbeddingExport(const std::vector<TimedEmbedding>& embeddings,
                                  const std::vector<std::int64_t>& assignments) {
  std::string out = "[";
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto& e = embeddings[i];
    if (i > 0) out += ',';
    // Doubled braces are fmt's escape for a single literal one; the record opened here is closed
    // by the cluster field below.
    fmt::format_to(std::back_inserter(out), "{{\"chunkIndex\":{},\"speakerIndex\":{},\"startFrame\":{},\"endFrame\":{},",
                   e.chunkIndex, e.speakerIndex, e.startFrame, e.endFrame);
    out += "\"startTime\":";
    appendNumber(out, e.startTime);
    out += ",\"endTime\":";
    appendNumber(out, e.endTime);
    out += ",\"embedding256\":";
    appendArray(out, e.embedding256);
    out += ",\"rho128\":";
    appendArray(out, e.rho128);
    fmt::format_to(std::back_inserter(out), ",\"cluster\":{}}}", i < assignments.size() ? assignments[i] : -1);
  }
  out += ']';
  return out;
}

bool exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path, const AppLogger& logger) {
  try {
    // The full text is built before the file is touched, so an encoding error leaves an existing
    // file at that path as it was.
    const std::string bytes = encodeEmbeddingExport(embeddings, assignments);
    korvello::writeDataAtomically(bytes, path);
  } catch (const std::exception& error) {
    logger.warning(fmt::format("Failed to export embeddings to {}: {}", path, error.what()));
    return false;
  }
  logger.info(fmt::format("Exported {} embeddings to {}", embeddings.size(), path));
  return true;
}

}  // namespace sondrel
