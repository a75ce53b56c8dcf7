#include "core/concurrency/serial_queue.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace korvello {

struct CoalescingSignal::Registration {
  explicit Registration(std::function<void()> h) : handler(std::move(h)) {}
  const std::function<void()> handler;
  std::atomic<bool> pending{false};
  std::atomic<bool> cancelled{false};
};

struct SerialQueue::State {
  State(std::string l, TaskPriority p) : label(std::move(l)), priority(p) {}

  // The one wake-up of the queue's thread: a futex word, so that raising it
  // from a real-time thread neither allocates nor takes a lock.
  void wake() noexcept {
    wakeups.fetch_add(1, std::memory_order_release);
    wakeups.notify_one();
  }

  const std::string label;
  const TaskPriority priority;
  std::atomic<std::uint32_t> wakeups{0};
  std::thread thread;  // set once by the constructor

  // Guarded by `mutex`.
  std::mutex mutex;
  std::deque<Job> jobs;
  std::vector<std::shared_ptr<CoalescingSignal::Registration>> signals;
  bool stopping = false;
};

namespace {

thread_local const SerialQueue::State* tCurrentQueue = nullptr;

// A thread name holds 15 characters: the last part of the label, cut.
std::string threadNameFor(const std::string& label) {
  auto dot = label.rfind('.');
  std::string name = dot == std::string::npos ? label : label.substr(dot + 1);
  if (name.empty()) name = "serial-queue";
  return name.substr(0, 15);
}

void runQueue(const std::shared_ptr<SerialQueue::State>& state) {
  tCurrentQueue = state.get();
  pthread_setname_np(pthread_self(), threadNameFor(state->label).c_str());
  std::deque<Job> batch;
  std::vector<std::shared_ptr<CoalescingSignal::Registration>> due;
  for (;;) {
    // Read before looking for work, so a wake-up raised meanwhile ends the wait below.
    const std::uint32_t seen = state->wakeups.load(std::memory_order_acquire);
    bool stopping = false;
    {
      std::lock_guard lock(state->mutex);
      batch.swap(state->jobs);
      for (const auto& registration : state->signals) {
        if (registration->pending.exchange(false, std::memory_order_acq_rel)) due.push_back(registration);
      }
      stopping = state->stopping;
    }
    const bool worked = !batch.empty() || !due.empty();
    for (auto& job : batch) job();
    batch.clear();
    for (const auto& registration : due) {
      if (!registration->cancelled.load(std::memory_order_acquire)) registration->handler();
    }
    due.clear();
    if (worked) continue;
    if (stopping) break;
    state->wakeups.wait(seen, std::memory_order_acquire);
  }
  tCurrentQueue = nullptr;
}

}  // namespace

SerialQueue::SerialQueue(std::string label, TaskPriority priority)
    : state_(std::make_shared<State>(std::move(label), priority)) {
  state_->thread = std::thread([state = state_] { runQueue(state); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake();
  // The thread keeps the state alive; on its own thread it cannot be joined.
  if (isCurrent()) {
    state_->thread.detach();
  } else {
    state_->thread.join();
  }
}

void SerialQueue::enqueue(Job job, TaskPriority) {
  // The job may release the queue, and end its thread, before this returns:
  // the state must outlive the wake-up below.
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    state->jobs.push_back(std::move(job));
  }
  state->wake();
}

bool SerialQueue::isCurrent() const { return tCurrentQueue == state_.get(); }

const std::string& SerialQueue::label() const { return state_->label; }

TaskPriority SerialQueue::priority() const { return state_->priority; }

CoalescingSignal::CoalescingSignal(SerialQueue& queue, std::function<void()> handler)
    : queue_(queue.state_), registration_(std::make_shared<Registration>(std::move(handler))) {
  std::lock_guard lock(queue_->mutex);
  queue_->signals.push_back(registration_);
}

CoalescingSignal::~CoalescingSignal() { cancel(); }

void CoalescingSignal::signal() noexcept {
  if (registration_->cancelled.load(std::memory_order_relaxed)) return;
  if (!registration_->pending.exchange(true, std::memory_order_acq_rel)) queue_->wake();
}

void CoalescingSignal::cancel() {
  if (registration_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  {
    std::lock_guard lock(queue_->mutex);
    auto& signals = queue_->signals;
    signals.erase(std::remove(signals.begin(), signals.end(), registration_), signals.end());
  }
  if (tCurrentQueue == queue_.get()) return;
  // The queue is serial: once an empty job has run there, no run of the
  // handler is in progress, and none starts after seeing `cancelled`.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // guarded by mutex
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) return;
    queue_->jobs.push_back([&] {
      std::lock_guard inner(mutex);
      done = true;
      finished.notify_one();
    });
  }
  queue_->wake();
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

}  // namespace korvello
