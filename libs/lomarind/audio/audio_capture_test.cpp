// Live capture on the fake capture unit and device layer: tap buffers,
// energies, the resampled first channel, the histories, every set-up step's
// failure, pause, resume and stop, streams and the device list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <numbers>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "libs/lomarind/audio/audio_processor.h"
#include "libs/lomarind/decoding/whisper_error.h"
#include "libs/lomarind/testing/captured_log.h"
#include "platform/audio/audio_property.h"
#include "platform/audio/production_audio_device_backend.h"
#include "platform/audio/production_direct_capture_backend.h"
#include "platform/audio/testing/fake_audio_device_backend.h"
#include "platform/audio/testing/fake_direct_capture_backend.h"
#include "platform/audio/testing/private_pulse_audio_server.h"

namespace lomarind {
namespace {

using korvello::AudioFormat;
using korvello::FakeDirectCaptureBackend;

// The fixture reports this id as the default input. One test replaces it with 0 and an error
// status to act out a machine without an input, then puts it back.
constexpr std::uint32_t kCaptureDefaultInput = 7;

// The buffers the processor's callback received, for waiting on them.
class CaptureTapRecord {
public:
  // The returned function keeps a pointer to this record, so the record must outlive the processor
  // that calls it. The fixture's record does, since the processors are locals of the test bodies.
  AudioBufferCallback callback() {
    return [this](const std::vector<float>& samples) {
      std::lock_guard lock(mutex_);
      buffers_.push_back(samples);
      arrived_.notify_all();
    };
  }
  // The count runs from the record's construction and is not reset by a restart, so a test that
  // has seen two buffers waits for three after its second start. Buffers that came before the call
  // count too, and a timeout gives false instead of hanging the run.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return buffers_.size() >= count; });
  }
  // Returns a copy made under the lock, so a test can walk through the buffers while the capture
  // thread appends more.
  std::vector<std::vector<float>> buffers() const {
    std::lock_guard lock(mutex_);
    return buffers_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<float>> buffers_;  // guarded by mutex_
};

// Writes `level` into every channel of interleaved slices (or a function of
// the frame and channel when `shape` is set).
class CaptureSignal {
public:
  explicit CaptureSignal(std::uint32_t channels) : channels_(channels) {}
  FakeDirectCaptureBackend::RenderHook hook() {
    // The hook reads channels, level and shape through `this` at each delivery, so the signal must
    // stay at its address while a unit holds the hook; assigning a new signal in place is fine.
    return [this](std::uint32_t frames, korvello::MutableAudioBufferList buffers) -> std::int32_t {
      auto* out = static_cast<float*>(buffers[0].data);
      for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint32_t c = 0; c < channels_; ++c) {
          // Interleaved order: with two channels, channel 1 of frame 3 goes to index 3 * 2 + 1 =
          // 7. A set `shape` wins over `level`.
          out[i * channels_ + c] = shape ? shape(frame_, c) : level;
        }
        // The frame number runs on from slice to slice, so a shaped tone has no jump between them:
        // with 480-frame slices the second begins at frame 480.
        ++frame_;
      }
      // The size follows the frames written, not the room offered: 800 mono frames are 3,200
      // bytes.
      buffers[0].dataByteSize = frames * channels_ * static_cast<std::uint32_t>(sizeof(float));
      return 0;
    };
  }
  // Read anew for each sample, so assigning it between two deliveries changes the loudness of the
  // later slices.
  float level = 0.5f;
  std::function<float(std::int64_t frame, std::uint32_t channel)> shape;

private:
  std::uint32_t channels_;
  std::int64_t frame_ = 0;  // the delivering thread only
};

// Refuses to select one device, as a server refuses one that is gone.
class DeviceRefusingUnit final : public korvello::DirectCaptureBackend {
public:
  // The wrapped fake is shared with the fixture, which goes on delivering slices to it and reading
  // its state directly.
  DeviceRefusingUnit(std::shared_ptr<FakeDirectCaptureBackend> inner, std::uint32_t refused)
      : inner_(std::move(inner)), refused_(refused) {}
  std::int32_t createCaptureUnit() override { return inner_->createCaptureUnit(); }
  std::int32_t enableInput() override { return inner_->enableInput(); }
  std::int32_t disableOutput() override { return inner_->disableOutput(); }
  // A refused id is answered here and never reaches the inner fake; other ids pass through, so
  // falling back to another device can succeed.
  std::int32_t selectDevice(std::uint32_t id) override {
    return id == refused_ ? korvello::audio_status::paramError : inner_->selectDevice(id);
  }
  std::int32_t verifyDevice(std::uint32_t id) override { return inner_->verifyDevice(id); }
  std::int32_t inputFormat(std::uint32_t element, AudioFormat& format) override {
    return inner_->inputFormat(element, format);
  }
  std::int32_t setClientFormat(const AudioFormat& format) override { return inner_->setClientFormat(format); }
  std::int32_t configureMaximumFrames(std::uint32_t id, std::uint32_t& frames) override {
    return inner_->configureMaximumFrames(id, frames);
  }
  std::int32_t installInputCallback(korvello::DirectCaptureInputCallback callback) override {
    return inner_->installInputCallback(std::move(callback));
  }
  std::int32_t initialize() override { return inner_->initialize(); }
  std::int32_t start() override { return inner_->start(); }
  std::int32_t render(std::uint32_t& flags, const korvello::AudioTimeStamp& time, std::uint32_t frames,
                      korvello::MutableAudioBufferList buffers) override {
    return inner_->render(flags, time, frames, buffers);
  }
  void stop() override { inner_->stop(); }
  void uninitialize() override { inner_->uninitialize(); }
  void dispose() override { inner_->dispose(); }

private:
  std::shared_ptr<FakeDirectCaptureBackend> inner_;
  std::uint32_t refused_;
};

// Processors get their units from a factory that reads the fixture's members when it runs. A test
// therefore changes `failures_` or `refusedDevice_` between starts, and the next unit follows the
// new settings. The fixture keeps a share of each unit, so its state can still be checked after
// the processor has let it go.
class AudioCaptureTest : public ::testing::Test {
protected:
  AudioCaptureTest() { devices_->setDefaultInputDevice(kCaptureDefaultInput); }

  // A processor whose every engine records from a new fake unit of `format`.
  std::unique_ptr<AudioProcessor> makeProcessor(AudioFormat format = AudioFormat::float32Interleaved(16000, 1),
                                                std::uint32_t maximumFrames = 800) {
    return std::make_unique<AudioProcessor>(
        [this, format, maximumFrames]() -> std::shared_ptr<korvello::DirectCaptureBackend> {
          // Noted before the new unit exists, because the question is whether the earlier one was
          // already disposed at that moment. The first unit has no predecessor and counts as true.
          previousGoneAtCreation_.push_back(units_.empty() || !units_.back()->hasUnit());
          auto unit = std::make_shared<FakeDirectCaptureBackend>(format, maximumFrames);
          unit->setRenderHook(signal_.hook());
          for (const auto& [step, status] : failures_) unit->failAt(step, status);
          // The plain fake is stored even when a refusing wrapper is returned below, so `deliver`
          // and the checks work on the fake in both cases.
          units_.push_back(unit);
          if (refusedDevice_) return std::make_shared<DeviceRefusingUnit>(unit, *refusedDevice_);
          return unit;
        },
        devices_);
  }
  // Delivers `slices` slices of `frames` through the newest unit.
  void deliver(int slices, std::uint32_t frames = 800) {
    // ASSERT_EQ needs a function returning void, and a failure leaves just this helper: the
    // calling test runs on.
    for (int i = 0; i < slices; ++i) ASSERT_EQ(units_.back()->deliver(frames), 0);
  }

  std::shared_ptr<korvello::FakeAudioDeviceBackend> devices_ = std::make_shared<korvello::FakeAudioDeviceBackend>();
  CaptureSignal signal_{1};
  std::vector<std::pair<std::string, std::int32_t>> failures_;
  std::optional<std::uint32_t> refusedDevice_;
  std::vector<std::shared_ptr<FakeDirectCaptureBackend>> units_;
  std::vector<bool> previousGoneAtCreation_;  // per unit: the one before it was disposed first
  CaptureTapRecord taps_;
};

TEST_F(AudioCaptureTest, SixteenKilohertzGivesTenthSecondBuffersWithRelativeEnergies) {
  testing::SharedCapturedLog log(brintholm::Logging::LogLevel::debug);
  auto processor = makeProcessor();
  processor->startRecordingLive(std::nullopt, taps_.callback());
  ASSERT_EQ(units_.size(), 1u);
  // Comparing the whole list fixes the order of the steps and also shows that none is repeated or
  // added.
  const std::vector<std::string> setUp = {"createCaptureUnit", "enableInput",         "disableOutput",
                                          "selectDevice",      "verifyDevice",        "inputFormat",
                                          "setClientFormat",   "configureMaximumFrames", "installInputCallback",
                                          "initialize",        "start"};
  EXPECT_EQ(units_[0]->calls(), setUp);

  deliver(4);  // two buffers at a steady level
  signal_.level = 1.0f;
  deliver(2);
  // Muting takes effect from the next buffer the capture queue handles.
  ASSERT_TRUE(taps_.waitFor(3));
  // The wait above matters: with the third buffer still queued, muting could silence it as well,
  // and its full-scale energy below would be lost.
  processor->setInputSuppressed(true);
  deliver(2);
  ASSERT_TRUE(taps_.waitFor(4));
  for (const auto& buffer : taps_.buffers()) EXPECT_EQ(buffer.size(), 1600u);
  const std::vector<AudioEnergy> energy = processor->audioEnergy();
  ASSERT_EQ(energy.size(), 4u);
  EXPECT_EQ(energy[0].rel, 0.0f);  // nothing to compare the first with
  EXPECT_FLOAT_EQ(energy[0].avg, 0.5f);
  EXPECT_EQ(energy[1].rel, 0.0f);  // as loud as the quietest recent one
  EXPECT_EQ(energy[2].rel, 1.0f);  // full scale
  // A muted buffer is not dropped. It adds an entry of zeros and 1,600 zero samples and reaches
  // the callback, so energy entry i still belongs to the samples from i * 1600 on.
  EXPECT_EQ(energy[3], (AudioEnergy{0, 0, 0, 0}));
  EXPECT_EQ(processor->relativeEnergy(), (std::vector<float>{0, 0, 1, 0}));
  const std::vector<float> samples = processor->audioSamples();
  ASSERT_EQ(samples.size(), 6400u);
  // Index 3,200 is the first sample of the third buffer (2 * 1600), the one at level 1; index
  // 4,800 is the first of the muted one.
  EXPECT_EQ(samples[3200], 1.0f);
  EXPECT_EQ(samples[4800], 0.0f);
  EXPECT_EQ(taps_.buffers()[3], std::vector<float>(1600, 0.0f));

  // The progress line at 32,000 and 64,000 samples (every 20 buffers).
  processor->setInputSuppressed(false);
  ASSERT_TRUE(taps_.waitFor(4));
  // 72 slices of 800 frames make 36 buffers; with the 4 before them that is 40 buffers, or 64,000
  // samples.
  deliver(2 * 36);
  ASSERT_TRUE(taps_.waitFor(40));
  EXPECT_TRUE(log.waitFor("Current audio size: 64000 samples"));
  EXPECT_EQ(log.count("Current audio size: "), 2u);
  EXPECT_EQ(log.count("Current audio size: 32000 samples, most recent buffer: 1600 samples, most recent energy: ("),
            1u);

  // A cadence of 0, or one that overflows, logs nothing (64,000 + 3,200 and
  // + 4,800 would be its multiples).
  // The settings are read on the capture queue: each waits for its buffer.
  std::size_t handled = 40;
  for (const std::int64_t window : {std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
    processor->setRelativeEnergyWindow(window);
    deliver(2);
    // Waiting for buffer 41, then 42, makes sure that the buffer was handled under the window set
    // for it before the next setting replaces it.
    ASSERT_TRUE(taps_.waitFor(++handled));
  }
  // 64,000 samples plus the two silent rounds are 67,200, and this buffer brings 68,800. With a
  // window of 1 the cadence is one buffer, so exactly one line joins the two from before.
  processor->setRelativeEnergyWindow(1);
  deliver(2);
  ASSERT_TRUE(log.waitFor("Current audio size: 68800 samples"));
  EXPECT_EQ(log.count("Current audio size: "), 3u);
}

TEST_F(AudioCaptureTest, StereoAtFortyEightKilohertzKeepsTheFirstChannelResampledWithoutSeams) {
  // Assigned in place before the start. This also restarts the frame count at 0 and clears the
  // shape, so the shape has to be set afterwards.
  signal_ = CaptureSignal(2);
  signal_.shape = [](std::int64_t frame, std::uint32_t channel) {
    // The second channel is a constant 0.9, so mixing it in would show at once: averaging the two
    // would lift the samples by 0.45, far beyond the tolerance below.
    return channel == 0 ? 0.5f * std::sin(2 * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(frame) / 48000)
                        : 0.9f;
  };
  auto processor = makeProcessor(AudioFormat::float32Interleaved(48000, 2), 480);
  processor->startRecordingLive(std::nullopt, taps_.callback());
  deliver(50, 480);  // five tap buffers of 4,800 frames
  ASSERT_TRUE(taps_.waitFor(5));
  const std::vector<float> streamed = processor->audioSamples();

  // The same tone resampled in one go.
  auto whole = *korvello::AudioPCMBuffer::create(AudioFormat::float32NonInterleaved(48000, 1), 24000);
  // 24,000 frames are the 50 slices of 480 delivered above, with the same formula and phase, so
  // the two results can be compared sample by sample.
  for (std::uint32_t i = 0; i < 24000; ++i) {
    whole.floatChannelData()[0][i] = 0.5f * std::sin(2 * std::numbers::pi_v<float> * 1000.0f * static_cast<float>(i) / 48000);
  }
  whole.setFrameLength(24000);
  auto once = AudioProcessor::resampleAudio(whole, 16000, 1);
  ASSERT_TRUE(once);
  // Half a second gives about 8,000 samples at 16 kHz. The streamed result may be shorter, as a
  // resampler can hold back its last samples while it waits for more input, but it must not be
  // longer.
  ASSERT_GT(streamed.size(), 7000u);
  ASSERT_LE(streamed.size(), once->frameLength());
  for (std::size_t i = 0; i < streamed.size(); ++i) {
    // A seam that lost or doubled one output sample would shift the tone by up to 0.5 * 2π * 1000
    // / 16000, about 0.2, while the tolerance is 0.001.
    ASSERT_NEAR(streamed[i], once->floatChannelData()[0][i], 1e-3) << "sample " << i;
  }
  EXPECT_EQ(processor->audioEnergy().size(), 5u);
}

TEST_F(AudioCaptureTest, PurgingKeepsTheNewestSamplesAndEveryEnergyEntry) {
  // A rising ramp makes each sample unique, and division by 4096 is exact in a float, so the
  // comparison below shows which samples were kept and not merely how many.
  signal_.shape = [](std::int64_t frame, std::uint32_t) { return static_cast<float>(frame) / 4096; };
  auto processor = makeProcessor();
  processor->startRecordingLive(std::nullopt, taps_.callback());
  deliver(4);
  ASSERT_TRUE(taps_.waitFor(2));
  const std::vector<float> all = processor->audioSamples();
  struct PurgeRow {
    std::int64_t keep;
    std::size_t left;
  };
  // The rows build on each other, since each purge works on what the last one left. Of 3,200
  // samples, keeping 5,000 or 3,200 removes nothing, keeping 1,000 leaves frames 2,200 to 3,199,
  // and 0 empties the history.
  for (const PurgeRow row : {PurgeRow{5000, 3200}, PurgeRow{3200, 3200}, PurgeRow{1000, 1000}, PurgeRow{0, 0}}) {
    processor->purgeAudioSamples(row.keep);
    const std::vector<float> kept = processor->audioSamples();
    ASSERT_EQ(kept.size(), row.left) << row.keep;
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.end() - static_cast<std::ptrdiff_t>(row.left)));
    EXPECT_EQ(processor->audioEnergy().size(), 2u);
  }
}

TEST_F(AudioCaptureTest, EveryFailingSetUpStepLeavesNoUnit) {
  for (const char* step : {"createCaptureUnit", "enableInput", "disableOutput", "selectDevice", "verifyDevice",
                           "inputFormat", "setClientFormat", "configureMaximumFrames", "installInputCallback",
                           "initialize", "start"}) {
    SCOPED_TRACE(step);
    // Assignment replaces the failure of the round before, so one step fails per round and the
    // steps ahead of it succeed.
    failures_ = {{step, korvello::audio_status::paramError}};
    auto processor = makeProcessor();
    try {
      processor->startRecordingLive(std::nullopt, taps_.callback());
      // ADD_FAILURE records the error and goes on, so the remaining steps are still tried.
      ADD_FAILURE() << "started";
    } catch (const WhisperError& error) {
      EXPECT_EQ(error.errorCode(), WhisperError::Code::microphoneUnavailable);
      EXPECT_THAT(error.message(), ::testing::HasSubstr(step));
      EXPECT_THAT(error.message(), ::testing::HasSubstr("-50"));
    }
    // A failed start must leave the processor without an engine and the fake without a unit,
    // whichever step refused.
    EXPECT_FALSE(processor->hasAudioEngine());
    EXPECT_FALSE(units_.back()->hasUnit());
  }

  // No default input to read.
  failures_.clear();
  // The list of failing steps was cleared first; otherwise the last round's failing "start" could
  // cause the error in place of the missing device.
  devices_->setDefaultInputDevice(0, korvello::audio_status::badObject);
  auto processor = makeProcessor();
  EXPECT_THROW(processor->startRecordingLive(std::nullopt, nullptr), WhisperError);
  EXPECT_FALSE(units_.back()->hasUnit());

  // A minimum buffer length the unit cannot take.
  devices_->setDefaultInputDevice(kCaptureDefaultInput);
  processor->setMinBufferLength(-1);
  try {
    processor->startRecordingLive(std::nullopt, nullptr);
    ADD_FAILURE() << "started";
  } catch (const WhisperError& error) {
    // Comparing the whole error also fixes its kind: a bad setting is reported as a processing
    // failure, not as an unavailable microphone.
    EXPECT_EQ(error, WhisperError::audioProcessingFailed("Invalid minimum buffer length: -1"));
  }
}

TEST_F(AudioCaptureTest, ADeviceThatCannotBeSelectedGivesWayToTheDefaultInput) {
  testing::SharedCapturedLog log(brintholm::Logging::LogLevel::info);
  refusedDevice_ = 42;
  auto processor = makeProcessor();
  processor->startRecordingLive(42, taps_.callback());
  // The list must hold this one line, which also shows that no success message was logged for the
  // refused device.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Error setting Audio Unit property: -50"});
  deliver(2);
  EXPECT_TRUE(taps_.waitFor(1));
  // The processor remembers the device that was asked for, 42, not the default input 7 it fell
  // back to.
  EXPECT_EQ(processor->lastInputDevice(), 42u);

  // The next start makes a new unit, now without the refusing wrapper, so selecting device 5
  // succeeds and the success line appears for the first time.
  refusedDevice_.reset();
  processor->startRecordingLive(5, nullptr);
  EXPECT_EQ(log.count("Successfully set input device."), 1u);
}

TEST_F(AudioCaptureTest, PauseResumeStopAndASecondStart) {
  auto processor = makeProcessor();
  processor->startRecordingLive(std::nullopt, taps_.callback());
  deliver(2);
  ASSERT_TRUE(taps_.waitFor(1));
  processor->pauseRecording();
  EXPECT_FALSE(units_[0]->isStarted());
  EXPECT_TRUE(units_[0]->hasUnit());
  // A null callback leaves the earlier one in place: the buffer delivered next still arrives in
  // `taps_`. The paused unit is started again and not replaced.
  processor->resumeRecordingLive(std::nullopt, nullptr);
  EXPECT_TRUE(units_[0]->isStarted());
  deliver(2);
  ASSERT_TRUE(taps_.waitFor(2));
  EXPECT_EQ(processor->audioSamples().size(), 3200u);  // a resume keeps the histories

  // The mend: a second start ends the first unit before it makes the next,
  // and nothing of the first reaches the new histories.
  signal_.level = 0.25f;
  deliver(1);  // half a tap buffer waits on the first unit
  processor->startRecordingLive(std::nullopt, taps_.callback());
  ASSERT_EQ(units_.size(), 2u);
  EXPECT_EQ(previousGoneAtCreation_, (std::vector<bool>{true, true}));
  // The fixture still holds the first unit, so a late slice can be tried on it; it must answer
  // that it is not running.
  EXPECT_EQ(units_[0]->deliver(800), korvello::audio_status::notRunning);
  EXPECT_TRUE(processor->audioSamples().empty());
  deliver(2);
  // The third buffer overall, after two from the first unit, and the first in the new histories.
  ASSERT_TRUE(taps_.waitFor(3));
  EXPECT_EQ(processor->audioSamples(), std::vector<float>(1600, 0.25f));

  // Stop, then a resume on the same device starts nothing but installs the callback.
  processor->stopRecording();
  EXPECT_FALSE(units_[1]->hasUnit());
  EXPECT_FALSE(processor->hasAudioEngine());
  CaptureTapRecord later;
  processor->resumeRecordingLive(std::nullopt, later.callback());
  EXPECT_EQ(units_.size(), 2u);
  EXPECT_FALSE(processor->hasAudioEngine());
  // No unit is left to deliver anything, so ten samples are handed over directly to show that the
  // callback was installed. They also join the history.
  processor->processBuffer(*std::make_unique<std::vector<float>>(10, 0.1f));
  EXPECT_TRUE(later.waitFor(1));

  // Another device sets up a new engine and keeps the histories.
  processor->resumeRecordingLive(9, nullptr);
  EXPECT_EQ(units_.size(), 3u);
  EXPECT_TRUE(previousGoneAtCreation_[2]);
  EXPECT_TRUE(units_[2]->isStarted());
  // The 1,600 samples recorded before the stop plus the ten passed in by hand.
  EXPECT_EQ(processor->audioSamples().size(), 1610u);

  // Releasing the processor stops its capture.
  processor.reset();
  EXPECT_FALSE(units_[2]->hasUnit());
}

TEST_F(AudioCaptureTest, CancellingAStreamsConsumerStopsTheUnitAndClearsTheCallback) {
  auto processor = makeProcessor();
  LiveAudioStream made = processor->startStreamingRecordingLive(std::nullopt);
  // Two slices make one buffer of 1,600. It may arrive before the consumer has started, and the
  // stream keeps it until then.
  deliver(2);
  // The consumer reads what arrives, then waits until it is cancelled.
  auto consumer = korvello::spawnDetached(korvello::TaskPriority::medium, [&made, this]() -> korvello::Task<int> {
    int buffers = 0;
    while (auto samples = co_await made.stream.next()) {
      EXPECT_EQ(samples->size(), 1600u);
      // The first buffer is passed on as a signal that the consumer is inside its loop, so the
      // cancellation below meets a running consumer and not one that never began.
      if (++buffers == 1) taps_.callback()(*samples);
    }
    co_return buffers;
  });
  ASSERT_TRUE(taps_.waitFor(1));
  consumer.cancel();
  try {
    // Either outcome is accepted, a normal end or a cancellation error. What counts is that the
    // task is over before the unit is examined.
    korvello::testing::blockingWait([&]() -> korvello::Task<int> { co_return co_await consumer.value(); });
  } catch (const korvello::CancellationError&) {
  }
  EXPECT_FALSE(units_[0]->hasUnit());
  EXPECT_FALSE(units_[0]->hasCallback());
  EXPECT_FALSE(processor->audioBufferCallback());

  // A failing start ends the stream with its error.
  failures_ = {{"start", korvello::audio_status::paramError}};
  // The call itself returns normally although the unit fails to start; the error comes out of the
  // first `next`. If the stream merely ended, the task would return true and the check would fail.
  LiveAudioStream failed = processor->startStreamingRecordingLive(std::nullopt);
  EXPECT_THROW(korvello::testing::blockingWait([&]() -> korvello::Task<bool> {
                 co_await failed.stream.next();
                 co_return true;
               }),
               WhisperError);
}

TEST_F(AudioCaptureTest, TheDeviceListHoldsInputDevicesWithTheirNames) {
  using Device = korvello::FakeAudioDeviceBackend::Device;
  Device microphone;
  microphone.id = 1;
  microphone.name = "Built-in Microphone";
  Device speakers;
  speakers.id = 2;
  speakers.name = "Speakers";
  speakers.hasInput = false;
  Device nameless;
  nameless.id = 3;
  // The name is filled in although its status is an error, so the empty name expected below shows
  // that a name read with a failure is not used. The device stays in the list.
  nameless.name = "x";
  nameless.nameStatus = korvello::audio_status::badObject;
  devices_->setDevices({microphone, speakers, nameless});
  EXPECT_EQ(AudioProcessor::getAudioDevices(*devices_),
            (std::vector<AudioDevice>{{1, "Built-in Microphone"}, {3, ""}}));

  testing::CapturedLog log(brintholm::Logging::LogLevel::error);
  devices_->setDeviceListStatus(korvello::audio_status::badObject);
  // A failing list gives an empty result and one log line, not an exception.
  EXPECT_TRUE(AudioProcessor::getAudioDevices(*devices_).empty());
  EXPECT_EQ(log.messages, std::vector<std::string>{"Error: Unable to get the number of audio devices."});
}


// ---- On a sound server of the test's own ----

// The zero crossings per second of the samples.
double captureCrossingRate(std::span<const float> samples) {
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // Zero counts as positive, so a sample of exactly 0 between a negative and a positive one
    // gives one crossing, not two.
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  // A 1,000 Hz tone crosses zero twice per cycle: about 200 crossings in 1,600 samples, and 200 *
  // 16000 / 1600 = 2,000 per second. The span must not be empty, as its size is the divisor.
  return crossings * 16000.0 / static_cast<double>(samples.size());
}

std::size_t captureSourceOutputs(const korvello::testing::PrivatePulseAudioServer& server) {
  // The short listing prints one line per record stream, so counting line ends counts the streams;
  // no output means none.
  const std::string listed = server.pactl({"list", "short", "source-outputs"});
  return static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n'));
}

TEST(AudioCaptureSoundServerTest, AVirtualMicrophoneIsListedAndRecordedAtSixteenKilohertz) {
  using korvello::testing::PrivatePulseAudioServer;
  PrivatePulseAudioServer server;
  const auto mic = server.addVirtualMicrophone("lomarind-mic", "Lomarind Mic");
  server.setDefaultSource(mic.source);
  // The device list and the capture units are both given the private server's address, so the test
  // does not depend on the sound devices of the machine it runs on.
  auto devices = std::make_shared<korvello::ProductionAudioDeviceBackend>(server.serverAddress());
  const std::vector<AudioDevice> listed = AudioProcessor::getAudioDevices(*devices);
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const AudioDevice& d) { return d.name == "Lomarind Mic"; }));

  const std::string tone = server.directory() + "/tone.wav";
  // Half a second of a 1,000 Hz sine at amplitude 0.5, without dither, at 48 kHz so that the
  // recording has to come out at another rate than the file's.
  PrivatePulseAudioServer::runProgram(
      {"sox", "-D", "-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "0.5", "sine", "1000", "vol", "0.5"});
  const std::string address = server.serverAddress();
  AudioProcessor processor([address] { return std::make_shared<korvello::ProductionDirectCaptureBackend>(address); },
                           devices);
  // The virtual microphone's own remapping records from its sink's monitor.
  const std::size_t ownOutputs = captureSourceOutputs(server);
  std::mutex mutex;
  std::condition_variable arrived;
  std::size_t captured = 0;  // guarded by mutex
  const auto waitForCaptured = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return captured >= count; });
  };
  processor.startRecordingLive(std::nullopt, [&](const std::vector<float>& samples) {
    std::lock_guard lock(mutex);
    captured += samples.size();
    arrived.notify_all();
  });
  EXPECT_EQ(captureSourceOutputs(server), ownOutputs + 1);
  // One full buffer of silence comes first and gives the relative energies a quiet level to
  // compare the tone with.
  ASSERT_TRUE(waitForCaptured(1600));  // the silence before the tone
  server.play(tone, mic.sink);
  ASSERT_TRUE(waitForCaptured(processor.audioSamples().size() + 3200));  // what was still on its way

  const std::vector<float> samples = processor.audioSamples();
  const std::vector<AudioEnergy> energy = processor.audioEnergy();
  // The tone starts and ends somewhere inside a buffer. Lasting half a second, it also fills
  // several tenth-second buffers completely, and the loudest entry picks one of those.
  const auto loudest = std::max_element(energy.begin(), energy.end(),
                                        [](const AudioEnergy& a, const AudioEnergy& b) { return a.avg < b.avg; });
  ASSERT_NE(loudest, energy.end());
  // The average of a sine is taken as its root mean square: 0.5 / √2 is about 0.354.
  EXPECT_NEAR(loudest->avg, 0.5 / std::sqrt(2.0), 0.05);
  EXPECT_GT(loudest->rel, 0.5f);
  EXPECT_EQ(energy.front().rel, 0.0f);  // energy rises from the start's silence
  const auto index = static_cast<std::size_t>(loudest - energy.begin());
  // Entry i covers samples i * 1600 up to (i + 1) * 1600, so entry 3 means 4,800 to 6,399. The
  // check must come before `subspan`, which is undefined beyond the end.
  ASSERT_LE((index + 1) * 1600, samples.size());
  // The margin of 100 per second allows ten crossings more or fewer in the 1,600 samples.
  EXPECT_NEAR(captureCrossingRate(std::span<const float>(samples).subspan(index * 1600, 1600)), 2000, 100);

  // Paused, nothing more arrives beyond what was on its way; resumed, it grows again.
  processor.pauseRecording();
  const std::size_t paused = processor.audioSamples().size();
  server.play(tone, mic.sink);
  const std::size_t afterPause = processor.audioSamples().size();
  // The tone played meanwhile is 8,000 samples long at 16 kHz, so a capture that went on through
  // all of it would pass this limit.
  EXPECT_LE(afterPause - paused, 4800u);
  processor.resumeRecordingLive(std::nullopt, nullptr);
  server.play(tone, mic.sink);
  // The count is kept by the callback of the first start, so this also shows that resuming with a
  // null callback did not remove it.
  EXPECT_TRUE(waitForCaptured(afterPause + 4800));

  // A start while recording leaves one record stream; a stop leaves none.
  processor.startRecordingLive(std::nullopt, nullptr);
  EXPECT_EQ(captureSourceOutputs(server), ownOutputs + 1);
  processor.stopRecording();
  // Read at once, without waiting: the record stream has to be gone from the server by the time
  // the stop returns.
  EXPECT_EQ(captureSourceOutputs(server), ownOutputs);
}

}  // namespace
}  // namespace lomarind
