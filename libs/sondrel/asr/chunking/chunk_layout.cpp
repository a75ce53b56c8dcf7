// Where the chunks of a long recognition lie: geometry, trimmed end, the
// uniform and the adaptive plan of starts, and the window of one chunk.
#include <algorithm>
#include <cmath>

#include "libs/sondrel/asr/chunking/chunk_processor.h"

namespace sondrel {
namespace {

// Chunk lengths, strides and leads are rounded down to whole multiples of this; at the 16000
// samples per second used for the overlap, one frame lasts 0.08 s.
constexpr std::int64_t kLayoutFrame = 1280;
// Six frames: a planned start lies at least this far before the end of the chunk before it, so
// with a chunk of 239360 from 0 the latest next start is 231680.
constexpr std::int64_t kLayoutMinimumOverlap = 7680;

// The best (first smallest) candidate energy of a frame range and the median.
struct LayoutSearch {
  // Stays empty when no candidate passed the position limits, so check it before reading the
  // energies.
  std::optional<std::int64_t> bestPosition;
  float bestEnergy = 0;
  float median = 0;
};

// With a median of 0 a share means nothing, so only a candidate of zero energy passes; otherwise a
// median of 0.01 and a share of 0.05 admit energies up to 0.0005.
bool layoutQuiet(const LayoutSearch& search, float share) {
  if (!search.bestPosition) return false;
  return search.median > 0 ? search.bestEnergy <= share * search.median : search.bestEnergy <= 0;
}

double layoutBlockRms(const std::vector<float>& block) {
  if (block.empty()) return 0;
  double sum = 0;
  for (float value : block) sum += static_cast<double>(value) * value;
  return std::sqrt(sum / static_cast<double>(block.size()));
}

}  // namespace

// Context and the fixed 160 samples come off 240000 before rounding to frames: with a context of
// 1280 that leaves 238560, or 186 whole frames, 238080. The prefix is nonzero only without mel
// context and for v3.
ChunkGeometry ChunkProcessor::chunkGeometry(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const {
  const std::int64_t context = melChunkContext ? melContextSamples_ : 0;
  std::int64_t room = 240000 - context - 160;
  // Keeps the chunk at one frame or more, however large the context is.
  if (room <= kLayoutFrame) room = kLayoutFrame;
  const std::int64_t prefix =
      !melChunkContext && modelVersion == AsrModelVersion::v3 ? noMelWarmupPrefixFrames_ * kLayoutFrame : 0;
  const std::int64_t chunk = room / kLayoutFrame * kLayoutFrame;
  return {chunk, strideSamples(chunk), context, prefix};
}

// Overlap is capped at half the chunk and rounded down to frames: 2 s is 32000 samples, exactly 25
// frames, so a chunk of 239360 gets a stride of 207360.
std::int64_t ChunkProcessor::strideSamples(std::int64_t chunkSamples) const {
  const double wanted = overlapSeconds_ * 16000.0;
  std::int64_t overlap = std::min(chunkSamples / 2, static_cast<std::int64_t>(std::trunc(wanted)));
  overlap = overlap / kLayoutFrame * kLayoutFrame;
  std::int64_t stride = chunkSamples - overlap;
  // A stride of zero would keep the loop in uniformChunkStarts from ever ending.
  if (stride <= kLayoutFrame) stride = kLayoutFrame;
  return stride / kLayoutFrame * kLayoutFrame;
}

// Walks back from the end in frame-long blocks and returns the end of the last one whose RMS
// reaches 0.0005, so up to a frame of silence can remain after the speech.
std::int64_t ChunkProcessor::trimmedEndSample() const {
  if (totalSamples_ < 1) return totalSamples_;
  std::int64_t end = totalSamples_;
  while (true) {
    const std::int64_t blockStart = std::max<std::int64_t>(end - kLayoutFrame, 0);
    if (layoutBlockRms(readSamples(blockStart, end - blockStart)) >= 0.0005) return end;
    // No block was loud enough, so the full length is returned rather than 0, and silent audio is
    // not trimmed away.
    if (end <= kLayoutFrame) return totalSamples_;
    end = blockStart;
  }
}

// The start at 0 is present even for empty audio. The stride must be positive.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::uniformChunkStarts(std::int64_t strideSamples) const {
  std::vector<ChunkStartDecision> plan = {{0, false}};
  for (std::int64_t start = strideSamples; start < totalSamples_; start += strideSamples) plan.push_back({start, false});
  return plan;
}

// Divides by the clipped width, so a window cut off at either edge of the audio is not made to
// look quieter than it is.
float ChunkProcessor::meanSquareEnergy(std::int64_t center, std::int64_t halfWidth) const {
  const std::int64_t low = std::max<std::int64_t>(center - halfWidth, 0);
  const std::int64_t high = std::min(center + halfWidth, totalSamples_);
  if (low >= high) return 0;
  float sum = 0;
  for (float value : readSamples(low, high - low)) sum += value * value;
  return sum / static_cast<float>(high - low);
}

// Looks at ten blocks of 320 samples, 0.2 s in all, and stops at the first with an RMS of at least
// 0.003.
bool ChunkProcessor::speechFollows(std::int64_t sampleIndex) const {
  std::int64_t offset = 0;
  while (true) {
    const std::int64_t position = sampleIndex + offset;
    // Running out of audio before 0.2 s of silence has passed counts as speech.
    if (position >= totalSamples_) return true;
    const std::int64_t length = std::min<std::int64_t>(320, totalSamples_ - position);
    if (layoutBlockRms(readSamples(position, length)) >= 0.003) return true;
    offset += length;
    if (offset >= 3200) return false;
  }
}

// Each round looks for a quiet frame around a nominal position, first widely with a strict limit,
// then narrowly with a looser one, and otherwise keeps the fallback.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::adaptiveChunkStarts(std::int64_t chunkSamples,
                                                                                    std::int64_t strideSamples,
                                                                                    bool allowWarmupPrefix) const {
  std::vector<ChunkStartDecision> plan = {{0, false}};
  if (strideSamples >= totalSamples_) return plan;
  std::int64_t previous = 0;
  std::int64_t nominal = strideSamples;
  // Frame holding the last sample; it bounds the searches so that no candidate lies at or past the
  // end.
  const std::int64_t lastFrame = (totalSamples_ - 1) / kLayoutFrame;
  while (true) {
    const std::int64_t latest = previous + chunkSamples - kLayoutMinimumOverlap;
    const std::int64_t earliest = previous + kLayoutFrame;
    const std::int64_t frame = nominal / kLayoutFrame;
    // The outer min makes the overlap limit win when it conflicts with the one-frame advance.
    const std::int64_t fallback = std::min(latest, std::max(frame * kLayoutFrame, earliest));
    // Takes frame indexes, not samples. The strict comparison keeps the earliest of equally quiet
    // candidates.
    auto search = [&](std::int64_t first, std::int64_t last) {
      LayoutSearch found;
      std::vector<float> energies;
      for (std::int64_t candidate = first; candidate <= last; ++candidate) {
        const std::int64_t position = candidate * kLayoutFrame;
        if (position <= previous || position > latest) continue;
        const float energy = meanSquareEnergy(position, kLayoutFrame);
        energies.push_back(energy);
        if (!found.bestPosition || energy < found.bestEnergy) {
          found.bestPosition = position;
          found.bestEnergy = energy;
        }
      }
      if (!energies.empty()) {
        // Sorting is harmless here because the best position is already stored; for an even count
        // the upper middle value is taken.
        std::sort(energies.begin(), energies.end());
        found.median = energies[energies.size() / 2];
      }
      return found;
    };
    std::int64_t start = fallback;
    bool warmup = false;
    const LayoutSearch wide = search(std::max<std::int64_t>(1, frame - 50), std::min(frame + 50, lastFrame));
    if (layoutQuiet(wide, 0.05f)) {
      start = *wide.bestPosition;
      if (allowWarmupPrefix) {
        warmup = speechFollows(start);
        const std::int64_t later = start + chunkSamples - kLayoutMinimumOverlap;
        // Gives up an earlier quiet start when speech follows it at once and the fallback and the
        // latest possible next start are both loud. From 192000 with a chunk of 239360, that later
        // point is 423680.
        if (wide.median > 0 && warmup && start < fallback && later < totalSamples_) {
          const float atFallback = meanSquareEnergy(fallback, kLayoutFrame);
          const float atLater = meanSquareEnergy(later, kLayoutFrame);
          if (atFallback > 0.8f * wide.median && atLater > 0.8f * wide.median) {
            start = fallback;
            warmup = false;
          }
        }
      }
    } else {
      const LayoutSearch narrow = search(std::max<std::int64_t>(1, frame - 6), std::min(frame + 6, lastFrame));
      if (layoutQuiet(narrow, 0.35f)) start = *narrow.bestPosition;
    }
    // The fallback does not advance when the chunk is no longer than the minimum overlap. The
    // result may equal the total, which chunkWindow reports as empty.
    if (start <= previous) start = std::min(totalSamples_, previous + strideSamples);
    plan.push_back({start, warmup});
    // Nominal positions keep to the regular grid, so moving one start does not shift the later
    // ones.
    nominal += strideSamples;
    if (nominal >= totalSamples_) return plan;
    previous = start;
  }
}

// A chunk is preceded either by a lead, which is decoded again, or by mel context, never both. The
// lead is taken out of the chunk length, so the window does not grow.
ChunkWindow ChunkProcessor::chunkWindow(std::int64_t start, std::int64_t index, bool useWarmupPrefix,
                                        const ChunkGeometry& geometry, std::int64_t endLimit,
                                        bool tailHandling) const {
  const std::int64_t chunk = geometry.chunkSamples;
  const std::int64_t total = totalSamples_;
  auto lengthFor = [chunk](std::int64_t lead) { return chunk - lead <= kLayoutFrame ? kLayoutFrame : chunk - lead; };
  // Capped by the start so that reading cannot begin before sample 0.
  std::int64_t lead = index > 0 && useWarmupPrefix ? std::min(start, geometry.warmupPrefixSamples) : 0;
  // A chunk that reaches the end is extended backwards to fill its length. For 412160 of 500000
  // with a chunk of 238080, 87840 samples remain and 117 whole frames fit in front, a lead of
  // 149760.
  if (tailHandling && start >= 1 && start + lengthFor(lead) >= total) {
    const std::int64_t remaining = std::min(total, endLimit) - start;
    if (remaining >= 1) {
      const std::int64_t frames = (chunk - remaining) / kLayoutFrame;
      if (frames >= 1) lead = std::max(lead, std::min(frames * kLayoutFrame, start / kLayoutFrame * kLayoutFrame));
    }
  }
  ChunkWindow window;
  window.lead = lead;
  window.rawEnd = start + lengthFor(lead);
  window.end = std::min(window.rawEnd, total);
  window.isLastChunk = window.rawEnd >= total;
  // The trimmed end applies only to a chunk that reaches the end of the audio; others keep their
  // own end.
  window.readEnd = tailHandling && window.rawEnd >= total && endLimit < window.end ? endLimit : window.end;
  // Returns before the read start and the frame fields are set, so callers must check empty first.
  if (start >= window.end || start >= window.readEnd) {
    window.empty = true;
    return window;
  }
  const std::int64_t leadIn = lead > 0 ? lead : (index > 0 ? geometry.contextSamples : 0);
  window.readStart = start - leadIn;
  window.contextSamples = lead == 0 && index > 0 ? geometry.contextSamples : 0;
  // With a lead, decoding begins at the lead itself; with context, it begins at the nominal start
  // and the context is only reported.
  window.startSample = lead == 0 ? start : window.readStart;
  if (lead > 0) {
    // Absolute frame of the nominal start, marking where the lead ends.
    window.recordFromFrame = start / kLayoutFrame;
    window.startFrame = 0;
  }
  return window;
}

}  // namespace sondrel
