/*
 * Runs the read and restore functions against a fake backend, whose default input and failure
 * statuses the tests set and whose count of writes shows whether restore touched it.
 */
#include "audio/runtime/default_input_device.h"

#include <gtest/gtest.h>

#include "platform/audio/audio_property.h"
#include "platform/audio/testing/fake_audio_device_backend.h"

namespace korvello {
namespace {

TEST(DefaultInputDeviceTest, ReadGivesNoneForAFailureOrNoDefault) {
  FakeAudioDeviceBackend backend;
  backend.setDefaultInputDevice(5);
  EXPECT_EQ(readDefaultInputDevice(backend), 5u);
  backend.setDefaultInputDevice(audio_object::unknown);
  EXPECT_EQ(readDefaultInputDevice(backend), std::nullopt);
  // Device 5 is set along with the error status, so the status alone has to lead to none.
  backend.setDefaultInputDevice(5, audio_status::notRunning);
  EXPECT_EQ(readDefaultInputDevice(backend), std::nullopt);
}

TEST(DefaultInputDeviceTest, RestoreWritesOnlyWhatChangedAndReportsAFailedWrite) {
  FakeAudioDeviceBackend backend;
  backend.setDefaultInputDevice(5);
  EXPECT_TRUE(restoreDefaultInputDevice(backend, 5));
  EXPECT_EQ(backend.defaultInputWrites(), 0) << "unchanged: nothing written";

  backend.setDefaultInputDevice(9);
  EXPECT_TRUE(restoreDefaultInputDevice(backend, 5));
  EXPECT_EQ(backend.defaultInputWrites(), 1);
  EXPECT_EQ(readDefaultInputDevice(backend), 5u);

  // Moved away from 5 again, since restore would otherwise return true without attempting the
  // write that has to fail.
  backend.setDefaultInputDevice(9);
  backend.failDefaultInputWrites(audio_status::badObject);
  EXPECT_FALSE(restoreDefaultInputDevice(backend, 5));
  EXPECT_EQ(readDefaultInputDevice(backend), 9u);
}

}  // namespace
}  // namespace korvello
