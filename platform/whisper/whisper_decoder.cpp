/*
 * Turns audio windows into timed text segments by sampling tokens from the logits that a source
 * supplies. run() encodes a window, decodes it at rising temperatures until an attempt is
 * acceptable, cuts the chosen tokens at their timestamps, and lets those timestamps decide where
 * the next window starts. Positions are in frames and one timestamp step covers two of them, hence
 * the factor 2 throughout. The language, once set, and the text that feeds the next prompt outlive
 * a window. The source must have encoded the window before prompts, steps or alignment are asked
 * of it.
 */
#include "platform/whisper/whisper_decoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_vocabulary.h"

namespace korvello::whisper {

namespace {

const korvello::Logger& log() {
  static const korvello::Logger logger("com.korvello.Platform", "Whisper");
  return logger;
}

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// A window closer than this to the end of the audio ends the work (frames).
constexpr int64_t kEndMargin = 10;
// Repetitive text: the entropy is taken over this many final tokens.
constexpr int kEntropyTokens = 32;

// out[j] = exp(x[j] − shift), 0 where x[j] is −∞; returns the sum.
double expShifted(const float* x, int64_t n, float shift, float* out) {
  // `out` must not be `x`: the loop below reads the raw row again to find the −∞ entries. Callers
  // pass the row's maximum as the shift, so the largest term is exp(0) = 1 and nothing overflows.
  for (int64_t j = 0; j < n; ++j) out[j] = x[j] - shift;
  expInPlace(out, n);
  double sum = 0;
  for (int64_t j = 0; j < n; ++j) {
    if (x[j] == kNegInf) out[j] = 0.0f;  // the fast exp clamps rather than reaching 0
    sum += out[j];
  }
  return sum;
}

// log Σ exp(x[j]) over a range; −∞ when every entry is −∞.
double logSumExp(const float* x, int64_t n, float* scratch) {
  // Uses log Σ exp(x) = mx + log Σ exp(x − mx). For x = {1000, 1000} a plain exp overflows; the
  // shifted sum is 2 and the result 1000.69.
  const float mx = maxValue(x, n);
  if (!(mx > kNegInf)) return kNegInf;
  return mx + std::log(expShifted(x, n, mx, scratch));
}

}  // namespace

// One continuation of the window's prompt. `logits` stays raw while `work` is scaled and filtered,
// so the rules of one step leave no trace in the source's row. The buffers carry over between
// attempts; decodeAttempt resets the state that belongs to a single attempt.
struct WhisperDecoder::Candidate {
  std::vector<Token> tokens;
  std::vector<float> logits;  // the raw row for the next step
  std::vector<float> work;    // that row filtered
  std::vector<float> scratch;
  std::vector<whisper_token_data> filterTokens;  // `tokens` as the logits filter sees them
  std::mt19937* generator = nullptr;
  Token next{};
  bool stuck = false;  // nothing could be sampled

  // Reset for each temperature attempt.
  int64_t seekDelta = 0;  // 2k of the latest timestamp above <|0.00|>
  // Tells a real timestamp from the initial seekDelta, which is a full window.
  bool hasTs = false;
  // score() cuts the tokens to this length, so text after the last timestamp is dropped and heard
  // again in the next window.
  int resultLen = 0;  // position of that timestamp + 1
  bool failed = false;
  bool completed = false;
  double avgLogprobs = -std::numeric_limits<double>::infinity();
  double score = -std::numeric_limits<double>::infinity();
};

WhisperDecoder::WhisperDecoder(const whisper_full_params& params, const WhisperVocabulary& vocab,
                               WhisperDecoderShape shape, WhisperLogitsSource& source, ThreadPool* pool,
                               std::mt19937& firstGenerator, whisper_context* context)
    : p_(params),
      vocab_(vocab),
      shape_(shape),
      source_(source),
      pool_(pool),
      firstGenerator_(firstGenerator),
      context_(context) {
  // Fixed seeds make the draws of the extra candidates repeatable; candidate 0 draws from the
  // caller's generator instead.
  for (int j = 1; j < kMaxCandidates; ++j) generators_.emplace_back(static_cast<std::mt19937::result_type>(j));
}

bool WhisperDecoder::aborted() const { return p_.abort_callback && p_.abort_callback(p_.abort_callback_user_data); }

// The source reports just true or false, so the abort callback is asked again to tell a cancelled
// call from a broken one. It has to keep answering true once it has done so.
int WhisperDecoder::failure() const { return aborted() ? WHISPER_FULL_ABORTED : WHISPER_FULL_DECODE_FAILED; }

// `start` receives the index of the start-of-transcript token, which moves when earlier text
// precedes it; runPrompt needs it to return the row after that token.
std::vector<int32_t> WhisperDecoder::prompt(float temperature, size_t& start) const {
  std::vector<int32_t> out;
  // Earlier text steers a model that is already struggling: it is left out
  // of the hotter attempts.
  if (!past_.empty() && temperature < 0.5f) {
    // One place is kept for the `prev` token: with nTextCtx 448 and a large n_max_text_ctx the
    // limit is 223, which makes 224 tokens in all. The newest tokens are the ones taken.
    const size_t limit = static_cast<size_t>(std::max(0, std::min(p_.n_max_text_ctx, shape_.nTextCtx / 2) - 1));
    const size_t take = std::min(limit, past_.size());
    out.push_back(vocab_.prev);
    out.insert(out.end(), past_.end() - static_cast<std::ptrdiff_t>(take), past_.end());
  }
  start = out.size();
  out.push_back(vocab_.sot);
  if (vocab_.multilingual()) out.push_back(language_);
  out.push_back(p_.translate ? vocab_.translate : vocab_.transcribe);
  if (p_.no_timestamps) out.push_back(vocab_.notimestamps);
  return out;
}

// Chooses the next token of one candidate: scaling, fixed suppressions, the caller's filter,
// timestamp rules, then the pick. It writes to nothing but the candidate and its generator, which
// lets decodeAttempt sample several candidates at once. The logits filter callback can therefore
// be called from several threads at the same time.
WhisperDecoder::Token WhisperDecoder::sample(Candidate& c, int step, float temperature) {
  // The fills below rely on the order of ids: text under `eot`, special tokens between `eot` and
  // `beg`, timestamps from `beg` up to `n`.
  const int32_t n = shape_.nVocab, beg = vocab_.beg, eot = vocab_.eot;
  float* l = c.work.data();
  float* scratch = c.scratch.data();
  // The temperature scales the logits before any rule looks at them.
  if (temperature > 0) {
    for (int32_t j = 0; j < n; ++j) l[j] = c.logits[static_cast<size_t>(j)] / temperature;
  } else {
    std::copy(c.logits.begin(), c.logits.end(), l);
  }
  if (p_.suppress_blank && step == 0) {
    // Keeps a window from ending at its first step. A negative blank() means there is no such
    // token and must not be used as an index.
    l[eot] = kNegInf;
    if (vocab_.blank() >= 0) l[vocab_.blank()] = kNegInf;
  }
  if (p_.suppress_nst) {
    for (int32_t id : vocab_.nonSpeechTokens()) l[id] = kNegInf;
  }
  // Special tokens (start, task, language, no-speech, ...) are never sampled.
  std::fill(l + eot + 1, l + beg, kNegInf);
  if (p_.no_timestamps) std::fill(l + beg, l + n, kNegInf);
  if (p_.logits_filter_callback) {
    // Times are not known yet and go out as 0, with −1 for the aligned one. The timestamp rules
    // run after the callback, so they overrule whatever it sets on the ids they bar.
    c.filterTokens.resize(c.tokens.size());
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      const Token& t = c.tokens[i];
      c.filterTokens[i] = {t.id, t.tid, std::exp(t.plog), t.plog, t.pt, t.ptsum, 0, 0, -1, 0.0f};
    }
    p_.logits_filter_callback(context_, nullptr, c.filterTokens.data(), static_cast<int>(c.filterTokens.size()), l,
                              p_.logits_filter_callback_user_data);
  }
  if (!p_.no_timestamps) {
    const size_t count = c.tokens.size();
    const bool lastTs = count >= 1 && c.tokens[count - 1].id >= beg;
    const bool penultimateTs = count < 2 || c.tokens[count - 2].id >= beg;
    if (lastTs) {
      // Timestamps pair up: after a pair (or a lone first one) text follows,
      // after a closing one the opening one of the next segment or the end.
      if (penultimateTs) {
        std::fill(l + beg, l + n, kNegInf);
      } else {
        std::fill(l, l + eot, kNegInf);
      }
    }
    if (step == 0 && p_.max_initial_ts > 0) {
      // Seconds per timestamp step: with 1500 audio positions it is 0.02, so a max_initial_ts of
      // 1.0 gives beg + 50 as the last id allowed.
      const double precision = 30.0 / shape_.nAudioCtx;
      const int32_t last = beg + static_cast<int32_t>(std::lround(p_.max_initial_ts / precision));
      if (last + 1 < n) std::fill(l + last + 1, l + n, kNegInf);
    }
    // Time never goes back; an equal timestamp closes an empty segment or
    // pairs with its twin.
    if (c.hasTs) {
      // Halving turns frames back into timestamp steps: a seekDelta of 200 bars beg to beg + 99
      // and leaves beg + 100. Without the hasTs test the initial full window would bar nearly all
      // timestamps.
      const int32_t floor = std::min<int32_t>(n, beg + static_cast<int32_t>(c.seekDelta / 2));
      std::fill(l + beg, l + floor, kNegInf);
    }
  }

  const float mx = maxValue(l, n);
  // The rules can bar the whole row. There is no distribution to draw from then, and decodeAttempt
  // fails the candidate.
  if (!(mx > kNegInf)) {
    c.stuck = true;
    return {};
  }
  const double lse = mx + std::log(expShifted(l, n, mx, scratch));
  Token t{};
  if (!p_.no_timestamps) {
    // When the timestamps together are likelier than any single text token,
    // a timestamp comes next. The timestamps keep the log-probabilities they
    // had before, as recorded for scoring.
    const double tsLogprob = logSumExp(l + beg, n - beg, scratch) - lse;
    // Both sides share the same normalizer. Timestamps at 0.2, 0.2 and 0.1 sum to 0.5 and beat a
    // text token at 0.4, though none would alone. The range includes `eot`, so a likelier end is
    // not barred.
    const double textMax = static_cast<double>(maxValue(l, beg)) - lse;
    if (tsLogprob > textMax) std::fill(l, l + beg, kNegInf);
    t.ptsum = static_cast<float>(std::exp(tsLogprob));
  }

  // The likeliest timestamp is recorded even when text is picked, since cutSegments may need it as
  // a start. With all timestamps barred it stays `beg` and `pt` becomes 0.
  t.tid = beg;
  float tsBest = kNegInf;
  for (int32_t j = beg; j < n; ++j) {
    if (l[j] > tsBest) {
      tsBest = l[j];
      t.tid = j;
    }
  }
  if (temperature < 1e-6f) {
    t.id = static_cast<int32_t>(std::max_element(l, l + n) - l);
  } else {
    // The maximum is taken afresh because the former top may be a text token that was just barred.
    // The weights need not sum to 1; discrete_distribution normalizes them.
    const float top = maxValue(l, n);
    expShifted(l, n, top, scratch);
    std::discrete_distribution<int32_t> pick(scratch, scratch + n);
    t.id = pick(*c.generator);
  }
  // Measured against the row as scaled and filtered, but before text was barred in favour of
  // timestamps.
  t.plog = static_cast<float>(l[t.id] - lse);
  t.pt = static_cast<float>(std::exp(tsBest - lse));
  return t;
}

void WhisperDecoder::score(Candidate& c) const {
  // Every step appended one token, so resultLen is at most the current size and this can only
  // shorten.
  c.tokens.resize(static_cast<size_t>(c.resultLen));
  if (c.tokens.empty()) {
    c.failed = true;
    return;
  }
  double sum = 0;
  for (const Token& t : c.tokens) sum += t.plog;
  const double length = static_cast<double>(c.tokens.size());
  c.avgLogprobs = sum / length;
  // The penalty softens the sum for long candidates: 7 tokens summing to −6 with a penalty of 1
  // are divided by (5 + 7) / 6 = 2 and score −3. This value ranks candidates; the thresholds in
  // run() use the average.
  c.score = p_.length_penalty > 0 ? sum / std::pow((5.0 + length) / 6.0, p_.length_penalty) : c.avgLogprobs;
  // Repetitive text has few distinct tokens among the last ones.
  const size_t first = c.tokens.size() - std::min<size_t>(c.tokens.size(), kEntropyTokens);
  std::vector<int32_t> last;
  for (size_t i = first; i < c.tokens.size(); ++i) last.push_back(c.tokens[i].id);
  std::sort(last.begin(), last.end());
  // Sorting has put equal ids side by side, so each run gives one probability. Two ids sharing 32
  // places equally give ln 2 = 0.69; 32 distinct ids give ln 32 = 3.47.
  double entropy = 0;
  for (size_t i = 0; i < last.size();) {
    size_t j = i;
    while (j < last.size() && last[j] == last[i]) ++j;
    const double pr = static_cast<double>(j - i) / static_cast<double>(last.size());
    entropy -= pr * std::log(pr);
    i = j;
  }
  // Shorter texts are not judged, since n tokens cannot exceed an entropy of ln n however varied
  // they are.
  if (c.tokens.size() > kEntropyTokens && entropy < p_.entropy_thold) c.failed = true;
}

// Decodes the encoded window once at one temperature. Each step samples the live candidates,
// applies the results in order, then fetches the next rows in a single source call.
// WHISPER_FULL_OK says that the decoding ran, not that a candidate succeeded: run() looks at
// `failed`.
int WhisperDecoder::decodeAttempt(int64_t seek, int64_t seekEnd, float temperature,
                                  std::vector<Candidate>& candidates, double& noSpeech) {
  // At temperature 0 the pick is the maximum, so further candidates would merely repeat the first.
  const int count = temperature > 0 ? p_.greedy.best_of : 1;
  const size_t nVocab = static_cast<size_t>(shape_.nVocab);
  const int64_t window = 2 * int64_t{shape_.nAudioCtx};
  if (candidates.size() < static_cast<size_t>(count)) candidates.resize(static_cast<size_t>(count));
  for (int j = 0; j < count; ++j) {
    Candidate& c = candidates[static_cast<size_t>(j)];
    c.tokens.clear();
    c.logits.resize(nVocab);
    c.work.resize(nVocab);
    c.scratch.resize(nVocab);
    c.generator = j == 0 ? &firstGenerator_ : &generators_[static_cast<size_t>(j - 1)];
    c.stuck = false;
    c.seekDelta = window;
    c.hasTs = false;
    c.resultLen = 0;
    c.failed = false;
    c.completed = false;
    c.avgLogprobs = c.score = -std::numeric_limits<double>::infinity();
  }
  // run() ranks the whole vector, so none may be left from a larger attempt. The pointers in
  // `active` and `stepping` need it to keep this size until the loop ends.
  candidates.resize(static_cast<size_t>(count));

  size_t start = 0;
  const std::vector<int32_t> tokens = prompt(temperature, start);
  std::vector<float>& first = candidates[0].logits;
  // The row after the start of transcript, held in a buffer that sampling
  // overwrites later.
  std::vector<float>& startRow = candidates[0].work;
  if (!source_.runPrompt(tokens, start, count, startRow, first)) return failure();
  // The model tells silence from speech right after the start of transcript,
  // where it would otherwise name the language: the row after the task token
  // says nothing of it. Raw: the no-speech token is never sampled, so no
  // filter may touch it first.
  {
    float* scratch = candidates[0].scratch.data();
    const float mx = maxValue(startRow.data(), shape_.nVocab);
    const double sum = expShifted(startRow.data(), shape_.nVocab, mx, scratch);
    // The softmax of a single entry. A row entirely at −∞ would give NaN, so it counts as no sign
    // of silence.
    noSpeech =
        mx > kNegInf ? std::exp(static_cast<double>(startRow[static_cast<size_t>(vocab_.nosp)]) - mx) / sum : 0.0;
  }
  // The prompt runs once for all; from this shared row the candidates part ways through their
  // generators.
  for (int j = 1; j < count; ++j) candidates[static_cast<size_t>(j)].logits = first;

  // Leaves room for the longest prompt: with nTextCtx 448, 224 tokens of earlier text, up to 4 of
  // start, language, task and no-timestamps, and 220 steps fill the context exactly.
  const int maxSteps = shape_.nTextCtx / 2 - 4;
  std::vector<Candidate*> active;
  std::vector<WhisperLogitsSource::Step> steps;
  std::vector<Candidate*> stepping;
  std::vector<float> rows;
  for (int i = 0; i < maxSteps; ++i) {
    active.clear();
    for (Candidate& c : candidates) {
      if (!c.failed && !c.completed) active.push_back(&c);
    }
    if (active.empty()) break;
    if (aborted()) return WHISPER_FULL_ABORTED;
    // The result is parked in `next` and applied by the serial loop below, so the order in which
    // threads finish has no effect.
    const auto sampleOne = [&](int64_t k, int) {
      Candidate& c = *active[static_cast<size_t>(k)];
      c.next = sample(c, i, temperature);
    };
    if (pool_ && active.size() > 1) {
      pool_->parallelFor(static_cast<int64_t>(active.size()), sampleOne);
    } else {
      for (size_t k = 0; k < active.size(); ++k) sampleOne(static_cast<int64_t>(k), 0);
    }

    steps.clear();
    stepping.clear();
    for (Candidate* cp : active) {
      Candidate& c = *cp;
      if (c.stuck) {
        c.failed = true;
        continue;
      }
      const Token t = c.next;
      c.tokens.push_back(t);
      // <|0.00|> itself is left out: it would set seekDelta to 0, and run() would stay on the same
      // window.
      if (t.id > vocab_.beg) {
        const int64_t delta = 2 * int64_t{t.id - vocab_.beg};
        // resultLen equals i when the token before was itself such a timestamp, so the check
        // applies to one that follows something else.
        if (c.hasTs && c.seekDelta > delta && c.resultLen < i) {
          c.failed = true;  // back in time
          continue;
        }
        c.seekDelta = delta;
        c.resultLen = i + 1;
        c.hasTs = true;
      }
      // With seek 3000 and seekEnd 3600, a timestamp at 590 frames reaches the margin of 10 and
      // ends the candidate without waiting for `eot`.
      const bool audioEnd = c.hasTs && seek + c.seekDelta + kEndMargin >= seekEnd;
      if (t.id == vocab_.eot || audioEnd) {
        if (c.resultLen == 0 && !p_.no_timestamps) {
          // Text without any timestamp is kept only in the last window.
          if (seek + c.seekDelta + kEndMargin >= seekEnd) {
            c.resultLen = i + 1;
          } else {
            c.failed = true;
            continue;
          }
        }
        // Here the timestamps do not divide the text: all tokens are kept and the whole window
        // counts as consumed.
        if (p_.single_segment || p_.no_timestamps) {
          c.resultLen = i + 1;
          c.seekDelta = window;
        }
        c.completed = true;
        continue;
      }
      // A candidate that used its whole budget without reaching the middle
      // of the window is most likely repeating itself.
      if (i == maxSteps - 1 && (c.resultLen == 0 || c.seekDelta < window / 2)) {
        c.failed = true;
        continue;
      }
      if (i + 1 < maxSteps) {
        // The candidate's index names its sequence to the source. `stepping` grows in the same
        // order as `steps`, which is how the returned rows find their owners.
        steps.push_back({static_cast<int>(cp - candidates.data()), t.id});
        stepping.push_back(cp);
      }
    }
    // Either all candidates have ended or this was the last step; the loop then finishes by
    // itself.
    if (steps.empty()) continue;
    rows.resize(steps.size() * nVocab);
    if (!source_.step(steps, rows)) return failure();
    for (size_t k = 0; k < stepping.size(); ++k) {
      std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(k * nVocab), nVocab, stepping[k]->logits.begin());
    }
  }
  for (Candidate& c : candidates) {
    if (!c.failed) score(c);
  }
  return WHISPER_FULL_OK;
}

// Closes a segment at a timestamp that follows text and skips the timestamps right behind it. With
// seek 3000, the tokens <beg>, text, <beg+100>, <beg+100>, text, <beg+250> give segments 3000–3200
// and 3200–3500.
void WhisperDecoder::cutSegments(const std::vector<Token>& tokens, int64_t seek, int64_t seekDelta,
                                 std::vector<WhisperSegment>& segments) const {
  if (tokens.empty()) return;
  const int32_t beg = vocab_.beg;
  // A window that starts with text starts at the likeliest timestamp of its first step.
  const int32_t firstTs = tokens[0].id >= beg ? tokens[0].id : tokens[0].tid;
  int64_t t0 = seek + 2 * int64_t{firstTs - beg};
  std::string text;
  std::vector<whisper_token_data> textTokens;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    const int32_t id = t.id;
    if (vocab_.isText(id)) {
      text += vocab_.text(id);
      textTokens.push_back({id, t.tid, std::exp(t.plog), t.plog, t.pt, t.ptsum, 0, 0, -1, 0.0f});
    }
    if (id > beg && !p_.single_segment) {
      const int64_t t1 = seek + 2 * int64_t{id - beg};
      if (!text.empty()) {
        segments.push_back({t0, t1, std::move(text), std::move(textTokens)});
        // A moved-from string or vector has unspecified contents, so both are emptied before they
        // collect the next segment.
        text.clear();
        textTokens.clear();
        while (i + 1 < tokens.size() && tokens[i + 1].id > beg) ++i;
        t0 = t1;
      }
    }
  }
  // Text with no closing timestamp, as with single_segment or no_timestamps, runs to the point
  // where the next window starts.
  if (!text.empty()) segments.push_back({t0, seek + seekDelta, std::move(text), std::move(textTokens)});
}

// Aligns the text tokens of the window's new segments, from index `first` on, with the audio and
// fills in their times. The tokens are run as one sequence behind a prompt without timestamps. The
// source must return one start more than there are tokens, because each token ends where the next
// begins.
bool WhisperDecoder::timeTokens(std::vector<WhisperSegment>& segments, size_t first, int64_t seek,
                                int64_t seekDelta, int64_t seekEnd) {
  std::vector<int32_t> sequence{vocab_.sot};
  if (vocab_.multilingual()) sequence.push_back(language_);
  sequence.push_back(p_.translate ? vocab_.translate : vocab_.transcribe);
  sequence.push_back(vocab_.notimestamps);
  const size_t prefix = sequence.size();
  for (size_t s = first; s < segments.size(); ++s) {
    for (const whisper_token_data& t : segments[s].tokens) sequence.push_back(t.id);
  }
  const size_t count = sequence.size() - prefix;
  if (count == 0) return true;
  // The window's heard audio, in positions of two frames.
  const int64_t positions = std::max<int64_t>(1, std::min(seekDelta, seekEnd - seek) / 2);
  std::vector<int64_t> starts;
  if (!source_.alignTokens(sequence, count, positions, starts) || starts.size() != count + 1) return false;
  size_t k = 0;
  for (size_t s = first; s < segments.size(); ++s) {
    WhisperSegment& segment = segments[s];
    // The timestamps bound the segment; its tokens keep inside them.
    const auto within = [&](int64_t position) {
      // The positions count from the window's start, so `seek` makes them absolute. std::clamp
      // requires low ≤ high, hence the maximum for a segment whose end lies before its start.
      return std::clamp(seek + 2 * position, segment.t0, std::max(segment.t0, segment.t1));
    };
    for (whisper_token_data& t : segment.tokens) {
      t.t_dtw = within(starts[k]);
      t.t0 = t.t_dtw;
      // `k` runs on across segments, in the order in which the sequence was built.
      t.t1 = std::max(t.t0, within(starts[k + 1]));
      ++k;
    }
  }
  return true;
}

// Appends to `segments`; after an abort or a failure those already appended remain. The arguments
// are checked before any window is encoded.
int WhisperDecoder::run(int64_t seekStart, int64_t seekEnd, std::vector<WhisperSegment>& segments) {
  if (p_.greedy.best_of < 1 || p_.greedy.best_of > kMaxCandidates) {
    log().error("best_of {} is outside 1 to {}", p_.greedy.best_of, kMaxCandidates);
    return WHISPER_FULL_INVALID_ARGUMENT;
  }
  // A missing, empty or "auto" code turns detection on, and detect_language does so even when a
  // code is given. A vocabulary that is not multilingual ignores the code.
  bool detect = p_.detect_language;
  if (vocab_.multilingual()) {
    const std::string code = p_.language ? p_.language : "";
    if (code.empty() || code == "auto") {
      detect = true;
    } else if (!detect) {
      language_ = vocab_.languageToken(code);
      if (language_ < 0) {
        log().error("unknown language code '{}'", code);
        return WHISPER_FULL_UNKNOWN_LANGUAGE;
      }
    }
  }
  if (p_.prompt_tokens && p_.prompt_n_tokens > 0) {
    initialPrompt_.assign(p_.prompt_tokens, p_.prompt_tokens + p_.prompt_n_tokens);
    for (int32_t token : initialPrompt_) {
      if (token < 0 || token >= shape_.nVocab) {
        log().error("prompt token {} is outside the vocabulary", token);
        return WHISPER_FULL_INVALID_ARGUMENT;
      }
    }
  } else if (p_.initial_prompt) {
    initialPrompt_ = vocab_.tokenize(p_.initial_prompt);
  }
  past_ = initialPrompt_;

  std::vector<float> temperatures{p_.temperature};
  if (p_.temperature_inc > 0) {
    // From 0 with an increment of 0.2 this gives 0, 0.2, 0.4, 0.6, 0.8 and 1.0; the small margin
    // admits the last one despite accumulated rounding.
    for (float t = p_.temperature + p_.temperature_inc; t < 1.0f + 1e-6f; t += p_.temperature_inc) {
      temperatures.push_back(t);
    }
  }
  const int64_t window = 2 * int64_t{shape_.nAudioCtx};
  std::vector<Candidate> candidates;
  std::vector<float> logits(static_cast<size_t>(shape_.nVocab));
  for (int64_t seek = seekStart; seek + kEndMargin < seekEnd;) {
    if (aborted()) return WHISPER_FULL_ABORTED;
    if (!source_.encodeWindow(seek)) return failure();
    ++windows_;

    // Done once: later windows find language_ set. The language tokens directly follow the start
    // token, so the largest logit among them names the language.
    if (detect && vocab_.multilingual() && language_ < 0) {
      const int32_t sot = vocab_.sot;
      if (!source_.runPrompt({&sot, 1}, 0, 0, {}, logits)) return failure();
      language_ = vocab_.sot + 1;
      for (int32_t i = 0; i < vocab_.languageCount(); ++i) {
        const int32_t token = vocab_.sot + 1 + i;
        if (logits[static_cast<size_t>(token)] > logits[static_cast<size_t>(language_)]) language_ = token;
      }
      log().debug("detected language {}", vocab_.languageCode(language_));
    }
    if (p_.detect_language) return WHISPER_FULL_OK;

    size_t best = 0;
    double noSpeech = 0;
    for (size_t a = 0; a < temperatures.size(); ++a) {
      ++attempts_;
      const int status = decodeAttempt(seek, seekEnd, temperatures[a], candidates, noSpeech);
      if (status != WHISPER_FULL_OK) return status;
      // With every candidate failed the choice of an earlier attempt stands.
      bool found = false;
      for (size_t j = 0; j < candidates.size(); ++j) {
        if (!candidates[j].failed && (!found || candidates[j].score > candidates[best].score)) {
          best = j;
          found = true;
        }
      }
      // An index kept from an earlier attempt must still lie inside the vector, which every
      // attempt resizes.
      best = std::min(best, candidates.size() - 1);
      const Candidate& b = candidates[best];
      const bool last = a + 1 == temperatures.size();
      // Tries a hotter attempt when the best candidate failed or is unlikely although speech seems
      // present. An unlikely one with a high noSpeech is accepted, as it is dropped as silence
      // below. The last temperature is taken whatever its quality.
      if (!last && (b.failed || (b.avgLogprobs < p_.logprob_thold && noSpeech < p_.no_speech_thold))) continue;
      break;
    }

    const Candidate& chosen = candidates[best];
    const std::vector<Token>& tokens = chosen.tokens;
    int64_t seekDelta = chosen.seekDelta;
    // A single closing timestamp means nothing more was said in this window.
    const size_t n = tokens.size();
    // Two closing timestamps in a row mean that another segment was beginning; seekDelta then
    // stays at that point so the next window hears it from its start.
    if (n >= 2 && tokens[n - 2].id < vocab_.beg && tokens[n - 1].id > vocab_.beg) {
      seekDelta = std::min(seekEnd - seek, window);
    }
    const bool silent = noSpeech > p_.no_speech_thold && chosen.avgLogprobs < p_.logprob_thold;
    if (!silent) {
      const size_t first = segments.size();
      cutSegments(tokens, seek, seekDelta, segments);
      if (p_.token_timestamps && !timeTokens(segments, first, seek, seekDelta, seekEnd)) {
        if (aborted()) return WHISPER_FULL_ABORTED;
        log().error("the tokens of a window could not be aligned");
        return WHISPER_FULL_DECODE_FAILED;
      }
      // The history is rebuilt from this window alone rather than growing, with the initial prompt
      // in front when it is carried. A silent window leaves the earlier history in place.
      if (p_.carry_initial_prompt) {
        past_ = initialPrompt_;
      } else {
        past_.clear();
      }
      if (!p_.no_context) {
        for (const Token& t : tokens) {
          if (vocab_.isText(t.id)) past_.push_back(t.id);
        }
      }
    }
    seek += seekDelta;
  }
  return WHISPER_FULL_OK;
}

}  // namespace korvello::whisper
