/*
 * These are the free functions that the pipeline's stages call between the larger steps: they turn
 * clip times into sample ranges, join audio buffers, clean up text, and map model dimensions and
 * folder names to model sizes. They keep no state between calls apart from the signposters, which
 * are built on first use. Input that does not fit is dropped, refused with a false result and a
 * log line, or mapped to a default, depending on the function. The display names from
 * description() tie the model functions together, as they drive both the repository name and the
 * filtering and ordering of folders.
 */
#include "libs/lomarind/pipeline/pipeline_utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "core/text/unicode_properties.h"
#include "core/text/utf16_text.h"
#include "libs/brintholm_core/logging.h"
#include "libs/lomarind/models/constants.h"
#include "libs/lomarind/models/whisper_tokenizer.h"

namespace lomarind {

using brintholm::Logging;

namespace {

constexpr std::string_view kLomarindSubsystem = "com.brintholm.lomarind";

// The position of the first size whose display name `name` contains.
std::optional<std::size_t> modelFamilyIndex(std::string_view name) {
  const auto& variants = allModelVariants();
  for (std::size_t i = 0; i < variants.size(); ++i) {
    // The first match wins: "openai_whisper-tiny.en" contains "tiny" as well as "tiny.en", so the
    // index depends on the order of allModelVariants().
    if (name.find(description(variants[i])) != std::string_view::npos) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<SeekClip> clipRanges(const DecodingOptions& options, std::int64_t sampleCount) {
  std::vector<std::int64_t> positions;
  for (float seconds : options.clipTimestamps) {
    // std::round takes halves away from zero: 0.00390625 s is 62.5 samples and becomes 63, and the
    // negative time becomes -63.
    const float position = std::round(seconds * 16000.0f);
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (!std::isfinite(position) || position >= 9223372036854775808.0f || position < -9223372036854775808.0f) continue;
    // The cast comes after the range check because converting a float that does not fit the
    // integer type is undefined behaviour.
    positions.push_back(static_cast<std::int64_t>(position));
  }
  // This must run before the odd-count step: an empty list, or one whose entries were all dropped,
  // becomes {0} and then {0, sampleCount}, the whole content as one clip.
  if (positions.empty()) positions.push_back(0);
  if (positions.size() % 2 == 1) positions.push_back(sampleCount);
  std::vector<SeekClip> clips;
  clips.reserve(positions.size() / 2);
  for (std::size_t i = 0; i + 1 < positions.size(); i += 2) clips.emplace_back(positions[i], positions[i + 1]);
  return clips;
}

bool appendFrames(korvello::AudioPCMBuffer& destination, const korvello::AudioPCMBuffer& source,
                  std::int64_t startFrame, std::uint32_t frameCount) {
  if (destination.format() != source.format()) {
    Logging::debug("Format mismatch");
    return false;
  }
  // A negative start is refused here too, under the same log line. The sum is formed in 64 bits,
  // so a large frameCount does not wrap at 32 bits.
  if (startFrame < 0 || static_cast<std::int64_t>(source.frameLength()) < startFrame + frameCount) {
    Logging::error("Insufficient audio in buffer");
    return false;
  }
  const float* const* from = source.floatChannelData();
  float* const* to = destination.floatChannelData();
  if (from == nullptr || to == nullptr) {
    Logging::error("Failed to access float channel data");
    return false;
  }
  const std::uint32_t length = destination.frameLength();
  std::uint32_t count = frameCount;
  // Comparing the free room with the count avoids a 32-bit sum of length and count that could
  // wrap. With capacity 100, length 90 and 20 frames asked for, count becomes 10.
  if (destination.frameCapacity() - length < count) {
    Logging::debug("Insufficient space in buffer, reducing frame count to fit");
    count = destination.frameCapacity() - length;
  }
  // Positions count frames while the pointers step by float, so both offsets and the byte count
  // are scaled by this factor.
  const std::size_t samplesPerFrame = destination.format().bytesPerFrame() / 4;
  std::memcpy(to[0] + static_cast<std::size_t>(length) * samplesPerFrame,
              from[0] + static_cast<std::size_t>(startFrame) * samplesPerFrame,
              static_cast<std::size_t>(count) * samplesPerFrame * sizeof(float));
  // The length grows by the reduced count and only after the copy, so the next append lands
  // directly behind these frames.
  destination.setFrameLength(length + count);
  return true;
}

const korvello::TraceSignposter& audioEncodingSignposter() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // returned reference stays valid until the program's statics are destroyed.
  static const korvello::TraceSignposter signposter(std::string(kLomarindSubsystem), "AudioEncoding");
  return signposter;
}

const korvello::TraceSignposter& featureExtractorSignposter() {
  static const korvello::TraceSignposter signposter(std::string(kLomarindSubsystem), "FeatureExtractor");
  return signposter;
}

const korvello::TraceSignposter& transcribeTaskSignposter() {
  static const korvello::TraceSignposter signposter(std::string(kLomarindSubsystem), "TranscribeTask");
  return signposter;
}

std::string trimmingSpecialTokenCharacters(std::string_view text) {
  // The string serves as a set of characters, not as a sequence, so any mix of them is trimmed at
  // the ends while an inner one stays: "<|a|b|>" gives "a|b".
  const std::string_view brackets = specialTokenBracketCharacters();
  const std::size_t first = text.find_first_not_of(brackets);
  // Text that is empty or made only of brackets ends here; substr would throw for a start of npos.
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(brackets);
  return std::string(text.substr(first, last - first + 1));
}

std::string normalized(std::string_view text) {
  // Working on whole code points lets punctuation outside ASCII, such as "«", be tested as one
  // character.
  std::u32string characters = korvello::text::toUtf32(korvello::text::lowercasedUtf8(text));
  std::u32string kept;
  kept.reserve(characters.size());
  for (char32_t c : characters) {
    // The hyphen has to become a space before the punctuation test, which would otherwise remove
    // it and turn "well-known" into "wellknown".
    if (c == U'-') c = U' ';
    if (korvello::text::isPunctuation(c)) continue;
    // A run of spaces becomes one.
    if (c == U' ' && !kept.empty() && kept.back() == U' ') continue;
    kept.push_back(c);
  }
  // Collapsing runs can still leave one space at either end, which the trim removes. Tabs and
  // newlines inside the text are not collapsed.
  return std::string(korvello::trimmingWhitespaceAndNewlines(korvello::text::fromUtf32(kept)));
}

bool containsSegment(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment) {
  // This is exact float equality, so starts that differ by a rounding error count as different.
  return std::any_of(segments.begin(), segments.end(),
                     [&](const TranscriptionSegment& s) { return s.start == segment.start; });
}

ModelVariant modelVariant(std::int64_t logitsSize, std::int64_t embedSize) {
  std::optional<std::int64_t> index;
  // Widths map to steps of 128 above 384: 384 gives 0, 768 gives 3, 1024 gives 5 and 1280 gives 7.
  // A width off that grid, such as 700, leaves the index empty.
  if (embedSize >= 384 && (embedSize - 384) % 128 == 0) index = (embedSize - 384) / 128;
  switch (logitsSize) {
    case 51864:
      // An empty index becomes -1 and reaches the default. So does 512 with index 1, which makes
      // base both the proper answer for that width and the fallback for others, without a log
      // line.
      switch (index.value_or(-1)) {
        case 0: return ModelVariant::tinyEn;
        case 3: return ModelVariant::smallEn;
        case 5: return ModelVariant::mediumEn;
        default: return ModelVariant::baseEn;
      }
    case 51865:
      switch (index.value_or(-1)) {
        case 0: return ModelVariant::tiny;
        case 3: return ModelVariant::small;
        case 5: return ModelVariant::medium;
        case 7: return ModelVariant::largev2;
        default: return ModelVariant::base;
      }
    case 51866: return ModelVariant::largev3;
    default:
      Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsSize) + ", defaulting to base variant");
      return ModelVariant::base;
  }
}

std::string tokenizerRepository(ModelVariant variant) {
  return "openai/whisper-" + std::string(description(variant));
}

ModelSupport modelSupport(std::string_view deviceIdentifier, const ModelSupportConfig* config) {
  const ModelSupportConfig& used = config != nullptr ? *config : Constants::fallbackModelSupportConfig();
  return used.modelSupport(deviceIdentifier);
}

std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles) {
  std::vector<std::string> patterns;
  for (ModelVariant variant : allModelVariants()) {
    std::string name(description(variant));
    // The slash anchors a size to the end of the folder name, so "tiny/" accepts
    // "openai_whisper-tiny/" but not "openai_whisper-tinyx/". Large names go without it, which
    // lets suffixed folders such as "my-large-model" through.
    patterns.push_back(name.find("large") == std::string::npos ? name + "/" : name);
  }
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& path : modelFiles) {
    // A path without a slash is taken whole, so a top-level "config.json" becomes "config.json/"
    // and is then rejected for naming no size.
    const std::string folder = path.substr(0, path.find('/')) + "/";
    const bool named = std::any_of(patterns.begin(), patterns.end(),
                                   [&](const std::string& p) { return folder.find(p) != std::string::npos; });
    // The name test comes first, so only accepted folders enter the set; insert reports false for
    // a folder already listed.
    if (!named || !seen.insert(folder).second) continue;
    names.push_back(folder.substr(0, folder.size() - 1));
  }
  // Family outranks spelling: "zz-medium.en" comes before "distil_whisper-large-v3". The string
  // comparison decides only within one family.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto familyA = modelFamilyIndex(a);
    const auto familyB = modelFamilyIndex(b);
    if (familyA == familyB) return a < b;
    if (!familyA) return false;
    if (!familyB) return true;
    return *familyA < *familyB;
  });
  return names;
}

std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>> optionalResults(
    const std::vector<ChunkTranscription>& results) {
  std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>> out;
  out.reserve(results.size());
  for (const ChunkTranscription& result : results) {
    if (result) {
      // The list is copied but its shared pointers still refer to the same results. An empty list
      // stays a present value, distinct from a failure, whose exception is not carried over.
      out.emplace_back(*result);
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

}  // namespace lomarind
