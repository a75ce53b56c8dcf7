/*
 * Fetches and loads a two-stage speech detector, scores audio frame by frame and merges the scores
 * into segments. Both `detect` calls and `scoreFrames` hop onto the executor and go through
 * `scoreAllFrames`, which moves a window over the samples and hands each piece to `scoreWindow`,
 * where the two models run. `segments` is a separate pass over finished scores and touches no
 * model or manager state. The hop has to come first, because `scoreAllFrames` asserts isolation.
 */
#include "libs/sondrel/vad/fsmn_vad_manager.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/sondrel/asr/manager/asr_error.h"
#include "libs/sondrel/audio/audio_converter.h"
#include "libs/sondrel/hub/model_names.h"
#include "libs/sondrel/hub/repo.h"
#include "libs/sondrel/hub/repository_download.h"
#include "libs/sondrel/runtime/app_logger.h"
#include "libs/sondrel/runtime/ml_model_utilities.h"
#include "libs/sondrel/runtime/model_output_reader.h"
#include "platform/mlmodel/ml_feature_provider.h"

namespace sondrel {
namespace {

using korvello::MLMultiArray;
using korvello::MLMultiArrayDataType;

// Ascending order matters: `scoreWindow` takes the first entry that is large enough. The last
// entry must equal `largestFrameBucket`, which is the limit checked before the search.
constexpr std::array<std::int64_t, 4> kFsmnFrameBuckets = {512, 1024, 2048, 3072};
constexpr float kFsmnSpeechScoreLimit = 0.2f;
constexpr std::size_t kFsmnSmoothingWindow = 20;
constexpr int kFsmnOnsetCount = 15;
constexpr int kFsmnStayCount = 16;
constexpr std::int64_t kFsmnLookBack = 35;
// The pause must be unbroken, since one speech-like frame sets it back to 0. With the offset
// below, a pause that began at frame i - 79 ends the segment at i - 70, so its first 9 frames (90
// ms) still belong to the segment.
constexpr std::int64_t kFsmnEndPause = 80;
constexpr std::int64_t kFsmnEndOffset = 70;
constexpr std::int64_t kFsmnLongestSegment = 6000;
// Used twice, and both uses must agree: the next window starts this many frames early and then
// drops as many scores. After 3,052 scores the next window starts at frame 3,050 and its first
// kept score is frame 3,052.
constexpr std::int64_t kFsmnWindowOverlap = 2;

const AppLogger& fsmnModelsLogger() {
  static const AppLogger logger("FsmnVadModels");
  return logger;
}

// Handed to `readFloatOutput` as its error maker, so an output of the wrong size surfaces as the
// same error type as the checks in `scoreWindow`.
ASRError fsmnOutputError(const std::string& message) { return ASRError::processingFailed(message); }

}  // namespace

// Looks at the two paths only, not at what they hold, so an empty directory of the right name
// counts as present. The error-code overloads turn a file system error into "not there" instead of
// an exception.
bool FsmnVadModels::modelsExist(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder / ModelNames::FsmnVad::preprocessorFile, ec) &&
         std::filesystem::exists(folder / ModelNames::FsmnVad::scorerFile, ec);
}

korvello::Task<std::filesystem::path> FsmnVadModels::download(bool force, ProgressHandler progressHandler,
                                                              std::filesystem::path modelsRoot) {
  // The root is a by-value parameter, so it lives in the coroutine frame across the suspension
  // below.
  const std::filesystem::path folder = modelsRoot / folderName(Repo::fsmnVad);
  if (force) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  } else if (modelsExist(folder)) {
    fsmnModelsLogger().info("FSMN-VAD models already present at: " + folder.string());
    co_return folder;
  }
  fsmnModelsLogger().info("Downloading FSMN-VAD models from ModelHub...");
  korvello::Task<void> downloading = ModelHub::download(Repo::fsmnVad, modelsRoot, std::nullopt, {},
                                                        DownloadConfig::defaultConfig(), std::move(progressHandler));
  co_await std::move(downloading);
  co_return folder;
}

std::shared_ptr<const korvello::MLModel> FsmnVadModels::loadModel(std::string_view name,
                                                                  const std::filesystem::path& folder,
                                                                  const korvello::MLModelConfiguration& configuration) {
  // A null result becomes an exception here, so `load` never returns a set with an empty model
  // pointer.
  if (auto model = loadCompiledOrPackagedModel(folder, name, configuration)) return model;
  throw ASRError::processingFailed("FSMN-VAD model not found: " + std::string(name));
}

FsmnVadModels FsmnVadModels::load(const std::filesystem::path& folder) {
  korvello::MLModelConfiguration cpuOnly;
  cpuOnly.computeUnits = korvello::MLComputeUnits::cpuOnly;
  korvello::MLModelConfiguration accelerated;
  accelerated.computeUnits = korvello::MLComputeUnits::cpuAndNeuralAccelerator;
  FsmnVadModels models;
  // The preprocessor goes first, so when both models are missing the error names the preprocessor.
  models.preprocessor = loadModel(ModelNames::FsmnVad::preprocessor, folder, cpuOnly);
  models.scorer = loadModel(ModelNames::FsmnVad::scorer, folder, accelerated);
  fsmnModelsLogger().info("Loaded FSMN-VAD models");
  return models;
}

korvello::Task<FsmnVadModels> FsmnVadModels::downloadAndLoad(ProgressHandler progressHandler,
                                                             std::filesystem::path modelsRoot) {
  korvello::Task<std::filesystem::path> downloading = download(false, std::move(progressHandler), modelsRoot);
  const std::filesystem::path folder = co_await std::move(downloading);
  co_return load(folder);
}

korvello::Task<std::shared_ptr<FsmnVadManager>> FsmnVadManager::load(ProgressHandler progressHandler,
                                                                     std::filesystem::path modelsRoot) {
  korvello::Task<FsmnVadModels> loading = FsmnVadModels::downloadAndLoad(std::move(progressHandler), modelsRoot);
  FsmnVadModels models = co_await std::move(loading);
  co_return std::make_shared<FsmnVadManager>(std::move(models));
}

// Both pointers must be set: `scoreWindow` dereferences them without a check.
FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

korvello::Task<std::vector<FsmnVadSegment>> FsmnVadManager::detect(std::filesystem::path audioURL) {
  co_await korvello::hopTo(executor());
  // Decoding and resampling happen after the hop, so they occupy the executor just as the scoring
  // does.
  const std::vector<float> audio = AudioConverter().resampleAudioFile(audioURL);
  co_return segments(scoreAllFrames(audio));
}

korvello::Task<std::vector<FsmnVadSegment>> FsmnVadManager::detect(std::vector<float> audio) {
  // The samples are owned by the coroutine frame, which keeps the span given to `scoreAllFrames`
  // valid after the hop.
  co_await korvello::hopTo(executor());
  co_return segments(scoreAllFrames(audio));
}

korvello::Task<std::vector<float>> FsmnVadManager::scoreFrames(std::vector<float> audio) {
  co_await korvello::hopTo(executor());
  co_return scoreAllFrames(audio);
}

std::vector<float> FsmnVadManager::scoreAllFrames(std::span<const float> audio) const {
  assertIsolated();
  std::vector<float> scores;
  // Signed on purpose of the arithmetic below: with a single score the next start is (1 - 2) * 160
  // = -160, which must compare as less than `start` rather than wrap around.
  const auto count = static_cast<std::int64_t>(audio.size());
  std::int64_t start = 0;
  bool first = true;
  while (start < count) {
    const std::int64_t end = std::min(count, start + windowSamples);
    const std::vector<float> window = scoreWindow(audio.subspan(start, end - start));
    const std::size_t drop = first ? 0 : kFsmnWindowOverlap;
    first = false;
    // Nothing new beyond the overlap, or no frames at all in the first window: another pass could
    // not advance, so the scores so far are the result.
    if (window.size() <= drop) break;
    scores.insert(scores.end(), window.begin() + static_cast<std::ptrdiff_t>(drop), window.end());
    // This window already reached the end of the audio. Going on would only score the last two
    // frames again.
    if (start + windowSamples >= count) break;
    // The next window starts two frames before the last one scored. A window
    // that gave fewer frames than that would start at or before this one (or
    // before the audio): scoring stops with what it has.
    const std::int64_t next = (static_cast<std::int64_t>(scores.size()) - kFsmnWindowOverlap) * frameHop;
    if (next <= start) break;
    start = next;
  }
  return scores;
}

// Runs one window through both models and returns one score for each frame the preprocessor
// reports. Missing or undersized outputs throw; zero frames give an empty vector, which ends the
// loop in `scoreAllFrames`.
std::vector<float> FsmnVadManager::scoreWindow(std::span<const float> window) const {
  const auto samples = static_cast<std::int64_t>(window.size());
  const auto waveform = MLMultiArray::make({1, samples}, MLMultiArrayDataType::float32);
  auto* wave = static_cast<float*>(waveform->dataPointer());
  // The preprocessor is fed samples on the 16-bit scale, so 0.5 becomes 16384.
  for (std::int64_t i = 0; i < samples; ++i) wave[i] = window[static_cast<std::size_t>(i)] * 32768.0f;

  const std::unique_ptr<korvello::MLFeatureProvider> preprocessed = models_.preprocessor->prediction(
      korvello::MLDictionaryFeatureProvider({{"waveform", korvello::MLFeatureValue::multiArray(waveform)}}));
  const std::optional<korvello::MLFeatureValue> features = preprocessed->featureValue("features");
  if (!features || !features->multiArrayValue()) {
    throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
  }
  const MLMultiArray& featureArray = *features->multiArrayValue();
  // Only the rank is checked here, because the frame count is read from the second dimension. A
  // wrong feature width shows up in the size check of `readFloatOutput`: 10 frames must supply
  // 4,000 values.
  if (featureArray.shape().size() < 2) {
    throw ASRError::processingFailed(fmt::format("Model output features has shape [{}], expected [1, frames, {}]",
                                                 fmt::join(featureArray.shape(), ", "), featureWidth));
  }
  const std::int64_t frames = featureArray.shape()[1];
  if (frames <= 0) return {};
  if (frames > largestFrameBucket) {
    throw ASRError::processingFailed(
        fmt::format("FSMN-VAD preprocessor produced {} frames, more than {}", frames, largestFrameBucket));
  }
  const std::vector<float> featureValues =
      readFloatOutput(featureArray, "features", frames * featureWidth, fsmnOutputError);

  // Smallest bucket that holds the frames: 600 frames use 1024, exactly 1024 frames also use 1024.
  // The search cannot fail, since the frame count was limited to the last bucket above.
  const std::int64_t bucket =
      *std::find_if(kFsmnFrameBuckets.begin(), kFsmnFrameBuckets.end(), [&](std::int64_t b) { return b >= frames; });
  const auto feats = MLMultiArray::make({1, bucket, featureWidth}, MLMultiArrayDataType::float32);
  std::memcpy(feats->dataPointer(), featureValues.data(), featureValues.size() * sizeof(float));

  const std::unique_ptr<korvello::MLFeatureProvider> scored = models_.scorer->prediction(
      korvello::MLDictionaryFeatureProvider({{"feats", korvello::MLFeatureValue::multiArray(feats)}}));
  const std::optional<korvello::MLFeatureValue> scoreValue = scored->featureValue("scores");
  if (!scoreValue || !scoreValue->multiArrayValue()) {
    throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
  }
  const MLMultiArray& scoreArray = *scoreValue->multiArrayValue();
  if (scoreArray.shape().size() < 3 || scoreArray.shape()[2] < 1) {
    throw ASRError::processingFailed(fmt::format("Model output scores has shape [{}], expected [1, frames, columns]",
                                                 fmt::join(scoreArray.shape(), ", ")));
  }
  const std::int64_t columns = scoreArray.shape()[2];
  // Asks for the real frames only, not the whole bucket, so scores of the rows past `frames` are
  // not used.
  const std::vector<float> values = readFloatOutput(scoreArray, "scores", frames * columns, fsmnOutputError);
  std::vector<float> scores(static_cast<std::size_t>(frames));
  // Values lie row by row, so the first column is found by stepping a whole row: with 2 columns,
  // frame 3 reads value 6.
  for (std::int64_t i = 0; i < frames; ++i)
    scores[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i * columns)];
  return scores;
}

std::vector<FsmnVadSegment> FsmnVadManager::segments(std::span<const float> scores) {
  // Starts as 20 non-speech frames, so the count works from the first frame on and the earliest
  // possible onset is frame 14, the fifteenth frame.
  std::array<int, kFsmnSmoothingWindow> ring{};
  std::size_t oldest = 0;
  int speechFrames = 0;
  bool speechLike = false;
  bool inSegment = false;
  std::int64_t start = 0;
  std::int64_t pause = 0;
  std::vector<FsmnVadSegment> found;
  const auto frames = static_cast<std::int64_t>(scores.size());
  for (std::int64_t i = 0; i < frames; ++i) {
    const int speech = scores[static_cast<std::size_t>(i)] <= kFsmnSpeechScoreLimit ? 1 : 0;
    // Keeps a running sum instead of recounting: the incoming flag is added and the one it
    // replaces is taken away. The old flag must be read before the next line overwrites it.
    speechFrames += speech - ring[oldest];
    ring[oldest] = speech;
    oldest = (oldest + 1) % kFsmnSmoothingWindow;
    // Hysteresis: 15 of 20 to become speech-like, 16 to stay so.
    speechLike = speechFrames >= (speechLike ? kFsmnStayCount : kFsmnOnsetCount);
    if (!inSegment) {
      if (!speechLike) continue;
      inSegment = true;
      // The onset is noticed late, so the start is moved back: an onset at frame 500 gives frame
      // 465, or 4,650 ms. Near the beginning it is held at 0.
      start = std::max<std::int64_t>(0, i - kFsmnLookBack);
      pause = 0;
      speechLike = true;
    } else if (speechLike) {
      pause = 0;
    } else if (++pause == kFsmnEndPause) {
      found.push_back({start * 10, (i - kFsmnEndOffset) * 10});
      // The ring is left as it is. Only the state is cleared, so the next onset needs the onset
      // count again but may reuse frames already seen.
      inSegment = false;
      speechLike = false;
      // Skips the length check, which could otherwise report the segment just closed a second
      // time.
      continue;
    }
    if (i - start >= kFsmnLongestSegment) {
      found.push_back({start * 10, i * 10});
      inSegment = false;
      speechLike = false;
    }
  }
  // Audio ended inside a segment: it runs to the last frame, and a pause still being counted is
  // not trimmed off.
  if (inSegment) found.push_back({start * 10, frames * 10});
  return found;
}

}  // namespace sondrel
