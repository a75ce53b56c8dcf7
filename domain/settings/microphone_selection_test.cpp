/*
 * Checks that device selections compare and hash by UID alone and stay apart from the system
 * default, and that audio input sources pass through JSON and the direct decoder as exact,
 * case-sensitive texts. The tests share no state.
 */
#include "domain/settings/microphone_selection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

namespace korvello {
namespace {

TEST(MicrophoneSelectionTest, DeviceSelectionsAreOneByTheirUID) {
  auto a = MicrophoneSelection::device("usb-1", "Studio Mic");
  auto renamed = MicrophoneSelection::device("usb-1", "Studio Mic (2)");
  auto other = MicrophoneSelection::device("usb-2", "Studio Mic");
  EXPECT_EQ(a, renamed);
  // Equal selections must hash alike, or an unordered container could hold both.
  EXPECT_EQ(std::hash<MicrophoneSelection>()(a), std::hash<MicrophoneSelection>()(renamed));
  EXPECT_NE(a, other);
  EXPECT_NE(a, MicrophoneSelection::systemDefault());
  EXPECT_EQ(MicrophoneSelection::systemDefault(), MicrophoneSelection::systemDefault());
  // A device whose UID is the default's identity text is still a device.
  EXPECT_NE(MicrophoneSelection::device("systemDefault", ""), MicrophoneSelection::systemDefault());

  std::unordered_set<MicrophoneSelection> set{a, renamed, other, MicrophoneSelection::systemDefault()};
  // Four values go in, but a and renamed share the UID "usb-1" and collapse into one, leaving
  // usb-1, usb-2 and the default.
  EXPECT_EQ(set.size(), 3u);

  EXPECT_EQ(a.id(), "device:usb-1");
  EXPECT_EQ(MicrophoneSelection::systemDefault().id(), "systemDefault");
}

TEST(MicrophoneSelectionTest, AudioInputSourceTravelsAsItsRawValue) {
  EXPECT_EQ(nlohmann::json(AudioInputSource::systemAudio), "systemAudio");
  EXPECT_EQ(nlohmann::json("systemAudio").get<AudioInputSource>(), AudioInputSource::systemAudio);
  EXPECT_EQ(decodeAudioInputSource("microphone"), AudioInputSource::microphone);
  for (const char* bad : {"SystemAudio", "", "mic"}) {
    // The direct decoder throws its own error type, while the JSON path must report an nlohmann
    // exception.
    EXPECT_THROW(decodeAudioInputSource(bad), AudioInputSourceDecodingError) << bad;
    EXPECT_THROW(nlohmann::json(bad).get<AudioInputSource>(), nlohmann::json::exception) << bad;
  }
  EXPECT_THROW(nlohmann::json(1).get<AudioInputSource>(), nlohmann::json::exception);
  EXPECT_EQ(allAudioInputSources.front(), AudioInputSource::microphone);
}

}  // namespace
}  // namespace korvello
