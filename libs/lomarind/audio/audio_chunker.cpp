/*
 * Cuts long audio at quiet spots and later shifts each chunk's transcription times back to the
 * whole recording. Within a clip, each new chunk begins exactly where the previous one ended, so
 * chunks do not overlap there. The start sample stored with a chunk is what rebasing reads, so
 * outcomes must be passed in the same order as their chunks.
 */
#include "libs/lomarind/audio/audio_chunker.h"

#include <fmt/format.h>

#include <algorithm>

#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/pipeline/pipeline_utilities.h"
#include "libs/lomarind/decoding/whisper_error.h"

namespace lomarind {

using brintholm::Logging;

VADAudioChunker::VADAudioChunker(std::int64_t windowPadding, std::shared_ptr<const VoiceActivityDetector> vad)
    : windowPadding(windowPadding), vad(vad ? std::move(vad) : defaultVoiceActivityDetector()) {}

std::int64_t VADAudioChunker::splitOnMiddleOfLongestSilence(std::span<const float> audioArray, std::int64_t startIndex,
                                                            std::int64_t endIndex) const {
  const std::int64_t mid = startIndex + (endIndex - startIndex) / 2;
  const std::vector<bool> flags =
      vad->voiceActivity(audioArray.subspan(static_cast<std::size_t>(mid), static_cast<std::size_t>(endIndex - mid)));
  const std::optional<SampleRange> silence = vad->findLongestSilence(flags);
  if (!silence) return endIndex;
  const std::int64_t middleFrame = silence->startIndex + (silence->endIndex - silence->startIndex) / 2;
  // Frame numbers count from `mid`, not from the start of the audio. For a range of 0 to 480000,
  // 1600-sample frames and silence over frames 10 to 20, the middle frame is 15 and the cut lands
  // at 240000 + 24000 = 264000.
  return mid + middleFrame * vad->frameLengthSamples;
}

std::vector<AudioChunk> VADAudioChunker::cut(std::span<const float> audioArray, std::int64_t maxChunkLength,
                                             const std::optional<DecodingOptions>& decodeOptions) const {
  const auto count = static_cast<std::int64_t>(audioArray.size());
  if (maxChunkLength < 0) throw WhisperError::audioProcessingFailed("The largest chunk length must not be negative");
  // Short audio returns before the options are read, so clip ranges have no effect on it, and
  // empty audio gives one empty chunk.
  if (count <= maxChunkLength) return {AudioChunk{0, std::vector<float>(audioArray.begin(), audioArray.end())}};

  std::vector<AudioChunk> chunks;
  for (const auto& [clipStart, clipEnd] : clipRanges(decodeOptions.value_or(DecodingOptions()), count)) {
    std::int64_t start = clipStart;
    while (start < clipEnd - windowPadding) {
      if (start < 0 || start >= count)
        throw WhisperError::audioProcessingFailed("startIndex is outside the buffer size");
      std::int64_t end = clipEnd;
      if (maxChunkLength < clipEnd - start) {
        end = splitOnMiddleOfLongestSilence(audioArray, start, std::min(start + maxChunkLength, count));
        // A cut within `windowPadding` of the clip's end would leave a tail
        // too short to be cut off or decoded: the cut moves so that the last
        // chunk holds more than `windowPadding` samples.
        const std::int64_t latest = clipEnd - windowPadding - 1;
        // With a clip end of 500000 and a padding of 16000, `latest` is 483999. A cut at 490000
        // moves back to it, and 483999 still passes the loop test against 484000, so the remaining
        // 16001 samples become a chunk.
        if (end > latest && end < clipEnd && latest > start) end = latest;
      }
      // A one-sample range has its midpoint at its own start, so the cut may not advance; without
      // this exit the loop would repeat forever.
      if (end <= start) break;
      if (Logging::sharedLoggingEnabled(Logging::LogLevel::debug)) {
        Logging::debug(fmt::format("Found chunk from {:.2f} to {:.2f}", static_cast<float>(start) / 16000.0f,
                                   static_cast<float>(end) / 16000.0f));
      }
      const std::int64_t last = std::min(end, count);
      chunks.push_back(AudioChunk{start, std::vector<float>(audioArray.begin() + start, audioArray.begin() + last)});
      start = end;
    }
  }
  return chunks;
}

korvello::Task<std::vector<AudioChunk>> VADAudioChunker::chunkAll(std::span<const float> audioArray,
                                                                  std::int64_t maxChunkLength,
                                                                  std::optional<DecodingOptions> decodeOptions) const {
  // The options are held by value in the coroutine, but the samples are only a view.
  co_return cut(audioArray, maxChunkLength, decodeOptions);
}

std::vector<std::shared_ptr<TranscriptionResult>> updateSeekOffsetsForResults(
    const std::vector<ChunkTranscription>& chunkedResults, const std::vector<AudioChunk>& audioChunks) {
  if (chunkedResults.size() > audioChunks.size()) {
    Logging::error(fmt::format("{} chunk outcomes for {} chunks", chunkedResults.size(), audioChunks.size()));
    return {};
  }
  std::vector<std::shared_ptr<TranscriptionResult>> rebased;
  for (std::size_t j = 0; j < chunkedResults.size(); ++j) {
    // Outcome and chunk are paired by index, so a skipped failure does not shift the offsets of
    // later chunks. Fewer outcomes than chunks are accepted.
    const ChunkTranscription& outcome = chunkedResults[j];
    if (!outcome) {
      Logging::debug(fmt::format("Error transcribing chunk {}: {}", j, korvello::describe(outcome.error())));
      continue;
    }
    const float seekTime = static_cast<float>(audioChunks[j].seekOffsetIndex) / 16000.0f;
    // Taken back from the seconds, as the results' times are: it can be a
    // sample short (510 for 511) and, past 2^24 samples, a few samples off.
    const auto offset = static_cast<std::int64_t>(seekTime * 16000.0f);
    for (const std::shared_ptr<TranscriptionResult>& result : *outcome) {
      std::vector<TranscriptionSegment> segments = result->segments();
      for (TranscriptionSegment& segment : segments) {
        // For a chunk at sample 264000 the shift is 16.5 s, so a segment starting at 2.0 s moves
        // to 18.5 s and a seek of 0 becomes 264000.
        segment.seek += offset;
        segment.start += seekTime;
        segment.end += seekTime;
        if (segment.words) {
          for (WordTiming& word : *segment.words) {
            word.start += seekTime;
            word.end += seekTime;
          }
        }
      }
      result->setSeekTime(seekTime);
      result->setSegments(std::move(segments));
      // The returned pointers share the caller's result objects, which are changed in place.
      rebased.push_back(result);
    }
  }
  return rebased;
}

}  // namespace lomarind
