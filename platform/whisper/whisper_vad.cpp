// Voice-activity detection with the Silero v5 model on the model runtime.
//
// The model reads 512 new samples per step (32 ms at 16 kHz), preceded by the
// last 64 samples of the step before, and carries a recurrent state from step
// to step. The speech probabilities of the steps are turned into segments by
// Silero's published rule: speech starts at the first step at or above the
// threshold and ends after enough steps below threshold − 0.15.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/out_of_memory.h"
#include "platform/mlmodel/ml_model.h"
#include "platform/whisper/whisper.h"

namespace {

const korvello::Logger& whisperVadLog() {
  static const korvello::Logger logger("com.korvello.Platform", "WhisperVAD");
  return logger;
}

// One model input is kContext + kWindow = 576 samples long, and step i covers the new samples from
// i · 512 on.
constexpr int kWindow = 512;
constexpr int kContext = 64;
constexpr int kSampleRate = WHISPER_SAMPLE_RATE;

// Tells whether the model takes `name` as an array of this type and rank; the size of each
// dimension is not compared. The tests run left to right, so the constraint is read only once it
// is known to exist.
bool hasInput(const korvello::MLModelDescription& d, const char* name, korvello::MLMultiArrayDataType type,
              size_t rank) {
  auto it = d.inputDescriptionsByName.find(name);
  return it != d.inputDescriptionsByName.end() && it->second.multiArrayConstraint &&
         it->second.multiArrayConstraint->dataType == type && it->second.multiArrayConstraint->shape.size() == rank;
}

bool hasOutput(const korvello::MLModelDescription& d, const char* name) {
  auto it = d.outputDescriptionsByName.find(name);
  return it != d.outputDescriptionsByName.end() && it->second.multiArrayConstraint &&
         it->second.multiArrayConstraint->dataType == korvello::MLMultiArrayDataType::float32;
}

struct Segment {
  int64_t start;
  int64_t end;
};

// Silero's rule over per-step probabilities; positions in samples.
std::vector<Segment> speechSegments(const std::vector<float>& probs, int64_t audioLength,
                                    const whisper_vad_params& p) {
  const double sr = kSampleRate;
  // Negative durations count as 0. At 16 kHz the default 250 ms become 4000 samples.
  const int64_t minSpeech = static_cast<int64_t>(sr * std::max(0, p.min_speech_duration_ms) / 1000.0);
  const int64_t pad = static_cast<int64_t>(sr * std::max(0, p.speech_pad_ms) / 1000.0);
  // Infinity, NaN and values up to 0 mean no practical limit. The default FLT_MAX is finite and
  // passes through, so the limit stays a double: it would not fit an int64_t.
  const double maxSpeechSeconds = std::isfinite(p.max_speech_duration_s) && p.max_speech_duration_s > 0
                                      ? static_cast<double>(p.max_speech_duration_s)
                                      : 1e12;
  // Leaves room for the step that crosses the limit and for padding on both sides. With 1 s and 30
  // ms this is 16000 − 512 − 960 = 14528, first exceeded after 29 steps (14848), and 14848 + 960 =
  // 15808 still fits in 16000.
  const double maxSpeech = sr * maxSpeechSeconds - kWindow - 2.0 * static_cast<double>(pad);
  const int64_t minSilence = static_cast<int64_t>(sr * std::max(0, p.min_silence_duration_ms) / 1000.0);
  const int64_t minSilenceAtMaxSpeech = static_cast<int64_t>(sr * 98 / 1000.0);
  const float threshold = p.threshold;
  // The floor keeps a low threshold usable: 0.1 − 0.15 would be negative, and no probability would
  // fall below it to end speech.
  const float negThreshold = std::max(threshold - 0.15f, 0.01f);

  std::vector<Segment> speeches;
  bool triggered = false;
  Segment current{0, 0};
  bool haveCurrent = false;
  // Zero means unset for all three; a real `tempEnd` is at least 512, because speech must start at
  // an earlier step. `tempEnd` is where the present silence began, `prevEnd` the start of the last
  // silence long enough to cut at, and `nextStart` where speech resumed after it.
  int64_t tempEnd = 0, prevEnd = 0, nextStart = 0;
  for (size_t i = 0; i < probs.size(); ++i) {
    const float prob = probs[i];
    const int64_t pos = static_cast<int64_t>(i) * kWindow;
    // Speech came back before the silence could close the segment. `prevEnd` is kept as a possible
    // cut, and only the first return after it sets `nextStart`.
    if (prob >= threshold && tempEnd) {
      tempEnd = 0;
      if (nextStart < prevEnd) nextStart = pos;
    }
    if (prob >= threshold && !triggered) {
      triggered = true;
      current = {pos, 0};
      haveCurrent = true;
      continue;
    }
    // Overlong speech is cut at the last remembered silence, if there is one. When speech has
    // resumed since, the rest becomes a new open segment from `nextStart`; otherwise the search
    // for a start begins again. Pieces cut here skip the minimum-length test.
    if (triggered && static_cast<double>(pos - current.start) > maxSpeech) {
      if (prevEnd) {
        current.end = prevEnd;
        speeches.push_back(current);
        haveCurrent = false;
        if (nextStart < prevEnd) {
          triggered = false;
        } else {
          current = {nextStart, 0};
          haveCurrent = true;
        }
        prevEnd = nextStart = tempEnd = 0;
      } else {
        // With no silence to use, the cut falls at this step, and the next segment can open one
        // step later at the earliest. With 30 ms of padding that 512-sample gap is under 960, so
        // the padding below gives 256 to each side.
        current.end = pos;
        speeches.push_back(current);
        haveCurrent = false;
        prevEnd = nextStart = tempEnd = 0;
        triggered = false;
        continue;
      }
    }
    if (prob < negThreshold && triggered) {
      if (!tempEnd) tempEnd = pos;
      // With the default 100 ms (1600 samples) this first holds at 2048, the very step that closes
      // the segment, so `prevEnd` has an effect only with a longer minimum silence.
      if (pos - tempEnd > minSilenceAtMaxSpeech) prevEnd = tempEnd;
      if (pos - tempEnd < minSilence) continue;
      // The segment ends where the silence began, not where it was confirmed. By default, 7 steps
      // of speech (3584 samples) are dropped and 8 (4096) are kept.
      current.end = tempEnd;
      if (current.end - current.start > minSpeech) speeches.push_back(current);
      haveCurrent = false;
      prevEnd = nextStart = tempEnd = 0;
      triggered = false;
    }
  }
  // Speech still open here runs to the end of the audio, even when a silence too short to close it
  // had begun.
  if (haveCurrent && audioLength - current.start > minSpeech) {
    current.end = audioLength;
    speeches.push_back(current);
  }
  // Each pass pads the end of one segment and the start of the next, so only the first start needs
  // its own line. A gap below 2 · pad is halved instead, which keeps neighbours from overlapping:
  // with a pad of 480, a gap of 700 gives 350 to each.
  for (size_t i = 0; i < speeches.size(); ++i) {
    Segment& s = speeches[i];
    if (i == 0) s.start = std::max<int64_t>(0, s.start - pad);
    if (i + 1 < speeches.size()) {
      const int64_t silence = speeches[i + 1].start - s.end;
      if (silence < 2 * pad) {
        s.end += silence / 2;
        speeches[i + 1].start = std::max<int64_t>(0, speeches[i + 1].start - silence / 2);
      } else {
        s.end = std::min(audioLength, s.end + pad);
        speeches[i + 1].start = std::max<int64_t>(0, speeches[i + 1].start - pad);
      }
    } else {
      s.end = std::min(audioLength, s.end + pad);
    }
  }
  return speeches;
}

}  // namespace

// Holds only the model: the recurrent state is made anew in each detection call and is not kept
// here between recordings.
struct whisper_vad_context {
  std::shared_ptr<korvello::MLModel> model;
};

struct whisper_vad_segments {
  std::vector<float> t0;  // hundredths of a second
  std::vector<float> t1;
};

extern "C" {

whisper_vad_context_params whisper_vad_default_context_params(void) {
  whisper_vad_context_params p{};
  p.n_threads = 4;
  p.use_gpu = false;
  p.gpu_device = 0;
  return p;
}

whisper_vad_params whisper_vad_default_params(void) {
  whisper_vad_params p{};
  p.threshold = 0.5f;
  p.min_speech_duration_ms = 250;
  p.min_silence_duration_ms = 100;
  p.max_speech_duration_s = FLT_MAX;
  p.speech_pad_ms = 30;
  p.samples_overlap = 0.1f;
  return p;
}

// The caller owns the result and frees it with whisper_vad_free; on failure it gets null, with
// errno set. Features are checked at load so that a different model is refused here and not in the
// middle of a detection.
whisper_vad_context* whisper_vad_init_from_file_with_params(const char* path_model,
                                                            whisper_vad_context_params params) {
  if (!path_model) {
    whisperVadLog().error("voice-activity model path is null");
    errno = EINVAL;
    return nullptr;
  }
  try {
    korvello::MLModelConfiguration configuration;
    // The model runs on the CPU whatever `params.use_gpu` says.
    configuration.computeUnits = korvello::MLComputeUnits::cpuOnly;
    configuration.threadCount = std::max(1, params.n_threads);
    auto model = korvello::MLModel::load(path_model, configuration);
    const auto& d = model->modelDescription();
    using T = korvello::MLMultiArrayDataType;
    if (!hasInput(d, "input", T::float32, 2) || !hasInput(d, "state", T::float32, 3) ||
        !hasInput(d, "sr", T::int32, 0) || !hasOutput(d, "output") || !hasOutput(d, "stateN")) {
      whisperVadLog().error("{} is not a Silero v5 voice-activity model", path_model);
      errno = EINVAL;
      return nullptr;
    }
    return new whisper_vad_context{std::move(model)};
  } catch (const std::exception& e) {
    whisperVadLog().error("cannot load voice-activity model {}: {}", path_model, e.what());
    // Set last: the log line may have changed it.
    errno = korvello::isOutOfMemory(e) ? ENOMEM : EINVAL;
    return nullptr;
  }
}

// No samples, even with a null pointer, give an empty result; null is kept for bad arguments and
// failures. The caller frees the result with whisper_vad_free_segments.
whisper_vad_segments* whisper_vad_segments_from_samples(whisper_vad_context* vctx, whisper_vad_params params,
                                                        const float* samples, int n_samples) {
  if (!vctx || n_samples < 0 || (!samples && n_samples > 0)) {
    whisperVadLog().error("voice-activity detection called with {} samples at {}", n_samples,
                static_cast<const void*>(samples));
    return nullptr;
  }
  try {
    using korvello::MLFeatureValue;
    using korvello::MLMultiArray;
    using T = korvello::MLMultiArrayDataType;
    auto input = MLMultiArray::make({1, kContext + kWindow}, T::float32);
    auto state = MLMultiArray::make({2, 1, 128}, T::float32);
    auto sr = MLMultiArray::make({}, T::int32);
    *static_cast<int32_t*>(sr->dataPointer()) = kSampleRate;
    auto probability = MLMultiArray::make({1, 1}, T::float32);
    auto nextState = MLMultiArray::make({2, 1, 128}, T::float32);
    korvello::MLDictionaryFeatureProvider features({{"input", MLFeatureValue::multiArray(input)},
                                                    {"state", MLFeatureValue::multiArray(state)},
                                                    {"sr", MLFeatureValue::multiArray(sr)}});
    korvello::MLPredictionOptions options;
    // Results land in these two arrays, which the loop reads after each prediction.
    options.outputBackings.emplace("output", probability);
    options.outputBackings.emplace("stateN", nextState);

    auto* in = static_cast<float*>(input->dataPointer());
    std::vector<float> probs;
    probs.reserve(static_cast<size_t>(n_samples / kWindow + 1));
    // The offset is 64-bit because adding 512 near the largest int would overflow. 1000 samples
    // take two steps, the second with 488 samples and 24 zeros.
    for (int64_t offset = 0; offset < n_samples; offset += kWindow) {
      // The last 64 samples of the previous step lead the new ones.
      std::memmove(in, in + kWindow, kContext * sizeof(float));
      const int64_t n = std::min<int64_t>(kWindow, n_samples - offset);
      std::memcpy(in + kContext, samples + offset, static_cast<size_t>(n) * sizeof(float));
      std::fill(in + kContext + n, in + kContext + kWindow, 0.0f);
      vctx->model->prediction(features, options);
      probs.push_back(*static_cast<const float*>(probability->dataPointer()));
      // The features keep referring to `state`, so the new state is copied into it before the next
      // step.
      std::memcpy(state->dataPointer(), nextState->dataPointer(), 2 * 128 * sizeof(float));
    }
    auto segments = std::make_unique<whisper_vad_segments>();
    for (const Segment& s : speechSegments(probs, n_samples, params)) {
      segments->t0.push_back(static_cast<float>(static_cast<double>(s.start) * 100.0 / kSampleRate));
      segments->t1.push_back(static_cast<float>(static_cast<double>(s.end) * 100.0 / kSampleRate));
    }
    return segments.release();
  } catch (const std::exception& e) {
    whisperVadLog().error("voice-activity detection failed: {}", e.what());
    return nullptr;
  }
}

int whisper_vad_segments_n_segments(whisper_vad_segments* segments) {
  return segments ? static_cast<int>(segments->t0.size()) : 0;
}

// An index out of range gives 0, which is also a valid start, so callers must go by the segment
// count.
float whisper_vad_segments_get_segment_t0(whisper_vad_segments* segments, int i_segment) {
  if (!segments || i_segment < 0 || static_cast<size_t>(i_segment) >= segments->t0.size()) return 0.0f;
  return segments->t0[static_cast<size_t>(i_segment)];
}

float whisper_vad_segments_get_segment_t1(whisper_vad_segments* segments, int i_segment) {
  if (!segments || i_segment < 0 || static_cast<size_t>(i_segment) >= segments->t1.size()) return 0.0f;
  return segments->t1[static_cast<size_t>(i_segment)];
}

void whisper_vad_free_segments(whisper_vad_segments* segments) { delete segments; }

void whisper_vad_free(whisper_vad_context* ctx) { delete ctx; }

}  // extern "C"
