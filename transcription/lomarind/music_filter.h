// The Lomarind + Tessivane engine's music filter. For a whole recording,
// `MusicFilter::prepare` classifies the 16 kHz mono file, builds its
// `MusicTimeline` and, when music-only stretches were found, writes a copy
// "speech.wav" (32-bit float) holding only the kept ranges, joined, in a
// private directory "Korvello-music-<UUID>" under the scratch base. For
// progressive recognition, `MusicFilter::timeline` classifies the recording
// fragment by fragment as one stream, carrying the analyzer and 3 s of
// context from a fragment to the next contiguous one.
//
//   MusicFilter filter(classifier, scratchBase);
//   MusicFilter::PreparedFile file = co_await MusicFilter(filter).prepare(path);
//   MusicTimeline fragment = filter.timeline(samples, startFrame, endFrame);
//
// Thread rule: `MusicFilter` is a value with no lock of its own; its owner
// serializes calls. The analyses take the classifier's calls on its thread
// under their own lock. Ownership rule: copies of a filter share the stream
// analyzer; the user of a prepared file removes its temporary directory.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/durable_file_system.h"
#include "platform/soundclassifier/sound_classifier.h"
#include "transcription/lomarind/music_timeline.h"

namespace korvello {

class MusicClassificationReceiver;

// One classification of one audio file.
class MusicFileAnalysis {
public:
  // Throws the classifier's error when the file cannot be opened for analysis.
  MusicFileAnalysis(SoundAnalyzerFactory& classifier, const std::string& path);
  ~MusicFileAnalysis();
  MusicFileAnalysis(const MusicFileAnalysis&) = delete;
  MusicFileAnalysis& operator=(const MusicFileAnalysis&) = delete;

  // The timeline of `frameCount` frames from the whole file's windows.
  // Throws the classifier's failure, `MusicTimeline::Failure`
  // (invalidClassification when a label is missing or the request never
  // completed) or `CancellationError`.
  Task<MusicTimeline> classify(std::int64_t frameCount);

private:
  std::unique_ptr<SoundFileAnalyzer> analyzer_;
  std::shared_ptr<MusicClassificationReceiver> receiver_;
};

// The interface under which the filter holds its stream analyzer.
class MusicStreamAnalyzing {
public:
  virtual ~MusicStreamAnalyzing() = default;
  // Feeds samples whose first one is `atFrame` of the stream.
  virtual void analyze(std::span<const float> samples, std::int64_t atFrame) = 0;
  // Forgets windows ending at or before `from`, then returns those starting
  // before `to` (times from frame 0 of the stream). Throws a recorded failure.
  virtual std::vector<MusicTimeline::Window> windows(std::int64_t from, std::int64_t to) = 0;
  virtual void removeAllRequests() = 0;
};

class MusicStreamAnalysis final : public MusicStreamAnalyzing {
public:
  // Throws the classifier's error or `MusicTimeline::Failure(invalidAudio)`.
  explicit MusicStreamAnalysis(SoundAnalyzerFactory& classifier);
  ~MusicStreamAnalysis() override;

  void analyze(std::span<const float> samples, std::int64_t atFrame) override;
  std::vector<MusicTimeline::Window> windows(std::int64_t from, std::int64_t to) override;
  void removeAllRequests() override;

private:
  std::unique_ptr<SoundStreamAnalyzer> analyzer_;
  std::shared_ptr<MusicClassificationReceiver> receiver_;
};

class MusicFilter {
public:
  using StreamFactory = std::function<std::shared_ptr<MusicStreamAnalyzing>()>;

  struct PreparedFile {
    // The audio to recognize: the input itself or the filtered copy.
    std::string url;
    MusicTimeline timeline;
    // The directory holding the copy; absent when none was made.
    std::optional<std::string> temporaryDirectory;
  };

  // The last samples carried from one fragment to the next (3 s).
  static constexpr std::size_t kContextSamples = 48000;

  // `temporaryBase` holds the filtered copies' private directories, made and
  // removed through `fileSystem`.
  MusicFilter(std::shared_ptr<SoundAnalyzerFactory> classifier, std::string temporaryBase,
              std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());

  // Throws `MusicTimeline::Failure` (invalidAudio for a file that is not
  // 16 kHz mono), the reader's, classifier's or writer's error, or
  // `CancellationError`; no directory outlives a failure.
  Task<PreparedFile> prepare(std::string path) const;

  // The timeline of one fragment (frame 0 is `startFrame`). A fragment that
  // does not start at `nextFrame` resets the stream first; any failure
  // resets it too. Throws the analyzer's failure, `MusicTimeline::Failure`
  // or `CancellationError`.
  MusicTimeline timeline(std::span<const float> samples, std::int64_t startFrame, std::int64_t endFrame);

  // Makes up to 3 s of samples ending at `endFrame` the lead-in of the next
  // fragment that starts there. Throws `MusicTimeline::Failure(invalidAudio)`
  // (too many samples, an end before their start, a non-finite sample; the
  // filter is then unchanged) or `CancellationError`.
  void prime(std::span<const float> samples, std::int64_t endFrame);

  // Drops the analyzer (its requests removed), the next frame and the context.
  void reset();
  // Drops the analyzer alone: a fragment at `nextFrame` feeds the context to
  // a fresh one.
  void dropAnalyzer();

  StreamFactory streamFactory;
  std::shared_ptr<MusicStreamAnalyzing> stream;
  std::optional<std::int64_t> nextFrame;
  std::vector<float> context;

  // Called before each second of audio is copied; tests cancel there.
  std::function<void()> copyCheckpoint;

private:
  std::shared_ptr<SoundAnalyzerFactory> classifier_;
  std::string temporaryBase_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
};

}  // namespace korvello
