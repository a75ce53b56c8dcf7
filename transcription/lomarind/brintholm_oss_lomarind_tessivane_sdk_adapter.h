// `BrintholmOSSLomarindTessivaneSDKAdapter`: the Lomarind + Tessivane
// engine's bridge to the two libraries. It keeps the loaded recognizer and
// diarizer, the music filter's stream state, the recognizer results kept for
// the next diarization and the decoding counts of the last transcription.
// Whole files are music-filtered, recognized through a checked segment
// seeker and mapped back onto the recording; fragments are recognized,
// classified and rebased; diarization attaches speakers to the kept results.
// Library failures become `LomarindTessivaneRuntimeError` cases.
//
//   auto adapter = std::make_shared<BrintholmOSSLomarindTessivaneSDKAdapter>(
//       BrintholmOSSLomarindTessivaneSDKAdapter::defaultDependencies(classifier, scratchBase));
//
// Loads run through `TranscriptionModelLoad`, so a cancelled caller returns
// at once and a late model is released. A running transcription holds its
// recognizer by `shared_ptr`, so an unload that enters meanwhile frees
// nothing in use. After each transcription that installed its seeker, one
// line "Lomarind decoding windows=N attempts=M" is logged.
//
// Thread rule: an actor; another call may enter while one waits for a load,
// a library call or the classifier. Ownership rule: held by its runtime.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/durable_file_system.h"
#include "core/file_url.h"
#include "core/concurrency/actor.h"
#include "libs/lomarind/facade/lomarind.h"
#include "libs/tessivane/configuration/tessivane_config.h"
#include "libs/tessivane/facade/tessivane.h"
#include "platform/soundclassifier/sound_classifier.h"
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_configuration_factory.h"
#include "transcription/lomarind/lomarind_checked_segment_seeker.h"
#include "transcription/lomarind/lomarind_tessivane_running.h"
#include "transcription/lomarind/music_filter.h"

namespace korvello {

class BrintholmOSSLomarindTessivaneSDKAdapter final : public Actor, public BrintholmOSSLomarindTessivaneSDKRunning {
public:
  // Builds and loads a recognizer from its configuration.
  using RecognizerLoader =
      std::function<Task<std::shared_ptr<lomarind::Lomarind>>(std::shared_ptr<lomarind::LomarindConfig>)>;
  // Builds a diarizer from its configuration.
  using DiarizerLoader =
      std::function<Task<std::shared_ptr<tessivane::Tessivane>>(std::shared_ptr<tessivane::KestraneConfig>)>;

  struct Dependencies {
    RecognizerLoader recognizerLoader;
    DiarizerLoader diarizerLoader;
    std::shared_ptr<SoundAnalyzerFactory> classifier;
    // Where the music filter makes its private directories, through
    // `fileSystem`.
    std::string temporaryBase;
    std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production();
  };

  // The libraries' own loaders: the facade with `loadModels(false)`, and
  // Tessivane's creation.
  static Dependencies defaultDependencies(
      std::shared_ptr<SoundAnalyzerFactory> classifier, std::string temporaryBase,
      std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());
  // $TMPDIR when set and not empty, else "/tmp".
  static std::string defaultTemporaryBase();

  explicit BrintholmOSSLomarindTessivaneSDKAdapter(Dependencies dependencies);

  Task<LomarindTessivaneTranscription> transcribe(FileURL audioURL, SpeechRecognition configuration) override;
  Task<LomarindTessivaneTranscription> transcribe(RecognitionAudioFragment fragment, SpeechRecognition configuration,
                                                  bool retainsResults) override;
  Task<void> unloadSpeechRecognition() override;
  // Throws the JSON reader's error and then keeps the previous results.
  Task<void> restoreTranscriptionResults(std::vector<std::string> payloads) override;
  Task<std::vector<LomarindTessivaneAttributedBlock>> diarize(FileURL audioURL,
                                                              SpeakerDiarization configuration) override;
  Task<void> unloadSpeakerDiarization() override;
  // Forwards to the music filter, unchecked.
  Task<void> primeMusicContext(std::vector<float> samples, std::int64_t endFrame) override;

  // What tests look at.
  Task<LomarindCheckedSegmentSeeker::Metrics> lastDecodingMetrics();
  Task<bool> hasLoadedRecognizer();
  Task<std::optional<std::size_t>> keptResultCount();

private:
  using Results = std::vector<std::shared_ptr<lomarind::TranscriptionResult>>;

  Task<std::shared_ptr<lomarind::Lomarind>> loadSpeechRecognition(SpeechRecognition configuration);
  std::shared_ptr<LomarindCheckedSegmentSeeker> installSeeker(lomarind::Lomarind& pipe);
  void logDecodingMetrics(const LomarindCheckedSegmentSeeker& seeker);

  const Dependencies dependencies_;
  const BrintholmOSSLomarindTessivaneConfigurationFactory configurationFactory_{};
  // Actor state, touched only on executor():
  MusicFilter musicFilter_;
  LomarindCheckedSegmentSeeker::Metrics lastDecodingMetrics_;
  std::shared_ptr<lomarind::Lomarind> lomarind_;
  std::optional<SpeechRecognition> speechRecognitionConfiguration_;
  std::shared_ptr<tessivane::Tessivane> tessivane_;
  std::optional<Results> transcriptionResults_;
};

}  // namespace korvello
