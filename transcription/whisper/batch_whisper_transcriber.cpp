#include "transcription/whisper/batch_whisper_transcriber.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"
#include "transcription/core/transcription_model_load.h"
#include "audio/support/mono_audio_reading.h"
#include "transcription/whisper/whisper_cancellation_token.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello {

namespace {

constexpr double sampleRate = 16000;
// A segment may end this far beyond its window's buffer before it counts as broken.
constexpr double segmentEndTolerance = 30;
// Longer segments are cut into sentences: a transcript block is read, and
// its timecode followed, sentence by sentence.
constexpr double longestSegment = 8;

void sortByStart(std::vector<BatchTranscriptSegment>& segments) {
  std::stable_sort(segments.begin(), segments.end(),
                   [](const BatchTranscriptSegment& a, const BatchTranscriptSegment& b) {
                     return a.startTime < b.startTime;
                   });
}

// Consecutive speech intervals of one fragment are recognized together, one
// encoder pass for up to 30 s of speech instead of one full pass per
// interval: their samples one after another with this much silence between
// them, which lets the recognizer hear where one ends. A window also opens
// with it where it fits: speech from its very first sample made the model
// pass over the first sentence.
constexpr double packGap = 0.5;

// One interval of a fragment: its place in the fragment (seconds and
// samples) and where its samples start in the packed buffer (samples).
struct Piece {
  double startTime = 0;
  double endTime = 0;
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t packedFirst = 0;
};

// One interval of a whole-recording pack: its place in the recording and
// where its samples lie in the packed buffer (seconds).
struct PackedInterval {
  double startTime = 0;
  double endTime = 0;
  double packedStart = 0;
  double packedEnd = 0;
};

// The end of the pack that starts at piece `first`: as many pieces as fit in
// one window with the gaps between them (and the one before the first where
// it fits), at least one. Sets their packed starts.
std::size_t packedWindowEnd(std::vector<Piece>& pieces, std::size_t first) {
  const auto limit = static_cast<std::size_t>(BatchWhisperTranscriber::windowLength * sampleRate);
  const auto gap = static_cast<std::size_t>(packGap * sampleRate);
  const auto longestPackedPause = static_cast<std::size_t>(2 * sampleRate);
  std::size_t length = 0;
  std::size_t next = first;
  for (; next < pieces.size(); ++next) {
    const std::size_t size = pieces[next].end - pieces[next].first;
    // A longer pause keeps up to 2 s of its silence: packed closer, the
    // model heard the word after it as the end of the speech before it.
    const std::size_t pause = next == first ? 0 : pieces[next].first - std::min(pieces[next].first, pieces[next - 1].end);
    const std::size_t start = next == first ? std::min(gap, limit - std::min(limit, size))
                                            : length + std::clamp(pause, gap, longestPackedPause);
    if (next > first && start + size > limit) break;
    pieces[next].packedFirst = start;
    length = start + size;
  }
  return next;
}

// Room left silent at the end of a whole recording's window: packed up to
// the model's 30 s edge, a window's last sentence was written short or not
// at all.
constexpr double windowTailRoom = 1;
// A window that does not hold the next interval closes at the latest pause
// of at least `packGap` in its last this many seconds: closed at a shorter
// pause, inside a sentence, the next window began mid-sentence and the model
// left out what it joined to the sentence after.
constexpr double closingLookback = 10;

}  // namespace

std::size_t speechWindowEnd(const std::vector<SpeechInterval>& intervals, std::size_t first) {
  if (first >= intervals.size()) return intervals.size();
  const double capacity = BatchWhisperTranscriber::windowLength - windowTailRoom;
  auto pauseBefore = [&](std::size_t i) { return intervals[i].startTime - intervals[i - 1].endTime; };
  // Each interval's end in the packed window.
  std::vector<double> ends;
  double length = 0;
  std::size_t next = first;
  for (; next < intervals.size(); ++next) {
    const double start = length + packGap;
    const double end = start + (intervals[next].endTime - intervals[next].startTime);
    if (next > first && end > capacity) break;
    length = end;
    ends.push_back(end);
  }
  if (next == intervals.size() || pauseBefore(next) >= packGap) return next;
  for (std::size_t b = next - 1; b > first && ends[b - 1 - first] >= capacity - closingLookback; --b) {
    if (pauseBefore(b) >= packGap) return b;
  }
  return next;
}

namespace {

std::vector<float> packedSamples(const std::vector<float>& samples,
                                 std::span<const Piece> pack) {
  // A single interval that covers the fragment uses its buffer as it is.
  if (pack.size() == 1 && pack.front().first == 0 && pack.front().end == samples.size() &&
      pack.front().packedFirst == 0) {
    return samples;
  }
  std::vector<float> buffer;
  for (const Piece& piece : pack) {
    buffer.resize(piece.packedFirst, 0.0f);
    buffer.insert(buffer.end(), samples.begin() + static_cast<std::ptrdiff_t>(piece.first),
                  samples.begin() + static_cast<std::ptrdiff_t>(piece.end));
  }
  return buffer;
}

bool endsSentence(const std::string& word) {
  std::size_t end = word.size();
  while (end > 0 && std::string_view("\"')]»”’ ").find(word[end - 1]) != std::string_view::npos) --end;
  return end > 0 && std::string_view(".?!").find(word[end - 1]) != std::string_view::npos;
}

BatchTranscriptSegment pieceOf(std::vector<BatchTranscriptWord> words) {
  std::string joinedText;
  for (const BatchTranscriptWord& word : words) joinedText += word.text;
  const double start = words.front().startTime;
  const double end = std::max(start, words.back().endTime);
  return {start, end, std::string(trimmingWhitespaceAndNewlines(joinedText)), std::move(words)};
}

void splitAtPauses(std::vector<BatchTranscriptWord> words, double longest, std::vector<BatchTranscriptSegment>& out) {
  if (words.size() < 2 || words.back().endTime - words.front().startTime <= longest) {
    out.push_back(pieceOf(std::move(words)));
    return;
  }
  std::size_t cut = 1;
  double widest = -1;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const double pause = words[i].startTime - words[i - 1].endTime;
    if (pause > widest) {
      widest = pause;
      cut = i;
    }
  }
  std::vector<BatchTranscriptWord> rest(std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(cut)),
                                        std::make_move_iterator(words.end()));
  words.resize(cut);
  splitAtPauses(std::move(words), longest, out);
  splitAtPauses(std::move(rest), longest, out);
}

}  // namespace

std::vector<BatchTranscriptSegment> sentenceSizedSegments(BatchTranscriptSegment segment, double longestSegment) {
  if (segment.words.empty()) return {std::move(segment)};
  // A segment kept to its interval may hold words heard well past it.
  const double heard = std::max(segment.endTime - segment.startTime,
                                segment.words.back().endTime - segment.words.front().startTime);
  if (!(heard > longestSegment)) return {std::move(segment)};
  std::vector<BatchTranscriptSegment> out;
  std::vector<BatchTranscriptWord> sentence;
  for (BatchTranscriptWord& word : segment.words) {
    const bool last = endsSentence(word.text);
    sentence.push_back(std::move(word));
    if (last) {
      splitAtPauses(std::move(sentence), longestSegment, out);
      sentence.clear();
    }
  }
  if (!sentence.empty()) splitAtPauses(std::move(sentence), longestSegment, out);
  return out;
}

namespace {

// A window's recognized segments in recording time, within [low, high],
// appended to `out` ordered by start. A segment starts in the interval whose
// packed audio ends after its start (speech heard in the silence before an
// interval is that interval's; past the last one, the last one's) and ends
// in the last interval that begins before its end: one that runs on into the
// next intervals spans them, so its words keep their time for the speakers
// and the timecodes, and each word is placed from the interval it was heard
// in. Blank segments are dropped, long ones cut into sentences.
void placeSegments(std::vector<BatchTranscriptSegment> recognized, std::span<const PackedInterval> pack, double low,
                   double high, std::vector<BatchTranscriptSegment>& out) {
  auto heardIn = [&pack](double t) {
    auto in = std::find_if(pack.begin(), pack.end(), [t](const PackedInterval& piece) { return t < piece.packedEnd; });
    return in == pack.end() ? std::prev(pack.end()) : in;
  };
  std::vector<BatchTranscriptSegment> placed;
  for (BatchTranscriptSegment& segment : recognized) {
    std::string text(trimmingWhitespaceAndNewlines(segment.text));
    if (text.empty()) continue;
    const double s = segment.startTime;
    const double e = segment.endTime;
    auto owner = heardIn(s);
    auto last = owner;
    while (std::next(last) != pack.end() && std::next(last)->packedStart <= e) ++last;
    const double start = std::clamp(
        owner->startTime + std::clamp(s - owner->packedStart, 0.0, owner->endTime - owner->startTime), low, high);
    const double end = std::clamp(last->startTime + (e - last->packedStart), start, std::max(start, std::min(last->endTime, high)));
    std::vector<BatchTranscriptWord> words;
    for (BatchTranscriptWord& word : segment.words) {
      auto in = heardIn(word.startTime);
      const double length = in->endTime - in->startTime;
      const double from = std::clamp(in->startTime + std::clamp(word.startTime - in->packedStart, 0.0, length), low, high);
      const double to = std::clamp(in->startTime + std::clamp(word.endTime - in->packedStart, 0.0, length), from, high);
      words.push_back({std::move(word.text), from, to});
    }
    for (BatchTranscriptSegment& piece :
         sentenceSizedSegments({start, end, std::move(text), std::move(words)}, longestSegment)) {
      placed.push_back(std::move(piece));
    }
  }
  sortByStart(placed);
  out.insert(out.end(), std::make_move_iterator(placed.begin()), std::make_move_iterator(placed.end()));
}

class NoBatchWhisperTranscriberTestHooks final : public BatchWhisperTranscriberTestHooks {
public:
  void beforeProgressiveLoadCheck() override {}
};

}  // namespace

std::shared_ptr<BatchWhisperTranscriberTestHooks> BatchWhisperTranscriberTestHooks::none() {
  static const std::shared_ptr<BatchWhisperTranscriberTestHooks> none =
      std::make_shared<NoBatchWhisperTranscriberTestHooks>();
  return none;
}

BatchWhisperTranscriber::BatchWhisperTranscriber(std::shared_ptr<WhisperModelResolving> modelResolver,
                                                 std::shared_ptr<MonoAudioReading> audioReader,
                                                 std::shared_ptr<WhisperBatchInferenceAPI> inferenceAPI)
    : modelResolver_(std::move(modelResolver)),
      audioReader_(std::move(audioReader)),
      inferenceAPI_(std::move(inferenceAPI)),
      cancellationToken_(std::make_shared<WhisperCancellationToken>()) {}

BatchWhisperTranscriber::~BatchWhisperTranscriber() {
  if (progressiveContext_) inferenceAPI_->releaseContext(*progressiveContext_);
}

Task<WhisperBatchContextHandle> BatchWhisperTranscriber::loadContext(FileURL modelURL) {
  std::shared_ptr<WhisperBatchInferenceAPI> api = inferenceAPI_;
  // Coroutine rule: named await.
  std::function<void(WhisperBatchContextHandle)> discarding = [api](WhisperBatchContextHandle late) {
    api->releaseContext(late);
  };
  std::function<Task<WhisperBatchContextHandle>()> load = [api, modelURL]() -> Task<WhisperBatchContextHandle> {
    co_return api->makeContext(modelURL);
  };
  WhisperBatchContextHandle context =
      co_await TranscriptionModelLoad::run<WhisperBatchContextHandle>(std::move(discarding), std::move(load));
  co_return context;
}

std::vector<BatchTranscriptSegment> BatchWhisperTranscriber::recognize(WhisperBatchContextHandle context,
                                                                       const std::vector<float>& samples,
                                                                       const RecordLanguage& language) {
  return inferenceAPI_->transcribe(context, samples, language, std::nullopt, /*noContext=*/true, /*tokenTimestamps=*/true,
                                   /*timestamps=*/true, /*carryInitialPrompt=*/false, cancellationToken_);
}

Task<std::vector<BatchTranscriptSegment>> BatchWhisperTranscriber::transcribe(
    FileURL audioURL, std::vector<SpeechInterval> speechIntervals, RecordLanguage language, WhisperModel model,
    std::function<void(double)> progress) {
  co_await hopTo(executor());
  std::vector<SpeechInterval> windows = normalizeSpeechIntervals(std::move(speechIntervals), windowLength);
  if (windows.empty()) {
    if (progress) progress(1.0);
    co_return std::vector<BatchTranscriptSegment>{};
  }
  // Nothing of a whole file's recognition is kept between runs: a job begun
  // again after a relaunch starts from the beginning, and says so at once
  // rather than only after its first window.
  if (progress) progress(0.0);
  cancellationToken_->reset();
  std::shared_ptr<WhisperCancellationToken> token = cancellationToken_;
  auto onCancel = [token] { token->cancel(); };
  auto body = [&]() { return transcribeWindows(audioURL, std::move(windows), language, model, std::move(progress)); };
  std::vector<BatchTranscriptSegment> segments = co_await withCancellationHandler(onCancel, body);
  co_return segments;
}

Task<std::vector<BatchTranscriptSegment>> BatchWhisperTranscriber::transcribeWindows(
    FileURL audioURL, std::vector<SpeechInterval> windows, RecordLanguage language, WhisperModel model,
    std::function<void(double)> progress) {
  FileURL modelURL = co_await modelResolver_->resolve(model);
  co_await hopTo(executor());
  checkCancellation();
  // This call's own context: the progressive one is neither used nor changed.
  WhisperBatchContextHandle context = co_await loadContext(modelURL);
  co_await hopTo(executor());
  std::vector<BatchTranscriptSegment> result;
  try {
    const auto limit = static_cast<std::size_t>(windowLength * sampleRate);
    const auto gap = static_cast<std::size_t>(packGap * sampleRate);
    // An interval read for a pack it did not fit in opens the next one.
    std::optional<std::vector<float>> carried;
    for (std::size_t index = 0; index < windows.size();) {
      // Consecutive intervals are packed as in a fragment: each interval's
      // samples after the previous one's with the same silence between them.
      std::vector<float> buffer;
      std::vector<PackedInterval> pack;
      bool emptyWindow = false;
      const std::size_t planned = speechWindowEnd(windows, index);
      while (index < planned) {
        const double g = windows[index].startTime;
        const double h = windows[index].endTime;
        checkCancellation();
        std::vector<float> samples;
        if (carried) {
          samples = std::move(*carried);
          carried.reset();
        } else {
          std::shared_ptr<MonoAudioReading> reader = audioReader_;
          // An empty list (a range the reader cannot use, or past the file's
          // end) is a window without speech.
          auto read = [reader, path = audioURL.fileSystemPath(), g, h]() -> Task<std::vector<float>> {
            std::vector<float> clip = co_await reader->readInterval(path, g, h);
            co_return clip;
          };
          TaskHandle<std::vector<float>> reading = spawnDetached(TaskPriority::userInitiated, std::move(read));
          samples = co_await reading.value();
          co_await hopTo(executor());
          checkCancellation();
        }
        // A window without speech ends the pack before it.
        if (samples.empty()) {
          if (pack.empty()) {
            emptyWindow = true;
            ++index;
          } else {
            carried = std::move(samples);
          }
          break;
        }
        // A window opens with the silence that separates its intervals, where
        // it fits: speech from its very first sample made the model pass over
        // the first sentence.
        const std::size_t start =
            pack.empty() ? std::min(gap, limit - std::min(limit, samples.size())) : buffer.size() + gap;
        if (!pack.empty() && start + samples.size() > limit) {
          carried = std::move(samples);
          break;
        }
        buffer.resize(start, 0.0f);
        buffer.insert(buffer.end(), samples.begin(), samples.end());
        pack.push_back(
            {g, h, static_cast<double>(start) / sampleRate, static_cast<double>(buffer.size()) / sampleRate});
        ++index;
      }
      // No window is prompted with the text before it: prompted, the model
      // answered a window of a meeting with one segment and left out its
      // last sentences.
      if (!emptyWindow) {
        placeSegments(recognize(context, buffer, language), pack, 0, std::numeric_limits<double>::infinity(), result);
      }
      if (progress) progress(static_cast<double>(index) / static_cast<double>(windows.size()));
    }
    checkCancellation();
  } catch (...) {
    inferenceAPI_->releaseContext(context);
    throw;
  }
  sortByStart(result);
  inferenceAPI_->releaseContext(context);
  co_return result;
}

Task<std::vector<BatchTranscriptSegment>> BatchWhisperTranscriber::transcribeFragment(
    std::vector<float> samples, std::int64_t /*ordinal*/, std::int64_t startFrame, std::int64_t endFrame,
    std::vector<SpeechInterval> speechIntervals, RecordLanguage language, WhisperModel model) {
  co_await hopTo(executor());
  if (samples.size() > largestFragment) {
    resetProgressiveStateIsolated();
    throw FullAudioProgressiveRecognitionError::invalidTimeRange();
  }
  std::vector<SpeechInterval> windows = normalizeSpeechIntervals(std::move(speechIntervals), windowLength);
  if (windows.empty()) co_return std::vector<BatchTranscriptSegment>{};
  // The token is cleared only by a new context load: a cancel that the engine
  // set for this recording stays in force.
  std::shared_ptr<WhisperCancellationToken> token = cancellationToken_;
  auto onCancel = [token] { token->cancel(); };
  auto body = [&]() {
    return transcribeFragmentWindows(std::move(samples), startFrame, endFrame, std::move(windows), language, model);
  };
  std::vector<BatchTranscriptSegment> segments = co_await withCancellationHandler(onCancel, body);
  co_return segments;
}

Task<std::vector<BatchTranscriptSegment>> BatchWhisperTranscriber::transcribeFragmentWindows(
    std::vector<float> samples, std::int64_t startFrame, std::int64_t endFrame, std::vector<SpeechInterval> windows,
    RecordLanguage language, WhisperModel model) {
  std::vector<BatchTranscriptSegment> result;
  try {
    WhisperBatchContextHandle context = co_await progressiveContext(model);
    co_await hopTo(executor());
    const double v = static_cast<double>(startFrame) / sampleRate;
    const double k = static_cast<double>(endFrame) / sampleRate;
    const double total = static_cast<double>(samples.size()) / sampleRate;
    std::vector<Piece> pieces;
    for (const SpeechInterval& window : windows) {
      const double g = window.startTime;
      const double h = window.endTime;
      if (!(std::isfinite(g) && std::isfinite(h) && 0 <= g && g <= h && h <= total)) {
        throw FullAudioProgressiveRecognitionError::invalidTimeRange();
      }
      // Rounded half away from zero.
      const long long first = std::llround(g * sampleRate);
      const long long end = std::llround(h * sampleRate);
      if (!(0 <= first && first <= end && end <= static_cast<long long>(samples.size()))) {
        throw FullAudioProgressiveRecognitionError::invalidTimeRange();
      }
      pieces.push_back({g, h, static_cast<std::size_t>(first), static_cast<std::size_t>(end), 0});
    }
    for (std::size_t next = 0; next < pieces.size();) {
      checkCancellation();
      const std::size_t packEnd = packedWindowEnd(pieces, next);
      const std::span<Piece> pack(pieces.data() + next, packEnd - next);
      next = packEnd;
      std::vector<float> buffer = packedSamples(samples, pack);
      std::vector<BatchTranscriptSegment> recognized = recognize(context, buffer, language);
      const double bufferSeconds = static_cast<double>(buffer.size()) / sampleRate;
      for (const BatchTranscriptSegment& segment : recognized) {
        const double s = segment.startTime;
        const double e = segment.endTime;
        if (!(std::isfinite(s) && std::isfinite(e) && 0 <= s && s <= e && e <= bufferSeconds + segmentEndTolerance)) {
          throw FullAudioProgressiveRecognitionError::invalidTimeRange();
        }
      }
      std::vector<PackedInterval> placing;
      for (const Piece& piece : pack) {
        placing.push_back({v + piece.startTime, v + piece.endTime, static_cast<double>(piece.packedFirst) / sampleRate,
                           static_cast<double>(piece.packedFirst + (piece.end - piece.first)) / sampleRate});
      }
      placeSegments(std::move(recognized), placing, v, k, result);
    }
    checkCancellation();
  } catch (...) {
    resetProgressiveStateIsolated();
    throw;
  }
  sortByStart(result);
  co_return result;
}

Task<void> BatchWhisperTranscriber::prepareProgressive(WhisperModel model) {
  co_await hopTo(executor());
  if (progressiveContext_) co_return;
  WhisperBatchContextHandle context = co_await progressiveContext(model);
  (void)context;
}

Task<WhisperBatchContextHandle> BatchWhisperTranscriber::progressiveContext(WhisperModel model) {
  co_await hopTo(executor());
  if (progressiveContext_) {
    if (progressiveModel_ == model) co_return *progressiveContext_;
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  FileURL modelURL = co_await modelResolver_->resolve(model);
  co_await hopTo(executor());
  // Cleared first, then checked: a cancellation that lands in between sets
  // the token again (through the caller's handler) and fails the check, so
  // it is never erased.
  cancellationToken_->reset();
  testHooks_->beforeProgressiveLoadCheck();
  checkCancellation();
  WhisperBatchContextHandle context = co_await loadContext(modelURL);
  co_await hopTo(executor());
  // A preparation and a first fragment may load side by side; the context
  // that arrived first may be recognizing already, so the later one goes.
  if (progressiveContext_) {
    inferenceAPI_->releaseContext(context);
    if (progressiveModel_ == model) co_return *progressiveContext_;
    throw FullAudioProgressiveRecognitionError::invalidState();
  }
  progressiveContext_ = context;
  progressiveModel_ = model;
  co_return context;
}

Task<void> BatchWhisperTranscriber::resetProgressiveState() {
  co_await hopTo(executor());
  resetProgressiveStateIsolated();
}

void BatchWhisperTranscriber::resetProgressiveStateIsolated() {
  if (progressiveContext_) inferenceAPI_->releaseContext(*progressiveContext_);
  progressiveContext_.reset();
  progressiveModel_.reset();
}

}  // namespace korvello
