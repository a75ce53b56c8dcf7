#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_native_result_rebaser.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "core/json.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "libs/lomarind/models/transcription_result_json.h"

namespace korvello {
namespace {

constexpr double kRebaseSampleRate = 16000;
constexpr std::int64_t kRebaseMaximumSamples = 480000;
constexpr float kRebaseTimeSlack = 30;

[[noreturn]] void throwRebaseInvalidTimeRange() { throw FullAudioProgressiveRecognitionError::invalidTimeRange(); }
[[noreturn]] void throwRebaseInvalidState() { throw FullAudioProgressiveRecognitionError::invalidState(); }

// The rules a recognized time pair must keep; `seek` is the segment's own.
void checkFragmentTimes(float start, float end, std::int64_t seek) {
  const float limit = static_cast<float>(seek) / 16000.0f + kRebaseTimeSlack;
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end < start || end > limit) throwRebaseInvalidTimeRange();
}

struct RebasedFragmentSpan {
  double start = 0;
  double end = 0;
};

// Shifted by the fragment's start, the end clipped to the fragment's audio,
// both kept within the fragment.
RebasedFragmentSpan rebasedFragmentSpan(float start, float end, double audioSeconds, double fragmentStart, double fragmentEnd) {
  const double s = std::min(std::max(fragmentStart + start, fragmentStart), fragmentEnd);
  const double e = std::min(std::max(fragmentStart + std::min(static_cast<double>(end), audioSeconds), s), fragmentEnd);
  return {s, e};
}

}  // namespace

BrintholmOSSLomarindTessivaneNativeResultRebaser::Rebased BrintholmOSSLomarindTessivaneNativeResultRebaser::rebase(
    const std::vector<std::shared_ptr<lomarind::TranscriptionResult>>& results, std::span<const float> samples,
    std::int64_t startFrame, std::int64_t endFrame) {
  const std::int64_t n = static_cast<std::int64_t>(samples.size());
  if (n > kRebaseMaximumSamples) throwRebaseInvalidTimeRange();
  const double K = static_cast<double>(n) / kRebaseSampleRate;
  const double L = static_cast<double>(startFrame) / kRebaseSampleRate;
  const double E = static_cast<double>(endFrame) / kRebaseSampleRate;

  Rebased rebased;
  for (const auto& result : results) {
    const std::optional<float> seekTime = result->seekTime();
    if (seekTime && (!std::isfinite(*seekTime) || *seekTime < 0 || *seekTime > kRebaseTimeSlack)) throwRebaseInvalidTimeRange();

    std::vector<lomarind::TranscriptionSegment> segments;
    std::vector<FullAudioTranscriptBlock> blocks;
    for (const lomarind::TranscriptionSegment& segment : result->segments()) {
      if (segment.seek < 0 || segment.seek >= n) throwRebaseInvalidTimeRange();
      checkFragmentTimes(segment.start, segment.end, segment.seek);
      if (static_cast<double>(segment.start) >= K) continue;
      std::int64_t seek = 0;
      if (__builtin_add_overflow(startFrame, segment.seek, &seek)) throwRebaseInvalidTimeRange();

      lomarind::TranscriptionSegment moved = segment;
      const RebasedFragmentSpan span = rebasedFragmentSpan(segment.start, segment.end, K, L, E);
      moved.seek = seek;
      moved.start = static_cast<float>(span.start);
      moved.end = static_cast<float>(span.end);
      if (segment.words && !segment.words->empty()) {
        std::vector<lomarind::WordTiming> words;
        for (const lomarind::WordTiming& word : *segment.words) {
          checkFragmentTimes(word.start, word.end, segment.seek);
          if (static_cast<double>(word.start) >= K) continue;
          lomarind::WordTiming shifted = word;
          const RebasedFragmentSpan wordSpan = rebasedFragmentSpan(word.start, word.end, K, L, E);
          shifted.start = static_cast<float>(wordSpan.start);
          shifted.end = static_cast<float>(wordSpan.end);
          words.push_back(std::move(shifted));
        }
        if (words.empty()) continue;
        moved.text.clear();
        for (const lomarind::WordTiming& word : words) moved.text += word.word;
        moved.words = std::move(words);
      }
      blocks.push_back({moved.text, span.start, span.end, std::nullopt});
      segments.push_back(std::move(moved));
    }
    if (segments.empty()) continue;

    std::string text;
    for (const lomarind::TranscriptionSegment& segment : segments) text += segment.text;
    std::optional<float> movedSeekTime;
    if (seekTime) movedSeekTime = static_cast<float>(L + *seekTime);
    rebased.blocks.insert(rebased.blocks.end(), blocks.begin(), blocks.end());
    rebased.results.push_back(std::make_shared<lomarind::TranscriptionResult>(
        std::move(text), std::move(segments), result->language(), result->timings(), movedSeekTime));
  }
  return rebased;
}

void BrintholmOSSLomarindTessivaneNativeResultRebaser::validate(std::string_view payload, std::int64_t startFrame,
                                                                std::int64_t endFrame) {
  const Json json = parseJson(payload);
  if (!json.is_array()) throw JsonError(JsonError::Kind::wrongType, "The native results are not a JSON array");
  std::vector<std::shared_ptr<lomarind::TranscriptionResult>> results;
  for (const Json& element : json) results.push_back(lomarind::transcriptionResultFromJson(element));

  // Compared in single precision, the precision the rebase stores times in.
  const float A = static_cast<float>(static_cast<double>(startFrame) / kRebaseSampleRate);
  const float B = static_cast<float>(static_cast<double>(endFrame) / kRebaseSampleRate);
  auto within = [&](float start, float end) {
    return std::isfinite(start) && std::isfinite(end) && start >= A && end >= start && end <= B;
  };
  for (const auto& result : results) {
    const std::optional<float> seekTime = result->seekTime();
    if (seekTime && !(std::isfinite(*seekTime) && *seekTime >= A && *seekTime <= B)) throwRebaseInvalidState();
    for (const lomarind::TranscriptionSegment& segment : result->segments()) {
      if (!within(segment.start, segment.end) || segment.seek < startFrame || segment.seek >= endFrame) {
        throwRebaseInvalidState();
      }
      if (!segment.words) continue;
      for (const lomarind::WordTiming& word : *segment.words) {
        if (!within(word.start, word.end)) throwRebaseInvalidState();
      }
    }
  }
}

}  // namespace korvello
