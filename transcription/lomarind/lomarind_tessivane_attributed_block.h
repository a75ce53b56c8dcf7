// `LomarindTessivaneAttributedBlock`: one diarized stretch of recognized
// speech with its speaker number, as the Lomarind + Tessivane engine's
// diarization returns it; and the remapping of whole-file recognition
// results from the music-filtered (joined) audio back onto the recording.
//
//   auto onRecording = remapToRecording(results, timeline);
//
// The remapping builds new results and leaves its input alone; results,
// segments and words that start beyond the joined audio are dropped and the
// texts that lost words rebuilt. Every failure is
// MusicTimeline::Failure(invalidTimestamp). Plain values, pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/lomarind/models/transcription_result.h"
#include "transcription/lomarind/music_timeline.h"

namespace korvello {

struct LomarindTessivaneAttributedBlock {
  std::string text;
  std::optional<double> startTime;  // seconds from the start of the recording
  std::optional<double> endTime;
  std::optional<std::int64_t> speakerID;  // absent: no speaker found

  friend bool operator==(const LomarindTessivaneAttributedBlock&, const LomarindTessivaneAttributedBlock&) = default;
};

// The results of recognizing the joined audio, on the recording's time line.
// A timeline that removed nothing gives the very same results back.
std::vector<std::shared_ptr<lomarind::TranscriptionResult>> remapToRecording(
    const std::vector<std::shared_ptr<lomarind::TranscriptionResult>>& results, const MusicTimeline& timeline);

// One segment on the recording's time line, or nothing when it starts at or
// after `filteredDuration` (seconds of joined audio) or loses every word;
// `textChanged` is set when anything was dropped.
std::optional<lomarind::TranscriptionSegment> remapSegment(const lomarind::TranscriptionSegment& segment,
                                                           const MusicTimeline& timeline, double filteredDuration,
                                                           bool& textChanged);

// Finite times with 0 ≤ start ≤ end ≤ filteredDuration + 30 s.
void checkSegmentTimes(double start, double end, double filteredDuration);

}  // namespace korvello
