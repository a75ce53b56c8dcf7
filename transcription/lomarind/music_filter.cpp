/*
 * Cuts music-only stretches out of 16 kHz mono audio, from a whole file or fragment by fragment.
 * Both ways register a receiver with a classifier analyzer; it collects windows and failures under
 * its mutex, and the side that needs the windows later takes them from there or rethrows the
 * failure. For a file, the windows become a timeline once the analysis has ended, and the kept
 * ranges are copied one after another. For a stream, the next expected frame decides whether a
 * fragment continues the current analyzer, and the last samples give a fresh analyzer its lead-in.
 */
#include "transcription/lomarind/music_filter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/checked_continuation.h"
#include "core/durable_write.h"
#include "core/file_error.h"
#include "core/file_url.h"
#include "core/uuid.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/media/mono_wav_file_writer.h"

namespace korvello {

namespace {

constexpr double kMusicFilterRate = 16000.0;
// One second at the rate above. It bounds both a stream feed and a copy step, so cancellation is
// checked at least once per second of audio.
constexpr std::uint32_t kMusicFilterChunkFrames = 16000;

[[noreturn]] void failMusic(MusicTimeline::Failure::Case failure) { throw MusicTimeline::Failure(failure); }

// The three confidences the filter reads, when the result has all of them.
std::optional<MusicTimeline::Window> musicWindow(const SoundClassificationResult& result) {
  auto music = result.confidences.find("music");
  auto speech = result.confidences.find("speech");
  auto whispering = result.confidences.find("whispering");
  if (music == result.confidences.end() || speech == result.confidences.end() ||
      whispering == result.confidences.end()) {
    return std::nullopt;
  }
  return MusicTimeline::Window{result.start, result.duration, music->second, speech->second, whispering->second};
}

}  // namespace

// Receives the classifier's calls on its thread; everything under `mutex`.
class MusicClassificationReceiver final : public SoundAnalysisObserver {
public:
  explicit MusicClassificationReceiver(bool validatesWindows) : validatesWindows_(validatesWindows) {}

  void requestDidProduceResult(const SoundClassificationRequest&, const SoundClassificationResult& result) override {
    std::lock_guard lock(mutex);
    std::optional<MusicTimeline::Window> window = musicWindow(result);
    // A file's windows are checked by the timeline; a stream's here, since
    // they are kept across fragments.
    if (!window || (validatesWindows_ && !window->isValid())) {
      // The error is stored rather than thrown, since this runs inside the classifier's call;
      // `classify` or `windows` rethrows it. The bad window is not kept, and a later failure
      // replaces an earlier one.
      failure = std::make_exception_ptr(MusicTimeline::Failure(MusicTimeline::Failure::Case::invalidClassification));
      return;
    }
    windows.push_back(*window);
  }
  void requestDidFail(const SoundClassificationRequest&, std::exception_ptr error) override {
    std::lock_guard lock(mutex);
    failure = std::move(error);
  }
  void requestDidComplete(const SoundClassificationRequest&) override {
    std::lock_guard lock(mutex);
    completed = true;
  }

  std::mutex mutex;
  std::vector<MusicTimeline::Window> windows;
  std::exception_ptr failure;
  bool completed = false;

private:
  bool validatesWindows_;
};

MusicFileAnalysis::MusicFileAnalysis(SoundAnalyzerFactory& classifier, const std::string& path)
    : analyzer_(classifier.makeFileAnalyzer(path)), receiver_(std::make_shared<MusicClassificationReceiver>(false)) {}

MusicFileAnalysis::~MusicFileAnalysis() = default;

Task<MusicTimeline> MusicFileAnalysis::classify(std::int64_t frameCount) {
  checkCancellation();
  analyzer_->add(SoundClassificationRequest{}, receiver_);
  // The destructor removes the request on every way out of `classify`, a rethrown failure and a
  // cancellation included.
  struct RemovesRequests {
    SoundFileAnalyzer& analyzer;
    ~RemovesRequests() { analyzer.removeAllRequests(); }
  } removesRequests{*analyzer_};

  SoundFileAnalyzer* analyzer = analyzer_.get();
  co_await withCancellationHandler([analyzer] { analyzer->cancelAnalysis(); }, [analyzer]() -> Task<void> {
    // The cancellation handler may already have run by now, and an analysis started after it would
    // not be cancelled by it.
    if (isTaskCancelled()) co_return;
    co_await withCheckedContinuation<bool>([analyzer](CheckedContinuation<bool> done) {
      // The callback's flag only wakes the task; whether the run was complete is judged below by
      // the receiver's `completed`.
      analyzer->analyze([done](bool reachedEnd) mutable { done.resume(reachedEnd); });
    });
  });
  // Must come before the receiver is read: a cancelled analysis may lack its completion and would
  // then be reported as invalidClassification.
  checkCancellation();

  std::lock_guard lock(receiver_->mutex);
  if (receiver_->failure) std::rethrow_exception(receiver_->failure);
  if (!receiver_->completed) failMusic(MusicTimeline::Failure::Case::invalidClassification);
  co_return MusicTimeline(frameCount, receiver_->windows);
}

MusicStreamAnalysis::MusicStreamAnalysis(SoundAnalyzerFactory& classifier)
    : analyzer_(classifier.makeStreamAnalyzer(kMusicFilterRate, 1)),
      receiver_(std::make_shared<MusicClassificationReceiver>(true)) {
  analyzer_->add(SoundClassificationRequest{}, receiver_);
}

MusicStreamAnalysis::~MusicStreamAnalysis() { analyzer_->removeAllRequests(); }

// Feeds at most one second at a time, each chunk with its own position: 40,000 samples at frame
// 160,000 go in as 16,000 at 160,000, 16,000 at 176,000 and 8,000 at 192,000.
void MusicStreamAnalysis::analyze(std::span<const float> samples, std::int64_t atFrame) {
  std::size_t offset = 0;
  while (offset < samples.size()) {
    checkCancellation();
    std::size_t count = std::min<std::size_t>(kMusicFilterChunkFrames, samples.size() - offset);
    analyzer_->analyze(samples.data() + offset, count, atFrame + static_cast<std::int64_t>(offset));
    offset += count;
  }
}

// For frames 160,000 to 320,000 (10 s to 20 s), a window from 8 s to 10 s is erased for good and
// one from 9 s to 12 s is returned. One starting at 20 s is held back but stays stored for the
// next fragment.
std::vector<MusicTimeline::Window> MusicStreamAnalysis::windows(std::int64_t from, std::int64_t to) {
  std::lock_guard lock(receiver_->mutex);
  // The failure stays recorded, so later calls throw it too until the stream is replaced.
  if (receiver_->failure) std::rethrow_exception(receiver_->failure);
  double fromSeconds = static_cast<double>(from) / kMusicFilterRate;
  double toSeconds = static_cast<double>(to) / kMusicFilterRate;
  std::erase_if(receiver_->windows,
                [&](const MusicTimeline::Window& window) { return window.start + window.duration <= fromSeconds; });
  std::vector<MusicTimeline::Window> overlapping;
  for (const auto& window : receiver_->windows) {
    if (window.start < toSeconds) overlapping.push_back(window);
  }
  return overlapping;
}

void MusicStreamAnalysis::removeAllRequests() { analyzer_->removeAllRequests(); }

MusicFilter::MusicFilter(std::shared_ptr<SoundAnalyzerFactory> classifier, std::string temporaryBase,
                         std::shared_ptr<DurableFileSystem> fileSystem)
    : classifier_(std::move(classifier)), temporaryBase_(std::move(temporaryBase)), fileSystem_(std::move(fileSystem)) {
  // Captures the shared classifier and not `this`, so the factory stays valid in copies of the
  // filter that outlive this one.
  streamFactory = [classifier = classifier_]() -> std::shared_ptr<MusicStreamAnalyzing> {
    return std::make_shared<MusicStreamAnalysis>(*classifier);
  };
}

Task<MusicFilter::PreparedFile> MusicFilter::prepare(std::string path) const {
  checkCancellation();
  std::unique_ptr<AudioFileReader> reader = AudioFileReader::open(path);
  const AudioFormat format = reader->processingFormat();
  if (format.sampleRate != kMusicFilterRate || format.channelCount != 1 || reader->length() < 0) {
    failMusic(MusicTimeline::Failure::Case::invalidAudio);
  }
  MusicTimeline timeline = co_await MusicFileAnalysis(*classifier_, path).classify(reader->length());
  // Equal counts mean that nothing was cut, so the input path is returned and no directory is
  // made.
  if (timeline.joinedFrameCount() == timeline.frameCount()) co_return PreparedFile{path, timeline, std::nullopt};

  // Meeting audio: a private directory of our own, made exclusively.
  const FileURL directoryURL =
      FileURL::directory(temporaryBase_).appending("Korvello-music-" + Uuid::random().uuidString(), true);
  std::string directory = directoryURL.fileSystemPath();
  try {
    // Kept outside the `try` that cleans up: when creation fails, for instance because the name
    // exists, nothing is removed that this call did not make.
    fileSystem_->createDirectory(directoryURL, 0700);
  } catch (const FileError& error) {
    throw FileError(FileError::kindForErrno(error.errnoValue()), "creating", directory, error.errnoValue());
  }
  try {
    std::string copyPath = directoryURL.appending("speech.wav", false).fileSystemPath();
    auto writer = MonoWavFileWriter::create(copyPath, 16000, WavSampleFormat::float32);
    auto buffer = AudioPCMBuffer::create(format, kMusicFilterChunkFrames);
    if (!buffer) failMusic(MusicTimeline::Failure::Case::invalidAudio);
    for (const auto& range : timeline.keptRanges()) {
      reader->setFramePosition(range.lowerBound);
      std::int64_t remaining = range.count();
      while (remaining > 0) {
        // Runs before the cancellation check, so a cancellation made inside the hook stops the
        // copy before the next read.
        if (copyCheckpoint) copyCheckpoint();
        checkCancellation();
        auto frames = static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, kMusicFilterChunkFrames));
        reader->read(*buffer, frames);
        // An empty read while frames are still due would leave `remaining` unchanged and loop
        // forever, so it counts as bad audio. A short read is fine, since only the frames actually
        // read are subtracted.
        if (buffer->frameLength() == 0) failMusic(MusicTimeline::Failure::Case::invalidAudio);
        writer->write(*buffer);
        remaining -= buffer->frameLength();
      }
    }
    // Closed inside the `try`, so an error while finishing the file also removes the directory.
    writer->close();
    co_return PreparedFile{copyPath, timeline, directory};
  } catch (...) {
    removeItemQuietly(*fileSystem_, directoryURL);
    throw;
  }
}

MusicTimeline MusicFilter::timeline(std::span<const float> samples, std::int64_t startFrame, std::int64_t endFrame) {
  try {
    checkCancellation();
  } catch (...) {
    reset();
    throw;
  }
  // An empty fragment leaves the analyzer, `nextFrame` and the context as they were, even when its
  // start does not match.
  if (samples.empty()) return MusicTimeline(0, {});
  try {
    if (!nextFrame || *nextFrame != startFrame) reset();
    if (!stream) {
      stream = streamFactory();
      // Only a fresh analyzer gets the context, as a running one has already heard it. After the
      // check above, the context ends right at `startFrame`: 48,000 samples before frame 200,000
      // are fed from 152,000.
      if (!context.empty()) stream->analyze(context, startFrame - static_cast<std::int64_t>(context.size()));
    }
    stream->analyze(samples, startFrame);
    checkCancellation();
    MusicTimeline result(startFrame, endFrame, stream->windows(startFrame, endFrame));

    // The position and context move on only after the timeline was built; an error before this
    // point goes to the reset below.
    nextFrame = endFrame;
    if (samples.size() >= kContextSamples) {
      context.assign(samples.end() - kContextSamples, samples.end());
    } else {
      context.insert(context.end(), samples.begin(), samples.end());
      // Short fragments add up: 16,000 samples after a context of 40,000 make 56,000, and the
      // oldest 8,000 are dropped.
      if (context.size() > kContextSamples) context.erase(context.begin(), context.end() - kContextSamples);
    }
    return result;
  } catch (...) {
    reset();
    throw;
  }
}

void MusicFilter::prime(std::span<const float> samples, std::int64_t endFrame) {
  checkCancellation();
  bool finite = std::all_of(samples.begin(), samples.end(), [](float sample) { return std::isfinite(sample); });
  // All checks come before the first change, which is what leaves the filter as it was on a
  // refusal. An end below the count would put the first sample before frame 0.
  if (samples.size() > kContextSamples || endFrame < static_cast<std::int64_t>(samples.size()) || !finite) {
    failMusic(MusicTimeline::Failure::Case::invalidAudio);
  }
  // Without this, the next fragment would find a running analyzer and the new context would never
  // be fed.
  dropAnalyzer();
  context.assign(samples.begin(), samples.end());
  nextFrame = endFrame;
}

void MusicFilter::reset() {
  dropAnalyzer();
  nextFrame.reset();
  context.clear();
}

void MusicFilter::dropAnalyzer() {
  // Copies of the filter may hold the same analyzer, so releasing the pointer need not destroy it;
  // its requests are removed explicitly.
  if (stream) stream->removeAllRequests();
  stream.reset();
}

}  // namespace korvello
