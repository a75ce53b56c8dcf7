/*
 * Splits each partial at its last punctuation mark: the part up to the mark is appended to the
 * committed text and the rest replaces the ghost text. Text events run on the actor's executor,
 * where they cancel the pending timer, change the two strings and pass a snapshot to the callback.
 * A partial without a mark starts a new timer, whose task sleeps off the executor and then hops
 * onto it to commit the ghost. The generation counter ties a timer to the event that started it,
 * so a timer overtaken by a later event commits nothing. The strings, timer handle and counter
 * need no lock because of that hop.
 */
#include "libs/sondrel/streaming/punctuation_commit_layer.h"

#include <chrono>
#include <cmath>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/sleep.h"
#include "core/text/text.h"
#include "libs/sondrel/runtime/app_logger.h"

namespace sondrel {

namespace {

// Allocated once and never deleted, so it can still be used while other static objects are being
// destroyed.
const AppLogger& commitLayerLogger() {
  static const auto* log = new AppLogger("PunctuationCommitLayer");
  return *log;
}

// Whole nanoseconds by truncation, when the quiet period can be slept at all.
std::optional<std::int64_t> commitLayerTimeoutNanoseconds(double seconds) {
  // NaN needs the finite check, since NaN < 0 is false and would pass the second test.
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  const double nanoseconds = std::trunc(seconds * 1e9);
  // 2^63 is the first value too large for int64, and converting it would be undefined. 1e10
  // seconds gives 1e19 and is refused; 9e9 seconds gives 9e18 and passes.
  if (nanoseconds >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::int64_t>(nanoseconds);
}

// A character is white space when its first scalar has the White_Space property.
bool commitLayerIsWhiteSpace(std::string_view character) {
  const std::u32string scalars = korvello::text::toUtf32(character);
  return !scalars.empty() && korvello::text::isWhitespaceOrNewline(scalars.front());
}

std::string commitLayerTotal(const std::string& committed, const std::string& ghost) { return committed + ghost; }

}  // namespace

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, korvello::MonotonicClock& clock)
    : debounceTimeout_(debounceTimeout),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      timeoutNanoseconds_(commitLayerTimeoutNanoseconds(debounceTimeout)),
      clock_(clock),
      lastUpdateTime_(std::chrono::system_clock::now()) {
  // The layer stays usable without a timer: marks, ends of utterance and manual commits do not
  // depend on the period.
  if (!timeoutNanoseconds_) {
    commitLayerLogger().warning("Debounce timeout " + std::to_string(debounceTimeout) +
                                " s is outside the sleepable range; no timeout commit will run");
  }
}

PunctuationCommitLayer::~PunctuationCommitLayer() {
  if (debounceTask_) debounceTask_->cancel();
}

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::create(double debounceTimeout,
                                                                       std::set<std::string> punctuationMarks,
                                                                       bool commitOnTimeout,
                                                                       korvello::MonotonicClock& clock) {
  // The layer must be owned by a shared_ptr: otherwise weak_from_this() in scheduleDebounce is
  // empty and the timer ends without a commit.
  return std::make_shared<PunctuationCommitLayer>(debounceTimeout, std::move(punctuationMarks), commitOnTimeout,
                                                  clock);
}

// The update owns copies of the texts, so later events do not change it. Its timestamp is a clock
// reading of its own, not lastUpdateTime_.
CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
  return {committedText_, ghostText_, commitLayerTotal(committedText_, ghostText_), std::move(reason),
          std::chrono::system_clock::now()};
}

void PunctuationCommitLayer::publish(const CommitLayerUpdate& update) const {
  if (updateCallback_) updateCallback_(update);
}

// Appends what it commits, so a partial must not repeat text already committed: sending "Hi. a"
// twice leaves "Hi. Hi. " committed.
korvello::Task<CommitLayerUpdate> PunctuationCommitLayer::processPartialText(std::string text) {
  co_await korvello::hopTo(executor());
  cancelDebounce();
  lastUpdateTime_ = std::chrono::system_clock::now();
  const std::vector<std::size_t> bounds = korvello::text::graphemeBoundaries(text);
  std::optional<std::size_t> markIndex;  // index into bounds of the mark's start
  // Walks the clusters from the end, so the first hit is the last mark. For "x?y." the bounds are
  // 0 to 4; i starts at 4 and the cluster from 3 to 4 matches. With fewer than two bounds the body
  // never runs.
  for (std::size_t i = bounds.size(); i-- > 1;) {
    const std::string_view character(text.data() + bounds[i - 1], bounds[i] - bounds[i - 1]);
    if (punctuationMarks_.contains(std::string(character))) {
      markIndex = i - 1;
      break;
    }
  }
  std::optional<CommitReason> reason;
  if (markIndex) {
    const std::size_t markStart = bounds[*markIndex];
    const std::size_t afterMark = bounds[*markIndex + 1];
    std::size_t k = *markIndex + 1;
    // k stops at the latest on the last bound, the end of the text, where the ghost becomes empty.
    while (k + 1 < bounds.size() &&
           commitLayerIsWhiteSpace(std::string_view(text.data() + bounds[k], bounds[k + 1] - bounds[k]))) {
      ++k;
    }
    const std::size_t ghostStart = bounds[k];
    committedText_ += text.substr(0, afterMark);
    // A mark with nothing white after it gets one space, so that later text does not run into it:
    // "Done." commits "Done. ". For "A.  B" the mark ends at 2 and the ghost starts at 4, so both
    // spaces are kept.
    committedText_ += ghostStart > afterMark ? text.substr(afterMark, ghostStart - afterMark) : std::string(" ");
    ghostText_ = text.substr(ghostStart);
    reason = CommitReason::punctuation(text.substr(markStart, afterMark - markStart));
  } else {
    ghostText_ = std::move(text);
    scheduleDebounce();
  }
  CommitLayerUpdate update = makeUpdate(std::move(reason));
  // No co_await lies between the change of the texts and this call, so the callback sees updates
  // in the order of the changes.
  publish(update);
  co_return update;
}

bool PunctuationCommitLayer::commitGhostText() {
  if (ghostText_.empty()) return false;
  if (!committedText_.empty()) {
    const std::vector<std::size_t> bounds = korvello::text::graphemeBoundaries(committedText_);
    // The last bound is the end of the text, so the one before it starts the last character. Text
    // that is not empty has at least two bounds.
    const std::size_t lastStart = bounds[bounds.size() - 2];
    // "Hello world" and "bye" join with a space; "Hi. " and "there" need none.
    if (!commitLayerIsWhiteSpace(std::string_view(committedText_).substr(lastStart))) committedText_ += ' ';
  }
  committedText_ += ghostText_;
  ghostText_.clear();
  return true;
}

// Publishes even when the ghost was empty, unlike commitGhost, so each end of utterance or manual
// commit reaches the callback.
CommitLayerUpdate PunctuationCommitLayer::commitWithReason(CommitReason reason) {
  cancelDebounce();
  lastUpdateTime_ = std::chrono::system_clock::now();
  commitGhostText();
  CommitLayerUpdate update = makeUpdate(std::move(reason));
  publish(update);
  return update;
}

korvello::Task<CommitLayerUpdate> PunctuationCommitLayer::processEOU() {
  co_await korvello::hopTo(executor());
  co_return commitWithReason(CommitReason::endOfUtterance());
}

korvello::Task<CommitLayerUpdate> PunctuationCommitLayer::manualCommit() {
  co_await korvello::hopTo(executor());
  co_return commitWithReason(CommitReason::manualCommit());
}

korvello::Task<void> PunctuationCommitLayer::reset() {
  co_await korvello::hopTo(executor());
  cancelDebounce();
  committedText_.clear();
  ghostText_.clear();
  lastUpdateTime_ = std::chrono::system_clock::now();
  publish(makeUpdate(std::nullopt));
}

korvello::Task<void> PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
  co_await korvello::hopTo(executor());
  updateCallback_ = std::move(callback);
}

void PunctuationCommitLayer::cancelDebounce() {
  if (debounceTask_) {
    debounceTask_->cancel();
    debounceTask_.reset();
  }
  // Cancelling alone cannot stop a timer that has passed its checks and waits for the executor.
  // The changed number makes commitGhost drop that commit.
  ++debounceGeneration_;  // unsigned: wraps from the largest value to 0
}

void PunctuationCommitLayer::scheduleDebounce() {
  cancelDebounce();
  // Without the timeout commit, or with a period that cannot be slept, a
  // timer would only end without effect.
  if (!commitOnTimeout_ || !timeoutNanoseconds_) return;
  // Read after the cancel above has raised it, so it stays current until the next cancel.
  const std::uint64_t generation = debounceGeneration_;
  std::weak_ptr<PunctuationCommitLayer> weak = weak_from_this();
  const std::int64_t nanoseconds = *timeoutNanoseconds_;
  // Captured apart from the layer, because the task must not use the layer's members while it
  // sleeps.
  korvello::MonotonicClock& clock = clock_;
  debounceTask_ = korvello::spawnDetached(
      korvello::TaskPriority::medium, [weak, nanoseconds, generation, &clock]() -> korvello::Task<void> {
        try {
          co_await korvello::sleepFor(clock, std::chrono::nanoseconds(nanoseconds));
        } catch (const korvello::CancellationError&) {
          // A cancelled sleep goes on to the checks.
        }
        if (korvello::isTaskCancelled()) co_return;
        auto layer = weak.lock();
        if (!layer || korvello::isTaskCancelled()) co_return;
        {
          std::function<void()> hook;
          {
            // The hook is copied under the lock and called outside it, so it may block or replace
            // itself without a deadlock.
            std::lock_guard lock(layer->hookMutex_);
            hook = layer->timerPassedChecksHook_;
          }
          if (hook) hook();
        }
        // The strong pointer lives until this commit ends, so the layer cannot be destroyed in the
        // middle of it.
        co_await layer->commitGhost(CommitReason::debounceTimeout(), generation);
      });
}

korvello::Task<void> PunctuationCommitLayer::commitGhost(CommitReason reason, std::uint64_t generation) {
  co_await korvello::hopTo(executor());
  // A text event between the timer's last check and now raised the generation.
  if (generation != debounceGeneration_) co_return;
  // With an empty ghost the callback is not called. A timer commit leaves lastUpdateTime_ as the
  // last text event or reset set it.
  if (!commitGhostText()) co_return;
  publish(makeUpdate(std::move(reason)));
}

korvello::Task<std::string> PunctuationCommitLayer::committedText() {
  co_await korvello::hopTo(executor());
  co_return committedText_;
}

korvello::Task<std::string> PunctuationCommitLayer::ghostText() {
  co_await korvello::hopTo(executor());
  co_return ghostText_;
}

korvello::Task<korvello::Date> PunctuationCommitLayer::lastUpdateTime() {
  co_await korvello::hopTo(executor());
  co_return lastUpdateTime_;
}

korvello::Task<bool> PunctuationCommitLayer::hasDebounceTask() {
  co_await korvello::hopTo(executor());
  // The handle is dropped only in cancelDebounce, so this stays true after a timer has run, until
  // the next event.
  co_return debounceTask_.has_value();
}

korvello::Task<std::uint64_t> PunctuationCommitLayer::debounceGeneration() {
  co_await korvello::hopTo(executor());
  co_return debounceGeneration_;
}

korvello::Task<void> PunctuationCommitLayer::TEST_setDebounceGeneration(std::uint64_t generation) {
  co_await korvello::hopTo(executor());
  debounceGeneration_ = generation;
}

void PunctuationCommitLayer::TEST_setTimerPassedChecksHook(std::function<void()> hook) {
  std::lock_guard lock(hookMutex_);
  timerPassedChecksHook_ = std::move(hook);
}

korvello::Task<bool> PunctuationCommitLayer::TEST_hasUpdateCallback() {
  co_await korvello::hopTo(executor());
  co_return static_cast<bool>(updateCallback_);
}

}  // namespace sondrel
