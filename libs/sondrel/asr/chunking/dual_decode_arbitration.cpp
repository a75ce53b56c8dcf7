// The dual-decode road: decodes the first chunk, probes up to three further
// positions under the adaptive plan, the adaptive plan with warm-up and the
// uniform plan, keeps the plan the probe favours and decodes the rest of it
// one window after another on one worker.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/concurrency/cancellation.h"
#include "libs/sondrel/asr/chunking/chunk_processor.h"
#include "libs/sondrel/asr/chunking/chunk_token_merging.h"
#include "libs/sondrel/asr/chunking/dual_decode_decision.h"
#include "libs/sondrel/asr/manager/asr_result_assembly.h"
#include "libs/sondrel/runtime/number_text.h"

namespace sondrel {
namespace {

// Decodes fixed-size windows of audio at the starts given by three competing plans, compares token
// counts, confidence and agreement over a few early windows, and commits to one plan for the rest.
// One coroutine decodes a single window, and the main one calls it in sequence, so each decode
// ends before the next begins. Tokens already decoded for the kept plan are reused, and the
// results stay in window order because the final merge folds them from left to right. The probe
// totals pass through a pure decision function, which can be tested without audio.
constexpr std::int64_t kProbeChunkSamples = 239360;
constexpr std::int64_t kProbeFrame = 1280;
// Seven whole frames of 1280 samples, so a full warm-up prefix keeps the read position on the
// frame grid when the start is on it.
constexpr std::int64_t kProbeWarmupCap = 8960;
constexpr std::int64_t kProbePositions = 3;

}  // namespace

// The third plan is tested first and wins if both qualify. With 100 tokens for A, 120 for C, 80
// agreeing and means of 0.90 and 0.88, the ratio is 1.2, the agreement 0.8 and the means lie
// within 0.03, so the result is 'C'. If C fails but B has 80 tokens with a mean of 0.92, the ratio
// 0.8 and the gain of more than 0.001 give 'B'. Anything else stays 'A'.
DualDecodeDecision decideChunkPlan(const DualDecodeProbeTotals& totals) {
  constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
  DualDecodeDecision decision;
  decision.meanB = totals.countB > 0 ? totals.sumB / static_cast<float>(totals.countB) : kMinusInfinity;
  decision.meanC = totals.countC > 0 ? totals.sumC / static_cast<float>(totals.countC) : kMinusInfinity;
  // Without A tokens there is nothing to divide by, so the ratios keep their default of 1 and the
  // plan stays 'A'.
  if (totals.countA < 1) {
    decision.meanA = kMinusInfinity;
    return decision;
  }
  const auto countA = static_cast<float>(totals.countA);
  decision.meanA = totals.sumA / countA;
  decision.ratioBA = static_cast<float>(totals.countB) / countA;
  decision.ratioCA = static_cast<float>(totals.countC) / countA;
  decision.agree = static_cast<float>(totals.agreeingA) / countA;
  if (decision.ratioCA >= 1.15f && decision.agree >= 0.75f && decision.meanA - 0.03f <= decision.meanC &&
      decision.meanC <= decision.meanA + 0.03f) {
    decision.plan = 'C';
  } else if (decision.ratioBA >= 0.6f && decision.ratioBA <= 0.9f && decision.meanB > decision.meanA + 0.001f) {
    decision.plan = 'B';
  }
  return decision;
}

std::string dualDecodeProbeLine(const DualDecodeProbeTotals& totals, const DualDecodeDecision& decision) {
  return fmt::format("[dual-decode probe] A=(n={}, conf={}) B=(n={}, conf={}) C=(n={}, conf={}) B/A={} C/A={} "
                     "C-agree={} -> {}",
                     totals.countA, shortestFloatText(decision.meanA), totals.countB, shortestFloatText(decision.meanB),
                     totals.countC, shortestFloatText(decision.meanC), shortestFloatText(decision.ratioBA),
                     shortestFloatText(decision.ratioCA), shortestFloatText(decision.agree), decision.plan);
}

// Decodes the audio from start, optionally led by earlier audio as context. The prefix takes room
// from the same window size, so a longer prefix means less new audio. The caller must keep the
// prefix no larger than start, or the read position would be negative.
korvello::Task<std::vector<ChunkToken>> ChunkProcessor::decodeProbeWindow(
    std::int64_t chunkSamples, std::int64_t warmupPrefix, std::int64_t trimmedEnd, std::shared_ptr<ChunkWorker> worker,
    std::int64_t decoderLayers, std::int64_t modelInputLength, std::optional<Language> language,
    std::int64_t start) const {
  const std::int64_t total = totalSamples_;
  const std::int64_t reachable = std::min(total, trimmedEnd);
  std::int64_t lead = warmupPrefix;
  // A window that reaches the recording's end would be mostly padding, so its spare room is filled
  // with earlier audio. With start 640000 and 740000 samples in total, 139360 samples are spare,
  // which is 108 whole frames, so lead becomes 138240. It is also limited to the whole frames that
  // exist before start.
  if (start >= 1 && start + std::max(chunkSamples - lead, kProbeFrame) >= total && reachable - start >= 1) {
    const std::int64_t frames = (chunkSamples - (reachable - start)) / kProbeFrame;
    if (frames >= 1) lead = std::max(lead, std::min(frames * kProbeFrame, start / kProbeFrame * kProbeFrame));
  }
  const std::int64_t rawEnd = start + std::max(chunkSamples - lead, kProbeFrame);
  const std::int64_t end = rawEnd < total ? rawEnd : reachable;
  // A start at or beyond the trimmed end leaves nothing to decode and gives an empty list, not an
  // error.
  if (start >= end) co_return std::vector<ChunkToken>{};
  // A fresh state for each window keeps decoder context from leaking between windows, so the
  // plans' probes can be compared whatever order they run in.
  TdtDecoderState state = TdtDecoderState::make(decoderLayers);
  state.reset();
  const std::int64_t readStart = start - lead;
  std::vector<float> samples = readSamples(readStart, end - readStart);
  if (samples.empty()) co_return std::vector<ChunkToken>{};
  // The real length is taken before padding, so validLength doesn't count the zeros added up to
  // the model's input size.
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count < modelInputLength) samples.resize(static_cast<std::size_t>(modelInputLength), 0.0f);
  WindowInferenceRequest request;
  request.validLength = count;
  request.actualAudioFrames = (count + kProbeFrame - 1) / kProbeFrame;
  request.isLastChunk = rawEnd >= total;
  // The offset follows the first sample read, not start, because the leading audio is part of the
  // input. In the example above it is frame 392, while recordFromFrame is 500.
  request.globalFrameOffset = readStart / kProbeFrame;
  request.language = language;
  if (lead >= 1) {
    request.recordFromFrame = start / kProbeFrame;
    request.startFrame = 0;
  }
  auto inferring = worker->runWindowInference(std::move(samples), state, request);
  WindowInferenceResult result = co_await std::move(inferring);
  co_return chunkTokensOf(result);
}

korvello::Task<ASRResult> ChunkProcessor::processWithDualDecodeArbitration(
    std::shared_ptr<ChunkWorker> manager, std::vector<std::shared_ptr<ChunkWorker>> workers,
    std::int64_t decoderLayers, std::int64_t modelInputLength, std::chrono::steady_clock::time_point startTime,
    ChunkProgressHandler progressHandler, std::optional<Language> language) const {
  const AppLogger logger("ChunkProcessor");
  const std::int64_t stride = strideSamples(kProbeChunkSamples);
  const std::int64_t trimmedEnd = trimmedEndSample();
  const std::vector<ChunkStartDecision> plans[3] = {adaptiveChunkStarts(kProbeChunkSamples, stride, false),
                                                    adaptiveChunkStarts(kProbeChunkSamples, stride, true),
                                                    uniformChunkStarts(stride)};
  const std::vector<ChunkStartDecision>& planA = plans[0];
  // Every window goes to this one worker; the manager decodes only when the list is empty, but it
  // still supplies the vocabulary and the configuration at the end.
  const std::shared_ptr<ChunkWorker> decoder = workers.empty() ? manager : workers.front();
  auto decode = [&](std::int64_t start, std::int64_t prefix) {
    return decodeProbeWindow(kProbeChunkSamples, prefix, trimmedEnd, decoder, decoderLayers, modelInputLength,
                             language, start);
  };

  std::vector<std::vector<ChunkToken>> results;
  if (!planA.empty()) {
    // This first window is decoded once, without a prefix, and opens the results whichever plan is
    // kept.
    auto first = decode(planA.front().start, 0);
    results.push_back(co_await std::move(first));
    const auto planned = static_cast<double>(planA.size());
    if (progressHandler) co_await progressHandler(std::min(1.0 / planned, 1.0));
    // A plan of ten windows is probed at indexes 1 to 3. A single-window plan has no probes, so
    // the totals stay zero and the decision falls to 'A'.
    const std::int64_t probed = std::min<std::int64_t>(static_cast<std::int64_t>(planA.size()) - 1, kProbePositions);
    const std::int64_t tolerance = saturatingFrameCount(overlapSeconds_ / 0.08) / 2;
    std::vector<std::vector<ChunkToken>> probes[3];
    DualDecodeProbeTotals totals;
    for (std::int64_t i = 1; i <= probed; ++i) {
      korvello::checkCancellation();
      const auto at = static_cast<std::size_t>(i);
      auto decodingA = decode(planA[at].start, 0);
      std::vector<ChunkToken> a = co_await std::move(decodingA);
      // B starts as a copy of A and is decoded separately only if its window differs. Reused
      // tokens still count in full and pull the ratio towards 1, which meets neither the B range
      // nor the C threshold, so identical plans leave 'A' in place.
      std::vector<ChunkToken> b = a;
      if (at < plans[1].size()) {
        const ChunkStartDecision& decisionB = plans[1][at];
        if (decisionB.useWarmupPrefix) {
          // When both windows start at sample 0 the prefix would be zero as well, and the decode
          // would repeat A's.
          if (!(decisionB.start == 0 && planA[at].start == 0)) {
            auto decodingB = decode(decisionB.start, std::min(decisionB.start, kProbeWarmupCap));
            b = co_await std::move(decodingB);
          }
        } else if (decisionB.start != planA[at].start) {
          auto decodingB = decode(decisionB.start, 0);
          b = co_await std::move(decodingB);
        }
      }
      std::vector<ChunkToken> c = a;
      if (at < plans[2].size() && plans[2][at].start != planA[at].start) {
        auto decodingC = decode(plans[2][at].start, 0);
        c = co_await std::move(decodingC);
      }
      totals.countA += static_cast<std::int64_t>(a.size());
      totals.countB += static_cast<std::int64_t>(b.size());
      totals.countC += static_cast<std::int64_t>(c.size());
      for (const ChunkToken& token : a) totals.sumA += token.confidence;
      for (const ChunkToken& token : b) totals.sumB += token.confidence;
      for (const ChunkToken& token : c) totals.sumC += token.confidence;
      for (const ChunkToken& token : a) {
        // Ids must match exactly, without case folding, within half the overlap. One C token may
        // confirm several A tokens, but each A token is counted once.
        const bool agrees = std::any_of(c.begin(), c.end(), [&](const ChunkToken& other) {
          return other.token == token.token && std::abs(other.timestamp - token.timestamp) <= tolerance;
        });
        if (agrees) ++totals.agreeingA;
      }
      probes[0].push_back(std::move(a));
      probes[1].push_back(std::move(b));
      probes[2].push_back(std::move(c));
    }
    const DualDecodeDecision decision = decideChunkPlan(totals);
    logger.debug(dualDecodeProbeLine(totals, decision));
    // The letter becomes the index 0, 1 or 2, so plans and probes must keep the order A, B, C.
    const auto chosen = static_cast<std::size_t>(decision.plan - 'A');
    for (auto& probe : probes[chosen]) results.push_back(std::move(probe));
    if (progressHandler) co_await progressHandler(std::min(static_cast<double>(probed + 1) / planned, 1.0));
    const std::vector<ChunkStartDecision>& plan = plans[chosen];
    // Window 0 and the probed windows are already in the results, so decoding resumes at the first
    // index after them.
    for (auto index = static_cast<std::size_t>(probed + 1); index < plan.size(); ++index) {
      korvello::checkCancellation();
      const std::int64_t prefix =
          plan[index].useWarmupPrefix && decision.plan == 'B' ? std::min(plan[index].start, kProbeWarmupCap) : 0;
      auto decoding = decode(plan[index].start, prefix);
      results.push_back(co_await std::move(decoding));
      // Progress is measured against the length of the first plan even if another was kept, so a
      // longer plan would pass 1.0 without the cap.
      if (progressHandler) co_await progressHandler(std::min(static_cast<double>(index + 1) / planned, 1.0));
    }
  }

  const ChunkWorkerModels models = co_await manager->workerModels();
  // This is a reference into what models holds, so models has to stay in scope until the result is
  // built.
  const TokenVocabulary& vocabulary = *models.vocabulary;
  auto byFrame = [](const ChunkToken& a, const ChunkToken& b) { return a.timestamp < b.timestamp; };
  std::vector<ChunkToken> tokens;
  // One window has no seam, so sorting by frame is enough. The stable sort keeps the decoded order
  // of tokens that share a frame.
  if (results.size() == 1) {
    tokens = results.front();
    std::stable_sort(tokens.begin(), tokens.end(), byFrame);
  } else if (results.size() > 1) {
    const auto boundaries = wordBoundaryTokenIds(vocabulary);
    const auto canonical = lowercasedTokenIndex(vocabulary);
    tokens = results.front();
    // The list merged so far is always the left side, so its tokens take precedence wherever the
    // next window aligns with it.
    for (std::size_t i = 1; i < results.size(); ++i) tokens = mergeChunkTokens(tokens, results[i], boundaries, canonical);
    // Duplicate removal compares the frames of neighbouring words, so the tokens are put in time
    // order first.
    if (tokens.size() > 1) std::stable_sort(tokens.begin(), tokens.end(), byFrame);
    tokens = removeDuplicateWords(tokens, vocabulary);
  }
  const double processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  co_return resultOfChunkTokens(tokens, totalSamples_, processingTime, vocabulary, manager->config(), logger);
}

}  // namespace sondrel
