/*
 * Scores a diarization against a reference on a grid of equal frames. Both segment lists become
 * tables of who is active in each frame, and hypothesis speakers are paired one to one with
 * reference speakers so that the shared frames are at a maximum. Then missed, false and confused
 * speaker frames are counted and turned into seconds and a rate. The pairing uses the whole grid;
 * the collar only takes frames out of the count that follows.
 */
#include "libs/sondrel/diarization/timeline/diarization_der.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "libs/sondrel/diarization/online/optimal_assignment.h"

namespace sondrel {
namespace {

// Bounds the tables, which take a byte per frame and speaker, and keeps the later cast to an
// integer in range.
constexpr double kDerMaxFrames = 1e8;

// Numbers labels from 0 in order of first appearance; `names` turns a number back into its label.
struct DerLabels {
  std::vector<std::string> names;
  std::map<std::string, std::int64_t> numbers;
  std::int64_t number(const std::string& label) {
    const auto [it, added] = numbers.try_emplace(label, static_cast<std::int64_t>(names.size()));
    if (added) names.push_back(label);
    return it->second;
  }
};

std::int64_t derClamp(double frame, std::int64_t frames) {
  // Clamps while still a double, since casting a value outside the integer's range is undefined.
  // Times before 0 fall on frame 0.
  return static_cast<std::int64_t>(std::clamp(frame, 0.0, static_cast<double>(frames)));
}

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                                  double frameStep, double collar) {
  if (!std::isfinite(frameStep) || frameStep <= 0) {
    throw DiarizationDERError::invalidArgument(fmt::format("frameStep {} is not finite and positive", frameStep));
  }
  if (std::isnan(collar) || collar < 0) {
    throw DiarizationDERError::invalidArgument(fmt::format("collar {} is not at least 0", collar));
  }
  double maxEnd = 0;
  for (const auto* list : {&ref, &hyp}) {
    for (const auto& segment : *list) {
      if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
        throw DiarizationDERError::invalidArgument(
            fmt::format("segment of {} has a time that is not finite", segment.speaker));
      }
      maxEnd = std::max(maxEnd, segment.end);
    }
  }
  // Written so that an infinite quotient from a tiny step fails the check below as well.
  const double gridFrames = std::ceil(maxEnd / frameStep) + 1;
  if (!(gridFrames <= kDerMaxFrames)) {
    throw DiarizationDERError::invalidArgument(fmt::format("frame grid of {} frames is above 10^8", gridFrames));
  }
  const auto frames = static_cast<std::int64_t>(gridFrames);

  DerLabels refLabels;
  DerLabels hypLabels;
  for (const auto& s : ref) (void)refLabels.number(s.speaker);
  for (const auto& s : hyp) (void)hypLabels.number(s.speaker);
  const auto nR = static_cast<std::int64_t>(refLabels.names.size());
  const auto nH = static_cast<std::int64_t>(hypLabels.names.size());
  DERResult result;
  if (nR == 0 && nH == 0) return result;

  const auto mark = [&](const std::vector<DERSpeakerSegment>& list, DerLabels& labels, std::int64_t count) {
    std::vector<char> active(static_cast<std::size_t>(frames * count), 0);
    for (const auto& s : list) {
      // Empty and reversed segments mark nothing, though their speakers have a number and still
      // take part in the pairing.
      if (!(s.start < s.end)) continue;
      // A frame is active when its centre lies in [start, end). With a step of 0.5, a segment from
      // 0.25 to 1.0 gives 0 and 2, so frames 0 and 1, centred at 0.25 and 0.75.
      const std::int64_t first = derClamp(std::ceil(s.start / frameStep - 0.5), frames);
      const std::int64_t last = derClamp(std::ceil(s.end / frameStep - 0.5), frames);
      const std::int64_t label = labels.numbers.at(s.speaker);
      for (std::int64_t f = first; f < last; ++f) active[static_cast<std::size_t>(f * count + label)] = 1;
    }
    return active;
  };
  const std::vector<char> refActive = mark(ref, refLabels, nR);
  const std::vector<char> hypActive = mark(hyp, hypLabels, nH);

  std::vector<std::int64_t> overlap(static_cast<std::size_t>(nH * nR), 0);
  for (std::int64_t f = 0; f < frames; ++f) {
    for (std::int64_t h = 0; h < nH; ++h) {
      if (!hypActive[static_cast<std::size_t>(f * nH + h)]) continue;
      for (std::int64_t r = 0; r < nR; ++r) {
        if (refActive[static_cast<std::size_t>(f * nR + r)]) ++overlap[static_cast<std::size_t>(h * nR + r)];
      }
    }
  }
  const std::int64_t n = std::max(nH, nR);
  const std::int64_t largest = overlap.empty() ? 0 : *std::ranges::max_element(overlap);
  // The solver minimizes over a square table, so overlaps are turned into `largest` minus overlap.
  // Overlaps of 30 and 5 cost 0 and 25, and the padding costs 30, the same as no overlap.
  std::vector<std::int64_t> costs(static_cast<std::size_t>(n * n), largest);
  for (std::int64_t h = 0; h < nH; ++h) {
    for (std::int64_t r = 0; r < nR; ++r) {
      costs[static_cast<std::size_t>(h * n + r)] = largest - overlap[static_cast<std::size_t>(h * nR + r)];
    }
  }
  const std::vector<std::int64_t> columns = minimumCostAssignment(costs, n);
  std::vector<std::int64_t> mapped(static_cast<std::size_t>(nH), -1);
  for (std::int64_t h = 0; h < nH; ++h) {
    const std::int64_t r = columns[static_cast<std::size_t>(h)];
    // A padding column or a pair that never speaks together counts as no match, and the speaker
    // stays at -1.
    if (r < nR && overlap[static_cast<std::size_t>(h * nR + r)] > 0) {
      mapped[static_cast<std::size_t>(h)] = r;
      result.mapping[hypLabels.names[static_cast<std::size_t>(h)]] = refLabels.names[static_cast<std::size_t>(r)];
    }
  }

  std::vector<char> scored(static_cast<std::size_t>(frames), 1);
  if (collar > 0) {
    for (const auto& s : ref) {
      if (!(s.start < s.end)) continue;
      for (const double b : {s.start, s.end}) {
        // Half the collar lies on each side, and rounding outward drops any frame it touches. A
        // boundary at 2.0 with collar 0.5 and step 0.5 gives 3.5 and 4.5, so frames 3 and 4 are
        // not scored.
        const std::int64_t from = derClamp(std::floor((b - collar / 2) / frameStep), frames);
        const std::int64_t to = derClamp(std::ceil((b + collar / 2) / frameStep), frames);
        for (std::int64_t f = from; f < to; ++f) scored[static_cast<std::size_t>(f)] = 0;
      }
    }
  }
  std::int64_t missed = 0, falseAlarms = 0, confused = 0, reference = 0;
  for (std::int64_t f = 0; f < frames; ++f) {
    if (!scored[static_cast<std::size_t>(f)]) continue;
    std::int64_t nRf = 0, nHf = 0, correct = 0;
    for (std::int64_t r = 0; r < nR; ++r) nRf += refActive[static_cast<std::size_t>(f * nR + r)];
    for (std::int64_t h = 0; h < nH; ++h) {
      if (!hypActive[static_cast<std::size_t>(f * nH + h)]) continue;
      ++nHf;
      const std::int64_t r = mapped[static_cast<std::size_t>(h)];
      if (r >= 0 && refActive[static_cast<std::size_t>(f * nR + r)]) ++correct;
    }
    // With 2 reference and 3 hypothesis speakers, 1 of them correct, the frame adds no miss, 1
    // false alarm and min(2, 3) - 1 = 1 confusion.
    missed += std::max<std::int64_t>(0, nRf - nHf);
    falseAlarms += std::max<std::int64_t>(0, nHf - nRf);
    confused += std::min(nRf, nHf) - correct;
    reference += nRf;
  }
  result.miss = static_cast<double>(missed) * frameStep;
  result.falseAlarm = static_cast<double>(falseAlarms) * frameStep;
  result.confusion = static_cast<double>(confused) * frameStep;
  result.totalRefSpeech = static_cast<double>(reference) * frameStep;
  // Without scored reference speech the rate is 0, even if there are false alarms; those still
  // show in `falseAlarm`.
  result.der = result.totalRefSpeech > 0 ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech
                                         : 0;
  return result;
}

}  // namespace sondrel
