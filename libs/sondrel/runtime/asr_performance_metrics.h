// Timings and resource use of one recognition run, with its JSON form (the
// field names as keys) and a readable summary. Plain value.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sondrel {

struct ASRPerformanceMetrics {
  double preprocessorTime = 0;  // seconds
  double encoderTime = 0;
  double decoderTime = 0;
  double totalProcessingTime = 0;
  float rtfx = 0;  // speed as a multiple of real time
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization;  // percent

  // Eight lines, the last "- GPU Utilization: 42.5%" or "...: N/A", no final line feed.
  std::string summary() const;

  friend bool operator==(const ASRPerformanceMetrics&, const ASRPerformanceMetrics&) = default;
};

// Writes the six timings always and "gpuUtilization" only when known.
nlohmann::json toJson(const ASRPerformanceMetrics& metrics);
// Requires the six timings (JsonError when one is missing or not a number);
// "gpuUtilization" may be absent or null; other keys are ignored.
ASRPerformanceMetrics performanceMetricsFromJson(const nlohmann::json& json);

}  // namespace sondrel
