// whisper_full and the context functions: the recognition loop over 30 s
// windows with greedy decoding, temperature fallback and the timestamp rules.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/whisper/whisper.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_mel.h"
#include "platform/whisper/whisper_model_file.h"
#include "platform/whisper/whisper_transformer.h"
#include "platform/whisper/whisper_vocabulary.h"

namespace {

using namespace korvello::whisper;

const korvello::Logger& log() {
  static const korvello::Logger logger("com.korvello.Platform", "Whisper");
  return logger;
}

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

struct Segment {
  int64_t t0;
  int64_t t1;
  std::string text;
};

struct Candidate {
  KvCache cache;
  std::vector<int32_t> tokens;  // sampled, without the end token
  std::vector<float> logits;
  // The sampling step's working rows, one set per candidate so that the
  // candidates sample in parallel.
  std::vector<float> filtered, logprobs, probs;
  double draw = 0;  // uniform in [0, 1), drawn in candidate order
  int32_t next = -1;
  double sumLogprob = 0;
  int counted = 0;
  bool done = false;
};

struct Decoded {
  std::vector<int32_t> tokens;
  double avgLogprob = 0;
  double score = 0;
  bool failed = false;
};

}  // namespace

struct whisper_context {
  std::shared_ptr<const WhisperModelFile> model;
  std::unique_ptr<WhisperVocabulary> vocab;
  std::vector<Segment> segments;
};

namespace {

class Recognizer {
public:
  Recognizer(whisper_context& ctx, const whisper_full_params& params, ThreadPool& pool)
      : ctx_(ctx), p_(params), vocab_(*ctx.vocab), transformer_(*ctx.model, pool), rng_(0) {}

  bool aborted() const { return p_.abort_callback && p_.abort_callback(p_.abort_callback_user_data); }

  // Removes what may never be sampled and applies the timestamp rules; then
  // turns the logits into log-probabilities.
  void filter(const std::vector<int32_t>& tokens, float* l, float* logprobs) const {
    const int32_t nVocab = ctx_.model->hparams.nVocab;
    for (int32_t id = vocab_.eot + 1; id < vocab_.beg && id < nVocab; ++id) l[id] = kNegInf;
    for (int32_t id = ctx_.model->fileVocabSize; id < vocab_.eot; ++id) l[id] = kNegInf;
    if (p_.no_timestamps) {
      for (int32_t id = vocab_.beg; id < nVocab; ++id) l[id] = kNegInf;
    }
    if (p_.suppress_blank && tokens.empty()) {
      if (vocab_.blank() >= 0) l[vocab_.blank()] = kNegInf;
      l[vocab_.eot] = kNegInf;
    }
    if (p_.suppress_nst) {
      for (int32_t id : vocab_.nonSpeechTokens()) l[id] = kNegInf;
    }
    if (!p_.no_timestamps) {
      const size_t n = tokens.size();
      const bool lastTs = n >= 1 && vocab_.isTimestamp(tokens[n - 1]);
      const bool penultimateTs = n < 2 || vocab_.isTimestamp(tokens[n - 2]);
      if (lastTs) {
        // Timestamps come in pairs: after a closing one text follows, after
        // an opening one text or its closing timestamp.
        if (penultimateTs) {
          for (int32_t id = vocab_.beg; id < nVocab; ++id) l[id] = kNegInf;
        } else {
          for (int32_t id = 0; id < vocab_.eot; ++id) l[id] = kNegInf;
        }
      }
      for (size_t i = n; i-- > 0;) {
        if (vocab_.isTimestamp(tokens[i])) {
          const int32_t floor = lastTs && !penultimateTs ? tokens[i] : tokens[i] + 1;
          for (int32_t id = vocab_.beg; id < floor && id < nVocab; ++id) l[id] = kNegInf;
          break;
        }
      }
      if (n == 0) {
        for (int32_t id = 0; id < vocab_.beg; ++id) l[id] = kNegInf;
        if (p_.max_initial_ts > 0) {
          const int32_t last = vocab_.beg + static_cast<int32_t>(std::lround(p_.max_initial_ts / 0.02f));
          for (int32_t id = last + 1; id < nVocab; ++id) l[id] = kNegInf;
        }
      }
      logSoftmax(l, logprobs, nVocab);
      // When the timestamps together are likelier than any text token, a timestamp comes next.
      double tsMax = kNegInf;
      for (int32_t id = vocab_.beg; id < nVocab; ++id) tsMax = std::max<double>(tsMax, logprobs[id]);
      double tsSum = 0;
      if (std::isfinite(tsMax)) {
        for (int32_t id = vocab_.beg; id < nVocab; ++id) tsSum += std::exp(logprobs[id] - tsMax);
      }
      const double tsLogSum = std::isfinite(tsMax) ? tsMax + std::log(tsSum) : tsMax;
      const float textMax = maxValue(logprobs, vocab_.beg);
      if (tsLogSum > textMax) {
        for (int32_t id = 0; id < vocab_.beg; ++id) l[id] = kNegInf;
      }
    }
    logSoftmax(l, logprobs, nVocab);
  }

  // Masked entries (−∞) stay −∞ and add nothing to the sum.
  static void logSoftmax(const float* l, float* out, int32_t n) {
    const float mx = maxValue(l, n);
    double sum = 0;
    if (std::isfinite(mx)) {
      for (int32_t i = 0; i < n; ++i) out[i] = l[i] - mx;
      expInPlace(out, n);
      for (int32_t i = 0; i < n; ++i) sum += std::isfinite(l[i]) ? out[i] : 0.0f;
    }
    const float lse = mx + static_cast<float>(std::log(sum));
    for (int32_t i = 0; i < n; ++i) out[i] = l[i] - lse;
  }

  // `draw` is uniform in [0, 1); `probRow` is the candidate's working row.
  int32_t choose(const float* l, const float* logprobs, float temperature, std::vector<float>& probRow,
                 double draw) const {
    const int32_t nVocab = ctx_.model->hparams.nVocab;
    if (temperature <= 0) {
      return static_cast<int32_t>(std::max_element(logprobs, logprobs + nVocab) - logprobs);
    }
    const float mx = maxValue(l, nVocab);
    probRow.resize(static_cast<size_t>(nVocab));
    float* probs = probRow.data();
    for (int32_t i = 0; i < nVocab; ++i) probs[i] = (l[i] - mx) / temperature;
    expInPlace(probs, nVocab);
    double sum = 0;
    for (int32_t i = 0; i < nVocab; ++i) {
      if (!std::isfinite(l[i])) probs[i] = 0.0f;
      sum += probs[i];
    }
    double r = draw * sum;
    for (int32_t i = 0; i < nVocab; ++i) {
      r -= probs[i];
      if (r <= 0 && probs[i] > 0) return i;
    }
    return static_cast<int32_t>(std::max_element(logprobs, logprobs + nVocab) - logprobs);
  }

  // Decodes candidates from the prompt's cache until each ends; -1 when aborted.
  int decodeWindow(const KvCache& promptCache, const std::vector<float>& promptLogits, const EncoderState& enc,
                   float temperature, Decoded& best) {
    const int32_t nVocab = ctx_.model->hparams.nVocab;
    const int count = temperature > 0 ? std::max(1, p_.greedy.best_of) : 1;
    const int maxTokens = ctx_.model->hparams.nTextCtx / 2;
    std::vector<Candidate> candidates(static_cast<size_t>(count));
    for (Candidate& c : candidates) {
      transformer_.copyCache(promptCache, c.cache);
      c.logits = promptLogits;
    }
    for (Candidate& c : candidates) c.logprobs.resize(static_cast<size_t>(nVocab));
    std::vector<float> logits;
    std::vector<Candidate*> sampling;
    for (;;) {
      sampling.clear();
      for (Candidate& c : candidates) {
        if (c.done) continue;
        if (temperature > 0) c.draw = std::generate_canonical<double, std::numeric_limits<double>::digits>(rng_);
        sampling.push_back(&c);
      }
      poolOf().parallelFor(static_cast<int64_t>(sampling.size()), [&](int64_t i, int) {
        Candidate& c = *sampling[static_cast<size_t>(i)];
        c.filtered = c.logits;
        filter(c.tokens, c.filtered.data(), c.logprobs.data());
        c.next = choose(c.filtered.data(), c.logprobs.data(), temperature, c.probs, c.draw);
      });
      std::vector<WhisperTransformer::Sequence> step;
      std::vector<Candidate*> stepping;
      for (Candidate* cp : sampling) {
        Candidate& c = *cp;
        const std::vector<float>& logprobs = c.logprobs;
        const int32_t token = c.next;
        c.sumLogprob += logprobs[static_cast<size_t>(token)];
        ++c.counted;
        if (token == vocab_.eot || !std::isfinite(logprobs[static_cast<size_t>(token)])) {
          c.done = true;
          continue;
        }
        c.tokens.push_back(token);
        if (static_cast<int>(c.tokens.size()) >= maxTokens || c.cache.n + 1 > ctx_.model->hparams.nTextCtx) {
          c.done = true;
          continue;
        }
        step.push_back({&c.tokens.back(), 1, &c.cache});
        stepping.push_back(&c);
      }
      if (step.empty()) break;
      if (aborted()) return -1;
      if (!transformer_.decode(step, enc, logits)) return -2;
      for (size_t i = 0; i < stepping.size(); ++i) {
        stepping[i]->logits.assign(logits.begin() + static_cast<std::ptrdiff_t>(i) * nVocab,
                                   logits.begin() + static_cast<std::ptrdiff_t>(i + 1) * nVocab);
      }
    }
    bool haveBest = false;
    for (Candidate& c : candidates) {
      Decoded d;
      d.tokens = std::move(c.tokens);
      const int n = std::max(1, c.counted);
      d.avgLogprob = c.sumLogprob / n;
      d.score = p_.length_penalty > 0 ? c.sumLogprob / std::pow((5.0 + n) / 6.0, p_.length_penalty) : d.avgLogprob;
      if (d.avgLogprob < p_.logprob_thold) d.failed = true;
      if (d.tokens.size() >= 32) {
        // Repetitive text has low token entropy.
        std::vector<int32_t> last(d.tokens.end() - 32, d.tokens.end());
        std::sort(last.begin(), last.end());
        double entropy = 0;
        for (size_t i = 0; i < last.size();) {
          size_t j = i;
          while (j < last.size() && last[j] == last[i]) ++j;
          const double pr = static_cast<double>(j - i) / static_cast<double>(last.size());
          entropy -= pr * std::log(pr);
          i = j;
        }
        if (entropy < p_.entropy_thold) d.failed = true;
      }
      const bool better = !haveBest || (best.failed && !d.failed) || (best.failed == d.failed && d.score > best.score);
      if (better) {
        best = std::move(d);
        haveBest = true;
      }
    }
    return 0;
  }

  std::string textOf(const std::vector<int32_t>& tokens, size_t from, size_t to) const {
    std::string text;
    for (size_t i = from; i < to; ++i) {
      if (vocab_.isText(tokens[i])) text += vocab_.text(tokens[i]);
    }
    return text;
  }

  void addSegment(int64_t windowStart, int64_t windowLength, int64_t t0, int64_t t1, std::string text) {
    if (text.empty()) return;
    t0 = std::clamp(t0, windowStart, windowStart + windowLength);
    t1 = std::clamp(t1, t0, windowStart + windowLength);
    windowSegments_.push_back({t0, t1, std::move(text)});
  }

  // Turns the tokens of one window into segments; returns how far to move on.
  int64_t segmentWindow(const std::vector<int32_t>& t, int64_t seek, int64_t windowLength) {
    windowSegments_.clear();
    int64_t advance = windowLength;
    if (p_.no_timestamps) {
      addSegment(seek, windowLength, seek, seek + windowLength, textOf(t, 0, t.size()));
    } else {
      auto ts = [&](size_t i) { return static_cast<int64_t>(t[i] - vocab_.beg) * 2; };  // 20 ms per step
      std::vector<size_t> cuts;
      for (size_t i = 1; i < t.size(); ++i) {
        if (vocab_.isTimestamp(t[i]) && vocab_.isTimestamp(t[i - 1])) cuts.push_back(i);
      }
      const bool singleEnding =
          t.size() >= 2 && vocab_.isTimestamp(t.back()) && !vocab_.isTimestamp(t[t.size() - 2]);
      if (!cuts.empty()) {
        if (singleEnding) cuts.push_back(t.size());
        size_t last = 0;
        for (size_t cut : cuts) {
          addSegment(seek, windowLength, seek + ts(last), seek + ts(cut - 1), textOf(t, last, cut));
          last = cut;
        }
        if (!singleEnding) advance = ts(last - 1);
      } else {
        int64_t duration = windowLength;
        int64_t lastTs = -1;
        for (int32_t token : t) {
          if (vocab_.isTimestamp(token)) lastTs = static_cast<int64_t>(token - vocab_.beg) * 2;
        }
        if (lastTs > 0) duration = lastTs;
        addSegment(seek, windowLength, seek, seek + duration, textOf(t, 0, t.size()));
      }
    }
    if (p_.single_segment && windowSegments_.size() > 1) {
      Segment merged{windowSegments_.front().t0, windowSegments_.back().t1, {}};
      for (auto& s : windowSegments_) merged.text += s.text;
      windowSegments_ = {std::move(merged)};
    }
    for (auto& s : windowSegments_) ctx_.segments.push_back(std::move(s));
    return advance > 0 ? std::min(advance, windowLength) : windowLength;
  }

  int run(const float* samples, int nSamples) {
    const WhisperHParams& hp = ctx_.model->hparams;
    ThreadPool& pool = poolOf();
    const LogMel mel = logMelSpectrogram(pool, samples, nSamples, ctx_.model->melFilters, hp.nMels);
    const int64_t windowFrames = 2 * hp.nAudioCtx;
    const int64_t seekStart = std::max(0, p_.offset_ms) / 10;
    int64_t seekEnd = mel.nAudioFrames;
    if (p_.duration_ms > 0) seekEnd = std::min(seekEnd, seekStart + p_.duration_ms / 10);

    int32_t language = -1;
    bool detect = p_.detect_language;
    if (vocab_.multilingual()) {
      const std::string code = p_.language ? p_.language : "";
      if (code.empty() || code == "auto") {
        detect = true;
      } else {
        language = vocab_.languageToken(code);
        if (language < 0) {
          log().error("unknown language code '{}'", code);
          return -3;
        }
      }
    }

    std::vector<int32_t> initialPrompt;
    if (p_.prompt_tokens && p_.prompt_n_tokens > 0) {
      initialPrompt.assign(p_.prompt_tokens, p_.prompt_tokens + p_.prompt_n_tokens);
      for (int32_t token : initialPrompt) {
        if (token < 0 || token >= hp.nVocab) {
          log().error("prompt token {} is outside the vocabulary", token);
          return -1;
        }
      }
    } else if (p_.initial_prompt) {
      initialPrompt = vocab_.tokenize(p_.initial_prompt);
    }
    std::vector<int32_t> past = initialPrompt;

    EncoderState enc;
    std::vector<float> logits;
    const auto abortCheck = [this] { return aborted(); };
    for (int64_t seek = seekStart; seek < seekEnd;) {
      // A remainder under one second after earlier windows is too short to recognize.
      if (seek > seekStart && seekEnd - seek < 100) break;
      if (aborted()) return -6;
      const int64_t windowLength = std::min(windowFrames, seekEnd - seek);
      if (!transformer_.encode(mel.data.data() + seek, mel.nFrames, enc, abortCheck)) return -6;

      if (detect && language < 0 && vocab_.multilingual()) {
        KvCache cache = transformer_.newCache();
        const int32_t sot = vocab_.sot;
        if (!transformer_.decode({{&sot, 1, &cache}}, enc, logits)) return -7;
        int32_t bestToken = vocab_.sot + 1;
        for (int32_t i = 0; i < vocab_.languageCount(); ++i) {
          const int32_t token = vocab_.sot + 1 + i;
          if (logits[static_cast<size_t>(token)] > logits[static_cast<size_t>(bestToken)]) bestToken = token;
        }
        language = bestToken;
        log().debug("detected language {}", vocab_.languageCode(language));
        if (p_.detect_language) return 0;
      }

      std::vector<int32_t> prompt;
      if (!past.empty()) {
        const size_t limit = static_cast<size_t>(
            std::max(0, std::min(p_.n_max_text_ctx, hp.nTextCtx / 2) - 1));
        prompt.push_back(vocab_.prev);
        const size_t take = std::min(limit, past.size());
        prompt.insert(prompt.end(), past.end() - static_cast<std::ptrdiff_t>(take), past.end());
      }
      prompt.push_back(vocab_.sot);
      if (vocab_.multilingual()) prompt.push_back(language);
      prompt.push_back(p_.translate ? vocab_.translate : vocab_.transcribe);
      if (p_.no_timestamps) prompt.push_back(vocab_.notimestamps);

      KvCache promptCache = transformer_.newCache();
      if (!transformer_.decode({{prompt.data(), static_cast<int>(prompt.size()), &promptCache}}, enc, logits)) {
        log().error("prompt of {} tokens does not fit the text context", prompt.size());
        return -7;
      }
      std::vector<float> lp(logits.size());
      logSoftmax(logits.data(), lp.data(), hp.nVocab);
      const double noSpeech = std::exp(static_cast<double>(lp[static_cast<size_t>(vocab_.nosp)]));

      Decoded best;
      bool silent = false;
      for (float t = p_.temperature;; t += p_.temperature_inc) {
        Decoded attempt;
        const int status = decodeWindow(promptCache, logits, enc, t, attempt);
        if (status == -1) return -6;
        if (status != 0) return -7;
        best = std::move(attempt);
        if (noSpeech > p_.no_speech_thold && best.avgLogprob < p_.logprob_thold) {
          silent = true;
          break;
        }
        if (!best.failed) break;
        if (p_.temperature_inc <= 0 || t + p_.temperature_inc > 1.0f + 1e-6f) break;
      }
      if (silent) {
        seek += windowLength;
        continue;
      }
      seek += segmentWindow(best.tokens, seek, windowLength);

      if (p_.carry_initial_prompt) {
        past = initialPrompt;
      } else {
        past.clear();
      }
      if (!p_.no_context) {
        for (int32_t token : best.tokens) {
          if (vocab_.isText(token)) past.push_back(token);
        }
      }
    }
    return 0;
  }

  void setPool(ThreadPool* pool) { pool_ = pool; }
  ThreadPool& poolOf() { return *pool_; }

private:
  whisper_context& ctx_;
  const whisper_full_params& p_;
  const WhisperVocabulary& vocab_;
  WhisperTransformer transformer_;
  std::mt19937 rng_;
  std::vector<Segment> windowSegments_;
  ThreadPool* pool_ = nullptr;
};

}  // namespace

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
    return nullptr;
  }
  if (params.dtw_token_timestamps) {
    log().error("token-level timestamps are not offered");
    return nullptr;
  }
  try {
    auto model = WhisperModelFile::load(path_model);
    if (!model) {
      log().error("cannot load Whisper model {}: {}", path_model, model.error());
      return nullptr;
    }
    auto ctx = std::make_unique<whisper_context>();
    ctx->model = std::move(*model);
    ctx->vocab = std::make_unique<WhisperVocabulary>(ctx->model->vocab, ctx->model->hparams.nVocab);
    return ctx.release();
  } catch (const std::exception& e) {
    log().error("cannot load Whisper model {}: {}", path_model, e.what());
    return nullptr;
  }
}

void whisper_free(whisper_context* ctx) { delete ctx; }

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
  p.vad = false;
  p.vad_model_path = nullptr;
  return p;
}

int whisper_full(whisper_context* ctx, whisper_full_params params, const float* samples, int n_samples) {
  if (!ctx) {
    log().error("whisper_full without a context");
    return -1;
  }
  ctx->segments.clear();
  if (n_samples < 0 || (!samples && n_samples > 0)) {
    log().error("whisper_full called with {} samples at {}", n_samples, static_cast<const void*>(samples));
    return -1;
  }
  if (params.strategy != WHISPER_SAMPLING_GREEDY || params.vad || params.token_timestamps) {
    log().error("whisper_full: only greedy decoding without voice-activity cutting or token timestamps is offered");
    return -2;
  }
  try {
    const int threads = std::clamp(params.n_threads, 1, 64);
    ThreadPool pool(threads);
    Recognizer recognizer(*ctx, params, pool);
    recognizer.setPool(&pool);
    const int status = recognizer.run(samples, n_samples);
    if (status != 0) ctx->segments.clear();
    return status;
  } catch (const std::exception& e) {
    log().error("whisper_full failed: {}", e.what());
    ctx->segments.clear();
    return -8;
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

}  // extern "C"
