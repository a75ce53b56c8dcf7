/*
 * Turns recorded speech into the rows of a voice prompt and keeps such rows in a file. The path
 * form of `cloneVoice` decodes through `loadAudio` and hands the samples to the span form, which
 * fills a window of fixed length, runs the encoder once, and reads back the rows of the frames
 * that hold audio with `readConditioningRows`. `project` then maps those rows if a projection is
 * given, keeping their width of 1024. `saveVoice` and `loadVoice` move the rows as raw floats; the
 * frame count is not stored but worked out again from the file size.
 */
#include "libs/sondrel/tts/pocket/pocket_tts_voice_cloner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

#include "core/durable_write.h"
#include "core/mapped_file.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/tts/pocket/pocket_tts_constants.h"
#include "platform/accelerate/blas.h"
#include "platform/accelerate/half.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel::PocketTtsVoiceCloner {

namespace {

// `saveVoice` and `loadVoice` copy floats as they lie in memory, without swapping bytes, so
// another byte order must stop the build.
static_assert(std::endian::native == std::endian::little, "voice files hold little-endian floats");

constexpr std::int64_t kClonerEmbeddingDim = 1024;
// Both projection matrices are 1024 rows of 32, so `project` checks them against this one size.
constexpr std::size_t kClonerProjectionValues = 1024 * 32;

const AppLogger& voiceClonerLogger() {
  static const AppLogger shared("PocketTtsVoiceCloner");
  return shared;
}

// Writes a shape for error messages, for example [1, 4, 512].
std::string clonerShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Copies a strided view into packed rows, converting each element by value. Strides count
// elements, not bytes: with a row stride of 1030, row 1, column 2 is read at 1032 and written at
// 1026. `Element` must be the array's real element type, and `out` must have room for rows × width
// floats.
template <class Element>
void clonerConvertRows(const korvello::MLMultiArray& array, std::int64_t rows, std::int64_t width,
                       std::int64_t rowStride, std::int64_t columnStride, float* out) {
  const auto* base = static_cast<const Element*>(array.dataPointer());
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < width; ++c) {
      out[r * width + c] = static_cast<float>(base[r * rowStride + c * columnStride]);
    }
  }
}

}  // namespace

std::vector<float> readConditioningRows(const korvello::MLMultiArray& conditioning, std::int64_t rows) {
  const std::vector<std::int64_t>& shape = conditioning.shape();
  if (shape.size() != 3 || shape[2] != kClonerEmbeddingDim) {
    throw PocketTTSError::processingFailed("Encoder conditioning output has shape " + clonerShapeText(shape) +
                                           "; expected [1, frames, 1024]");
  }
  const std::int64_t width = shape[2];
  // A caller may ask for more rows than the output has; the result is then shorter than asked. A
  // negative count gives no rows.
  rows = std::clamp<std::int64_t>(rows, 0, shape[1]);
  const std::vector<std::int64_t>& strides = conditioning.strides();
  // Without a full set of strides the rows are taken to be packed. The stride of the first
  // dimension is not needed, because only its first entry is read.
  const std::int64_t rowStride = strides.size() >= 3 ? strides[1] : width;
  const std::int64_t columnStride = strides.size() >= 3 ? strides[2] : 1;
  std::vector<float> out(static_cast<std::size_t>(rows * width));
  // With no rows there is nothing to convert, and the data pointers are never touched.
  if (out.empty()) return out;
  // The block conversions below are right only if the elements follow each other without gaps,
  // both within a row and from one row to the next.
  const bool dense = columnStride == 1 && rowStride == width;
  switch (conditioning.dataType()) {
    case korvello::MLMultiArrayDataType::float16: {
      if (dense) {
        korvello::accelerate::convertHalfToFloat(static_cast<const std::uint16_t*>(conditioning.dataPointer()),
                                                 out.data(), out.size());
      } else {
        // `clonerConvertRows` cannot serve here: half floats arrive as 16-bit integers, and a cast
        // by value would turn the bits 0x3C00 into 15360 instead of 1.0.
        const auto* base = static_cast<const std::uint16_t*>(conditioning.dataPointer());
        for (std::int64_t r = 0; r < rows; ++r) {
          for (std::int64_t c = 0; c < width; ++c) {
            out[static_cast<std::size_t>(r * width + c)] =
                korvello::accelerate::halfToFloat(base[r * rowStride + c * columnStride]);
          }
        }
      }
      break;
    }
    case korvello::MLMultiArrayDataType::float32:
      if (dense) {
        std::memcpy(out.data(), conditioning.dataPointer(), out.size() * sizeof(float));
      } else {
        clonerConvertRows<float>(conditioning, rows, width, rowStride, columnStride, out.data());
      }
      break;
    case korvello::MLMultiArrayDataType::float64:
      clonerConvertRows<double>(conditioning, rows, width, rowStride, columnStride, out.data());
      break;
    case korvello::MLMultiArrayDataType::int32:
      clonerConvertRows<std::int32_t>(conditioning, rows, width, rowStride, columnStride, out.data());
      break;
    case korvello::MLMultiArrayDataType::int8:
      clonerConvertRows<std::int8_t>(conditioning, rows, width, rowStride, columnStride, out.data());
      break;
  }
  return out;
}

// Goes through a narrow middle step: frames × 1024 times 1024 × 32 gives 32 values per frame, and
// times the transposed second matrix gives 1024 again. The caller must pass at least frames × 1024
// values, with frames not negative.
std::vector<float> project(std::span<const float> conditioning, std::int64_t frames,
                           const SpeakerProjection& projection) {
  // The matrix products take bare pointers, so the sizes have to be settled before them.
  if (projection.encoderRecoverPinv.size() != kClonerProjectionValues ||
      projection.targetProj.size() != kClonerProjectionValues) {
    throw PocketTTSError::processingFailed("Speaker projection needs 32768 values per matrix (got " +
                                           std::to_string(projection.encoderRecoverPinv.size()) + " and " +
                                           std::to_string(projection.targetProj.size()) + ")");
  }
  std::vector<float> out(static_cast<std::size_t>(frames * kClonerEmbeddingDim));
  if (frames == 0) return out;
  const int f = static_cast<int>(frames);
  std::vector<float> latent(static_cast<std::size_t>(frames) * 32);
  using korvello::accelerate::Transpose;
  // The leading dimensions are the row lengths as stored: 1024 for the conditioning, 32 for the
  // matrix and the latent. The factor 0 makes the product overwrite the output instead of adding
  // to it.
  korvello::accelerate::sgemm(Transpose::no, Transpose::no, f, 32, 1024, 1.0f, conditioning.data(), 1024,
                              projection.encoderRecoverPinv.data(), 32, 0.0f, latent.data(), 32);
  // The matrix is stored as 1024 × 32 and used transposed, so its leading dimension stays 32 while
  // the product is 1024 wide.
  korvello::accelerate::sgemm(Transpose::no, Transpose::yes, f, 1024, 32, 1.0f, latent.data(), 32,
                              projection.targetProj.data(), 32, 0.0f, out.data(), 1024);
  return out;
}

std::vector<float> loadAudio(const std::filesystem::path& audioFile) {
  std::optional<AudioConverter> converter;
  try {
    // Built in a try block of its own, so that a converter that cannot be set up is reported apart
    // from a file that cannot be read.
    converter.emplace(static_cast<double>(sampleRate));
  } catch (const std::exception&) {
    throw PocketTTSError::processingFailed("Failed to create target audio format");
  }
  try {
    std::vector<float> samples = converter->resampleAudioFile(audioFile);
    // Thrown inside the try block, so the handler below wraps it as well, and the final message
    // carries the "Processing failed" prefix twice.
    if (samples.empty()) throw PocketTTSError::processingFailed("Audio file contains no samples");
    return samples;
  } catch (const std::exception& error) {
    throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
  }
}

PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const korvello::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
  const std::vector<float> samples = loadAudio(audioFile);
  // The span borrows `samples`, which lives until the call returns.
  return cloneVoice(std::span<const float>(samples), encoder, projection);
}

PocketTtsVoiceData cloneVoice(std::span<const float> samples, const korvello::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection) {
  const double duration = static_cast<double>(samples.size()) / 24000.0;
  // The test is on the exact length, the message on a rounded one: 23999 samples are refused
  // although the text then says 1.0s.
  if (duration < minDurationSeconds) {
    throw PocketTTSError::processingFailed(
        fmt::format("Audio too short for voice cloning: {:.1f}s (minimum 1.0s required)", duration));
  }
  // Audio past the window is dropped: 300000 samples count as 240000. This also keeps the copy
  // below within the window.
  const auto usedCount = static_cast<std::int64_t>(std::min<std::size_t>(samples.size(), encoderInputSamples));
  voiceClonerLogger().info(fmt::format("Encoding {} samples ({:.1f}s) padded/truncated to {}", usedCount, duration,
                                       encoderInputSamples));
  const auto window = korvello::MLMultiArray::make({1, 1, encoderInputSamples}, korvello::MLMultiArrayDataType::float32);
  std::memcpy(window->dataPointer(), samples.data(), static_cast<std::size_t>(usedCount) * sizeof(float));
  const korvello::MLDictionaryFeatureProvider input({{"audio", korvello::MLFeatureValue::multiArray(window)}});
  const std::unique_ptr<korvello::MLFeatureProvider> output = encoder.prediction(input);
  const std::optional<korvello::MLFeatureValue> conditioning = output->featureValue("conditioning");
  // Covers both an output that is absent and one that is not an array.
  if (!conditioning || !conditioning->multiArrayValue()) {
    throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
  }
  const korvello::MLMultiArray& array = *conditioning->multiArrayValue();
  // An output with fewer than two dimensions counts as 0 frames here and is then refused by its
  // shape in `readConditioningRows`.
  const std::int64_t encodedFrames = array.shape().size() >= 2 ? array.shape()[1] : 0;
  // Rounds up, so a last frame that is only partly filled is kept: 24000 samples are 12.5 frames
  // and give 13. The frames after that hold padding alone and are left out. The encoder's own
  // count is the upper limit.
  const std::int64_t usedFrames = std::min((usedCount + frameSize - 1) / frameSize, encodedFrames);
  voiceClonerLogger().info(fmt::format("Encoded to {} frames, using {}", encodedFrames, usedFrames));
  std::vector<float> rows = readConditioningRows(array, usedFrames);
  if (projection) rows = project(rows, usedFrames, *projection);
  return PocketTtsVoiceData{std::move(rows), usedFrames, std::nullopt};
}

// Writes the prompt values and nothing else: neither `promptLength` nor a cache snapshot goes into
// the file.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) {
  const std::string_view bytes(reinterpret_cast<const char*>(voice.audioPrompt.data()),
                               voice.audioPrompt.size() * sizeof(float));
  // A failed write throws from here, so the log line below appears only for a voice that was
  // saved.
  korvello::writeDataAtomically(bytes, file.string());
  voiceClonerLogger().info("Saved voice to " + file.filename().string() + " (" + std::to_string(bytes.size() / 1024) +
                           " KB)");
}

PocketTtsVoiceData loadVoice(const std::filesystem::path& file) {
  // Mapped, not read: a wrong size is refused before any byte is copied.
  const korvello::MappedFile mapped = korvello::MappedFile::open(file.string());
  const std::size_t size = mapped.size();
  // The division drops up to three odd bytes at the end: 4097 bytes count as 1024 floats and pass,
  // 4100 count as 1025 and do not. The check for less than 4 is needed because 0 floats would also
  // divide evenly.
  if (size < 4 || (size / 4) % kClonerEmbeddingDim != 0) {
    throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(size) +
                                           " bytes (not divisible by embedding dim 1024)");
  }
  // A frame is 1024 floats of 4 bytes. The limit is checked before the buffer is allocated, so a
  // huge file costs no memory for its rows.
  const auto frames = static_cast<std::int64_t>(size / 4096);
  if (frames > maxVoiceFrames) {
    throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) + " frames (max 125)");
  }
  std::vector<float> prompt(static_cast<std::size_t>(frames * kClonerEmbeddingDim));
  std::memcpy(prompt.data(), mapped.data(), prompt.size() * sizeof(float));
  voiceClonerLogger().info("Loaded voice from " + file.filename().string() + ": " + std::to_string(frames) +
                           " frames (" + std::to_string(size / 1024) + " KB)");
  return PocketTtsVoiceData{std::move(prompt), frames, std::nullopt};
}

}  // namespace sondrel::PocketTtsVoiceCloner
