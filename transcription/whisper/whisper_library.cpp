/*
 * Takes audio through whisper.cpp in steps the caller strings together: context parameters for a
 * model, one recognition that leaves its result in the context, then a read that copies segments
 * and tokens out. The read must therefore follow the run on the same context. Tokens can then be
 * joined into timed words without touching the library again. A second path loads a voice activity
 * model and returns the speech spans of a buffer.
 */
#include "transcription/whisper/whisper_library.h"

#include <algorithm>
#include <cctype>

namespace korvello {

const WhisperLibrary& nativeWhisperLibrary() {
  static const WhisperLibrary library;
  return library;
}

namespace {

// The model size a file name such as "ggml-base.en-q5_0.bin" shows.
whisper_alignment_heads_preset presetOfName(const std::string& modelPath) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is the
  // name. Cutting off the directories keeps a folder such as "/small/" from choosing the size.
  std::string name = modelPath.substr(modelPath.find_last_of('/') + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
  const bool english = has(".en");
  // The order matters, since longer names contain shorter ones: "ggml-large-v3-turbo.bin" also
  // holds "large-v3" and "large", so turbo is asked first and plain "large" last of its family.
  if (has("turbo")) return WHISPER_AHEADS_LARGE_V3_TURBO;
  if (has("large-v3")) return WHISPER_AHEADS_LARGE_V3;
  if (has("large-v2")) return WHISPER_AHEADS_LARGE_V2;
  if (has("large")) return WHISPER_AHEADS_LARGE_V1;
  if (has("medium")) return english ? WHISPER_AHEADS_MEDIUM_EN : WHISPER_AHEADS_MEDIUM;
  if (has("small")) return english ? WHISPER_AHEADS_SMALL_EN : WHISPER_AHEADS_SMALL;
  if (has("base")) return english ? WHISPER_AHEADS_BASE_EN : WHISPER_AHEADS_BASE;
  if (has("tiny")) return english ? WHISPER_AHEADS_TINY_EN : WHISPER_AHEADS_TINY;
  return WHISPER_AHEADS_LARGE_V3_TURBO;
}

// Spaces are passed over but do not count as punctuation, so " ?" gives true while an empty text
// or spaces alone give false.
bool isPunctuationOnly(const std::string& text) {
  bool any = false;
  for (char c : text) {
    if (c == ' ') continue;
    if (!std::ispunct(static_cast<unsigned char>(c))) return false;
    any = true;
  }
  return any;
}

}  // namespace

whisper_context_params whisperBatchContextParams(const WhisperLibrary& library, const std::string& modelPath) {
  whisper_context_params params = library.contextDefaultParams();
  params.use_gpu = true;
  params.flash_attn = true;
  params.dtw_token_timestamps = true;
  params.dtw_aheads_preset = presetOfName(modelPath);
  return params;
}

// For example " Hel" at 10-20, "lo" at 20-35 and " ," at 35-40 become the single word " Hello ,"
// from 10 to 40; the leading space stays in the text.
std::vector<WhisperRawWord> whisperWords(const std::vector<WhisperRawToken>& tokens) {
  std::vector<WhisperRawWord> words;
  for (const WhisperRawToken& token : tokens) {
    // Checked before the skip of empty texts, so even an untimed token without text discards the
    // words gathered so far.
    if (!token.t0 || !token.t1) return {};
    if (token.text.empty()) continue;
    const bool starts = words.empty() || (token.text.front() == ' ' && !isPunctuationOnly(token.text));
    if (starts) {
      words.push_back({token.text, *token.t0, std::max(*token.t0, *token.t1)});
    } else {
      words.back().text += token.text;
      // The end only moves forward: a piece ending at 48 leaves a word that ends at 50 unchanged.
      // The piece's own start is not used.
      words.back().t1 = std::max(words.back().t1, *token.t1);
    }
  }
  return words;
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
  // With true, whisper.cpp would stop once it has named the language; with false, "auto" still
  // detects one and goes on to the text.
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
    WhisperRawSegment segment{library.segmentT0(context, i), library.segmentT1(context, i), std::string(text), {}};
    const whisper_token eot = library.eotToken(context);
    const int tokens = library.tokenCount(context, i);
    for (int j = 0; j < tokens; ++j) {
      const whisper_token_data data = library.tokenData(context, i, j);
      // Timestamps and other special tokens are not text.
      if (data.id < 0 || data.id >= eot) continue;
      const char* piece = library.tokenText(context, i, j);
      WhisperRawToken token{piece ? std::string(piece) : std::string(), std::nullopt, std::nullopt};
      // t_dtw only decides whether the token counts as timed; the times stored are t0 and t1. A
      // negative value leaves both empty, and whisperWords then returns no words for the segment.
      if (data.t_dtw >= 0) {
        token.t0 = data.t0;
        token.t1 = data.t1;
      }
      segment.tokens.push_back(std::move(token));
    }
    segments.push_back(std::move(segment));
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
  // No list and an empty list differ: the first gives nullopt, a list without segments gives an
  // empty vector.
  if (list == nullptr) return std::nullopt;
  // Freed on every path, also when the copy cannot allocate.
  struct ListOwner {
    const WhisperLibrary& library;
    whisper_vad_segments* list;
    ~ListOwner() { library.vadFreeSegments(list); }
  } owner{library, list};
  std::vector<WhisperVadRawSegment> segments;
  int count = library.vadSegmentCount(list);
  // A negative count cast to size_t would ask for a huge reservation; it is taken as 0 here, and
  // the loop below does not run.
  segments.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) segments.push_back({library.vadSegmentT0(list, i), library.vadSegmentT1(list, i)});
  return segments;
}

}  // namespace korvello
