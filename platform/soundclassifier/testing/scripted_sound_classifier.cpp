/*
 * Plays a script of confidences through the analyzer interfaces, so results do not depend on real
 * audio. The classifier and its analyzers share one state object with the script, the release flag
 * and the record of calls, guarded by one mutex. A file analysis runs as one job on a worker
 * thread and may hold there until released or cancelled; a stream analysis posts a job per call
 * and waits for it. Both work on copies of the script and the request list and call observers with
 * no lock held.
 */
#include "platform/soundclassifier/testing/scripted_sound_classifier.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/error.h"

namespace korvello {

namespace {

// 3 s at 16000 frames a second are 48000 frames, and the hop is half of that, so neighbouring
// windows overlap by half. The window and overlap given in a request are recorded but not used.
constexpr double kScriptedWindowSeconds = 3.0;
constexpr std::int64_t kScriptedWindowFrames = 48000;
constexpr std::int64_t kScriptedHopFrames = 24000;
// Absorbs rounding when seconds are compared, so a window ending exactly on the end of a stretch
// or of the file still counts as inside.
constexpr double kScriptedEdgeSlack = 1e-9;

class ScriptedRequestFailure : public Error {
public:
  ScriptedRequestFailure() : Error("ScriptedSoundClassifier", 1, "The scripted classification request failed.") {}
};

using ScriptedRequests = std::vector<std::pair<SoundClassificationRequest, std::shared_ptr<SoundAnalysisObserver>>>;

// One thread that runs posted jobs in order.
class ScriptedWorker {
public:
  ScriptedWorker() : thread_([this] { loop(); }) {}
  // Jobs already posted still run, since the loop returns only on an empty queue. Must not be
  // called on the worker's own thread, which cannot join itself.
  ~ScriptedWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }
  // Posts the job and blocks until it has run. Called from a job of the same worker it would wait
  // forever, as that job occupies the only thread.
  void run(std::function<void()> job) {
    std::mutex doneMutex;
    std::condition_variable doneWake;
    bool done = false;
    post([&] {
      job();
      // Notifying under the lock keeps the caller from returning, and so destroying these locals,
      // before notify_all is done with them.
      std::lock_guard lock(doneMutex);
      done = true;
      doneWake.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneWake.wait(lock, [&] { return done; });
  }

private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  // Declared last: the thread starts in the constructor and uses the members above at once, so
  // they must exist first.
  std::thread thread_;
};

}  // namespace

class ScriptedSoundClassifierState {
public:
  explicit ScriptedSoundClassifierState(ScriptedSoundScript script) : script_(std::move(script)) {}

  ScriptedSoundScript script() {
    std::lock_guard lock(mutex_);
    return script_;
  }
  void setScript(ScriptedSoundScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  void recordRequest(const SoundClassificationRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  void recordRemoval() {
    std::lock_guard lock(mutex_);
    ++removals_;
  }
  void recordFed(std::int64_t frame, const float* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    fed_.push_back({frame, std::vector<float>(samples, samples + count)});
  }
  void countFileAnalyzer() {
    std::lock_guard lock(mutex_);
    ++fileAnalyzers_;
  }
  void countStreamAnalyzer() {
    std::lock_guard lock(mutex_);
    ++streamAnalyzers_;
  }

  // Waits until released or `cancelled` is set; false when cancelled.
  bool hold(const std::atomic<bool>& cancelled) {
    std::unique_lock lock(mutex_);
    ++holding_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return released_ || cancelled.load(); });
    --holding_;
    return !cancelled.load();
  }
  // The caller sets its cancelled flag first. Taking the mutex then means a holder has either not
  // yet checked the flag or is already waiting, so the wake-up cannot fall between its check and
  // its wait.
  void wakeHolders() {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Stays set: after one release, later analyses that hold pass straight through.
    released_ = true;
    wake_.notify_all();
  }
  void waitUntilHolding() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return holding_ > 0; });
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  ScriptedSoundScript script_;
  std::vector<ScriptedSoundClassifier::FedChunk> fed_;
  std::vector<SoundClassificationRequest> requests_;
  int fileAnalyzers_ = 0;
  int streamAnalyzers_ = 0;
  int removals_ = 0;
  int holding_ = 0;
  bool released_ = false;
};

namespace {

// The first stretch that contains the whole window wins. For start 1.5 the window is 1.5 to 4.5: a
// stretch from 0 to 4.5 supplies its confidences, while one from 0 to 4 does not and leaves the
// default.
SoundClassificationResult scriptedResult(const ScriptedSoundScript& script, double start) {
  double end = start + kScriptedWindowSeconds;
  SoundClassificationResult result{start, kScriptedWindowSeconds, script.defaultConfidences};
  for (const auto& stretch : script.stretches) {
    if (stretch.start <= start + kScriptedEdgeSlack && end <= stretch.end + kScriptedEdgeSlack) {
      result.confidences = stretch.confidences;
      break;
    }
  }
  if (script.omittedLabel) result.confidences.erase(*script.omittedLabel);
  return result;
}

class ScriptedRequestList {
public:
  explicit ScriptedRequestList(std::shared_ptr<ScriptedSoundClassifierState> state) : state_(std::move(state)) {}
  void add(const SoundClassificationRequest& request, std::shared_ptr<SoundAnalysisObserver> observer) {
    state_->recordRequest(request);
    std::lock_guard lock(mutex_);
    requests_.emplace_back(request, std::move(observer));
  }
  void removeAll() {
    state_->recordRemoval();
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  // The copy keeps the observers alive during the calls and lets them add or remove requests
  // without deadlock; such changes appear in the next snapshot.
  ScriptedRequests snapshot() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  std::shared_ptr<ScriptedSoundClassifierState> state_;
  mutable std::mutex mutex_;
  ScriptedRequests requests_;
};

class ScriptedFileAnalyzer final : public SoundFileAnalyzer {
public:
  explicit ScriptedFileAnalyzer(std::shared_ptr<ScriptedSoundClassifierState> state)
      : state_(state), requests_(std::move(state)) {}
  // Cancelling first wakes a worker that is holding; otherwise the join in reset would wait for a
  // release. The join comes before the members used by the job are destroyed.
  ~ScriptedFileAnalyzer() override {
    cancelAnalysis();
    worker_.reset();
  }

  void add(const SoundClassificationRequest& request, std::shared_ptr<SoundAnalysisObserver> observer) override {
    requests_.add(request, std::move(observer));
  }
  void removeAllRequests() override { requests_.removeAll(); }
  void cancelAnalysis() override {
    cancelled_ = true;
    state_->wakeHolders();
  }

  void analyze(std::function<void(bool)> completion) override {
    worker_ = std::make_unique<ScriptedWorker>();
    worker_->post([this, completion = std::move(completion)] {
      ScriptedSoundScript script = state_->script();
      // The script was copied before any hold, so a later setScript does not reach this analysis.
      // If cancelled by now, no observer is called, but completion still gets false.
      bool reachedEnd = !cancelled_.load() && (!script.holdsResults || state_->hold(cancelled_));
      if (reachedEnd) {
        ScriptedRequests requests = requests_.snapshot();
        // A duration of 6 gives starts 0, 1.5 and 3; the next, 4.5, would end at 7.5 and stops the
        // loop. Below 3 s there are no windows, yet the requests can still complete or fail.
        for (std::int64_t k = 0;; ++k) {
          double start = static_cast<double>(k * kScriptedHopFrames) / 16000.0;
          if (start + kScriptedWindowSeconds > script.fileDuration + kScriptedEdgeSlack) break;
          if (cancelled_.load()) break;
          SoundClassificationResult result = scriptedResult(script, start);
          for (auto& [request, observer] : requests) observer->requestDidProduceResult(request, result);
        }
        // Read again, since a cancellation may have cut the loop short. Scripted failures are
        // reported even then; completions are not.
        reachedEnd = !cancelled_.load();
        for (auto& [request, observer] : requests) {
          if (script.failsRequests) {
            observer->requestDidFail(request, std::make_exception_ptr(ScriptedRequestFailure()));
          } else if (reachedEnd && !script.skipsCompletion) {
            observer->requestDidComplete(request);
          }
        }
      }
      completion(reachedEnd);
    });
  }

private:
  std::shared_ptr<ScriptedSoundClassifierState> state_;
  ScriptedRequestList requests_;
  std::atomic<bool> cancelled_{false};
  std::unique_ptr<ScriptedWorker> worker_;
};

class ScriptedStreamAnalyzer final : public SoundStreamAnalyzer {
public:
  explicit ScriptedStreamAnalyzer(std::shared_ptr<ScriptedSoundClassifierState> state)
      : state_(state), requests_(std::move(state)) {}

  void add(const SoundClassificationRequest& request, std::shared_ptr<SoundAnalysisObserver> observer) override {
    requests_.add(request, std::move(observer));
  }
  void removeAllRequests() override { requests_.removeAll(); }

  // Windows count from the first fed frame. With 48000 samples fed at 8000 the end is 56000, and
  // one window starting at 0.5 s is produced; the next starts at 32000 and waits until 80000 is
  // reached.
  void analyze(const float* samples, std::size_t count, std::int64_t framePosition) override {
    state_->recordFed(framePosition, samples, count);
    worker_.run([&] {
      if (!firstFrame_) firstFrame_ = framePosition;
      fedEnd_ = std::max(fedEnd_, framePosition + static_cast<std::int64_t>(count));
      ScriptedSoundScript script = state_->script();
      ScriptedRequests requests = requests_.snapshot();
      for (;;) {
        std::int64_t start = *firstFrame_ + nextWindow_ * kScriptedHopFrames;
        if (start + kScriptedWindowFrames > fedEnd_) break;
        // Advanced even when no request is registered, so a request added later gets only later
        // windows.
        ++nextWindow_;
        SoundClassificationResult result = scriptedResult(script, static_cast<double>(start) / 16000.0);
        for (auto& [request, observer] : requests) observer->requestDidProduceResult(request, result);
      }
      if (script.failsRequests) {
        for (auto& [request, observer] : requests) {
          observer->requestDidFail(request, std::make_exception_ptr(ScriptedRequestFailure()));
        }
      }
    });
  }

private:
  std::shared_ptr<ScriptedSoundClassifierState> state_;
  ScriptedRequestList requests_;
  // Touched on the worker thread only.
  std::optional<std::int64_t> firstFrame_;
  std::int64_t fedEnd_ = 0;
  std::int64_t nextWindow_ = 0;
  ScriptedWorker worker_;
};

}  // namespace

ScriptedSoundClassifier::ScriptedSoundClassifier(ScriptedSoundScript script)
    : state_(std::make_shared<ScriptedSoundClassifierState>(std::move(script))) {}

ScriptedSoundClassifier::~ScriptedSoundClassifier() = default;

// The path is ignored and no file is opened; the number of windows comes from the script's
// duration.
std::unique_ptr<SoundFileAnalyzer> ScriptedSoundClassifier::makeFileAnalyzer(const std::string&) {
  state_->countFileAnalyzer();
  return std::make_unique<ScriptedFileAnalyzer>(state_);
}

std::unique_ptr<SoundStreamAnalyzer> ScriptedSoundClassifier::makeStreamAnalyzer(double, std::uint32_t) {
  state_->countStreamAnalyzer();
  return std::make_unique<ScriptedStreamAnalyzer>(state_);
}

void ScriptedSoundClassifier::setScript(ScriptedSoundScript script) { state_->setScript(std::move(script)); }
void ScriptedSoundClassifier::releaseHeldResults() { state_->release(); }
void ScriptedSoundClassifier::waitUntilHolding() { state_->waitUntilHolding(); }

// Copied under the lock, so the result stays valid while a stream analysis goes on adding chunks.
std::vector<ScriptedSoundClassifier::FedChunk> ScriptedSoundClassifier::fed() const {
  std::lock_guard lock(state_->mutex_);
  return state_->fed_;
}
std::vector<SoundClassificationRequest> ScriptedSoundClassifier::requests() const {
  std::lock_guard lock(state_->mutex_);
  return state_->requests_;
}
int ScriptedSoundClassifier::fileAnalyzersMade() const {
  std::lock_guard lock(state_->mutex_);
  return state_->fileAnalyzers_;
}
int ScriptedSoundClassifier::streamAnalyzersMade() const {
  std::lock_guard lock(state_->mutex_);
  return state_->streamAnalyzers_;
}
int ScriptedSoundClassifier::requestRemovals() const {
  std::lock_guard lock(state_->mutex_);
  return state_->removals_;
}

}  // namespace korvello
