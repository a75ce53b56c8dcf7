// Small operations of the recognition pipeline that the audio input, the
// window loop and the facade share: clip timestamps as sample ranges
// (`clipRanges`), appending one PCM buffer to another (`appendFrames`), the
// library's trace categories, a few text and segment operations, the model
// size from the loaded models' dimensions and its tokenizer repository, the
// model-support lookup, the listing of model folders, and per-input
// outcomes as optional result lists. The cue texts of the subtitle writers
// are in result_writers.h.
//
//   for (auto [start, end] : clipRanges(options, samples.size())) ...
//   appendFrames(output, converted, 0, converted.frameLength());
//   auto interval = transcribeTaskSignposter().beginInterval("TranscribeAudio");
//   modelVariant(51865, 1280);  // largev2
//
// Stateless; any thread (a buffer is used by one thread at a time). The
// signposters are made once, on first use, and then shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trace_interval.h"
#include "libs/lomarind/audio/audio_chunker.h"
#include "libs/lomarind/models/decoding_options.h"
#include "libs/lomarind/models/model_support.h"
#include "libs/lomarind/models/model_variant.h"
#include "libs/lomarind/models/transcription_result.h"
#include "platform/media/audio_pcm_buffer.h"

namespace lomarind {

// A (start, end) pair of sample positions at 16,000 samples per second.
using SeekClip = std::pair<std::int64_t, std::int64_t>;

// Each clip timestamp times 16,000 in single precision, rounded half away
// from zero; no timestamps give the single position 0, an odd count gets
// `sampleCount` appended, and positions pair up in order. Positions are
// neither sorted nor clamped, so a clip may be empty, reversed or reach past
// the content. A timestamp whose position is not finite or does not fit a
// 64-bit integer is dropped.
std::vector<SeekClip> clipRanges(const DecodingOptions& options, std::int64_t sampleCount);

// Copies `frameCount` frames of the source's first channel from
// `startFrame` behind the destination's frames and raises its frame length;
// true when frames were appended. False, with a log line, when the formats
// differ ("Format mismatch", debug), the source holds fewer than
// `startFrame` + `frameCount` frames ("Insufficient audio in buffer",
// error) or either buffer has no float data ("Failed to access float
// channel data", error). A destination without room for all of them takes
// what fits ("Insufficient space in buffer, reducing frame count to fit",
// debug).
bool appendFrames(korvello::AudioPCMBuffer& destination, const korvello::AudioPCMBuffer& source,
                  std::int64_t startFrame, std::uint32_t frameCount);

// The trace categories of the library (subsystem "com.brintholm.lomarind"):
// "AudioEncoding" ("EncodeAudio"), "FeatureExtractor"
// ("ExtractAudioFeatures") and "TranscribeTask" ("TranscribeAudio",
// "Decode"). Whoever begins an interval ends it on every way out.
const korvello::TraceSignposter& audioEncodingSignposter();
const korvello::TraceSignposter& featureExtractorSignposter();
const korvello::TraceSignposter& transcribeTaskSignposter();

// Without the leading and trailing "<", "|" and ">": "<|en|>" gives "en".
std::string trimmingSpecialTokenCharacters(std::string_view text);

// Lower-cased, "-" as a space, punctuation removed, runs of spaces as one,
// white space trimmed: "Hello, World - Foo!" gives "hello world foo".
std::string normalized(std::string_view text);

// Whether some segment starts exactly where `segment` does; no other field
// is compared.
bool containsSegment(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

// The model size from the decoder's vocabulary and the encoder's width: the
// vocabulary picks the family (51864 English-only, 51865 multilingual,
// 51866 large-v3), the width the size. An unknown vocabulary gives `base`
// after the error line "Unrecognized vocabulary size: <n>, defaulting to base
// variant".
ModelVariant modelVariant(std::int64_t logitsSize, std::int64_t embedSize);

// "openai/whisper-" and the variant's display name.
std::string tokenizerRepository(ModelVariant variant);

// The models of `config` for the device, or of the built-in configuration
// when none is given.
ModelSupport modelSupport(std::string_view deviceIdentifier, const ModelSupportConfig* config);

// The model folders of a repository listing: the first path components that
// name a model size, without duplicates, ordered by size family (the first
// display name a folder contains, in the order of the sizes), then as plain
// strings; folders of no family last.
std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles);

// Each outcome's results, or nothing for a failure; same length and order.
std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>> optionalResults(
    const std::vector<ChunkTranscription>& results);

}  // namespace lomarind
