/*
 * Checks how a requested input configuration resolves against a runtime's state, how microphone
 * changes compare, and how a source failure joins two descriptions. The first test is
 * table-driven: each row fills a fresh state, which holds the same current microphone every time,
 * and compares the whole resolved configuration, mode and device together. The other two build
 * their values directly and need no state.
 */
#include "audio/runtime/audio_recording_input_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "audio/runtime/audio_engine_runtime_context.h"
#include "audio/runtime/audio_recording_runtime_error.h"

namespace korvello {
namespace {

// The context travels by copy into every runtime the factory builds.
static_assert(std::is_copy_constructible_v<AudioEngineRuntimeContext>);

using Config = AudioRecordingInputConfiguration;
using Mode = RecordingInputMode;

// Rows with `KeepCurrent` expect a `Replace` holding the state's microphone, even where that
// microphone is unavailable or not requested. The two `Replace` rows expect their own input back
// although both sources are unavailable.
TEST(AudioRecordingInputConfiguration, ResolvesKeepCurrentAgainstAvailabilityAndLeavesReplaceAlone) {
  const MicrophoneDevice current{7, "usb-mic", "USB Microphone"};
  const MicrophoneDevice other{9, "built-in", "Built-in"};
  struct Case {
    const char* name;
    Config config;
    bool microphoneAvailable;
    bool systemAvailable;
    Config expected;
  };
  const Case cases[] = {
      {"both requested, only microphone available", {Mode::microphoneAndSystemAudio, Config::KeepCurrent{}}, true,
       false, {Mode::microphoneOnly, Config::Replace{current}}},
      {"both requested, nothing available", {Mode::microphoneAndSystemAudio, Config::KeepCurrent{}}, false, false,
       {Mode::none, Config::Replace{current}}},
      {"both requested and available", {Mode::microphoneAndSystemAudio, Config::KeepCurrent{}}, true, true,
       {Mode::microphoneAndSystemAudio, Config::Replace{current}}},
      {"system only, microphone available too", {Mode::systemAudioOnly, Config::KeepCurrent{}}, true, true,
       {Mode::systemAudioOnly, Config::Replace{current}}},
      {"system only, microphone unavailable", {Mode::systemAudioOnly, Config::KeepCurrent{}}, false, true,
       {Mode::systemAudioOnly, Config::Replace{current}}},
      {"microphone only, system available", {Mode::microphoneOnly, Config::KeepCurrent{}}, true, true,
       {Mode::microphoneOnly, Config::Replace{current}}},
      {"none stays none", {Mode::none, Config::KeepCurrent{}}, true, true, {Mode::none, Config::Replace{current}}},
      {"replace without device is unchanged", {Mode::microphoneAndSystemAudio, Config::Replace{}}, false, false,
       {Mode::microphoneAndSystemAudio, Config::Replace{}}},
      {"replace with another device is unchanged", {Mode::microphoneOnly, Config::Replace{other}}, false, false,
       {Mode::microphoneOnly, Config::Replace{other}}},
  };
  for (const Case& c : cases) {
    AudioRecordingInputState state;
    state.microphoneDevice = current;
    state.isMicrophoneAvailable = c.microphoneAvailable;
    state.isSystemAudioAvailable = c.systemAvailable;
    // The row's name goes into the failure message, because the loop shares one line for every
    // case.
    EXPECT_EQ(c.config.resolved(state), c.expected) << c.name;
  }
}

// The variant compares which alternative it holds before the value inside, so a `Replace` without
// a device differs from `KeepCurrent` although neither names a microphone.
TEST(AudioRecordingInputConfiguration, MicrophoneChangesCompareByCaseAndDevice) {
  const MicrophoneDevice a{1, "a", "A"};
  EXPECT_EQ(Config::MicrophoneChange(Config::Replace{}), Config::MicrophoneChange(Config::Replace{}));
  EXPECT_NE(Config::MicrophoneChange(Config::Replace{}), Config::MicrophoneChange(Config::Replace{a}));
  EXPECT_NE(Config::MicrophoneChange(Config::Replace{}), Config::MicrophoneChange(Config::KeepCurrent{}));
  // Two of the three device values match here; the third, "A" against "Renamed", is enough to make
  // the changes unequal.
  EXPECT_NE(Config::MicrophoneChange(Config::Replace{a}),
            Config::MicrophoneChange(Config::Replace{MicrophoneDevice{1, "a", "Renamed"}}));
}

TEST(AudioRecordingSourceFailure, DescribesThePrecedingFailureThenTheUnderlyingOne) {
  const auto underlying = std::make_exception_ptr(std::runtime_error("microphone could not start"));
  const AudioRecordingSourceFailure alone(AudioInputSource::microphone, underlying);
  EXPECT_STREQ(alone.what(), "microphone could not start");

  // `withPrecedingError` returns a new failure and leaves `alone` as it was. The error passed in
  // comes first in the text, ahead of the one the failure already held.
  const auto both = alone.withPrecedingError(std::make_exception_ptr(std::runtime_error("system audio stopped")));
  EXPECT_STREQ(both.what(), "system audio stopped\nmicrophone could not start");
  EXPECT_EQ(both.source(), AudioInputSource::microphone);
  EXPECT_TRUE(both.precedingError());
}

}  // namespace
}  // namespace korvello
