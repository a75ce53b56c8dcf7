// whisper_full and the context functions: the model, the log-mel input and
// the transformer behind the recognition loop of whisper_decoder.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/out_of_memory.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_alignment.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_decoder.h"
#include "platform/whisper/whisper_mel.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_run_stats.h"
#include "platform/whisper/whisper_transformer.h"
#include "platform/whisper/whisper_vocabulary.h"

namespace {

using namespace korvello::whisper;

const korvello::Logger& log() {
  static const korvello::Logger logger("com.korvello.Platform", "Whisper");
  return logger;
}

}  // namespace

namespace korvello::whisper {

// What a context's calls compute in (encoder activations, cross-attention
// keys and values, key-value caches, logits), kept from call to call: a live
// recording calls once per fragment, and allocating this anew each time cost
// 37 MB (base) to 119 MB (turbo) of fresh pages per call. It keeps what the
// largest call needed and goes with its context, which serves one call at a
// time.
struct Workspace {
  Workspace(const WhisperModelFile& model, ThreadPool& pool) : transformer(model, pool) {}

  WhisperTransformer transformer;
  EncoderState encoder;
  KvCache promptCache;
  std::vector<KvCache> caches;  // one per candidate
  KvCache alignCache;
  std::vector<float> promptLogits, stepLogits, weights;
};

}  // namespace korvello::whisper

struct whisper_context {
  std::shared_ptr<const WhisperModelFile> model;
  std::unique_ptr<WhisperVocabulary> vocab;
  std::vector<WhisperSegment> segments;
  // The cross-attention heads tokens are aligned with; empty without alignment.
  std::vector<WhisperTransformer::Head> alignmentHeads;
  // Candidate 0 draws from one generator for the context's whole life.
  std::mt19937 firstGenerator{0};
  WhisperRunStats lastRun;
  std::unique_ptr<Workspace> workspace;  // made by the first call
};

namespace {

// The model's logits: one encoder pass per window, the prompt's state copied
// into each candidate's key-value cache, and all candidates of a step decoded
// together.
class TransformerSource final : public WhisperLogitsSource {
public:
  // `work`, `pool` and `mel` outlive the source, which computes in `work` on `pool`.
  TransformerSource(const WhisperModelFile& model, Workspace& work, ThreadPool& pool, const LogMel& mel,
                    std::function<bool()> aborted, const std::vector<WhisperTransformer::Head>& heads)
      : transformer_(work.transformer), encoder_(work.encoder), promptCache_(work.promptCache), caches_(work.caches),
        alignCache_(work.alignCache), promptLogits_(work.promptLogits), stepLogits_(work.stepLogits),
        weights_(work.weights), mel_(mel), aborted_(std::move(aborted)), heads_(heads),
        nAudioCtx_(model.hparams.nAudioCtx) {
    transformer_.usePool(pool);
  }

  bool encodeWindow(int64_t seek) override {
    promptValid_ = false;
    return transformer_.encode(mel_.data.data() + seek, mel_.nFrames, encoder_, aborted_);
  }

  bool runPrompt(std::span<const int32_t> prompt, size_t start, int candidates, std::span<float> startLogits,
                 std::span<float> logits) override {
    // The attempts of a window mostly share their prompt: its pass is done once.
    if (!promptValid_ || !std::equal(prompt.begin(), prompt.end(), prompt_.begin(), prompt_.end())) {
      if (promptCache_.k.empty()) promptCache_ = transformer_.newCache();
      promptCache_.n = 0;
      promptValid_ = false;
      const WhisperTransformer::Sequence sequence{prompt.data(), static_cast<int>(prompt.size()), &promptCache_};
      if (!transformer_.decodeWithRowAt(sequence, static_cast<int>(start), encoder_, promptLogits_)) {
        log().error("prompt of {} tokens does not fit the text context", prompt.size());
        return false;
      }
      rows_ += static_cast<int64_t>(prompt.size());
      prompt_.assign(prompt.begin(), prompt.end());
      promptValid_ = true;
    }
    const auto vocabulary = static_cast<std::ptrdiff_t>(logits.size());
    std::copy_n(promptLogits_.begin(), startLogits.size(), startLogits.begin());
    std::copy_n(promptLogits_.begin() + vocabulary, logits.size(), logits.begin());
    if (caches_.size() < static_cast<size_t>(candidates)) caches_.resize(static_cast<size_t>(candidates));
    for (int j = 0; j < candidates; ++j) transformer_.copyCache(promptCache_, caches_[static_cast<size_t>(j)]);
    return true;
  }

  bool step(std::span<const Step> steps, std::span<float> logits) override {
    sequences_.clear();
    for (const Step& s : steps) sequences_.push_back({&s.token, 1, &caches_[static_cast<size_t>(s.candidate)]});
    if (!transformer_.decode(sequences_, encoder_, stepLogits_)) return false;
    rows_ += static_cast<int64_t>(steps.size());
    std::copy_n(stepLogits_.begin(), logits.size(), logits.begin());
    return true;
  }

  bool alignTokens(std::span<const int32_t> sequence, size_t count, int64_t positions,
                   std::vector<int64_t>& starts) override {
    if (heads_.empty() || count == 0 || sequence.size() < count + 1) return false;
    if (alignCache_.k.empty()) alignCache_ = transformer_.newCache();
    alignCache_.n = 0;
    // Row i follows token i and foretells token i + 1: the rows from the
    // last one before the text foretell each text token and then the end,
    // whose start is where the last token ends.
    const int firstRow = static_cast<int>(sequence.size() - count - 1);
    const int rowCount = static_cast<int>(count + 1);
    const WhisperTransformer::Sequence s{sequence.data(), static_cast<int>(sequence.size()), &alignCache_};
    if (!transformer_.decodeCapturing(s, encoder_, heads_, firstRow, rowCount, weights_)) return false;
    rows_ += static_cast<int64_t>(sequence.size());
    starts = alignedStarts(weights_, static_cast<int>(heads_.size()), rowCount, nAudioCtx_, positions);
    return starts.size() == count + 1;
  }

  int64_t rows() const { return rows_; }

private:
  // The context's workspace. A cache's positions past its count are never
  // read, and every other buffer is rewritten before it is read, so what an
  // earlier call left there does not reach this one.
  WhisperTransformer& transformer_;
  EncoderState& encoder_;
  KvCache& promptCache_;
  std::vector<KvCache>& caches_;
  KvCache& alignCache_;
  std::vector<float>&promptLogits_, &stepLogits_, &weights_;

  const LogMel& mel_;
  std::function<bool()> aborted_;
  // The prompt whose pass promptCache_ holds, for this call's windows only.
  std::vector<int32_t> prompt_;
  bool promptValid_ = false;
  std::vector<WhisperTransformer::Sequence> sequences_;
  const std::vector<WhisperTransformer::Head>& heads_;
  int64_t nAudioCtx_;
  int64_t rows_ = 0;
};

int recognize(whisper_context& ctx, const whisper_full_params& params, const float* samples, int nSamples) {
  const WhisperHParams& hp = ctx.model->hparams;
  const int64_t audioFrames = audioFrameCount(nSamples);
  const int64_t seekStart = std::max(0, params.offset_ms) / 10;
  int64_t seekEnd = audioFrames;
  // A duration past the audio would decode windows of padding.
  if (params.duration_ms > 0) seekEnd = std::min(audioFrames, seekStart + params.duration_ms / 10);

  const int threads = std::clamp(params.n_threads, 1, 64);
  ThreadPool pool(threads);
  const LogMel mel = logMelSpectrogram(pool, samples, nSamples, ctx.model->melFilters, hp.nMels);
  const auto aborted = [&params] {
    return params.abort_callback && params.abort_callback(params.abort_callback_user_data);
  };
  if (!ctx.workspace) ctx.workspace = std::make_unique<Workspace>(*ctx.model, pool);
  TransformerSource source(*ctx.model, *ctx.workspace, pool, mel, aborted, ctx.alignmentHeads);
  WhisperDecoder decoder(params, *ctx.vocab, {hp.nVocab, hp.nTextCtx, hp.nAudioCtx}, source, &pool,
                         ctx.firstGenerator, &ctx);
  const int status = decoder.run(seekStart, seekEnd, ctx.segments);
  ctx.lastRun = {decoder.windows(), decoder.attempts(), source.rows()};
  return status;
}

}  // namespace

namespace korvello::whisper {

WhisperRunStats lastRunStats(const whisper_context* ctx) { return ctx ? ctx->lastRun : WhisperRunStats{}; }

}  // namespace korvello::whisper

extern "C" {

whisper_context_params whisper_context_default_params(void) {
  whisper_context_params p{};
  p.use_gpu = true;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  p.dtw_n_top = -1;
  p.dtw_aheads = {0, nullptr};
  p.dtw_mem_size = 128u * 1024u * 1024u;
  return p;
}

whisper_context* whisper_init_from_file_with_params(const char* path_model, whisper_context_params params) {
  if (!path_model) {
    log().error("model path is null");
    errno = EINVAL;
    return nullptr;
  }
  try {
    auto model = WhisperModelFile::load(path_model);
    if (!model) {
      log().error("cannot load Whisper model {}: {}", path_model, model.error());
      errno = EINVAL;
      return nullptr;
    }
    auto ctx = std::make_unique<whisper_context>();
    ctx->model = std::move(*model);
    ctx->vocab = std::make_unique<WhisperVocabulary>(ctx->model->vocab, ctx->model->hparams.nVocab);
    if (params.dtw_token_timestamps) ctx->alignmentHeads = alignmentHeads(params, ctx->model->hparams);
    return ctx.release();
  } catch (const std::exception& e) {
    log().error("cannot load Whisper model {}: {}", path_model, e.what());
    // Set last: the log line may have changed it.
    errno = korvello::isOutOfMemory(e) ? ENOMEM : EINVAL;
    return nullptr;
  }
}

void whisper_free(whisper_context* ctx) { delete ctx; }

int whisper_n_vocab(whisper_context* ctx) { return ctx ? ctx->model->hparams.nVocab : 0; }

whisper_full_params whisper_full_default_params(whisper_sampling_strategy strategy) {
  whisper_full_params p{};
  p.strategy = strategy;
  p.n_threads = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
  p.n_max_text_ctx = 16384;
  p.offset_ms = 0;
  p.duration_ms = 0;
  p.translate = false;
  p.no_context = true;
  p.no_timestamps = false;
  p.single_segment = false;
  p.print_special = false;
  p.print_progress = true;
  p.print_realtime = false;
  p.print_timestamps = true;
  p.token_timestamps = false;
  p.initial_prompt = nullptr;
  p.carry_initial_prompt = false;
  p.prompt_tokens = nullptr;
  p.prompt_n_tokens = 0;
  p.language = "en";
  p.detect_language = false;
  p.suppress_blank = true;
  p.suppress_nst = false;
  p.temperature = 0.0f;
  p.max_initial_ts = 1.0f;
  p.length_penalty = -1.0f;
  p.temperature_inc = 0.2f;
  p.entropy_thold = 2.4f;
  p.logprob_thold = -1.0f;
  p.no_speech_thold = 0.6f;
  p.greedy.best_of = 5;
  p.beam_search.beam_size = 5;
  p.beam_search.patience = -1.0f;
  p.abort_callback = nullptr;
  p.abort_callback_user_data = nullptr;
  p.logits_filter_callback = nullptr;
  p.logits_filter_callback_user_data = nullptr;
  p.vad = false;
  p.vad_model_path = nullptr;
  return p;
}

int whisper_full(whisper_context* ctx, whisper_full_params params, const float* samples, int n_samples) {
  if (!ctx) {
    log().error("whisper_full without a context");
    return WHISPER_FULL_INVALID_ARGUMENT;
  }
  ctx->segments.clear();
  ctx->lastRun = {};
  if (n_samples < 0 || (!samples && n_samples > 0)) {
    log().error("whisper_full called with {} samples at {}", n_samples, static_cast<const void*>(samples));
    return WHISPER_FULL_INVALID_ARGUMENT;
  }
  if (params.strategy != WHISPER_SAMPLING_GREEDY || params.vad) {
    log().error("whisper_full: only greedy decoding without voice-activity cutting is offered");
    return WHISPER_FULL_UNSUPPORTED;
  }
  if (params.token_timestamps && ctx->alignmentHeads.empty()) {
    log().error("whisper_full: token timestamps need a context loaded with alignment heads");
    return WHISPER_FULL_UNSUPPORTED;
  }
  try {
    const int status = recognize(*ctx, params, samples, n_samples);
    if (status != WHISPER_FULL_OK) ctx->segments.clear();
    return status;
  } catch (const std::exception& e) {
    log().error("whisper_full failed: {}", e.what());
    ctx->segments.clear();
    // A call cut short may leave its buffers half grown; after a refused
    // allocation their memory is better given back too.
    ctx->workspace.reset();
    return korvello::isOutOfMemory(e) ? WHISPER_FULL_OUT_OF_MEMORY : WHISPER_FULL_INTERNAL_ERROR;
  }
}

int whisper_full_n_segments(whisper_context* ctx) { return ctx ? static_cast<int>(ctx->segments.size()) : 0; }

int64_t whisper_full_get_segment_t0(whisper_context* ctx, int i_segment) {
  if (!ctx || i_segment < 0 || static_cast<size_t>(i_segment) >= ctx->segments.size()) return 0;
  return ctx->segments[static_cast<size_t>(i_segment)].t0;
}

int64_t whisper_full_get_segment_t1(whisper_context* ctx, int i_segment) {
  if (!ctx || i_segment < 0 || static_cast<size_t>(i_segment) >= ctx->segments.size()) return 0;
  return ctx->segments[static_cast<size_t>(i_segment)].t1;
}

const char* whisper_full_get_segment_text(whisper_context* ctx, int i_segment) {
  if (!ctx || i_segment < 0 || static_cast<size_t>(i_segment) >= ctx->segments.size()) return nullptr;
  return ctx->segments[static_cast<size_t>(i_segment)].text.c_str();
}

int whisper_full_n_tokens(whisper_context* ctx, int i_segment) {
  if (!ctx || i_segment < 0 || static_cast<size_t>(i_segment) >= ctx->segments.size()) return 0;
  return static_cast<int>(ctx->segments[static_cast<size_t>(i_segment)].tokens.size());
}

namespace {

const whisper_token_data* tokenAt(whisper_context* ctx, int i_segment, int i_token) {
  if (i_token < 0 || i_token >= whisper_full_n_tokens(ctx, i_segment)) return nullptr;
  return &ctx->segments[static_cast<size_t>(i_segment)].tokens[static_cast<size_t>(i_token)];
}

}  // namespace

const char* whisper_full_get_token_text(whisper_context* ctx, int i_segment, int i_token) {
  const whisper_token_data* token = tokenAt(ctx, i_segment, i_token);
  return token ? ctx->vocab->text(token->id).c_str() : nullptr;
}

whisper_token whisper_full_get_token_id(whisper_context* ctx, int i_segment, int i_token) {
  const whisper_token_data* token = tokenAt(ctx, i_segment, i_token);
  return token ? token->id : -1;
}

whisper_token_data whisper_full_get_token_data(whisper_context* ctx, int i_segment, int i_token) {
  const whisper_token_data* token = tokenAt(ctx, i_segment, i_token);
  return token ? *token : whisper_token_data{-1, -1, 0, 0, 0, 0, 0, 0, -1, 0};
}

whisper_token whisper_token_eot(whisper_context* ctx) { return ctx ? ctx->vocab->eot : -1; }

}  // extern "C"
