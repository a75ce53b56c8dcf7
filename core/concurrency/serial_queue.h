// `SerialQueue`: a labelled serial queue with a thread of its own, and
// `CoalescingSignal`, a wake-up that a real-time thread may raise.
//
//   SerialQueue queue("com.korvello.audio-delivery", TaskPriority::userInitiated);
//   CoalescingSignal wake(queue, [&] { drainRing(); });
//   wake.signal();                                   // audio thread: no allocation, no lock
//   runSynchronously(queue, [&] { drainRing(); });   // run_synchronously.h; inline when on the queue
//
// Jobs run one at a time, in enqueue order, on the queue's own thread, so a
// caller blocked on the shared pool never keeps them waiting. Signals raised
// while a handler run is pending coalesce into one run; a handler run starts
// after every `signal()` that preceded it. The label names the queue in logs;
// the thread carries as much of it as a thread name holds.
//
// Thread rule: `enqueue`, `isCurrent` and `signal` from any thread; `signal`
// never allocates, locks or blocks. Ownership rule: a queue must outlive its
// signals; destroying a queue runs the jobs already enqueued and then ends
// its thread (when destroyed on its own thread, the thread ends once the
// running job returns).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/concurrency/executor.h"

namespace korvello {

class SerialQueue final : public Executor {
public:
  explicit SerialQueue(std::string label, TaskPriority priority = TaskPriority::medium);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void enqueue(Job job, TaskPriority priority) override;
  // True on the queue's thread: code that would wait for the queue runs inline there.
  bool isCurrent() const override;

  const std::string& label() const;
  TaskPriority priority() const;

  struct State;

private:
  friend class CoalescingSignal;
  std::shared_ptr<State> state_;
};

class CoalescingSignal {
public:
  // `handler` runs on `queue`, never concurrently with itself.
  CoalescingSignal(SerialQueue& queue, std::function<void()> handler);
  ~CoalescingSignal();  // cancels
  CoalescingSignal(const CoalescingSignal&) = delete;
  CoalescingSignal& operator=(const CoalescingSignal&) = delete;

  // Asks for one handler run. Real-time safe.
  void signal() noexcept;
  // No handler run starts once this returns; off the queue it waits for a
  // run in progress. On the queue (from the handler) the current run ends
  // normally.
  void cancel();

  struct Registration;

private:
  std::shared_ptr<SerialQueue::State> queue_;
  std::shared_ptr<Registration> registration_;
};

}  // namespace korvello
