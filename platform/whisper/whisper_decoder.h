// The recognition loop of whisper_full: 30 s windows, greedy decoding with
// best-of sampling above temperature 0, the timestamp rules, candidate
// scoring, temperature fallback, no-speech windows, seek advance and segment
// cutting. It sees the model only through `WhisperLogitsSource`, so that the
// rules can be driven by scripted logits.
//
// Units: one frame is 10 ms; a window is 2·nAudioCtx frames (3000); the
// timestamp token beg + k stands for k·0.02 s, i.e. 2k frames.
//
// One decoder per whisper_full call, used by that call's thread; candidate
// logits are processed on the given pool.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/whisper/whisper.h"

namespace korvello::whisper {

class ThreadPool;
class WhisperVocabulary;

struct WhisperSegment {
  int64_t t0 = 0;  // hundredths of a second from the start of the audio
  int64_t t1 = 0;
  std::string text;
  // Its text tokens; timed (t0, t1, t_dtw) when token timestamps were asked for.
  std::vector<whisper_token_data> tokens = {};

  // Segments compare by time and text: their tokens follow from the text.
  bool operator==(const WhisperSegment& other) const {
    return t0 == other.t0 && t1 == other.t1 && text == other.text;
  }
};

// What the loop needs of the model. Each call computes decoder rows for the
// tokens given; a call that returns false failed or saw the abort callback.
class WhisperLogitsSource {
public:
  virtual ~WhisperLogitsSource() = default;

  // Prepares the window of mel frames that starts at `seek`.
  virtual bool encodeWindow(int64_t seek) = 0;
  // Runs `prompt` over an empty text context and starts `candidates`
  // candidates from the state it leaves; `logits` receives the row after the
  // prompt's last token and, unless it is empty, `startLogits` the row after
  // its start-of-transcript token, `prompt[start]`.
  virtual bool runPrompt(std::span<const int32_t> prompt, size_t start, int candidates,
                         std::span<float> startLogits, std::span<float> logits) = 0;
  struct Step {
    int candidate;
    int32_t token;
  };
  // Appends one token to each listed candidate; row i of `logits` (nVocab
  // floats each) follows steps[i].
  virtual bool step(std::span<const Step> steps, std::span<float> logits) = 0;
  // Aligns the window's text: `sequence` is a start of transcript followed
  // by the `count` text tokens. `starts` receives count + 1 audio positions
  // (20 ms each, from the window's start, below `positions`): where each
  // token begins and, last, where the text ends. False when the source has
  // no alignment; the tokens then stay untimed.
  virtual bool alignTokens(std::span<const int32_t> /*sequence*/, size_t /*count*/, int64_t /*positions*/,
                           std::vector<int64_t>& /*starts*/) {
    return false;
  }
};

struct WhisperDecoderShape {
  int32_t nVocab = 0;
  int32_t nTextCtx = 0;
  int32_t nAudioCtx = 0;
};

class WhisperDecoder {
public:
  // `params`, `vocab`, `source` and `firstGenerator` outlive the decoder;
  // `pool` may be null (candidates are then processed in turn).
  // `firstGenerator` draws for candidate 0 and is kept by the caller from
  // call to call; the others are seeded with their index by each decoder.
  // `context` is what the logits filter of `params` is given.
  WhisperDecoder(const whisper_full_params& params, const WhisperVocabulary& vocab, WhisperDecoderShape shape,
                 WhisperLogitsSource& source, ThreadPool* pool, std::mt19937& firstGenerator,
                 whisper_context* context = nullptr);

  // Recognizes mel frames [seekStart, seekEnd); appends the segments. Returns
  // a whisper_full_status.
  int run(int64_t seekStart, int64_t seekEnd, std::vector<WhisperSegment>& segments);

  // The language token used (detected or given); -1 for an English-only model.
  int32_t language() const { return language_; }
  // Windows decoded and temperature attempts made by run().
  int windows() const { return windows_; }
  int attempts() const { return attempts_; }

  // The most candidates at a temperature above 0.
  static constexpr int kMaxCandidates = 8;

private:
  struct Token {
    int32_t id;
    int32_t tid;   // the most probable timestamp at this step
    float plog;    // recorded log-probability
    float pt;      // probability of tid
    float ptsum;   // of all timestamps together
  };
  struct Candidate;

  bool aborted() const;
  int failure() const;
  // The prompt of an attempt; `start` receives the place of its start-of-transcript token.
  std::vector<int32_t> prompt(float temperature, size_t& start) const;
  int decodeAttempt(int64_t seek, int64_t seekEnd, float temperature, std::vector<Candidate>& candidates,
                    double& noSpeech);
  Token sample(Candidate& c, int step, float temperature);
  void score(Candidate& c) const;
  void cutSegments(const std::vector<Token>& tokens, int64_t seek, int64_t seekDelta,
                   std::vector<WhisperSegment>& segments) const;
  // Times the text tokens of the segments from `first` on, cut from the window at `seek`.
  bool timeTokens(std::vector<WhisperSegment>& segments, size_t first, int64_t seek, int64_t seekDelta,
                  int64_t seekEnd);

  const whisper_full_params& p_;
  const WhisperVocabulary& vocab_;
  const WhisperDecoderShape shape_;
  WhisperLogitsSource& source_;
  ThreadPool* pool_;
  std::mt19937& firstGenerator_;
  whisper_context* context_;
  std::vector<std::mt19937> generators_;  // candidates 1 ...
  std::vector<int32_t> initialPrompt_;
  std::vector<int32_t> past_;
  int32_t language_ = -1;
  int windows_ = 0;
  int attempts_ = 0;
};

}  // namespace korvello::whisper
