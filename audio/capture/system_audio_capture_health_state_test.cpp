/*
 * Tests the health state with scripted and random operations under made-up times. Scripts are
 * lists of `Step`, built by small helpers; `run` sorts them by time, applies each to one state and
 * collects the events with their times, which `ScriptedRuns` compares with the expected list and
 * final phase. The other tests check that old generations leave the state unchanged, when the
 * probe is needed, that random sequences keep the rules on time and generations, and which buffers
 * count as exact zeros.
 */
#include "audio/capture/system_audio_capture_health_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace korvello {
namespace {

using namespace std::chrono_literals;
using State = SystemAudioCaptureHealthState;
using Phase = State::Phase;
using Reason = State::RecoveryReason;
using HealthEvent = SystemAudioCaptureHealthEvent;

// Rounds to whole nanoseconds, so a computed time such as 3 * 0.1 (0.30000000000000004) becomes
// the same instant as 0.3. Without it, comparisons against exact limits such as 2 s could fall on
// the wrong side.
HealthInstant at(double seconds) { return HealthInstant(static_cast<std::int64_t>(std::llround(seconds * 1e9))); }

// One step of a scripted run: what happens at `t`.
struct Step {
  enum Kind { buffer, zero, structural, pause, resume, begin, tick, takeDirty } kind;
  double t;
  // `run` ignores this for pause, resume, tick and takeDirty steps; their helpers pass 0.
  std::uint64_t generation = 1;
  std::optional<bool> otherOutputInactive;
};

Step signal(double t, std::uint64_t g = 1) { return {Step::buffer, t, g, {}}; }
Step zeros(double t, std::uint64_t g = 1) { return {Step::zero, t, g, {}}; }
Step structural(double t, std::uint64_t g = 1) { return {Step::structural, t, g, {}}; }
Step pauseAt(double t) { return {Step::pause, t, 0, {}}; }
Step resumeAt(double t) { return {Step::resume, t, 0, {}}; }
Step beginAt(double t, std::uint64_t g) { return {Step::begin, t, g, {}}; }
Step tickAt(double t, std::optional<bool> otherOutputInactive) { return {Step::tick, t, 0, otherOutputInactive}; }
Step takeDirtyAt(double t) { return {Step::takeDirty, t, 0, {}}; }

// Appends `make(t)` for t = from, from + step, … while t <= to.
template <class F>
void every(std::vector<Step>& steps, double from, double to, double step, F make) {
  for (int i = 0;; ++i) {
    // Multiplying the index keeps rounding errors from adding up over the 9000 steps of the
    // longest script; the tolerance below then keeps the last step when its time lands slightly
    // above `to`.
    const double t = from + i * step;
    if (t > to + 1e-9) break;
    steps.push_back(make(t));
  }
}

struct Emitted {
  double t;
  HealthEvent event;
  friend bool operator==(const Emitted& a, const Emitted& b) { return at(a.t) == at(b.t) && a.event == b.event; }
};

std::ostream& operator<<(std::ostream& out, const Emitted& e) {
  out << "{t=" << e.t << " ";
  if (auto* r = e.event.recoveryRequest()) {
    out << "recoveryRequested reason=" << static_cast<int>(r->reason);
  } else if (std::holds_alternative<HealthEvent::SignalConfirmed>(e.event.value)) {
    out << "signalConfirmed";
  } else {
    out << "signalUnconfirmed";
  }
  return out << " g=" << e.event.generation() << "}";
}

// Runs the steps in time order (the order given for equal times); a
// confirming buffer counts as the `signalConfirmed` the monitor emits, and
// a dirty-pause request as a `recoveryRequested`.
std::vector<Emitted> run(State& state, std::vector<Step> steps) {
  // Among exactly equal times the insertion order holds, so a buffer added before a tick is
  // recorded first. Times that differ only by a rounding error become equal in `at`, so the
  // state's time does not go back.
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.t < b.t; });
  std::vector<Emitted> emitted;
  for (const Step& s : steps) {
    const HealthInstant t = at(s.t);
    switch (s.kind) {
      case Step::buffer:
      case Step::zero:
        if (state.recordBuffer(s.generation, s.kind == Step::zero, t)) {
          emitted.push_back({s.t, HealthEvent::signalConfirmed(s.generation)});
        }
        break;
      case Step::structural: state.recordStructuralEvent(s.generation, t); break;
      case Step::pause: state.pauseLiveness(t); break;
      case Step::resume: state.resumeLiveness(t); break;
      case Step::begin: state.beginGeneration(s.generation, t); break;
      case Step::tick:
        if (auto event = state.evaluate(t, s.otherOutputInactive)) emitted.push_back({s.t, *event});
        break;
      case Step::takeDirty:
        if (auto request = state.takeDirtyPauseRecoveryRequest(t)) {
          emitted.push_back({s.t, HealthEvent::recoveryRequested(request->reason, request->generation)});
        }
        break;
    }
  }
  return emitted;
}

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<Emitted> expected;
  Phase finalPhase;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  {
    Case c{"SilenceForEverNeverRequests", {}, {}, Phase::startupSilence};
    every(c.steps, 0.1, 900, 0.1, [](double t) { return zeros(t); });
    // Another process plays the whole time, but without a first signal the zeros open no run and
    // `evaluate` returns early.
    every(c.steps, 1, 900, 1, [](double t) { return tickAt(t, false); });
    all.push_back(std::move(c));
  }
  {
    // Suspect at the first tick with the run open (1 s), recovery 10 s later.
    Case c{"ZerosAfterASignalWhileAnotherProcessPlays", {signal(0)}, {}, Phase::recovery};
    every(c.steps, 0.1, 14, 0.1, [](double t) { return zeros(t); });
    every(c.steps, 1, 14, 1, [](double t) { return tickAt(t, false); });
    // The ticks at 12 to 14 s add nothing, because the request for generation 1 is still
    // outstanding.
    c.expected = {{11, HealthEvent::recoveryRequested(Reason::exactZeroBuffers, 1)}};
    all.push_back(std::move(c));
  }
  {
    Case c{"ZerosAfterASignalWhileNothingElsePlays", {signal(0)}, {}, Phase::normalSignal};
    every(c.steps, 0.1, 30, 0.1, [](double t) { return zeros(t); });
    every(c.steps, 1, 30, 1, [](double t) { return tickAt(t, true); });
    all.push_back(std::move(c));
  }
  {
    Case c{"ZerosAfterASignalWhileTheProbeFails", {signal(0)}, {}, Phase::normalSignal};
    every(c.steps, 0.1, 30, 0.1, [](double t) { return zeros(t); });
    every(c.steps, 1, 30, 1, [](double t) { return tickAt(t, std::nullopt); });
    all.push_back(std::move(c));
  }
  {
    // The stall counts from the last buffer (0.5 s): suspect at 3, recovery at 13.
    Case c{"ATwoSecondStallAfterASignal", {signal(0), signal(0.5)}, {}, Phase::recovery};
    // At 2 s the gap is only 1.5 s; at 3 s it is 2.5 s, past the 2 s timeout.
    every(c.steps, 1, 15, 1, [](double t) { return tickAt(t, false); });
    c.expected = {{13, HealthEvent::recoveryRequested(Reason::callbackTimeout, 1)}};
    all.push_back(std::move(c));
  }
  {
    // Zeros until 5 s: suspect (zeros) from 1 s. They stop: from 7 s the
    // suspicion is a stall, confirmed 10 s later, not at 11 s.
    Case c{"AZeroRunTurningIntoAStallRestartsTheConfirmation", {signal(0)}, {}, Phase::recovery};
    every(c.steps, 0.1, 5, 0.1, [](double t) { return zeros(t); });
    every(c.steps, 1, 18, 1, [](double t) { return tickAt(t, false); });
    // At 6 s the gap is 1 s and the reason is still the zeros. At 7 s it is exactly 2 s, which
    // counts because the limit is inclusive.
    c.expected = {{17, HealthEvent::recoveryRequested(Reason::callbackTimeout, 1)}};
    all.push_back(std::move(c));
  }
  {
    Case c{"ASignalDuringSuspicionClearsIt", {signal(0)}, {}, Phase::normalSignal};
    every(c.steps, 0.1, 5, 0.1, [](double t) { return zeros(t); });
    // Ends the suspicion held since 1 s. The signals after it keep coming every 0.1 s, so neither
    // a zero run nor a stall can build up before 14 s.
    c.steps.push_back(signal(5.05));
    every(c.steps, 5.1, 14, 0.1, [](double t) { return signal(t); });
    every(c.steps, 1, 14, 1, [](double t) { return tickAt(t, false); });
    all.push_back(std::move(c));
  }
  {
    // The debounce counts from the last event: 0.3 s is too early.
    Case c{"StructuralEventsAtZeroAndTwoTenths",
           {structural(0), structural(0.2), tickAt(0.25, true), tickAt(0.3, true), tickAt(0.44, true),
            tickAt(0.45, true), tickAt(1.45, true)},
           {{0.45, HealthEvent::recoveryRequested(Reason::structuralEvent, 1)}},
           Phase::recovery};
    // The ticks at 0.3, 0.44 and 0.45 s come 0.1, 0.24 and 0.25 s after the second event, and the
    // last of these meets the debounce exactly. No signal was needed, the answer true did not
    // matter, and the tick at 1.45 s repeats nothing.
    all.push_back(std::move(c));
  }
  {
    // The ticks at 3 and 6 s fall in the pause and do nothing. The take at 4 s yields the request,
    // and the one at 5 s finds it outstanding. Resuming at 7 s keeps the phase at `recovery`, so
    // the long silence up to 30 s raises no second request.
    Case c{"AStructuralEventWhilePausedGivesOneRequest",
           {signal(0), pauseAt(1), structural(2), tickAt(3, false), takeDirtyAt(4), takeDirtyAt(5), tickAt(6, false),
            resumeAt(7), tickAt(8, false), tickAt(30, false)},
           {{4, HealthEvent::recoveryRequested(Reason::structuralEvent, 1)}},
           Phase::recovery};
    all.push_back(std::move(c));
  }
  {
    // A structural event pending when the recording pauses makes the pause dirty.
    Case c{"AnEventPendingAtPauseMakesThePauseDirty",
           {structural(0), pauseAt(0.1), tickAt(1, false), takeDirtyAt(2)},
           {{2, HealthEvent::recoveryRequested(Reason::structuralEvent, 1)}},
           Phase::recovery};
    all.push_back(std::move(c));
  }
  {
    // Unconfirmed once at the first tick 10 s after the rebuild, confirmed
    // once by the first signal of the new generation.
    Case c{"ARebuildIsUnconfirmedOnceThenConfirmedOnce",
           {signal(0), beginAt(1.5, 2), signal(14.5, 2), signal(15, 2), zeros(15.5, 2)},
           {},
           Phase::suspect};
    // The rebuild at 1.5 s is 9.5 s old at the tick of 11 s and 10.5 s old at 12 s. The zeros at
    // 15.5 s open a run, so the last tick leaves the phase at `suspect`.
    every(c.steps, 1, 16, 1, [](double t) { return tickAt(t, false); });
    c.expected = {{12, HealthEvent::signalUnconfirmed(2)}, {14.5, HealthEvent::signalConfirmed(2)}};
    all.push_back(std::move(c));
  }
  {
    Case c{"ARebuildWhileNothingElsePlaysIsNeverUnconfirmed", {signal(0), beginAt(1, 2)}, {}, Phase::unconfirmedSignal};
    every(c.steps, 1, 40, 1, [](double t) { return tickAt(t, true); });
    all.push_back(std::move(c));
  }
  {
    Case c{"AFailedProbeNeverReportsARebuildUnconfirmed", {signal(0), beginAt(1, 2)}, {}, Phase::unconfirmedSignal};
    every(c.steps, 1, 40, 1, [](double t) { return tickAt(t, std::nullopt); });
    all.push_back(std::move(c));
  }
  {
    // Buffers and events of generation 1 after the rebuild change nothing.
    Case c{"OldGenerationBuffersAndEventsAreIgnored",
           {signal(0), beginAt(1, 2), signal(2, 1), structural(2.5, 1), tickAt(3, false), tickAt(4, false)},
           {},
           Phase::unconfirmedSignal};
    // Had the buffer at 2 s counted, it would have confirmed generation 2 and changed the final
    // phase. Both ticks fall within the 10 s grace.
    all.push_back(std::move(c));
  }
  {
    // Pausing drops the suspicion; resuming opens a fresh 2 s window.
    Case c{"PausingDuringSuspicionDropsIt",
           {signal(0), tickAt(3, false), pauseAt(3.5), tickAt(20, false), resumeAt(21), tickAt(22, false),
            tickAt(23, false), tickAt(32, false), tickAt(33, false)},
           {{33, HealthEvent::recoveryRequested(Reason::callbackTimeout, 1)}},
           Phase::recovery};
    // The suspicion of 3 s is gone after the pause. Counted from the resume at 21 s, the gap
    // reaches 2 s at 23 s, which starts a new suspicion: 9 s old at 32 s, confirmed at 33 s.
    all.push_back(std::move(c));
  }
  return all;
}

TEST(SystemAudioCaptureHealthStateTest, ScriptedRuns) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    State state(1, State::Configuration::standard(), at(0));
    EXPECT_EQ(run(state, c.steps), c.expected);
    EXPECT_EQ(state.phase, c.finalPhase);
  }
}

TEST(SystemAudioCaptureHealthStateTest, OldGenerationBufferLeavesTheStateAsItWas) {
  State state(1, State::Configuration::standard(), at(0));
  state.recordBuffer(1, false, at(0.5));
  state.beginGeneration(2, at(1));
  State expected = state;
  state.recordBuffer(1, false, at(2));
  state.recordBuffer(1, true, at(2));
  // The time is stored before the generation is checked, so it is the one field an old buffer may
  // change.
  expected.latestTick = at(2);
  EXPECT_EQ(state, expected);
}

TEST(SystemAudioCaptureHealthStateTest, ProbeIsNeededOnlyWhenTheAnswerMatters) {
  State state(1, State::Configuration::standard(), at(0));
  EXPECT_FALSE(state.needsOutputActivityProbe(at(5)));  // start-up silence
  state.recordBuffer(1, false, at(5));
  EXPECT_FALSE(state.needsOutputActivityProbe(at(6.9)));
  EXPECT_TRUE(state.needsOutputActivityProbe(at(7)));  // stalled
  state.recordBuffer(1, true, at(7.5));
  EXPECT_TRUE(state.needsOutputActivityProbe(at(7.6)));  // zero run
  EXPECT_FALSE(state.needsOutputActivityProbe(at(7.4)));  // before the latest tick
  state.beginGeneration(2, at(8));
  // The rebuild at 8 s gives a grace period up to 18 s; the old zero run was cleared with it.
  EXPECT_FALSE(state.needsOutputActivityProbe(at(17.9)));
  EXPECT_TRUE(state.needsOutputActivityProbe(at(18)));  // grace over
  state.pauseLiveness(at(18));
  EXPECT_FALSE(state.needsOutputActivityProbe(at(19)));
}

// Random operation sequences: time never goes back in the state, and no
// event names another generation than the one in force.
TEST(SystemAudioCaptureHealthStateTest, RandomSequencesKeepTimeAndGenerations) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // `std::mt19937` yields the same numbers on every platform, and so does this modulo; the
    // standard distributions may differ between libraries, and a reported seed would then not
    // replay.
    auto uniform = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    State state(1, {2s, 10s, 250ms, 10s}, at(0));
    HealthInstant t{};
    std::map<std::uint64_t, int> confirmed;
    std::map<std::uint64_t, int> unconfirmed;
    for (int i = 0; i < 2000; ++i) {
      t += HealthInstant(static_cast<std::int64_t>(uniform(1500)) * 1'000'000);
      const HealthInstant before = state.latestTick;
      const std::uint64_t g = state.generation;
      // About half the time the previous generation, once there is one, to exercise the dropping
      // of late input.
      const std::uint64_t someGeneration = g - static_cast<std::uint64_t>(uniform(2) == 0 && g > 1);
      std::optional<HealthEvent> event;
      switch (uniform(9)) {
        case 0:
        case 1:
        case 2:
          if (state.recordBuffer(someGeneration, uniform(3) != 0, t)) event = HealthEvent::signalConfirmed(someGeneration);
          break;
        case 3: state.recordStructuralEvent(someGeneration, t); break;
        case 4: uniform(2) ? state.pauseLiveness(t) : state.resumeLiveness(t); break;
        case 5:
          // A rebuild comes about once in 36 operations, which at 0.75 s a step is some 27 s: long
          // enough for the 10 s grace and confirmation periods to run out.
          if (uniform(4) == 0) {
            state.beginGeneration(g + 1, t);
          } else {
            state.pauseLiveness(t);
          }
          break;
        case 6:
          if (auto request = state.takeDirtyPauseRecoveryRequest(t)) {
            event = HealthEvent::recoveryRequested(request->reason, request->generation);
          }
          break;
        default: {
          static const std::optional<bool> answers[] = {true, false, std::nullopt};
          (void)state.needsOutputActivityProbe(t);
          event = state.evaluate(t, answers[uniform(3)]);
        }
      }
      ASSERT_GE(state.latestTick, before);
      // Holds for ignored input as well, since every operation stores `t` before it returns early.
      ASSERT_EQ(state.latestTick, t);
      if (event) {
        // Fails if a buffer of the older generation ever confirmed, because its event carries that
        // older number.
        ASSERT_EQ(event->generation(), state.generation);
        if (std::holds_alternative<HealthEvent::SignalConfirmed>(event->value)) ++confirmed[event->generation()];
        if (std::holds_alternative<HealthEvent::SignalUnconfirmed>(event->value)) ++unconfirmed[event->generation()];
      }
    }
    // The first signal clears the mark of the rebuild, and a later resume then cannot bring
    // `unconfirmedSignal` back, so a generation confirms at most once.
    for (auto [generation, count] : confirmed) EXPECT_LE(count, 1) << "generation " << generation;
    for (auto [generation, count] : unconfirmed) EXPECT_LE(count, 1) << "generation " << generation;
  }
}

TEST(SystemAudioCaptureHealthStateTest, ExactZeroTest) {
  struct Row {
    const char* name;
    AudioFormat format;
    std::vector<double> samples;  // interleaved frames, written in the format's sample type
    bool isExactZero;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const AudioFormat f32 = AudioFormat::float32Interleaved(48000, 2);
  const AudioFormat f32Planar = AudioFormat::float32NonInterleaved(48000, 2);
  const AudioFormat f64{AudioCommonFormat::float64, 48000, 1, true};
  const AudioFormat i16{AudioCommonFormat::int16, 48000, 1, true};
  const AudioFormat i32{AudioCommonFormat::int32, 48000, 1, true};
  const std::vector<Row> rows = {
      {"float zeros", f32, {0, 0, 0, 0}, true},
      {"negative zero", f32, {0, -0.0, 0, 0}, true},
      {"NaN", f32, {0, nan, 0, 0}, false},
      {"last sample", f32, {0, 0, 0, 1e-30}, false},
      {"second plane", f32Planar, {0, 0, 0, 0.5}, false},
      {"planar zeros", f32Planar, {0, 0, 0, 0}, true},
      {"double", f64, {0, 0, 1e-300}, false},
      {"int16 zeros", i16, {0, 0, 0}, true},
      {"int16", i16, {0, 1, 0}, false},
      {"int32", i32, {0, 0, -1}, false},
      {"no frames", f32, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto channels = row.format.channelCount;
    const auto frames = static_cast<std::uint32_t>(row.samples.size() / channels);
    auto buffer = AudioPCMBuffer::create(row.format, std::max<std::uint32_t>(frames, 1));
    ASSERT_TRUE(buffer);
    buffer->setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames * channels; ++i) {
      // Interleaved samples all go to plane 0. Planar ones are dealt out by channel: sample 3 of
      // two channels lands in plane 1 at index 1, which puts the 0.5 of the "second plane" row
      // there.
      const std::uint32_t plane = row.format.interleaved ? 0 : i % channels;
      const std::uint32_t index = row.format.interleaved ? i : i / channels;
      void* data = buffer->planeData(plane);
      switch (row.format.commonFormat) {
        // 1e-30 still fits a float as a nonzero value; 1e-300 would round to 0 there, so that row
        // needs float64.
        case AudioCommonFormat::float32: static_cast<float*>(data)[index] = static_cast<float>(row.samples[i]); break;
        case AudioCommonFormat::float64: static_cast<double*>(data)[index] = row.samples[i]; break;
        case AudioCommonFormat::int16:
          static_cast<std::int16_t*>(data)[index] = static_cast<std::int16_t>(row.samples[i]);
          break;
        case AudioCommonFormat::int32:
          static_cast<std::int32_t*>(data)[index] = static_cast<std::int32_t>(row.samples[i]);
          break;
      }
    }
    EXPECT_EQ(isExactZeroBuffer(*buffer), row.isExactZero);
  }
}

}  // namespace
}  // namespace korvello
