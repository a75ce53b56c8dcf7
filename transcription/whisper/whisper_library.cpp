#include "transcription/whisper/whisper_library.h"

namespace korvello {

const WhisperLibrary& nativeWhisperLibrary() {
  static const WhisperLibrary library;
  return library;
}

whisper_context_params whisperBatchContextParams(const WhisperLibrary& library) {
  whisper_context_params params = library.contextDefaultParams();
  params.use_gpu = true;
  params.flash_attn = true;
  params.dtw_token_timestamps = false;
  return params;
}

int runWhisperRecognition(const WhisperLibrary& library, whisper_context* context,
                          const WhisperRecognitionSettings& settings, const std::vector<float>& samples) {
  whisper_full_params params = library.fullDefaultParams(WHISPER_SAMPLING_GREEDY);
  params.n_threads = settings.threads;
  params.offset_ms = 0;
  params.duration_ms = 0;
  params.translate = false;
  params.no_context = settings.noContext;
  params.no_timestamps = !settings.timestamps;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.token_timestamps = settings.tokenTimestamps;
  // The strings stay alive in `settings` for the whole call.
  params.initial_prompt = settings.prompt ? settings.prompt->c_str() : nullptr;
  params.carry_initial_prompt = settings.carryInitialPrompt;
  params.prompt_tokens = nullptr;
  params.prompt_n_tokens = 0;
  params.language = settings.language.c_str();
  params.detect_language = false;
  params.suppress_blank = true;
  params.suppress_nst = true;
  params.abort_callback = settings.shouldAbort;
  params.abort_callback_user_data = settings.shouldAbortData;
  // Speech is found beforehand by the detector.
  params.vad = false;
  return library.full(context, params, samples.data(), static_cast<int>(samples.size()));
}

std::vector<WhisperRawSegment> readWhisperSegments(const WhisperLibrary& library, whisper_context* context) {
  std::vector<WhisperRawSegment> segments;
  int count = library.fullSegmentCount(context);
  for (int i = 0; i < count; ++i) {
    const char* text = library.segmentText(context, i);
    if (text == nullptr) continue;
    segments.push_back({library.segmentT0(context, i), library.segmentT1(context, i), std::string(text)});
  }
  return segments;
}

whisper_vad_context* loadWhisperVad(const WhisperLibrary& library, const std::string& path, int threads) {
  whisper_vad_context_params params = library.vadContextDefaultParams();
  params.n_threads = threads;
  params.use_gpu = false;
  params.gpu_device = 0;
  return library.vadInitFromFile(path.c_str(), params);
}

std::optional<std::vector<WhisperVadRawSegment>> whisperVadSegments(const WhisperLibrary& library,
                                                                    whisper_vad_context* context,
                                                                    const whisper_vad_params& params,
                                                                    const std::vector<float>& samples) {
  whisper_vad_segments* list =
      library.vadSegmentsFromSamples(context, params, samples.data(), static_cast<int>(samples.size()));
  if (list == nullptr) return std::nullopt;
  // Freed on every path, also when the copy cannot allocate.
  struct ListOwner {
    const WhisperLibrary& library;
    whisper_vad_segments* list;
    ~ListOwner() { library.vadFreeSegments(list); }
  } owner{library, list};
  std::vector<WhisperVadRawSegment> segments;
  int count = library.vadSegmentCount(list);
  segments.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) segments.push_back({library.vadSegmentT0(list, i), library.vadSegmentT1(list, i)});
  return segments;
}

}  // namespace korvello
