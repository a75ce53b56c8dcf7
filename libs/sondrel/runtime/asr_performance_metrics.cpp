/*
 * Renders one metrics value as readable text and carries it to and from JSON. Writer and reader
 * spell the same keys, so a field added to one has to be added to the other. Only the GPU figure
 * may be missing: the text then shows N/A, the object has no such key, and reading leaves the
 * optional empty.
 */
#include "libs/sondrel/runtime/asr_performance_metrics.h"

#include <fmt/format.h>

#include "core/json.h"

namespace sondrel {

std::string ASRPerformanceMetrics::summary() const {
  const std::string gpu = gpuUtilization ? fmt::format("{:.1f}%", *gpuUtilization) : "N/A";
  return fmt::format(
      "Performance Metrics:\n- Preprocessor: {:.3f}s\n- Encoder: {:.3f}s\n- Decoder: {:.3f}s\n- Total: {:.3f}s\n"
      "- RTFx: {:.1f}x real-time\n- Peak Memory: {:.1f} MB\n- GPU Utilization: {}",
      preprocessorTime, encoderTime, decoderTime, totalProcessingTime, rtfx, peakMemoryMB, gpu);
}

nlohmann::json toJson(const ASRPerformanceMetrics& metrics) {
  korvello::Json json = {
      {"preprocessorTime", metrics.preprocessorTime},
      {"encoderTime", metrics.encoderTime},
      {"decoderTime", metrics.decoderTime},
      {"totalProcessingTime", metrics.totalProcessingTime},
      {"rtfx", metrics.rtfx},
      {"peakMemoryMB", metrics.peakMemoryMB},
  };
  if (metrics.gpuUtilization) json["gpuUtilization"] = *metrics.gpuUtilization;
  return json;
}

ASRPerformanceMetrics performanceMetricsFromJson(const nlohmann::json& json) {
  ASRPerformanceMetrics metrics;
  metrics.preprocessorTime = korvello::requireDouble(json, "preprocessorTime");
  metrics.encoderTime = korvello::requireDouble(json, "encoderTime");
  metrics.decoderTime = korvello::requireDouble(json, "decoderTime");
  metrics.totalProcessingTime = korvello::requireDouble(json, "totalProcessingTime");
  // JSON numbers are read as double. A finite float widened on writing narrows back to the same
  // value here, so equality survives the round trip.
  metrics.rtfx = static_cast<float>(korvello::requireDouble(json, "rtfx"));
  metrics.peakMemoryMB = static_cast<float>(korvello::requireDouble(json, "peakMemoryMB"));
  if (auto gpu = korvello::optionalDouble(json, "gpuUtilization")) metrics.gpuUtilization = static_cast<float>(*gpu);
  return metrics;
}

}  // namespace sondrel
