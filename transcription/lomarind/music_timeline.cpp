/*
 * Turns the classifier's windows into the frame ranges left after long music runs are cut, and
 * maps times in the joined audio back to the stretch. Windows become plus and minus changes on a
 * 10 ms tick grid, a sweep averages the open ones into music runs, and the constructor keeps the
 * complement and lays it end to end. The stream constructor first clips its windows and then
 * delegates to the same path. The entirely-music flag is worked out separately, frame by frame
 * rather than on ticks.
 */
#include "transcription/lomarind/music_timeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace korvello {
namespace {

// The sample rate, the frames per tick and the ticks per second must agree: 16000 / 160 = 100.
// Changing one alone would shift the cuts against the audio.
constexpr double kMusicTimelineSampleRate = 16000;
constexpr std::int64_t kMusicTimelineFramesPerTick = 160;
constexpr double kMusicTimelineTicksPerSecond = 100;
constexpr double kMusicThreshold = 0.3;
constexpr double kVoiceThreshold = 0.1;
// The minimum run must stay above twice the margin, or a cut would have no length. At 200 and 30
// ticks the shortest cut is 140 ticks, 22,400 frames.
constexpr std::int64_t kMinimumRunTicks = 200;
constexpr std::int64_t kRunMarginTicks = 30;
// Indexed by the numeric value of Failure::Case, so the order here must follow the enum.
constexpr std::array<const char*, 3> kMusicTimelineFailureNames = {"invalidAudio", "invalidClassification",
                                                                   "invalidTimestamp"};

// One edge of a window: its start adds the confidences and a count of 1, its end takes the same
// amounts away.
struct MusicTimelineChange {
  std::int64_t tick = 0;
  int count = 0;
  double music = 0;
  double speech = 0;
  double whispering = 0;
};

// NaN and infinities are refused here, so they cannot reach the running sums of the sweep.
bool isTimelineConfidence(double value) { return std::isfinite(value) && value >= 0 && value <= 1; }

// The nearest tick (exact halves going down), clamped to 0 … tickCount while
// still a double, so that no finite time can overflow.
std::int64_t nearestTimelineTick(double seconds, std::int64_t tickCount) {
  // Subtracting a half before rounding up sends exact halves down: 0.125 s is 12.5 ticks and gives
  // 12, while 0.126 s gives 13.
  const double tick = std::ceil(seconds * kMusicTimelineTicksPerSecond - 0.5);
  if (!(tick > 0)) return 0;
  if (tick >= static_cast<double>(tickCount)) return tickCount;
  return static_cast<std::int64_t>(tick);
}

// A product this close to an integer is that integer: times that are sums
// of decimal seconds miss the frame they name by a rounding error.
double snappedTimelineProduct(double value) {
  const double nearest = std::nearbyint(value);
  const double magnitude = std::fabs(nearest);
  // The spacing of doubles just above the nearest integer, so the tolerance grows with the value.
  // An infinite value makes this NaN, the comparison below fails, and the value is returned as it
  // came.
  const double ulp = std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
  return std::fabs(value - nearest) <= 4 * ulp ? nearest : value;
}

std::int64_t clampedTimelineFrame(double frame, std::int64_t from, std::int64_t to) {
  // The negated comparison also sends NaN to the lower bound. Both bounds are tested as doubles
  // first, so the cast below cannot overflow.
  if (!(frame > static_cast<double>(from))) return from;
  if (frame >= static_cast<double>(to)) return to;
  return std::clamp(static_cast<std::int64_t>(frame), from, to);
}

std::vector<MusicTimeline::FrameRange> removedTimelineMusicRuns(std::int64_t frameCount,
                                                        const std::vector<MusicTimeline::Window>& windows) {
  // Rounded up, so a last partial tick still counts: 161 frames make 2 ticks.
  const std::int64_t tickCount = frameCount / kMusicTimelineFramesPerTick + (frameCount % kMusicTimelineFramesPerTick != 0);
  std::vector<MusicTimelineChange> changes;
  for (const MusicTimeline::Window& window : windows) {
    // Checked before the window can be skipped as too short or out of reach, so one bad window
    // fails the whole timeline wherever it lies.
    if (!window.isValid()) throw MusicTimeline::Failure(MusicTimeline::Failure::Case::invalidClassification);
    const std::int64_t startTick = nearestTimelineTick(window.start, tickCount);
    const std::int64_t endTick = nearestTimelineTick(window.start + window.duration, tickCount);
    // Windows that start past the end have both ticks clamped to tickCount and drop out here, as
    // do those that round to no ticks at all.
    if (startTick >= endTick) continue;
    changes.push_back({startTick, 1, window.music, window.speech, window.whispering});
    changes.push_back({endTick, -1, -window.music, -window.speech, -window.whispering});
  }
  // Stable, so changes on one tick are summed in the order of the windows.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const MusicTimelineChange& a, const MusicTimelineChange& b) { return a.tick < b.tick; });

  std::vector<MusicTimeline::FrameRange> removed;
  bool runOpen = false;
  std::int64_t runStart = 0;
  auto closeRun = [&](std::int64_t at) {
    const std::int64_t start = runStart;
    runOpen = false;
    if (at - start < kMinimumRunTicks) return;
    // A run of 3 to 5 s spans ticks 300 to 500 and is cut from 330 * 160 = 52,800 to 470 * 160 =
    // 75,200.
    const std::int64_t lower = (start + kRunMarginTicks) * kMusicTimelineFramesPerTick;
    const std::int64_t upper = std::min((at - kRunMarginTicks) * kMusicTimelineFramesPerTick, frameCount);
    removed.push_back({lower, upper});
  };

  std::int64_t open = 0;
  double music = 0, speech = 0, whispering = 0;
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < changes.size();) {
    const std::int64_t tick = changes[i].tick;
    // The sums still describe the windows open between the previous tick and this one, so that
    // span is judged before the changes at this tick are applied.
    if (previous < tick) {
      const double n = static_cast<double>(open);
      // Overlapping windows count by their mean: music of 0.7 and 0.1 gives 0.4 and passes. With
      // no window open the first test fails, which avoids dividing by zero and lets a gap end the
      // run.
      const bool musicOnly = open >= 1 && music / n >= kMusicThreshold && std::max(speech, whispering) / n < kVoiceThreshold;
      if (musicOnly) {
        if (!runOpen) {
          runOpen = true;
          runStart = previous;
        }
      } else if (runOpen) {
        closeRun(previous);
      }
    }
    // Everything on one tick is applied together, so a window that ends where the next begins
    // leaves no gap in the run.
    for (; i < changes.size() && changes[i].tick == tick; ++i) {
      open += changes[i].count;
      music += changes[i].music;
      speech += changes[i].speech;
      whispering += changes[i].whispering;
    }
    previous = tick;
  }
  // A run that lasts to the final change has no later span to close it.
  if (runOpen) closeRun(previous);
  return removed;
}

}  // namespace

bool MusicTimeline::Window::isValid() const {
  return std::isfinite(start) && start >= 0 && std::isfinite(duration) && duration > 0 && isTimelineConfidence(music) &&
         isTimelineConfidence(speech) && isTimelineConfidence(whispering);
}

MusicTimeline::Failure::Failure(Case c)
    : Error("MusicTimeline.Failure", static_cast<int>(c), kMusicTimelineFailureNames[static_cast<std::size_t>(c)]),
      case_(c) {}

MusicTimeline::MusicTimeline(std::int64_t frameCount, const std::vector<Window>& windows,
                             std::optional<bool> isEntirelyMusicWithoutSpeech) {
  if (frameCount < 0) throw Failure(Failure::Case::invalidAudio);
  const std::vector<FrameRange> removed = removedTimelineMusicRuns(frameCount, windows);
  std::int64_t cursor = 0;
  for (const FrameRange& range : removed) {
    // Removed ranges come in ascending order without overlap, so what lies between them is what is
    // kept.
    if (cursor < range.lowerBound) keptRanges_.push_back({cursor, range.lowerBound});
    cursor = range.upperBound;
  }
  if (cursor < frameCount) keptRanges_.push_back({cursor, frameCount});
  for (const FrameRange& kept : keptRanges_) {
    // Pushed in step with keptRanges_: the same index names the same audio in both lists, which
    // unfilteredTime depends on.
    joinedRanges_.push_back({joinedFrameCount_, joinedFrameCount_ + kept.count()});
    joinedFrameCount_ += kept.count();
  }
  frameCount_ = frameCount;
  // The parameter hides the static method of the same name, hence the qualified call.
  isEntirelyMusicWithoutSpeech_ = isEntirelyMusicWithoutSpeech.value_or(
      MusicTimeline::isEntirelyMusicWithoutSpeech(0, frameCount, windows));
}

// The stretch's frame count and its windows clipped to it, checked in the
// order the failures are told: start frame, windows, then the end.
struct MusicTimelineStretch {
  std::int64_t frameCount = 0;
  std::vector<MusicTimeline::Window> windows;
  bool isEntirelyMusicWithoutSpeech = false;
};

namespace {

MusicTimelineStretch clippedStretch(std::int64_t startFrame, std::int64_t endFrame,
                                    const std::vector<MusicTimeline::Window>& windows) {
  using Failure = MusicTimeline::Failure;
  if (startFrame < 0) throw Failure(Failure::Case::invalidAudio);
  const double s = static_cast<double>(startFrame) / kMusicTimelineSampleRate;
  const double e = static_cast<double>(endFrame) / kMusicTimelineSampleRate;
  MusicTimelineStretch stretch;
  for (const MusicTimeline::Window& window : windows) {
    if (!window.isValid()) throw Failure(Failure::Case::invalidClassification);
    const double lower = std::max(window.start, s);
    const double upper = std::min(window.start + window.duration, e);
    // Clipped times are counted from the start of the stretch. Testing lower < upper keeps the
    // duration positive, which isValid demands when the windows are checked again.
    if (lower < upper) stretch.windows.push_back({lower - s, upper - lower, window.music, window.speech, window.whispering});
  }
  if (endFrame < startFrame) throw Failure(Failure::Case::invalidAudio);
  stretch.frameCount = endFrame - startFrame;
  // Uses the unclipped windows and the stream's own frames, so the flag does not depend on the
  // shifted times.
  stretch.isEntirelyMusicWithoutSpeech = MusicTimeline::isEntirelyMusicWithoutSpeech(startFrame, endFrame, windows);
  return stretch;
}

}  // namespace

MusicTimeline::MusicTimeline(std::int64_t startFrame, std::int64_t endFrame, const std::vector<Window>& windows)
    : MusicTimeline(clippedStretch(startFrame, endFrame, windows)) {}

// Lets the stream constructor clip once and pass all three results on.
MusicTimeline::MusicTimeline(const MusicTimelineStretch& stretch)
    : MusicTimeline(stretch.frameCount, stretch.windows, stretch.isEntirelyMusicWithoutSpeech) {}

bool MusicTimeline::isEntirelyMusicWithoutSpeech(std::int64_t from, std::int64_t to,
                                                 const std::vector<Window>& windows) {
  // An empty range is not music, although nothing in it is uncovered.
  if (from >= to || windows.empty()) return false;
  std::vector<Window> sorted = windows;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Window& a, const Window& b) { return a.start < b.start; });
  std::int64_t covered = from;
  for (const Window& window : sorted) {
    // Start rounds up and end rounds down, so a window covers only whole frames inside it. The
    // snap comes first, or a rounding error would cost a frame and open a false gap.
    const std::int64_t first =
        clampedTimelineFrame(std::ceil(snappedTimelineProduct(window.start * kMusicTimelineSampleRate)), from, to);
    const std::int64_t end = clampedTimelineFrame(
        std::floor(snappedTimelineProduct((window.start + window.duration) * kMusicTimelineSampleRate)), from, to);
    if (first >= end) continue;
    // With windows sorted by start, no later one can fill a gap found here. Each window must pass
    // by itself; overlaps are not averaged as in the sweep.
    if (covered < first || !(window.music >= kMusicThreshold) ||
        !(std::max(window.speech, window.whispering) < kVoiceThreshold)) {
      return false;
    }
    covered = std::max(covered, end);
  }
  return covered == to;
}

float MusicTimeline::unfilteredTime(float filteredTime, bool preferringEarlierRange) const {
  const double time = filteredTime;
  const double limit = static_cast<double>(joinedFrameCount_) / kMusicTimelineSampleRate + 30;
  if (!std::isfinite(time) || time < 0 || time > limit || keptRanges_.empty()) {
    throw Failure(Failure::Case::invalidTimestamp);
  }
  // The limit checked above keeps the rounding in range; times up to 30 s past the joined end land
  // on the end.
  const std::int64_t position = std::min<std::int64_t>(std::llround(time * kMusicTimelineSampleRate), joinedFrameCount_);
  // With joined ranges meeting at 52,800, that position belongs to the first range when the
  // earlier is preferred and to the second otherwise.
  const auto found = preferringEarlierRange
                         ? std::lower_bound(joinedRanges_.begin(), joinedRanges_.end(), position,
                                            [](const FrameRange& r, std::int64_t p) { return r.upperBound < p; })
                         : std::upper_bound(joinedRanges_.begin(), joinedRanges_.end(), position,
                                            [](std::int64_t p, const FrameRange& r) { return p < r.upperBound; });
  // Used when the position is the joined end and the later range is preferred, as no range lies
  // beyond it.
  std::int64_t frame = keptRanges_.back().upperBound;
  if (found != joinedRanges_.end()) {
    const std::size_t index = static_cast<std::size_t>(found - joinedRanges_.begin());
    frame = keptRanges_[index].lowerBound + (position - found->lowerBound);
  }
  return static_cast<float>(static_cast<double>(frame) / kMusicTimelineSampleRate);
}

}  // namespace korvello
