#include "libs/lomarind/decoding/token_sampling.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "core/file_error.h"
#include "libs/lomarind/decoding/logit_math.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "platform/accelerate/half.h"

namespace lomarind {

namespace {

// Unimplemented placeholders and broken preconditions end the process with
// the source's name, as a failed assertion would in any build.
[[noreturn]] void samplerFatalError(std::string_view message) {
  std::fprintf(stderr, "Lomarind/TokenSampler: Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

constexpr float kTwoToTheMinus24 = 5.9604644775390625e-8f;

}  // namespace

void SystemRandomBytesSource::fill(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw WhisperError::decodingFailed("Cannot read the system's random source: " + korvello::errnoText(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
}

std::shared_ptr<RandomBytesSource> systemRandomBytesSource() {
  static const auto source = std::make_shared<SystemRandomBytesSource>();
  return source;
}

std::vector<float> logitsAsFloats(const korvello::MLMultiArray& logits) {
  const auto& shape = logits.shape();
  if (shape.empty() || logits.count() == 0 ||
      std::any_of(shape.begin(), shape.end() - 1, [](std::int64_t d) { return d != 1; })) {
    throw WhisperError::decodingFailed(
        fmt::format("Logits must be 1 x ... x vocabulary, not {}", fmt::join(shape, " x ")));
  }
  const auto count = static_cast<std::size_t>(logits.count());
  std::vector<float> values(count);
  if (logits.dataType() == korvello::MLMultiArrayDataType::float16) {
    const auto* halves = static_cast<const std::uint16_t*>(logits.dataPointer());
    const std::int64_t stride = logits.strides().back();
    if (stride == 1) {
      korvello::accelerate::convertHalfToFloat(halves, values.data(), count);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        values[i] = korvello::accelerate::halfToFloat(halves[static_cast<std::int64_t>(i) * stride]);
      }
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) values[i] = logits.floatValue(static_cast<std::int64_t>(i));
  }
  return values;
}

GreedyTokenSampler::GreedyTokenSampler(float temperature, std::int64_t eotToken, DecodingOptions decodingOptions,
                                       std::shared_ptr<RandomBytesSource> random)
    : temperature(brintholm::Float16::fromFloat(temperature)),
      eotToken(eotToken),
      decodingOptions(std::move(decodingOptions)),
      random_(random ? std::move(random) : systemRandomBytesSource()) {}

SampledToken GreedyTokenSampler::nextToken(const korvello::MLMultiArray& logits) {
  std::vector<float> values = logitsAsFloats(logits);
  // A negative zero compares equal to 0 and is greedy too.
  if (temperature.toFloat() == 0.0f) return greedy(values);
  return topK(values);
}

SampledToken GreedyTokenSampler::greedy(std::span<const float> logits) const {
  const logit_math::LogSumExp lse = logit_math::logSumExp(logits);
  auto best = std::find(logits.begin(), logits.end(), lse.max);                     // the first of equal maxima
  if (best == logits.end()) best = std::max_element(logits.begin(), logits.end());  // NaN logits
  const auto token = static_cast<std::int64_t>(best - logits.begin());
  if (lse.max == std::numeric_limits<float>::infinity()) return {token, 0.0f};
  if (!std::isfinite(lse.max)) return {token, -std::numeric_limits<float>::infinity()};
  // ln of the softmax probability, worked exactly as the top-k draw works
  // it, so that one candidate at temperature 1 gives the same number.
  return {token, std::log(logit_math::exp1(*best - lse.max) / lse.sum)};
}

SampledToken GreedyTokenSampler::topK(std::span<float> logits) {
  const auto vocabulary = static_cast<std::int64_t>(logits.size());
  const std::int64_t k = decodingOptions.topK;
  if (k < 1 || k > vocabulary) {
    throw WhisperError::decodingFailed(
        fmt::format("topK must lie between 1 and the vocabulary size {}: {}", vocabulary, k));
  }
  logit_math::divideAll(logits, temperature.toFloat());
  const float max = logit_math::maxOf(logits);
  if (!std::isfinite(max)) {
    // Nothing to draw from: every logit masked, or one infinitely likely.
    const auto first = std::find(logits.begin(), logits.end(), max);
    const auto token = first == logits.end() ? 0 : static_cast<std::int64_t>(first - logits.begin());
    return {token, max > 0 ? 0.0f : -std::numeric_limits<float>::infinity()};
  }
  // The softmax numerators in place of the scaled logits, summed as the
  // greedy path sums them.
  const auto sum = static_cast<float>(logit_math::expSum(logits, max));

  // The k best by probability, the lower id first among equal ones; the heap
  // keeps the worst of them on top.
  using Candidate = std::pair<float, std::int64_t>;
  const auto better = [](const Candidate& a, const Candidate& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  };
  std::vector<Candidate> best;
  best.reserve(static_cast<std::size_t>(k));
  float worstKept = 0;  // the numerator behind best.front(), once the heap is full
  const auto consider = [&](std::int64_t i) {
    const float numerator = logits[static_cast<std::size_t>(i)];
    // Dividing by the sum keeps the order, and a later id loses a tie: most
    // ids are turned away here without a division.
    if (static_cast<std::int64_t>(best.size()) == k && numerator <= worstKept) return;
    const Candidate candidate{numerator / sum, i};
    if (static_cast<std::int64_t>(best.size()) == k) {
      if (!better(candidate, best.front())) return;
      std::pop_heap(best.begin(), best.end(), better);
      best.pop_back();
    }
    best.push_back(candidate);
    std::push_heap(best.begin(), best.end(), better);
    if (static_cast<std::int64_t>(best.size()) == k) worstKept = logits[static_cast<std::size_t>(best.front().second)];
  };
  std::int64_t i = 0;
  for (; i < vocabulary && static_cast<std::int64_t>(best.size()) < k; ++i) consider(i);
  // Four at a time past the ones that cannot enter.
  for (; i + 4 <= vocabulary; i += 4) {
    logit_math::Float4 v;
    std::memcpy(&v, logits.data() + i, sizeof v);
    const logit_math::Int4 above = v > logit_math::broadcast(worstKept);
    if ((above[0] | above[1] | above[2] | above[3]) == 0) continue;
    for (std::int64_t j = i; j < i + 4; ++j) consider(j);
  }
  for (; i < vocabulary; ++i) consider(i);
  std::sort_heap(best.begin(), best.end(), better);  // best first

  float total = 0;
  for (const auto& candidate : best) total += candidate.first;
  float threshold = 0;
  do {
    std::uint8_t bytes[3];
    random_->fill(bytes);
    const auto bits = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                      (static_cast<std::uint32_t>(bytes[2]) << 16);
    threshold = total * (static_cast<float>(bits) * kTwoToTheMinus24);
  } while (threshold >= total);  // rounding can land on S itself

  std::size_t chosen = 0;  // when rounding leaves no sum above r
  float cumulative = 0;
  for (std::size_t j = 0; j < best.size(); ++j) {
    cumulative += best[j].first;
    if (cumulative > threshold) {
      chosen = j;
      break;
    }
  }
  return {best[chosen].second, std::log(best[chosen].first)};
}

korvello::Task<SamplingResult> GreedyTokenSampler::update(std::vector<std::int64_t> tokens,
                                                          std::shared_ptr<korvello::MLMultiArray> logits,
                                                          std::vector<float> logProbs) {
  if (!logits) throw WhisperError::decodingFailed("Logits are missing");
  const SampledToken next = nextToken(*logits);
  tokens.push_back(next.token);
  logProbs.push_back(next.logProb);
  co_return SamplingResult{std::move(tokens), std::move(logProbs), next.token == eotToken};
}

SamplingResult GreedyTokenSampler::finalize(std::vector<std::int64_t> tokens, std::vector<float> logProbs) {
  if (tokens.empty() || tokens.back() != eotToken) {
    tokens.push_back(eotToken);
    logProbs.push_back(0.0f);
  }
  return {std::move(tokens), std::move(logProbs), true};
}

namespace {

std::int64_t checkedMaxCandidates(std::int64_t beamSize, float patience) {
  const float product = static_cast<float>(beamSize) * patience;
  // Also refuses NaN, and a product no Int holds.
  if (!(product >= 1.0f) || !(product < 9.2e18f)) {
    samplerFatalError(fmt::format("Invalid beam size {} or patience {}", beamSize, patience));
  }
  return static_cast<std::int64_t>(product);
}

}  // namespace

BeamSearchTokenSampler::BeamSearchTokenSampler(std::int64_t beamSize, std::int64_t eotToken, float patience)
    : beamSize(beamSize),
      eotToken(eotToken),
      patience(patience),
      maxCandidates(checkedMaxCandidates(beamSize, patience)) {}

korvello::Task<SamplingResult> BeamSearchTokenSampler::update(std::vector<std::int64_t>,
                                                              std::shared_ptr<korvello::MLMultiArray>,
                                                              std::vector<float>) {
  samplerFatalError("Not implemented: update(tokens:logits:logProbs:)");
  co_return SamplingResult{};
}

SamplingResult BeamSearchTokenSampler::finalize(std::vector<std::int64_t>, std::vector<float>) {
  samplerFatalError("Not implemented: finalize(tokens:logProbs:)");
}

}  // namespace lomarind
