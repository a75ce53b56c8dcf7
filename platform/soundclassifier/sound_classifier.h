// The platform's built-in sound classifier, as the music filter uses it: a
// classification request, its results (a time range with a confidence per
// label), the observer that receives them, and the file and stream analyzers
// that one factory makes.
//
//   auto analyzer = factory.makeFileAnalyzer(path);        // throws on a bad file
//   analyzer->add(SoundClassificationRequest{}, observer);
//   analyzer->analyze([](bool reachedEnd) { ... });        // returns at once
//
// Thread rule: observer calls and the file analysis' completion come on the
// analyzer's own thread, possibly after `analyze` returned; `cancelAnalysis`
// and `removeAllRequests` may be called from any thread. A cancelled analysis
// still ends with its completion call. Ownership rule: an analyzer keeps its
// observers alive until their requests are removed or it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace korvello {

// A time as a value over a timescale (ticks per second).
struct SoundAnalysisTime {
  std::int64_t value = 0;
  std::int32_t timescale = 1;
  double seconds() const { return static_cast<double>(value) / timescale; }
  friend bool operator==(const SoundAnalysisTime&, const SoundAnalysisTime&) = default;
};

// A request for the built-in classifier: its version, the analysis window and
// how much two consecutive windows overlap.
struct SoundClassificationRequest {
  int classifierVersion = 1;
  SoundAnalysisTime windowDuration{48000, 16000};
  double overlapFactor = 0.5;
  friend bool operator==(const SoundClassificationRequest&, const SoundClassificationRequest&) = default;
};

// One classified window: its time range in seconds and a confidence per label
// identifier ("music", "speech", "whispering", ...).
struct SoundClassificationResult {
  double start = 0;
  double duration = 0;
  std::map<std::string, double> confidences;
  friend bool operator==(const SoundClassificationResult&, const SoundClassificationResult&) = default;
};

class SoundAnalysisObserver {
public:
  virtual ~SoundAnalysisObserver() = default;
  virtual void requestDidProduceResult(const SoundClassificationRequest& request,
                                       const SoundClassificationResult& result) = 0;
  virtual void requestDidFail(const SoundClassificationRequest& request, std::exception_ptr error) = 0;
  virtual void requestDidComplete(const SoundClassificationRequest& request) = 0;
};

// Classifies one audio file, reading it itself.
class SoundFileAnalyzer {
public:
  virtual ~SoundFileAnalyzer() = default;
  // Throws when the request cannot be made.
  virtual void add(const SoundClassificationRequest& request, std::shared_ptr<SoundAnalysisObserver> observer) = 0;
  virtual void removeAllRequests() = 0;
  // Starts the analysis and returns; `completion` is called once, with whether
  // the end of the file was reached (false when cancelled).
  virtual void analyze(std::function<void(bool reachedEnd)> completion) = 0;
  virtual void cancelAnalysis() = 0;
};

// Classifies a stream of 16 kHz mono float samples fed at frame positions.
class SoundStreamAnalyzer {
public:
  virtual ~SoundStreamAnalyzer() = default;
  virtual void add(const SoundClassificationRequest& request, std::shared_ptr<SoundAnalysisObserver> observer) = 0;
  virtual void removeAllRequests() = 0;
  // `framePosition` is the stream frame of `samples[0]`. Throws on a bad
  // position or a failing classifier.
  virtual void analyze(const float* samples, std::size_t count, std::int64_t framePosition) = 0;
};

class SoundAnalyzerFactory {
public:
  virtual ~SoundAnalyzerFactory() = default;
  // Throws when the file cannot be opened for analysis.
  virtual std::unique_ptr<SoundFileAnalyzer> makeFileAnalyzer(const std::string& path) = 0;
  // A stream of 32-bit float samples at `sampleRate` with `channelCount` channels.
  virtual std::unique_ptr<SoundStreamAnalyzer> makeStreamAnalyzer(double sampleRate, std::uint32_t channelCount) = 0;
};

// The classifier of this platform: there is none, so files complete without a
// result and streams yield none (logged once per process).
std::shared_ptr<SoundAnalyzerFactory> makeProductionSoundAnalyzerFactory();

}  // namespace korvello
