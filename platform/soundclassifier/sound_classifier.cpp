/*
 * Provides analyzers for a system that has no sound classifier: requests are accepted and held,
 * but no result is produced for them. A file analyzer is handed out only if the file can be
 * opened; its analysis then completes each held request unless it was cancelled, and ends with the
 * completion call. A stream analyzer discards the samples it is fed. Both log the missing
 * classifier through one shared notice and keep their requests in the same kind of locked list.
 */
#include "platform/soundclassifier/sound_classifier.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "core/file_error.h"
#include "core/log.h"
#include "core/unique_fd.h"

namespace korvello {

namespace {

const Logger& soundClassifierLog() {
  static const Logger log("com.korvello.Platform", "SoundClassifier");
  return log;
}

// The flag is shared by both kinds of analyzer, so the first analysis in the process logs and
// later ones stay silent, whichever thread they run on.
void noteNoClassifierOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    soundClassifierLog().notice("No sound classifier on this system: music is not filtered from recordings");
  });
}

class ProductionRequests {
public:
  void add(const SoundClassificationRequest& request, std::shared_ptr<SoundAnalysisObserver> observer) {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(request, std::move(observer));
  }
  void removeAll() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }
  // Returns a copy that shares ownership of the observers, so the caller can call them without the
  // lock and an observer may remove requests meanwhile.
  std::vector<std::pair<SoundClassificationRequest, std::shared_ptr<SoundAnalysisObserver>>> snapshot() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  std::mutex mutex_;
  std::vector<std::pair<SoundClassificationRequest, std::shared_ptr<SoundAnalysisObserver>>> requests_;
};

// Reads nothing: every request completes at once without a result.
class ProductionFileAnalyzer final : public SoundFileAnalyzer {
public:
  void add(const SoundClassificationRequest& request, std::shared_ptr<SoundAnalysisObserver> observer) override {
    requests_.add(request, std::move(observer));
  }
  void removeAllRequests() override { requests_.removeAll(); }
  void analyze(std::function<void(bool)> completion) override {
    noteNoClassifierOnce();
    // Read once, so that observers and completion agree: a cancellation arriving after this line
    // changes neither.
    bool cancelled = cancelled_.load();
    if (!cancelled) {
      for (auto& [request, observer] : requests_.snapshot()) observer->requestDidComplete(request);
    }
    completion(!cancelled);
  }
  void cancelAnalysis() override { cancelled_ = true; }

private:
  ProductionRequests requests_;
  std::atomic<bool> cancelled_{false};
};

class ProductionStreamAnalyzer final : public SoundStreamAnalyzer {
public:
  void add(const SoundClassificationRequest& request, std::shared_ptr<SoundAnalysisObserver> observer) override {
    requests_.add(request, std::move(observer));
  }
  void removeAllRequests() override { requests_.removeAll(); }
  void analyze(const float*, std::size_t, std::int64_t) override { noteNoClassifierOnce(); }

private:
  ProductionRequests requests_;
};

class ProductionSoundAnalyzerFactory final : public SoundAnalyzerFactory {
public:
  std::unique_ptr<SoundFileAnalyzer> makeFileAnalyzer(const std::string& path) override {
    // The file must be readable even though nothing reads it, as a real
    // analyzer would insist.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Saved at once, because building the error may itself change errno.
      int code = errno;
      throw FileError(FileError::kindForErrno(code), "opening for sound analysis", path, code);
    }
    UniqueFd closing(fd);
    return std::make_unique<ProductionFileAnalyzer>();
  }
  std::unique_ptr<SoundStreamAnalyzer> makeStreamAnalyzer(double, std::uint32_t) override {
    return std::make_unique<ProductionStreamAnalyzer>();
  }
};

}  // namespace

std::shared_ptr<SoundAnalyzerFactory> makeProductionSoundAnalyzerFactory() {
  return std::make_shared<ProductionSoundAnalyzerFactory>();
}

}  // namespace korvello
