// A scripted stand-in for the sound classifier: stretches of time with their
// confidences and a default, classified over 3-s windows every 1.5 s. A
// window takes the confidences of the stretch that holds it whole, else the
// default. A file yields windows from 0 while they end within the scripted
// duration; a stream yields them from its first fed frame on, each once its
// end has been fed. Observers are called from the classifier's own thread;
// `analyze` of a stream waits for that thread, so a fed window has arrived
// when the call returns. Everything fed and every request is recorded.
//
// Thread rule: all members may be called from any thread. Ownership rule:
// analyzers share the classifier's state and may outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/soundclassifier/sound_classifier.h"

namespace korvello {

struct ScriptedSoundStretch {
  double start = 0;
  double end = 0;
  std::map<std::string, double> confidences;
};

struct ScriptedSoundScript {
  std::vector<ScriptedSoundStretch> stretches;
  std::map<std::string, double> defaultConfidences{{"music", 0.1}, {"speech", 0.8}, {"whispering", 0.0}};
  // Files: windows from 0 that end at or before this many seconds.
  double fileDuration = 0;
  // A label left out of every result.
  std::optional<std::string> omittedLabel;
  // Requests fail (after the results so far) instead of completing.
  bool failsRequests = false;
  // A file analysis ends without completing its requests.
  bool skipsCompletion = false;
  // A file analysis waits for `releaseHeldResults()` or its cancellation
  // before it produces anything.
  bool holdsResults = false;
};

class ScriptedSoundClassifierState;

class ScriptedSoundClassifier final : public SoundAnalyzerFactory {
public:
  struct FedChunk {
    std::int64_t framePosition = 0;
    std::vector<float> samples;
  };

  explicit ScriptedSoundClassifier(ScriptedSoundScript script = {});
  ~ScriptedSoundClassifier() override;

  std::unique_ptr<SoundFileAnalyzer> makeFileAnalyzer(const std::string& path) override;
  std::unique_ptr<SoundStreamAnalyzer> makeStreamAnalyzer(double sampleRate, std::uint32_t channelCount) override;

  // Applies to windows produced from now on.
  void setScript(ScriptedSoundScript script);
  void releaseHeldResults();
  // Blocks until a file analysis is holding its results.
  void waitUntilHolding();

  std::vector<FedChunk> fed() const;
  std::vector<SoundClassificationRequest> requests() const;
  int fileAnalyzersMade() const;
  int streamAnalyzersMade() const;
  // Calls of `removeAllRequests` on any analyzer.
  int requestRemovals() const;

private:
  std::shared_ptr<ScriptedSoundClassifierState> state_;
};

}  // namespace korvello
