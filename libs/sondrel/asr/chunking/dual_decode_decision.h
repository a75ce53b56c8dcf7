// The choice between the three chunk plans of the dual-decode road from
// their probe counts, confidence sums and the agreement of the uniform plan
// with the adaptive one, and the log line that reports it. Pure functions.
#pragma once

#include <cstdint>
#include <string>

namespace sondrel {

struct DualDecodeProbeTotals {
  std::int64_t countA = 0;
  std::int64_t countB = 0;
  std::int64_t countC = 0;
  float sumA = 0;
  float sumB = 0;
  float sumC = 0;
  std::int64_t agreeingA = 0;  // A tokens with a matching C token
};

struct DualDecodeDecision {
  char plan = 'A';  // 'A' adaptive, 'B' adaptive with warm-up, 'C' uniform
  float meanA = 0;
  float meanB = 0;
  float meanC = 0;
  float ratioBA = 1;
  float ratioCA = 1;
  float agree = 1;
};

DualDecodeDecision decideChunkPlan(const DualDecodeProbeTotals& totals);

// "[dual-decode probe] A=(n=…, conf=…) B=(…) C=(…) B/A=… C/A=… C-agree=… -> X".
std::string dualDecodeProbeLine(const DualDecodeProbeTotals& totals, const DualDecodeDecision& decision);

}  // namespace sondrel
