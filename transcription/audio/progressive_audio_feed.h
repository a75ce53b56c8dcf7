// Carries the audio of a running recording to progressive recognition: each
// mixed 48 kHz stereo chunk is converted to 16 kHz mono, appended to a spool
// file ("progressive-asr-<record>-<attempt>.pcm", raw little-endian float32,
// mode 0600, created exclusively) and cut into fragments of at most 30 s.
// One reader takes the fragments in order; their samples are read back from
// the spool when handed out. `seal()` turns the rest into a last fragment.
//
// Actor: every member runs on its executor. Ownership rule: hold it in a
// `shared_ptr` while tasks may still run its members. The spool file lives
// until a cleanup with `retainsSpoolForRecovery` false; cleanup touches the
// path only while it still names the file created here (device and inode).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/actor.h"
#include "core/concurrency/checked_continuation.h"
#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "core/unique_fd.h"
#include "core/uuid.h"
#include "transcription/audio/progressive_audio_feed_activity_snapshot.h"
#include "transcription/audio/progressive_audio_feed_error.h"
#include "transcription/audio/progressive_audio_segmenter.h"
#include "transcription/audio/progressive_stereo_to_mono_converter.h"
#include "audio/mixing/stereo_audio_mixed_output_sink.h"
#include "domain/transcription/post_recording_failure_diagnostic.h"
#include "transcription/core/post_recording_processing_control.h"
#include "transcription/core/recognition_audio_fragment.h"

namespace korvello {

class ProgressiveAudioFeed final : public Actor, public StereoAudioMixedOutputSink {
public:
  // Told once, in a task of its own, of the first terminal failure.
  using TerminalFailureHandler = std::function<Task<void>(ProgressiveAudioFeedError)>;

  enum class State { active, sealed, detached };

  struct FragmentDescriptor {
    std::int64_t ordinal = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
  };

  // Prepares `directory` (created 0700 directly inside `recordsDirectory`
  // when missing, never a symbolic link) and creates the spool file. Throws
  // the directory check's error, `fileOperationFailed` ("open"/"validate") or
  // the converter's error.
  ProgressiveAudioFeed(const Uuid& recordID, const Uuid& recordingAttemptID, const std::string& directory,
                       const FileURL& recordsDirectory, TerminalFailureHandler terminalFailureHandler = {});
  ~ProgressiveAudioFeed() override;

  // "progressive-asr-" + record + "-" + attempt + ".pcm", lower-case UUIDs.
  static std::string spoolFileName(const Uuid& recordID, const Uuid& recordingAttemptID);
  const FileURL& spoolPath() const { return spoolPath_; }  // immutable

  Task<ProgressiveAudioFeedActivitySnapshot> activitySnapshot();
  Task<void> append(const AudioPCMBuffer& buffer) override;
  Task<void> seal() override;
  Task<void> detach() override;
  // The next fragment in order, or none when sealed and drained. Throws
  // `PostRecordingProcessingDeferred` or `ProgressiveAudioFeedError`.
  Task<std::optional<RecognitionAudioFragment>> nextFragment(std::shared_ptr<PostRecordingProcessingControl> control);
  Task<void> deferWaitingReader();
  Task<std::vector<float>> readSamples(std::int64_t startFrame, std::int64_t endFrame);
  // Throws `FullAudioProgressiveRecognitionError::invalidState`.
  Task<void> requeueFragment(std::int64_t ordinal, std::int64_t startFrame, std::int64_t endFrame);
  Task<std::optional<std::int64_t>> sealedTailOrdinal();
  Task<bool> retainsSpoolForRecovery();
  Task<void> setRetainsSpoolForRecovery(bool retains);
  Task<State> state();
  // Test hook: whether a reader is suspended in `nextFragment`.
  Task<bool> hasWaitingReaderForTesting();

private:
  using Reader = CheckedContinuation<std::optional<RecognitionAudioFragment>>;

  void spool(const std::vector<float>& samples);
  void enqueueSealedTail();
  std::optional<RecognitionAudioFragment> dequeueFragment();
  void resumeWaitingReader();
  void recordTerminalFailure(const ProgressiveAudioFeedError& error, PostRecordingFailureDiagnostic::Step step);
  void cleanUpSpool();
  std::vector<float> readSpool(std::int64_t startFrame, std::int64_t endFrame) const;

  // Immutable after construction.
  std::string directory_;
  FileURL spoolPath_;

  // Actor state: touched only on executor().
  ProgressiveStereoToMonoConverter converter_;
  ProgressiveAudioSegmenter segmenter_;
  TerminalFailureHandler terminalFailureHandler_;
  UniqueFd descriptor_;
  std::uint64_t spoolDevice_ = 0;
  std::uint64_t spoolInode_ = 0;
  State state_ = State::active;
  std::optional<ProgressiveAudioFeedError> terminalError_;
  std::optional<PostRecordingFailureDiagnostic::Step> terminalFailureStep_;
  std::optional<ProgressiveAudioFeedError> cleanupError_;
  std::int64_t publishedFrameCount_ = 0;
  std::vector<float> pendingSamples_;
  std::deque<FragmentDescriptor> queuedFragments_;
  std::int64_t nextOrdinal_ = 0;
  std::optional<std::int64_t> sealedTailOrdinal_;
  std::int64_t nextSegmentStartFrame_ = 0;
  std::optional<Reader> waitingReader_;
  bool didReportTerminalFailure_ = false;
  bool retainsSpoolForRecovery_ = false;
};

}  // namespace korvello
