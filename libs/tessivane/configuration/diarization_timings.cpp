/*
 * Turns the counters and durations of one diarization run into two texts, a single line of named
 * entries and a report in sections. Both read the fields afresh on each call and change nothing,
 * so they can be asked for at any point of a run. They share the helpers below, which keep number
 * formats alike: the audio length in its shortest exact form, durations with two decimals. The
 * start time of the run appears in neither text.
 */
#include "libs/tessivane/configuration/diarization_timings.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "libs/brintholm_core/logging.h"

namespace tessivane {
namespace {

// Shortest text that reads back as the same double (90.0, 0.25).
std::string roundTripSeconds(double value) { return brintholm::logging_detail::describeFloating(value, false); }

// Fixed notation, so even a large duration never turns into an exponent, and a zero still prints
// as 0.00.
std::string twoDecimals(double value) { return fmt::format("{:.2f}", value); }

// A count below 1 gives 0, which keeps "nan" or "inf" out of the report before any chunk is
// counted. Otherwise 10 ms over 4 chunks give 2.5.
double perChunk(double milliseconds, std::int64_t chunks) {
  return chunks < 1 ? 0 : milliseconds / static_cast<double>(chunks);
}

}  // namespace

std::string KestraneDiarizationTimings::description() const {
  // A vector and not a map, because the entries must come out in the order written here; a sorted
  // container would put clustering_time first.
  const std::vector<std::pair<const char*, std::string>> entries = {
      {"input_length", roundTripSeconds(inputAudioSeconds)},
      {"num_chunks", std::to_string(numberOfChunks)},
      {"num_embeddings", std::to_string(numberOfEmbeddings)},
      {"num_speakers", std::to_string(numberOfSpeakers)},
      {"num_segmenter_workers", std::to_string(numberOfSegmenterWorkers)},
      {"num_embedder_workers", std::to_string(numberOfEmbedderWorkers)},
      {"loading_time", twoDecimals(modelLoading)},
      {"segmenter_time", twoDecimals(segmenterTime)},
      {"embedding_time", twoDecimals(embedderTime)},
      {"clustering_time", twoDecimals(clusteringTime)},
      {"total_time", twoDecimals(fullPipeline)},
  };
  std::string text = "DiarizationTimings({";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The separator goes before each entry but the first, so none is left hanging before the
    // closing brace.
    if (i > 0) text += ", ";
    text += std::string(entries[i].first) + ": " + entries[i].second;
  }
  return text + "})";
}

// Both averages divide by the number of chunks, the embedder's too. The times are printed as
// stored and not divided by the worker counts.
std::string KestraneDiarizationTimings::debugDescription() const {
  return "---- Diarization Timings ----\nAudio Length: \t\t\t " + roundTripSeconds(inputAudioSeconds) +
         " seconds\nModel Load Time: \t\t " + twoDecimals(modelLoading) + " ms\nTotal Time: \t\t\t " +
         twoDecimals(fullPipeline) + " ms\nSegmenter:\n- Number of Chunks: \t\t " + std::to_string(numberOfChunks) +
         "\n- Total Time: \t\t\t " + twoDecimals(segmenterTime) + " ms\n- Number of Workers: \t\t " +
         std::to_string(numberOfSegmenterWorkers) + "\n- Average Time per Chunk: \t " +
         twoDecimals(perChunk(segmenterTime, numberOfChunks)) + " ms\nEmbedder:\n- Total Time: \t\t\t " +
         twoDecimals(embedderTime) + " ms\n- Number of Workers: \t\t " + std::to_string(numberOfEmbedderWorkers) +
         "\n- Average Time per Chunk: \t " + twoDecimals(perChunk(embedderTime, numberOfChunks)) +
         " ms\nClustering:\n- Number of Embeddings: \t " + std::to_string(numberOfEmbeddings) +
         "\n- Number of Speakers: \t\t " + std::to_string(numberOfSpeakers) + "\n- Clustering Time: \t\t " +
         twoDecimals(clusteringTime) + " ms";
}

}  // namespace tessivane
