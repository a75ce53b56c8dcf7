// `Diarizer`: the one interface of the library's end-to-end streaming
// diarizers. A client feeds audio in pieces and gets, after each step, the
// segments that became final and those still tentative; or hands over a
// whole recording and gets the finished timeline. Known voices may be
// enrolled before a session so they are reported under their names.
//
//   diarizer.addAudio(samples, 44100.0);
//   if (auto update = diarizer.process()) show(update->finalizedSegments);
//
// Conformers are objects with identity, initialized through their own
// operations. The interface promises no thread safety; each conformer
// states its own. Failures are thrown as the conformer's error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "libs/sondrel/diarization/timeline/diarizer_segment.h"
#include "libs/sondrel/diarization/timeline/diarizer_speaker.h"
#include "libs/sondrel/diarization/timeline/diarizer_timeline.h"

namespace sondrel {

class Diarizer {
public:
  // (processed samples, total samples, chunks so far in this call)
  using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

  virtual ~Diarizer() = default;

  // The models are loaded and audio can be processed.
  virtual bool isAvailable() const = 0;
  // Frames committed as final in the current session.
  virtual std::int64_t numFramesProcessed() const = 0;
  virtual std::optional<std::int64_t> targetSampleRate() const = 0;
  virtual std::optional<double> modelFrameHz() const = 0;
  virtual std::optional<std::int64_t> numSpeakers() const = 0;
  // A conformer may replace its timeline; holders keep the one they have.
  virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;
  // Queues the samples, converted first when the source rate differs.
  virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
  // Runs every complete chunk of queued audio; nothing when none was complete.
  virtual std::optional<DiarizerTimelineUpdate> process() = 0;
  virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) = 0;
  // A whole recording from its start, independent of anything queued.
  virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback) = 0;
  virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback) = 0;
  // A new session; the models stay loaded.
  virtual void reset() = 0;
  // Ends the session and releases the models.
  virtual void cleanup() = 0;
  // The named speaker, or null when the enrolment does not succeed.
  virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                         std::optional<double> sourceSampleRate,
                                                         std::optional<std::string> name,
                                                         bool overwritingAssignedSpeakerName) = 0;
  // Commits the tail of the stream; nothing when there was nothing to commit
  // and on every later call.
  virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace sondrel
