// `SpeakerSegment`: one speaker turn, as diarization results and word
// attribution hand them out: the speaker, start and end in seconds, the
// diarization frame rate, the frames the turn was built from (when it was
// built from frames), and for attributed turns the recognized segment and
// its words with their speakers. Every construction draws a fresh random
// `id`, so two turns are never the same value: there is no equality.
//
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "libs/lomarind/models/transcription_result.h"
#include "libs/tessivane/result/speaker_info.h"
#include "libs/tessivane/result/speaker_word_timing.h"

namespace tessivane {

struct SpeakerSegment {
  korvello::Uuid id;
  SpeakerInfo speaker = SpeakerInfo::noMatch();
  float startTime = 0;  // seconds
  float endTime = 0;    // seconds
  float frameRate = 0;  // frames per second
  std::optional<std::int64_t> originalStartFrame;
  std::optional<std::int64_t> originalEndFrame;
  std::optional<lomarind::TranscriptionSegment> transcription;
  std::vector<SpeakerWordTiming> speakerWords;

  // Times are the frames over the rate; both frames are kept.
  static SpeakerSegment fromFrames(SpeakerInfo speaker, std::int64_t startFrame, std::int64_t endFrame,
                                   float frameRate, std::optional<lomarind::TranscriptionSegment> transcription = {},
                                   std::vector<SpeakerWordTiming> speakerWords = {});
  static SpeakerSegment fromTimes(SpeakerInfo speaker, float startTime, float endTime, float frameRate,
                                  std::optional<lomarind::TranscriptionSegment> transcription = {},
                                  std::vector<SpeakerWordTiming> speakerWords = {});
  // The turn of one recognized segment: the first word's speaker when that
  // is one numbered speaker, else `noMatch` (also without words); from the
  // earliest word start to the latest word end (0 and 0 without words).
  static SpeakerSegment fromTranscription(lomarind::TranscriptionSegment transcription,
                                          std::vector<SpeakerWordTiming> speakerWords, float diarizationFrameRate);

  // The original frame, else the time × rate truncated (see frame_number.h).
  std::int64_t startFrame() const;
  std::int64_t endFrame() const;
  // The words' texts concatenated without a separator.
  std::string text() const;
  // "Speaker 1 [1.60-4.00s]: text": the first word's start and the last
  // word's end when there are words, else the turn's times.
  std::string description() const;
  // "Segment " + the upper-case id + " -- " + `description()`.
  std::string debugDescription() const;
};

}  // namespace tessivane
