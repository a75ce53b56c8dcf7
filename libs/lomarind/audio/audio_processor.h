// `AudioProcessor`: the recognizer's audio front end. Its static operations
// turn any audio file the media layer opens into 16 kHz mono 32-bit float
// samples (channels selected or summed, time ranges cut, long files read
// in bounded pieces, many files at once), cut model windows out of sample
// arrays, and measure energy and voice activity. Its instance holds the
// live-capture side of `AudioProcessing`.
//
//   auto samples = AudioProcessor::loadAudioAsFloatArray(path, ChannelMode::specificChannel(0));
//   auto window = AudioProcessor::padOrTrimAudio(samples, 0, 480000);  // [480000] float32
//
// A conversion reads at most `maxReadFrameSize` frames per step into one
// reused buffer and runs every step of one load through one resampler,
// flushed at the end, so a load has no seams and exactly
// frames ÷ rate × 16,000 (truncated) samples. Whole-file float loads go in
// 600-second pieces.
//
// Live capture records through `AudioInputEngine` on the sound server's
// capture unit; each 0.1 s buffer is stored in the sample and energy
// histories and handed to the buffer callback on the capture queue.
//
// Thread rule: the static operations keep no state and may run on any
// threads at once, except that one open file is loaded by one call at a
// time (a load moves its read position). Start, pause, resume and stop come
// from one owner at a time; the histories are guarded by `historyMutex_`,
// so readers and `purgeAudioSamples` may run on any thread while the
// capture queue appends. Ownership rule: buffers and arrays are handed to
// the caller; releasing the processor stops its capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/sample_deque.h"
#include "libs/lomarind/audio/audio_input_engine.h"
#include "libs/lomarind/audio/audio_converter.h"
#include "libs/lomarind/audio/audio_input_options.h"
#include "libs/lomarind/audio/audio_processing.h"
#include "libs/lomarind/audio/incremental_loading.h"
#include "libs/lomarind/audio/voice_activity_detector.h"
#include "libs/lomarind/models/constants.h"
#include "platform/media/audio_file_reader.h"
#include "platform/media/audio_pcm_buffer.h"
#include "platform/mlmodel/ml_multi_array.h"

namespace korvello {
class AudioDeviceBackend;
class DirectCaptureBackend;
}  // namespace korvello

namespace lomarind {

// One file's outcome of a many-file load: its samples or its error.
using AudioLoadResult = std::expected<std::vector<float>, std::exception_ptr>;

// The energy entry of one captured buffer.
struct AudioEnergy {
  float rel = 0;  // relative to the quietest recent buffer, 0 to 1
  float avg = 0;  // root mean square
  float max = 0;  // largest magnitude
  float min = 0;  // smallest magnitude
  friend bool operator==(const AudioEnergy&, const AudioEnergy&) = default;
};

struct SignalEnergy {
  float avg = 0;
  float max = 0;
  float min = 0;
  friend bool operator==(const SignalEnergy&, const SignalEnergy&) = default;
};

// The image `createWaveformImage` makes: the samples' bytes as 32-bit
// little-endian pixels with premultiplied alpha first, in device RGB.
struct WaveformImage {
  static constexpr std::uint32_t bitsPerComponent = 8;
  static constexpr std::uint32_t bitsPerPixel = 32;
  static constexpr std::uint32_t bitmapInfo = 8194;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bytesPerRow = 0;
  std::vector<std::uint8_t> pixels;
};

// One audio input device of the machine.
struct AudioDevice {
  AudioDeviceID id = 0;
  std::string name;  // "" when it cannot be read
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// Makes the capture unit of each new engine.
using CaptureUnitFactory = std::function<std::shared_ptr<korvello::DirectCaptureBackend>()>;

class AudioProcessor : public AudioProcessing {
public:
  // Units from `captureUnitFactory` (by default on the user's sound server)
  // and the default input from `deviceBackend` (by default a device layer on
  // that server, made on first use).
  explicit AudioProcessor(CaptureUnitFactory captureUnitFactory = {},
                          std::shared_ptr<korvello::AudioDeviceBackend> deviceBackend = nullptr);
  // Stops any capture first.
  ~AudioProcessor() override;
  AudioProcessor(const AudioProcessor&) = delete;
  AudioProcessor& operator=(const AudioProcessor&) = delete;

  // ---- Loading (static) ----

  // The file (or a time range of it, in seconds) as 16 kHz mono. Throws
  // WhisperError (loadAudioFailed) for a missing file ("Resource path does
  // not exist <path>"), a range that cannot be read and a failed
  // conversion; the media layer's error when the file cannot be opened.
  static korvello::AudioPCMBuffer loadAudio(const std::string& path,
                                            const ChannelMode& channelMode = ChannelMode::sumChannels(),
                                            std::optional<double> startTime = std::nullopt,
                                            std::optional<double> endTime = std::nullopt,
                                            std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
  // The same over an open file; seeks to the start of the range first. An
  // end past the file is clipped to it; a file longer than 2^32 − 1 frames,
  // times outside the 64-bit frame range and an inverted range throw
  // WhisperError (loadAudioFailed). A 16 kHz mono file is read unconverted.
  static korvello::AudioPCMBuffer loadAudio(korvello::AudioFileReader& file, const ChannelMode& channelMode,
                                            std::optional<double> startTime, std::optional<double> endTime,
                                            std::optional<std::uint32_t> maxReadFrameSize);
  // The file as floats, loaded in 600-second pieces; empty when the start
  // is at or after the (clipped) end. The first failing piece ends the load.
  static std::vector<float> loadAudioAsFloatArray(const std::string& path,
                                                  const ChannelMode& channelMode = ChannelMode::sumChannels(),
                                                  std::optional<double> startTime = std::nullopt,
                                                  std::optional<double> endTime = std::nullopt);
  // Every file at once (one child task each), whole; result i belongs to
  // path i. Never fails as a whole. Cancelling the caller cancels the children.
  static korvello::Task<std::vector<AudioLoadResult>> loadAudio(std::vector<std::string> paths,
                                                                ChannelMode channelMode);
  // The whole file, all channels summed, in a task of its own.
  static korvello::Task<korvello::AudioPCMBuffer> loadAudioAsync(std::string path);

  // From the file's read position, `frameCount` frames (the rest of the
  // file when absent) through one converter, `maxReadFrameSize` frames per
  // read. Nothing, with a logged reason, when a step fails.
  static std::optional<korvello::AudioPCMBuffer> resampleAudio(korvello::AudioFileReader& file, double toSampleRate,
                                                               std::uint32_t channelCount,
                                                               const ChannelMode& channelMode,
                                                               std::optional<std::uint32_t> frameCount,
                                                               std::uint32_t maxReadFrameSize);
  // One whole buffer through a new converter (flushed). Nothing, with a
  // logged reason, when it fails.
  static std::optional<korvello::AudioPCMBuffer> resampleAudio(const korvello::AudioPCMBuffer& buffer,
                                                               double toSampleRate, std::uint32_t channelCount);
  // One step of the converter's stream: the buffer is handed over once and
  // what the converter gives back for it is returned, in a buffer whose
  // capacity is output rate × frames ÷ input rate (a fraction rounded half
  // to even, at least 1, with a debug line). An empty buffer ends the
  // stream and returns what the converter still held. Throws WhisperError
  // (audioProcessingFailed).
  static korvello::AudioPCMBuffer resampleBuffer(const korvello::AudioPCMBuffer& buffer, AudioConverter& converter);
  // One channel as the mode asks; a buffer with fewer than two channels is
  // returned as it is (a copy). Nothing, with a logged reason, when it fails.
  static std::optional<korvello::AudioPCMBuffer> convertToMono(const korvello::AudioPCMBuffer& buffer,
                                                               const ChannelMode& mode);
  // The first channel as floats, copied `chunkSize` frames at a time and
  // cleared behind; empty when the buffer has no float data. `chunkSize` ≥ 1.
  static std::vector<float> convertBufferToArray(korvello::AudioPCMBuffer& buffer, std::uint32_t chunkSize);

  // `toLength` float32 samples from `startAt`, zero-padded (`saveSegment`
  // has no effect). Nothing, with the error line "startIndex is outside the
  // buffer size", for a start outside the array; nothing for a length
  // below 1.
  static std::shared_ptr<korvello::MLMultiArray> padOrTrimAudio(std::span<const float> array, std::int64_t startAt,
                                                                std::int64_t toLength, bool saveSegment = false);
  // The samples' raw bytes as the pixels of a width × height image; nothing
  // when the size is not finite, not positive, or asks for more bytes than
  // the samples hold. No waveform is drawn.
  static std::optional<WaveformImage> createWaveformImage(std::span<const float> audio, double width, double height);

  // ---- Energy and voice (static) ----

  static float calculateAverageEnergy(std::span<const float> signal);
  static SignalEnergy calculateEnergy(std::span<const float> signal);
  // 0 to 1: the signal's level between the reference level (-60 dB when
  // absent) and full scale.
  static float calculateRelativeEnergy(std::span<const float> signal, std::optional<float> reference);
  // Of the newest `nextBufferInSeconds` ÷ 0.1 values, all but the newest
  // ten (at least the first ten): true when one is above the threshold.
  static bool isVoiceDetected(std::span<const float> energy, float nextBufferInSeconds, float silenceThreshold);
  // Frame i covers [i × length, min(i × length + length + overlap, count)).
  static std::vector<bool> calculateVoiceActivityInChunks(std::span<const float> signal, std::int64_t chunkCount,
                                                          std::int64_t frameLengthSamples,
                                                          std::int64_t frameOverlapSamples, float energyThreshold);
  // The active ranges of the default energy detector.
  static std::vector<SampleRange> calculateNonSilentChunks(std::span<const float> signal);

  // ---- Incremental loading (static; incremental_loading.cpp) ----

  // The file decoded `chunkDuration` seconds at a time, cut at silences
  // into chunks of at most `maxChunkLength` samples, streamed with at most
  // `bufferSize` chunks handed out and not yet completed. Throws WhisperError
  // (loadAudioFailed) at once for a duration that is not finite and
  // positive, a buffer size below 1 or a missing file.
  static IncrementalChunkStream incrementalChunks(const std::string& path, const ChannelMode& channelMode,
                                                  std::int64_t bufferSize, std::int64_t maxChunkLength,
                                                  std::shared_ptr<const VoiceActivityDetector> vad,
                                                  double chunkDuration);

  // ---- Capture side ----

  // The sound server asks the user nothing before recording: always granted.
  static korvello::Task<bool> requestRecordPermission();

  // The machine's input devices: those the device layer reports an input
  // stream for, with their names ("" when unreadable). A failing list read
  // logs "Error: Unable to get the number of audio devices." and gives none.
  // The first form uses a device layer on the user's server, made on first use.
  static std::vector<AudioDevice> getAudioDevices();
  static std::vector<AudioDevice> getAudioDevices(korvello::AudioDeviceBackend& devices);

  std::vector<float> audioSamples() const override;
  void purgeAudioSamples(std::int64_t keepingLast) override;
  std::vector<float> relativeEnergy() const override;
  std::vector<AudioEnergy> audioEnergy() const;
  std::int64_t relativeEnergyWindow() const override { return relativeEnergyWindow_.load(); }
  void setRelativeEnergyWindow(std::int64_t window) override { relativeEnergyWindow_.store(window); }
  AudioBufferCallback audioBufferCallback() const;
  void setAudioBufferCallback(AudioBufferCallback callback);
  std::int64_t minBufferLength() const { return minBufferLength_.load(); }
  void setMinBufferLength(std::int64_t frames) { minBufferLength_.store(frames); }
  bool isInputSuppressed() const { return isInputSuppressed_.load(); }
  // Takes effect from the next captured buffer.
  void setInputSuppressed(bool suppressed) { isInputSuppressed_.store(suppressed); }
  const std::optional<AudioDeviceID>& lastInputDevice() const { return lastInputDevice_; }
  // Whether an engine is set up (recording or paused).
  bool hasAudioEngine() const { return audioEngine_ != nullptr; }

  // Stops and lets go of any engine first, empties both histories, then
  // sets up a new engine; its failure leaves no engine. Throws WhisperError:
  // audioProcessingFailed ("Invalid minimum buffer length: <n>") for a
  // minimum buffer length outside 0 … 2^32 − 1, or the engine's errors.
  void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) override;
  LiveAudioStream startStreamingRecordingLive(std::optional<AudioDeviceID> inputDeviceID) override;
  void pauseRecording() override;
  // Stops, uninitializes and disposes the unit; no buffer reaches the
  // histories once it returns (on the capture queue itself: once the
  // current buffer is done).
  void stopRecording() override;
  // The same device starts a paused engine again (nothing without one);
  // another device replaces the engine, stopping the old one first. The
  // histories stay; a given callback replaces the current one.
  void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID, AudioBufferCallback callback) override;

  // Stores one 16 kHz mono buffer: its samples, its energy entry, then the
  // callback (on the calling thread) and every 2 s or so a debug line.
  void processBuffer(std::vector<float>& samples);
  void suppressInputIfNeeded(std::vector<float>& samples) const;

  std::shared_ptr<AudioProcessorOutputType> padOrTrim(std::span<const float> array, std::int64_t startAt,
                                                      std::int64_t toLength) override;

private:
  std::unique_ptr<AudioInputEngine> setupEngine(std::optional<AudioDeviceID> inputDeviceID);
  // Stops the engine and lets it go; off the capture queue when called on it.
  void releaseEngine();
  std::shared_ptr<korvello::AudioDeviceBackend> deviceBackend();

  // Whether the processor still exists, for stream termination handlers.
  struct CaptureLiveness {
    std::mutex mutex;
    bool processorAlive = true;  // guarded by mutex
  };

  std::shared_ptr<CaptureLiveness> liveness_ = std::make_shared<CaptureLiveness>();
  CaptureUnitFactory captureUnitFactory_;
  std::shared_ptr<korvello::AudioDeviceBackend> deviceBackend_;
  std::unique_ptr<AudioInputEngine> audioEngine_;
  std::optional<AudioDeviceID> lastInputDevice_;

  // Read by the capture queue while the owner may change them.
  std::atomic<std::int64_t> relativeEnergyWindow_{20};
  std::atomic<std::int64_t> minBufferLength_{1600};
  std::atomic<bool> isInputSuppressed_{false};

  // Guarded by historyMutex_, held only to append, copy or purge.
  mutable std::mutex historyMutex_;
  korvello::SampleDeque<float> audioSamples_;
  std::vector<AudioEnergy> audioEnergy_;

  // Guarded by callbackMutex_: copied out before each call.
  mutable std::mutex callbackMutex_;
  std::shared_ptr<const AudioBufferCallback> audioBufferCallback_;
};

}  // namespace lomarind
