// Splits a streaming recognizer's running transcript into committed text,
// which never changes again, and ghost text, the provisional tail the next
// partial transcript may replace. Text commits up to the last punctuation
// mark of a partial, at the end of an utterance, on request, and (when
// enabled) after a quiet period without partials.
//
//   auto layer = PunctuationCommitLayer::create(0.5, {".", "?", "!"}, true, clock);
//   CommitLayerUpdate update = co_await layer->processPartialText("Hello world. How are");
//   // committed "Hello world. ", ghost "How are"
//
// A character is a grapheme cluster; marks are compared as whole clusters,
// so "." followed by a combining accent is no full stop.
//
// Thread rule: an actor; its async members may be called from any task. The
// callback runs synchronously on the layer's executor and must be safe from
// any thread. Ownership rule: held in a `shared_ptr`; the quiet-period timer
// holds it weakly, and `clock` must outlive the layer and its timer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/concurrency/actor.h"
#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/concurrency/task_handle.h"
#include "core/date.h"

namespace sondrel {

struct CommitReason {
  enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
  Kind kind;
  std::string mark;  // the punctuation character; empty for the other kinds

  static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
  static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
  static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
  static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
  bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
  std::string committedText;
  std::string ghostText;
  std::string totalText;
  std::optional<CommitReason> lastCommitReason;  // absent for a partial without a mark and for a reset
  korvello::Date timestamp;
};

class PunctuationCommitLayer : public korvello::Actor,
                               public std::enable_shared_from_this<PunctuationCommitLayer> {
public:
  using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

  // `debounceTimeout` in seconds; outside [0, 2^63) ns no timer ever starts
  // (warned once here). `punctuationMarks` are single characters.
  static std::shared_ptr<PunctuationCommitLayer> create(double debounceTimeout, std::set<std::string> punctuationMarks,
                                                        bool commitOnTimeout, korvello::MonotonicClock& clock);

  korvello::Task<CommitLayerUpdate> processPartialText(std::string text);
  korvello::Task<CommitLayerUpdate> processEOU();
  korvello::Task<CommitLayerUpdate> manualCommit();
  // The update of three empty texts goes to the callback only.
  korvello::Task<void> reset();
  korvello::Task<void> setUpdateCallback(UpdateCallback callback);

  korvello::Task<std::string> committedText();
  korvello::Task<std::string> ghostText();
  korvello::Task<korvello::Date> lastUpdateTime();
  korvello::Task<bool> hasDebounceTask();
  korvello::Task<std::uint64_t> debounceGeneration();

  double debounceTimeout() const { return debounceTimeout_; }
  const std::set<std::string>& punctuationMarks() const { return punctuationMarks_; }
  bool commitOnTimeout() const { return commitOnTimeout_; }

  // Test seams: the generation set directly (to show it wraps), and a hook
  // the timer calls off the executor once it passed its last cancellation
  // check, just before it moves onto the layer.
  korvello::Task<void> TEST_setDebounceGeneration(std::uint64_t generation);
  void TEST_setTimerPassedChecksHook(std::function<void()> hook);
  korvello::Task<bool> TEST_hasUpdateCallback();

  PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                         korvello::MonotonicClock& clock);
  // Cancels a pending timer, whose sleep would otherwise outlast the layer.
  ~PunctuationCommitLayer() override;

private:
  CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
  void publish(const CommitLayerUpdate& update) const;
  // Moves the ghost text to the committed text; false when it was empty.
  bool commitGhostText();
  CommitLayerUpdate commitWithReason(CommitReason reason);
  void cancelDebounce();
  void scheduleDebounce();
  korvello::Task<void> commitGhost(CommitReason reason, std::uint64_t generation);

  const double debounceTimeout_;
  const std::set<std::string> punctuationMarks_;
  const bool commitOnTimeout_;
  // Whole nanoseconds of the quiet period; absent when it cannot be slept.
  const std::optional<std::int64_t> timeoutNanoseconds_;
  korvello::MonotonicClock& clock_;

  // Actor state: touched only on executor().
  std::string committedText_;
  std::string ghostText_;
  korvello::Date lastUpdateTime_;
  std::optional<korvello::TaskHandle<void>> debounceTask_;
  std::uint64_t debounceGeneration_ = 0;
  UpdateCallback updateCallback_;

  std::mutex hookMutex_;
  std::function<void()> timerPassedChecksHook_;  // guarded by hookMutex_
};

}  // namespace sondrel
