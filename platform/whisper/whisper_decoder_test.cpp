#include "platform/whisper/whisper_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_vocabulary.h"

namespace korvello::whisper {
namespace {

constexpr int32_t kVocab = 51865;  // multilingual: the prompt is start, language, task

const WhisperVocabulary& vocabulary() {
  static const WhisperVocabulary v = [] {
    std::vector<std::string> tokens;
    for (int32_t i = 0; i < kVocab; ++i) tokens.push_back(" w" + std::to_string(i));
    for (int k = 0; k < 26; ++k) tokens[static_cast<size_t>(1 + k)] = std::string(" ") + static_cast<char>('a' + k);
    return WhisperVocabulary(tokens, kVocab);
  }();
  return v;
}

int32_t word(char c) { return 1 + (c - 'a'); }
const int32_t A = word('a'), B = word('b'), Z = word('z');
int32_t eot() { return vocabulary().eot; }
// The timestamp token of a time in seconds.
int32_t ts(double seconds) { return vocabulary().beg + static_cast<int32_t>(std::lround(seconds / 0.02)); }

using Row = std::vector<float>;

// What the model "says" next: the window, the temperature attempt within
// it and the tokens the candidate sampled so far (empty for the prompt's
// rows); `start` asks for the row after the prompt's start of transcript.
struct Query {
  int64_t seek;
  int attempt;
  std::vector<int32_t> tokens;
  bool start = false;
};
using Script = std::function<Row(const Query&)>;

// A row that all but forces `token`; `noSpeech` is the logit of the no-speech token.
Row favour(int32_t token, float noSpeech = -100.0f) {
  Row r(kVocab, -100.0f);
  r[static_cast<size_t>(token)] = 0.0f;
  r[static_cast<size_t>(vocabulary().nosp)] = noSpeech;
  return r;
}

// Favours a timestamp that is only barely likelier than a crowd of text
// tokens: it is chosen, but with a log-probability near −6.8.
Row weakTimestamp(int32_t token, float noSpeech = -100.0f) {
  Row r = favour(token, noSpeech);
  for (int32_t id = 100; id < 1100; ++id) r[static_cast<size_t>(id)] = 0.0f;
  r[static_cast<size_t>(token)] = 0.1f;
  return r;
}

// Follows `sequence`, then offers the end of text.
Script follow(std::vector<int32_t> sequence, float noSpeech = -100.0f) {
  return [sequence, noSpeech](const Query& q) {
    const size_t i = q.tokens.size();
    return favour(i < sequence.size() ? sequence[i] : eot(), noSpeech);
  };
}

// Later windows: one segment, then the window moves on by a full window or to the end.
Script finisher() { return follow({ts(0), Z, ts(29.0)}); }

// The first window follows `first`, the others `finisher()`.
Script firstWindow(Script first) {
  return [first](const Query& q) { return q.seek == 0 ? first(q) : finisher()(q); };
}

class ScriptedSource : public WhisperLogitsSource {
public:
  explicit ScriptedSource(Script script) : script_(std::move(script)) {}

  bool encodeWindow(int64_t seek) override {
    seeks.push_back(seek);
    attempts.push_back(0);
    seek_ = seek;
    return true;
  }
  bool runPrompt(std::span<const int32_t> prompt, size_t start, int candidates, std::span<float> startLogits,
                 std::span<float> logits) override {
    prompts.emplace_back(prompt.begin(), prompt.end());
    starts.push_back(start);
    candidatesPerAttempt.push_back(candidates);
    attempt_ = attempts.back()++;
    tokens_.assign(static_cast<size_t>(candidates), {});
    const Row row = script_({seek_, attempt_, {}});
    std::copy(row.begin(), row.end(), logits.begin());
    if (!startLogits.empty()) {
      const Row startRow = script_({seek_, attempt_, {}, true});
      std::copy(startRow.begin(), startRow.end(), startLogits.begin());
    }
    return true;
  }
  bool step(std::span<const Step> steps, std::span<float> logits) override {
    for (size_t k = 0; k < steps.size(); ++k) {
      auto& tokens = tokens_[static_cast<size_t>(steps[k].candidate)];
      tokens.push_back(steps[k].token);
      fed.push_back({seek_, attempt_, steps[k].candidate, tokens});
      const Row row = script_({seek_, attempt_, tokens});
      std::copy(row.begin(), row.end(), logits.begin() + static_cast<std::ptrdiff_t>(k * kVocab));
    }
    return true;
  }

  struct Fed {
    int64_t seek;
    int attempt;
    int candidate;
    std::vector<int32_t> tokens;  // all the candidate was fed so far
  };
  std::vector<int64_t> seeks;     // windows encoded
  std::vector<int> attempts;      // temperature attempts per window
  std::vector<std::vector<int32_t>> prompts;
  std::vector<size_t> starts;  // where each prompt's start of transcript lies
  std::vector<int> candidatesPerAttempt;
  std::vector<Fed> fed;

  // The tokens the candidate was fed in the window's last attempt.
  std::vector<int32_t> lastFed(int64_t seek, int candidate) const {
    std::vector<int32_t> out;
    for (const Fed& f : fed) {
      if (f.seek == seek && f.candidate == candidate) out = f.tokens;
    }
    return out;
  }

private:
  Script script_;
  int64_t seek_ = 0;
  int attempt_ = 0;
  std::vector<std::vector<int32_t>> tokens_;
};

whisper_full_params defaults() {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.language = "en";
  return p;
}

struct Decoded {
  int status;
  std::vector<WhisperSegment> segments;
};

Decoded decode(ScriptedSource& source, const whisper_full_params& params, int64_t seekEnd, int64_t seekStart = 0,
               std::mt19937* generator = nullptr, ThreadPool* pool = nullptr) {
  std::mt19937 fresh(0);
  WhisperDecoder decoder(params, vocabulary(), {kVocab, 448, 1500}, source, pool, generator ? *generator : fresh);
  Decoded d;
  d.status = decoder.run(seekStart, seekEnd, d.segments);
  return d;
}

std::vector<WhisperSegment> withoutFinisher(std::vector<WhisperSegment> segments) {
  std::erase_if(segments, [](const WhisperSegment& s) { return s.text == " z"; });
  return segments;
}

TEST(WhisperDecoder, AudioEndStopsAtTheTimestampThatReachesItAndTimesAreNotClamped) {
  // Stops once window start + latest timestamp + 10 frames >= the audio's end.
  const std::vector<int32_t> sequence{ts(0), A, ts(5.0), ts(5.0), B, ts(8.0)};
  struct Case {
    int64_t seekStart, seekEnd;
    std::vector<WhisperSegment> segments;
    size_t fed;  // tokens fed back before the stop
  };
  const Case cases[] = {
      {0, 510, {{0, 500, " a"}}, 2},
      {0, 511, {{0, 500, " a"}, {500, 800, " b"}}, 5},
      {1000, 1510, {{1000, 1500, " a"}}, 2},
      {1000, 1511, {{1000, 1500, " a"}, {1500, 1800, " b"}}, 5},
      // The timestamp lies past the end of 3 s of audio; the segment keeps it.
      {0, 300, {{0, 500, " a"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seekEnd);
    ScriptedSource source(follow(sequence));
    const Decoded d = decode(source, defaults(), c.seekEnd, c.seekStart);
    ASSERT_EQ(d.status, WHISPER_FULL_OK);
    EXPECT_EQ(d.segments, c.segments);
    EXPECT_EQ(source.lastFed(c.seekStart, 0).size(), c.fed);
    // The single closing timestamp moves on to the end: one window.
    EXPECT_EQ(source.seeks, std::vector<int64_t>{c.seekStart});
  }
}

TEST(WhisperDecoder, WindowEndingsCutTheTokensAndSetTheNextWindow) {
  auto params = defaults();
  struct Case {
    const char* name;
    std::vector<int32_t> sequence;
    Row firstRow;  // the prompt's row, when it matters
    int64_t seekEnd;
    float temperatureInc;
    std::vector<WhisperSegment> segments;  // of the first window
    std::vector<int64_t> seeks;
  };
  Row textFirst = favour(A);
  textFirst[static_cast<size_t>(ts(0.4))] = -50.0f;
  const Case cases[] = {
      {"end of text: cut back to the last timestamp, move to it",
       {ts(0), A, ts(1.0), ts(1.0), B}, {}, 6000, 0.2f, {{0, 100, " a"}}, {0, 100, 3100}},
      {"the next window starts at the second timestamp of the final pair",
       {ts(0), A, ts(2.0), ts(2.0), B, ts(3.0), ts(3.5)}, {}, 6000, 0.2f, {{0, 200, " a"}, {200, 300, " b"}},
       {0, 350, 3350}},
      {"no timestamp at all (failed, kept at the last temperature): a full window, text up to it",
       {A}, textFirst, 6000, 0.0f, {{40, 3000, " a"}}, {0, 3000}},
      {"single closing timestamp: a full window", {ts(0), A, ts(2.0)}, {}, 4500, 0.2f, {{0, 200, " a"}}, {0, 3000}},
      {"single closing timestamp: to the end of the audio", {ts(0), A, ts(2.0)}, {}, 2500, 0.2f, {{0, 200, " a"}},
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params.temperature_inc = c.temperatureInc;
    Script first = follow(c.sequence);
    if (!c.firstRow.empty()) {
      first = [first, row = c.firstRow](const Query& q) { return q.tokens.empty() ? row : first(q); };
    }
    ScriptedSource source(firstWindow(first));
    const Decoded d = decode(source, params, c.seekEnd);
    ASSERT_EQ(d.status, WHISPER_FULL_OK);
    EXPECT_EQ(withoutFinisher(d.segments), c.segments);
    EXPECT_EQ(source.seeks, c.seeks);
  }
}

TEST(WhisperDecoder, TimestampRulesAllowEqualTimestampsAndTextFirst) {
  Row textFirst = favour(A);
  textFirst[static_cast<size_t>(ts(0.4))] = -50.0f;
  struct Case {
    const char* name;
    std::vector<int32_t> sequence;
    Row firstRow;
    std::vector<WhisperSegment> segments;
  };
  const Case cases[] = {
      {"a segment may close at its opening time", {ts(0), A, ts(1.0), ts(1.0), B, ts(1.0)}, {},
       {{0, 100, " a"}, {100, 100, " b"}}},
      {"<|0.00|> neither sets nor raises the floor", {ts(0), A, ts(0), ts(0), B, ts(0.5)}, {}, {{0, 50, " a b"}}},
      {"text first: the segment starts at that step's likeliest timestamp", {A, ts(1.0)}, textFirst,
       {{40, 100, " a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script = follow(c.sequence);
    if (!c.firstRow.empty()) {
      script = [script, row = c.firstRow](const Query& q) { return q.tokens.empty() ? row : script(q); };
    }
    ScriptedSource source(firstWindow(script));
    const Decoded d = decode(source, defaults(), 6000);
    ASSERT_EQ(d.status, WHISPER_FULL_OK);
    EXPECT_EQ(withoutFinisher(d.segments), c.segments);
    EXPECT_EQ(source.attempts[0], 1);
  }
}

TEST(WhisperDecoder, RepetitionLoopFailsAtTheLastStepBeforeTheMiddleOfTheWindow) {
  // 220 tokens at most; one that never ends fails when its latest timestamp
  // is before 15.00 s, and is then kept as it stands at the last temperature.
  auto params = defaults();
  params.temperature_inc = 0.0f;
  std::string repeated;
  for (int i = 0; i < 216; ++i) repeated += " b";
  struct Case {
    const char* name;
    std::vector<int32_t> sequence;
    std::vector<WhisperSegment> segments;
    std::vector<int64_t> seeks;
  };
  const Case cases[] = {
      {"latest timestamp 14.98 s: failed, uncut", {ts(0), A, ts(14.98), ts(14.98)},
       {{0, 1498, " a"}, {1498, 1498, repeated}}, {0, 1498, 4498}},
      {"latest timestamp 15.00 s: kept, cut back", {ts(0), A, ts(15.0), ts(15.0)}, {{0, 1500, " a"}}, {0, 1500, 4500}},
      {"no timestamp: failed, uncut", {},
       {{0, 3000, " b" + repeated + " b b b"}}, {0, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> sequence = c.sequence;
    ScriptedSource source(firstWindow([sequence](const Query& q) {
      const size_t i = q.tokens.size();
      return favour(i < sequence.size() ? sequence[i] : B);
    }));
    const Decoded d = decode(source, params, 6000);
    ASSERT_EQ(d.status, WHISPER_FULL_OK);
    EXPECT_EQ(withoutFinisher(d.segments), c.segments);
    EXPECT_EQ(source.seeks, c.seeks);
    // The 220th token is sampled, never fed back.
    EXPECT_EQ(source.lastFed(0, 0).size(), 219u);
  }
}

TEST(WhisperDecoder, LowEntropyOverTheLast32TokensFailsAndFallsBack) {
  std::vector<int32_t> varied;
  for (int i = 0; i < 31; ++i) varied.push_back(word(static_cast<char>('b' + i % 12)));
  auto repeat = [](int32_t token, int n) { return std::vector<int32_t>(static_cast<size_t>(n), token); };
  auto join = [](std::vector<std::vector<int32_t>> parts) {
    std::vector<int32_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    std::vector<int32_t> sequence;
    int attempts;
  };
  const Case cases[] = {
      {"33 tokens, the last 32 nearly all alike", join({{ts(0)}, repeat(A, 31), {ts(2.0)}}), 6},
      {"32 tokens are too few to judge", join({{ts(0)}, repeat(A, 30), {ts(2.0)}}), 1},
      {"a repetitive start before 32 varied tokens", join({{ts(0)}, repeat(A, 60), varied, {ts(2.0)}}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(firstWindow(follow(c.sequence)));
    const Decoded d = decode(source, defaults(), 6000);
    ASSERT_EQ(d.status, WHISPER_FULL_OK);
    EXPECT_EQ(source.attempts[0], c.attempts);
    // Even the failed candidate kept at the last temperature was cut back.
    ASSERT_FALSE(d.segments.empty());
    EXPECT_EQ(d.segments[0].t1, 200);
  }
}

TEST(WhisperDecoder, TemperatureScalesTheLogitsBeforeTheSummedTimestampRule) {
  // Unscaled, the 1501 timestamps together (log-sum 7.3) outweigh " b" (5)
  // and would force a timestamp; at T = 0.2 " b" (25) outweighs them.
  auto params = defaults();
  params.temperature = 0.2f;
  params.temperature_inc = 0.0f;
  ScriptedSource source(firstWindow([](const Query& q) {
    if (q.tokens.size() == 2) {
      Row r(kVocab, -100.0f);
      std::fill(r.begin() + vocabulary().beg, r.end(), 0.0f);
      r[static_cast<size_t>(B)] = 5.0f;
      return r;
    }
    return follow({ts(0), A, B, ts(1.0)})(q);
  }));
  const Decoded d = decode(source, params, 6000);
  ASSERT_EQ(d.status, WHISPER_FULL_OK);
  EXPECT_EQ(withoutFinisher(d.segments), (std::vector<WhisperSegment>{{0, 100, " a b"}}));
  EXPECT_EQ(source.candidatesPerAttempt[0], 5);
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(source.lastFed(0, j), (std::vector<int32_t>{ts(0), A, B, ts(1.0)})) << j;
  }
}

TEST(WhisperDecoder, FallbackRetriesAndNoSpeechWindowsAreDropped) {
  const float speech = -100.0f, silence = 20.0f;  // no-speech logits: probability ~0 or ~1
  // avg log-probability about −4.5 (low) or about 0 (good)
  auto weak = [](float noSpeech) {
    return Script([noSpeech](const Query& q) {
      switch (q.tokens.size()) {
        case 0: return weakTimestamp(ts(0), noSpeech);
        case 1: return favour(A);
        case 2: return weakTimestamp(ts(1.0));
        default: return favour(eot());
      }
    });
  };
  auto good = [](float noSpeech) { return follow({ts(0), A, ts(1.0)}, noSpeech); };
  auto noTimestamp = [](float noSpeech) { return follow({A}, noSpeech); };  // fails: not the last window
  auto perAttempt = [](std::vector<Script> scripts) {
    return Script([scripts](const Query& q) {
      return scripts[std::min(static_cast<size_t>(q.attempt), scripts.size() - 1)](q);
    });
  };
  struct Case {
    const char* name;
    Script script;
    int attempts;
    bool dropped;
    int64_t nextSeek;
  };
  const Case cases[] = {
      {"a failed candidate is retried", perAttempt({noTimestamp(speech), good(speech)}), 2, false, 3000},
      {"low average with speech: retried to the last temperature", weak(speech), 6, false, 3000},
      {"low average, likely silence: accepted and dropped", weak(silence), 1, true, 3000},
      {"good average, likely silence: kept", good(silence), 1, false, 3000},
      {"failed, likely silence: retried anyway, dropped at the last", noTimestamp(silence), 6, true, 3000},
      {"the no-speech probability of each attempt counts", perAttempt({weak(speech), weak(silence)}), 2, true, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(firstWindow(c.script));
    const Decoded d = decode(source, defaults(), 6000);
    ASSERT_EQ(d.status, WHISPER_FULL_OK);
    EXPECT_EQ(source.attempts[0], c.attempts);
    const auto first = withoutFinisher(d.segments);
    if (c.dropped) {
      EXPECT_TRUE(first.empty());
    } else {
      EXPECT_EQ(first, (std::vector<WhisperSegment>{{0, 100, " a"}}));
    }
    ASSERT_GE(source.seeks.size(), 2u);
    EXPECT_EQ(source.seeks[1], c.nextSeek);
    // One candidate at T = 0, best_of above it.
    EXPECT_EQ(source.candidatesPerAttempt[0], 1);
    if (c.attempts > 1) {
      EXPECT_EQ(source.candidatesPerAttempt[1], 5);
    }
  }
}

TEST(WhisperDecoder, CandidateGeneratorsAreSeededPerCallExceptTheFirst) {
  auto params = defaults();
  params.temperature = 1.0f;
  params.temperature_inc = 0.0f;
  params.greedy.best_of = 3;
  // Ten draws from 26 equally likely words, then the end.
  const Script script = [](const Query& q) {
    Row r(kVocab, -100.0f);
    if (q.tokens.size() < 10) {
      for (char c = 'a'; c <= 'z'; ++c) r[static_cast<size_t>(word(c))] = 0.0f;
    } else {
      r[static_cast<size_t>(eot())] = 0.0f;
    }
    return r;
  };
  std::mt19937 kept(0);  // as a context keeps it from call to call
  ScriptedSource first(script), second(script), fresh(script);
  ASSERT_EQ(decode(first, params, 1000, 0, &kept).status, WHISPER_FULL_OK);
  ASSERT_EQ(decode(second, params, 1000, 0, &kept).status, WHISPER_FULL_OK);
  // Candidates sampled side by side on a pool draw as they do in turn.
  std::mt19937 newContext(0);
  ThreadPool pool(3);
  ASSERT_EQ(decode(fresh, params, 1000, 0, &newContext, &pool).status, WHISPER_FULL_OK);
  EXPECT_NE(first.lastFed(0, 0), second.lastFed(0, 0));
  EXPECT_EQ(first.lastFed(0, 0), fresh.lastFed(0, 0));
  for (int j = 1; j < 3; ++j) {
    EXPECT_EQ(first.lastFed(0, j), second.lastFed(0, j)) << j;
    EXPECT_NE(first.lastFed(0, j), first.lastFed(0, 0)) << j;
    // Candidate j draws as a generator seeded with j does.
    std::mt19937 seeded(static_cast<std::mt19937::result_type>(j));
    ScriptedSource alone(script);
    ASSERT_EQ(decode(alone, params, 1000, 0, &seeded).status, WHISPER_FULL_OK);
    EXPECT_EQ(first.lastFed(0, j), alone.lastFed(0, 0)) << j;
  }
}

// whisper.cpp's logits filter: called before each sampling with the
// candidate's tokens so far and the scaled, suppressed logits, which it may
// change.
TEST(WhisperDecoder, LogitsFilterSeesEveryStepBeforeSamplingAndMaySteerIt) {
  struct Call {
    std::vector<whisper_token_data> tokens;
    float favoured, other, end, special;
  };
  struct Seen {
    whisper_context* context = nullptr;
    std::vector<Call> calls;
  };
  const auto filter = [](whisper_context* ctx, whisper_state* state, const whisper_token_data* tokens, int n,
                         float* logits, void* data) {
    auto& seen = *static_cast<Seen*>(data);
    EXPECT_EQ(state, nullptr);
    seen.context = ctx;
    const std::vector<int32_t> order{ts(0), A, B, ts(1.0)};
    const int32_t next = static_cast<size_t>(n) < order.size() ? order[static_cast<size_t>(n)] : eot();
    seen.calls.push_back({{tokens, tokens + n}, logits[next], logits[Z], logits[eot()], logits[vocabulary().sot]});
    if (n == 2) logits[Z] = 1000.0f;  // " z" instead of " b"
  };
  for (const float temperature : {0.0f, 0.5f}) {
    SCOPED_TRACE(temperature);
    auto params = defaults();
    params.temperature = temperature;
    params.temperature_inc = 0.0f;
    params.greedy.best_of = 1;
    Seen seen;
    params.logits_filter_callback = filter;
    params.logits_filter_callback_user_data = &seen;
    ScriptedSource source(follow({ts(0), A, B, ts(1.0)}));
    std::mt19937 generator(0);
    int marker = 0;
    auto* context = reinterpret_cast<whisper_context*>(&marker);
    WhisperDecoder decoder(params, vocabulary(), {kVocab, 448, 1500}, source, nullptr, generator, context);
    std::vector<WhisperSegment> segments;
    ASSERT_EQ(decoder.run(0, 3000, segments), WHISPER_FULL_OK);
    EXPECT_EQ(segments, (std::vector<WhisperSegment>{{0, 100, " a z"}}));
    EXPECT_EQ(seen.context, context);
    // The window's steps: before <|0.00|>, " a", " b" (made " z"), <|1.00|>, the end.
    ASSERT_EQ(seen.calls.size(), 5u);
    const float scale = temperature > 0 ? 1.0f / temperature : 1.0f;
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const Call& call = seen.calls[i];
      ASSERT_EQ(call.tokens.size(), i);
      EXPECT_FLOAT_EQ(call.favoured, 0.0f);
      EXPECT_FLOAT_EQ(call.other, -100.0f * scale);
      EXPECT_EQ(call.special, -INFINITY);
      // The blank and the end are suppressed at the first step only.
      EXPECT_EQ(call.end, i == 0 ? -INFINITY : (i == 4 ? 0.0f : -100.0f * scale));
    }
    const std::vector<whisper_token_data>& last = seen.calls[4].tokens;
    EXPECT_EQ(last[0].id, ts(0));
    EXPECT_EQ(last[1].id, A);
    EXPECT_EQ(last[2].id, Z);
    EXPECT_EQ(last[3].id, ts(1.0));
    EXPECT_NEAR(last[1].p, 1.0f, 1e-3);
    EXPECT_NEAR(last[1].plog, 0.0f, 1e-3);
    EXPECT_NEAR(last[0].ptsum, 1.0f, 1e-3);
    EXPECT_NEAR(last[0].pt, 1.0f, 1e-3);
    EXPECT_EQ(last[0].tid, ts(0));
  }
}

TEST(WhisperDecoder, PromptCarriesEarlierTextOnlyBelowHalfTemperature) {
  auto params = defaults();
  params.no_context = false;
  // The first window is cut at 1.00 s; the second fails at T = 0 so that the
  // hotter attempts show their prompts.
  ScriptedSource source([](const Query& q) {
    if (q.seek == 0) return follow({ts(0), A, ts(1.0), ts(1.0)})(q);
    return follow({B})(q);
  });
  const Decoded d = decode(source, params, 6000);
  ASSERT_EQ(d.status, WHISPER_FULL_OK);
  const auto& v = vocabulary();
  const std::vector<int32_t> bare{v.sot, v.languageToken("en"), v.transcribe};
  const std::vector<int32_t> withPast{v.prev, A, v.sot, v.languageToken("en"), v.transcribe};
  // One attempt, six, then one in the last window (which may end without a timestamp).
  ASSERT_EQ(source.prompts.size(), 8u);
  EXPECT_EQ(source.prompts[0], bare);
  EXPECT_EQ(source.prompts[1], withPast);  // T = 0
  EXPECT_EQ(source.prompts[2], withPast);  // 0.2
  EXPECT_EQ(source.prompts[3], withPast);  // 0.4
  EXPECT_EQ(source.prompts[4], bare);      // 0.6
  EXPECT_EQ(source.prompts[7], (std::vector<int32_t>{v.prev, B, v.sot, v.languageToken("en"), v.transcribe}));
  // Each prompt tells where its start of transcript lies.
  const std::vector<size_t> starts{0, 2, 2, 2, 0, 0, 0, 2};
  EXPECT_EQ(source.starts, starts);
}

// The no-speech probability is read after the start of transcript, where the
// model tells silence from speech, not after the task token that ends the
// prompt; with earlier text in the prompt that row lies after it.
TEST(WhisperDecoder, NoSpeechIsReadAfterTheStartOfTranscript) {
  const float speech = -100.0f, silence = 20.0f;
  // A weak first window (average log-probability about −4.5) whose two prompt rows differ.
  const auto window = [](float atStart, float atEnd) {
    return Script([atStart, atEnd](const Query& q) {
      if (q.seek > 0) return follow({B})(q);
      if (q.start) return favour(eot(), atStart);
      switch (q.tokens.size()) {
        case 0: return weakTimestamp(ts(0), atEnd);
        case 1: return favour(A);
        case 2: return weakTimestamp(ts(1.0));
        default: return favour(eot());
      }
    });
  };
  struct Case {
    const char* name;
    float atStart, atEnd;
    bool dropped;
  };
  const Case cases[] = {
      {"silence after the start of transcript", silence, speech, true},
      {"silence only after the task token", speech, silence, false},
  };
  auto params = defaults();
  params.temperature_inc = 0.0f;
  params.no_context = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(window(c.atStart, c.atEnd));
    const Decoded d = decode(source, params, 6000);
    ASSERT_EQ(d.status, WHISPER_FULL_OK);
    const bool kept = !d.segments.empty() && d.segments.front() == WhisperSegment{0, 100, " a"};
    EXPECT_EQ(kept, !c.dropped);
    // The second window's prompt carries the first one's text only when it was kept.
    ASSERT_EQ(source.starts.size(), 2u);
    EXPECT_EQ(source.starts[1], c.dropped ? 0u : 2u);
  }
}

TEST(WhisperDecoder, ShortAudioBadSettingsAndAbort) {
  ScriptedSource shortAudio(follow({ts(0), A, ts(1.0)}));
  EXPECT_EQ(decode(shortAudio, defaults(), 10).status, WHISPER_FULL_OK);
  EXPECT_TRUE(shortAudio.seeks.empty());  // 100 ms or less: nothing to do

  auto params = defaults();
  params.greedy.best_of = 9;
  ScriptedSource tooMany(follow({}));
  EXPECT_EQ(decode(tooMany, params, 1000).status, WHISPER_FULL_INVALID_ARGUMENT);
  params = defaults();
  params.language = "xx";
  EXPECT_EQ(decode(tooMany, params, 1000).status, WHISPER_FULL_UNKNOWN_LANGUAGE);

  params = defaults();
  int polls = 0;
  params.abort_callback = [](void* data) { return ++*static_cast<int*>(data) > 5; };
  params.abort_callback_user_data = &polls;
  ScriptedSource endless(follow(std::vector<int32_t>(300, A)));
  EXPECT_EQ(decode(endless, params, 6000).status, WHISPER_FULL_ABORTED);
  EXPECT_LT(endless.fed.size(), 10u);
}

}  // namespace
}  // namespace korvello::whisper
