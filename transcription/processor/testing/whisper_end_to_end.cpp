/*
 * Wires the production recognition components into the processor test harness and produces a
 * spoken recording for them to work on. The harness receives a factory that builds a fresh engine
 * per call, while all engines share one model installer. The recording is synthesized, padded and
 * encoded by external tools, and appears under its final name only once every step has succeeded.
 */
#include "transcription/processor/testing/whisper_end_to_end.h"

#include <filesystem>
#include <system_error>

#include "audio/support/bounded_mono_audio_reader.h"
#include "core/file_system.h"
#include "transcription/audio/post_recording_mono_audio_normalizer.h"
#include "transcription/audio/testing/audio_fixtures.h"
#include "transcription/whisper/batch_whisper_transcriber.h"
#include "transcription/whisper/silero_batch_speech_detector.h"
#include "transcription/whisper/sondrel_speaker_diarizer.h"
#include "transcription/whisper/whisper_batch_inference_api.h"
#include "transcription/whisper/whisper_cpp_sondrel_full_audio_transcription_engine.h"
#include "transcription/whisper/whisper_model_resolver.h"

namespace korvello::testing {

std::shared_ptr<ModelInstaller> useWhisperTestEngine(ProcessorTestHarness& harness,
                                                      const WhisperTestModelSources& sources,
                                                      const FileURL& dataRoot, TestMainLoop& loop) {
  std::shared_ptr<ModelInstaller> installer =
      installWhisperTestModels(sources, dataRoot.appending("models", true), loop);
  // Captures the installer and data root by value, because the harness calls this after the
  // function has returned; the shared pointer also keeps the installer alive.
  harness.whisperEngineFactory = [installer, dataRoot](WhisperModel model) -> std::shared_ptr<FullAudioTranscriptionEngine> {
    auto reader = std::make_shared<BoundedMonoAudioReader>();
    // The detector and the transcriber of one engine share this reader, but two engines never do.
    auto detector =
        std::make_shared<SileroBatchSpeechDetector>(reader, installer, SileroVADConfiguration::wholeRecording());
    auto transcriber = std::make_shared<BatchWhisperTranscriber>(
        std::make_shared<WhisperModelResolver>(installer), reader,
        std::make_shared<NativeWhisperBatchInferenceAPI>(whisperLibraryWithoutFallback()));
    auto diarizer = std::make_shared<SondrelSpeakerDiarizer>(installer);
    return std::make_shared<WhisperCppSondrelFullAudioTranscriptionEngine>(model, detector, diarizer, transcriber,
                                                                          dataRoot);
  };
  harness.realNormalizer = std::make_shared<PostRecordingMonoAudioNormalizer>();
  return installer;
}

bool writeSpeechRecording(const FileURL& audioURL, const FileURL& workDirectory) {
  // Intermediate speech without padding; it stays in the work directory afterwards.
  const std::string wav = workDirectory.appending("speech.wav", false).fileSystemPath();
  // ffmpeg picks the container from the name: write beside, then rename.
  const std::string m4a = audioURL.fileSystemPath() + ".m4a";
  auto quoted = [](const std::string& path) { return "'" + path + "'"; };
  if (!run("espeak-ng -v en -s 150 -w " + quoted(wav) + " 'The quarterly report is ready for the meeting on Monday morning.'")) {
    return false;
  }
  // adelay shifts the speech by 1000 ms and apad appends one second, which gives the detector
  // silence on both sides. The -y flag lets ffmpeg overwrite an existing file instead of asking.
  if (!run("ffmpeg -y -i " + quoted(wav) + " -af 'adelay=1000|1000,apad=pad_dur=1' -ar 48000 -ac 2 -c:a aac " +
           quoted(m4a))) {
    return false;
  }
  std::error_code error;
  // Source and target share a directory, so this is a plain rename. The error_code overload turns
  // a failure into a false result rather than an exception.
  std::filesystem::rename(m4a, audioURL.fileSystemPath(), error);
  return !error;
}

}  // namespace korvello::testing
