/*
 * Turns per-speaker frame activity into speaker turns, gives transcribed segments a speaker by
 * comparing them with those turns, and measures distances between speaker centroids.
 * `updateSegments` scans the matrix row by row and replaces `segments`; `addSpeakerInfo` reads
 * `segments`, so with a matrix it has to run second. For attribution a segment is either taken
 * whole or first cut at pauses between its words, and each piece goes to the turn that overlaps it
 * best. That search stops early and so relies on turns in ascending start order, whether built
 * here or passed to the constructor.
 */
#include "libs/tessivane/result/diarization_result.h"

#include <algorithm>
#include <string>

#include "libs/brintholm_core/logging.h"
#include "libs/tessivane/clustering/cosine_distance.h"
#include "libs/tessivane/result/frame_number.h"

namespace tessivane {
namespace {

// Absolute counts shared frames; relative divides them by the stretch that turn and segment cover
// together, which favours turns of similar extent. For a segment over frames 10 to 20, a turn [0,
// 100) scores 10 or 0.1, while a turn [12, 20) scores 8 or 0.8.
enum class OverlapScoring { absolute, relative };

void logSegmentWithoutWords(const lomarind::TranscriptionSegment& segment) {
  brintholm::Logging::info("[Tessivane] No words for segment: " + std::to_string(segment.id) +
                           ". Enable `wordTimestamps` on DecodingOptions.");
}

// Covers both an absent list and an empty one. `subsegments` dereferences the list and takes its
// front, so it may only be called after this check.
bool hasWords(const lomarind::TranscriptionSegment& segment) { return segment.words && !segment.words->empty(); }

// The words of one segment in groups split at gaps longer than the threshold.
std::vector<lomarind::TranscriptionSegment> subsegments(const lomarind::TranscriptionSegment& segment,
                                                        float threshold) {
  std::vector<std::vector<lomarind::WordTiming>> groups;
  const std::vector<lomarind::WordTiming>& words = *segment.words;
  groups.push_back({words.front()});
  for (std::size_t i = 1; i < words.size(); ++i) {
    // Words that overlap in time give a negative gap, so they stay together under any threshold of
    // 0 or more.
    const float gap = words[i].start - words[i - 1].end;
    if (gap > threshold) {
      groups.push_back({words[i]});
    } else {
      groups.back().push_back(words[i]);
    }
  }
  std::vector<lomarind::TranscriptionSegment> pieces;
  for (std::vector<lomarind::WordTiming>& group : groups) {
    lomarind::TranscriptionSegment piece;
    // Start, end and text have to be read before the group is moved into the piece below.
    piece.start = group.front().start;
    piece.end = group.back().end;
    for (const lomarind::WordTiming& word : group) piece.text += word.word;
    piece.tokenLogProbs = {{}};
    piece.temperature = 1.0f;
    piece.compressionRatio = 1.0f;
    piece.words = std::move(group);
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The speaker of the turn that overlaps [start, end] best; nothing when no
// turn comes into question.
std::optional<SpeakerInfo> bestTurnSpeaker(const std::vector<SpeakerSegment>& turns, float frameRate,
                                           const lomarind::TranscriptionSegment& segment, OverlapScoring scoring) {
  const std::int64_t a = frameNumber(segment.start, frameRate);
  const std::int64_t b = frameNumber(segment.end, frameRate);
  const SpeakerSegment* best = nullptr;
  float bestScore = 0;
  for (const SpeakerSegment& turn : turns) {
    const std::int64_t fs = turn.startFrame();
    const std::int64_t fe = turn.endFrame();
    // Strictly less, so a turn that ends exactly on the segment's first frame remains a candidate
    // with overlap 0, such as [20, 30) for a segment from frame 30.
    if (fe < a) continue;
    if (fs > b) break;  // turns are in start-frame order
    // After the two checks above, the difference can be negative only if the turn or the segment
    // ends before it starts; the clamp turns that into 0.
    const std::int64_t overlap = std::max<std::int64_t>(0, std::min(fe, b) - std::max(fs, a));
    float score = static_cast<float>(overlap);
    if (scoring == OverlapScoring::relative) {
      // From the earlier start to the later end: turn [10, 20) and segment 15 to 25 share 5 of 15
      // frames, a score of about 0.33. The span is 0 when both sit on one and the same frame, and
      // dividing by it has to be avoided.
      const std::int64_t span = std::max(fe, b) - std::min(fs, a);
      if (span == 0) continue;
      score = static_cast<float>(overlap) / static_cast<float>(span);
    }
    // The first candidate counts even at 0; a later one must beat it.
    if (best == nullptr || score > bestScore) {
      best = &turn;
      bestScore = score;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->speaker;
}

}  // namespace

DiarizationResult::DiarizationResult(std::int64_t speakerCount, std::int64_t totalFrames, float frameRate,
                                     std::vector<SpeakerSegment> segments,
                                     std::shared_ptr<const DiarizationTimings> timings,
                                     CentroidMap speakerCentroidEmbeddings)
    : segments(std::move(segments)),
      timings(std::move(timings)),
      speakerCentroidEmbeddings(std::move(speakerCentroidEmbeddings)),
      speakerCount_(speakerCount),
      totalFrames_(totalFrames),
      frameRate_(frameRate) {}

// The counts read the member, since the parameter has been moved from by then. This works because
// the class declares `binaryMatrix_` before them, and members are initialised in declaration
// order.
DiarizationResult::DiarizationResult(BinaryMatrix binaryMatrix, float frameRate, CentroidMap speakerCentroidEmbeddings)
    : speakerCentroidEmbeddings(std::move(speakerCentroidEmbeddings)),
      binaryMatrix_(std::move(binaryMatrix)),
      speakerCount_(static_cast<std::int64_t>(binaryMatrix_.size())),
      totalFrames_(binaryMatrix_.empty() ? 0 : static_cast<std::int64_t>(binaryMatrix_.front().size())),
      frameRate_(frameRate) {}

void DiarizationResult::updateSegments(float minActiveOffset) {
  if (binaryMatrix_.empty()) {
    brintholm::Logging::debug("[Tessivane] updateSegments skipped (no binary matrix)");
    return;
  }
  brintholm::Logging::debug("[Tessivane] updateSegments with min", minActiveOffset, "offset");
  const std::int64_t gap = frameNumber(minActiveOffset, frameRate_);
  std::vector<SpeakerSegment> turns;
  for (std::size_t r = 0; r < binaryMatrix_.size(); ++r) {
    const std::vector<std::int64_t>& row = binaryMatrix_[r];
    const auto speaker = static_cast<std::int64_t>(r);
    bool open = false;
    std::int64_t start = 0;
    for (std::size_t f = 0; f < row.size(); ++f) {
      const auto frame = static_cast<std::int64_t>(f);
      if (row[f] == 1) {
        // A run close enough to the last turn reopens it: the turn is popped and its start reused,
        // then pushed again when the run closes. With row 1 1 0 0 1 and a gap of 2, [0, 2) is
        // popped at frame 4 and comes back as [0, 5). The speaker check keeps a row's first run
        // from joining the last turn of an earlier row.
        if (!open && !turns.empty() && turns.back().speaker.speakerId() == speaker &&
            frame - turns.back().endFrame() <= gap) {
          start = turns.back().startFrame();
          turns.pop_back();
          open = true;
        } else if (!open) {
          start = frame;
          open = true;
        }
      } else if (open) {
        turns.push_back(SpeakerSegment::fromFrames(SpeakerInfo::speaker(speaker), start, frame, frameRate_));
        open = false;
      }
    }
    // A run that reaches the end of the row has no inactive frame to close it, so it is closed at
    // the row length, again an exclusive end.
    if (open) {
      turns.push_back(SpeakerSegment::fromFrames(SpeakerInfo::speaker(speaker), start,
                                                 static_cast<std::int64_t>(row.size()), frameRate_));
    }
  }
  // Turns were collected row by row, but `bestTurnSpeaker` needs them by start frame. Stability
  // keeps the lower speaker first when two turns start together.
  std::stable_sort(turns.begin(), turns.end(), [](const SpeakerSegment& left, const SpeakerSegment& right) {
    return left.startFrame() < right.startFrame();
  });
  segments = std::move(turns);
}

std::vector<std::vector<SpeakerSegment>> DiarizationResult::addSpeakerInfo(
    const std::vector<std::shared_ptr<lomarind::TranscriptionResult>>& transcriptions,
    const SpeakerInfoStrategy& strategy) const {
  std::vector<std::vector<SpeakerSegment>> attributed;
  for (const std::shared_ptr<lomarind::TranscriptionResult>& transcription : transcriptions) {
    std::vector<lomarind::TranscriptionSegment> pieces;
    OverlapScoring scoring = OverlapScoring::relative;
    if (const auto* cut = std::get_if<SpeakerInfoStrategy::Subsegment>(&strategy.value())) {
      scoring = OverlapScoring::absolute;
      for (const lomarind::TranscriptionSegment& segment : transcription->segments()) {
        if (!hasWords(segment)) {
          logSegmentWithoutWords(segment);
          continue;
        }
        for (lomarind::TranscriptionSegment& piece : subsegments(segment, cut->betweenWordThreshold)) {
          pieces.push_back(std::move(piece));
        }
      }
    } else {
      pieces = transcription->segments();
    }

    std::vector<SpeakerSegment> output;
    // Starts over for each transcription, so a speaker is not carried from one result into the
    // next.
    SpeakerInfo previous = SpeakerInfo::noMatch();
    for (lomarind::TranscriptionSegment& piece : pieces) {
      // Matters for whole segments only; pieces from `subsegments` hold at least one word, so
      // nothing is logged twice.
      if (!hasWords(piece)) {
        logSegmentWithoutWords(piece);
        continue;
      }
      // A segment no turn comes near keeps the speaker before it.
      SpeakerInfo speaker = bestTurnSpeaker(segments, frameRate_, piece, scoring).value_or(previous);
      previous = speaker;
      std::vector<SpeakerWordTiming> words;
      // The words are copied here because the piece, with its own list, is moved on in the next
      // statement.
      for (const lomarind::WordTiming& word : *piece.words) words.push_back({word, speaker});
      output.push_back(SpeakerSegment::fromTranscription(std::move(piece), std::move(words), frameRate_));
    }
    // Pushed even when empty, so that index i of the result belongs to transcription i.
    attributed.push_back(std::move(output));
  }
  return attributed;
}

std::optional<float> DiarizationResult::centroidCosineDistance(std::int64_t first, std::int64_t second) const {
  const auto a = speakerCentroidEmbeddings.find(first);
  const auto b = speakerCentroidEmbeddings.find(second);
  if (a == speakerCentroidEmbeddings.end() || b == speakerCentroidEmbeddings.end()) return std::nullopt;
  // Testing one side for emptiness is enough, as the lengths must also be equal.
  if (a->second.empty() || a->second.size() != b->second.size()) return std::nullopt;
  return cosineDistance(a->second, b->second);
}

std::optional<DiarizationResult::NearestCentroid> DiarizationResult::nearestSpeakerCentroid(
    const std::vector<float>& embedding) const {
  if (embedding.empty()) return std::nullopt;
  std::optional<NearestCentroid> nearest;
  for (const auto& [speakerId, centroid] : speakerCentroidEmbeddings) {
    if (centroid.size() != embedding.size()) continue;
    const float distance = cosineDistance(embedding, centroid);
    // The map is walked by ascending id and only a strictly smaller distance replaces the current
    // one, which is what gives ties to the lower id.
    if (!nearest || distance < nearest->distance) nearest = NearestCentroid{speakerId, distance};
  }
  return nearest;
}

}  // namespace tessivane
