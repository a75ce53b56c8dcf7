// The launch reconciliation over a library already in today's layout:
// records in folders of 40 (2,000 in 50, and 10,000 in 250), each folder
// bound and each record in a directory of its own with file-set names. It
// runs on the main actor at every launch and must change nothing here. The
// main actor is a loop of this benchmark that times every job it runs, as a
// window's event loop would wait behind it: reported are the processor time
// of the whole process (every thread) and of the main thread (with its
// kernel time and context switches), the ratio of the first to the goal of
// one second for 10,000 records, and the longest job against the 16 ms of a
// frame.
#include <fcntl.h>

#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "core/concurrency/main_actor.h"
#include "core/concurrency/task_handle.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "core/durable_file_system.h"
#include "domain/paths/app_paths.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "records/directory/record_directory_making.h"
#include "records/files/record_file_service.h"
#include "records/files/record_file_set.h"
#include "records/record.h"
#include "records/record_folder.h"
#include "records/record_schema.h"
#include "records/testing/record_directory_test_access.h"
#include "bench/settled_records.h"

namespace korvello {
namespace {

struct SettledLibrary {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("launch-reconciliation-bench");
  std::string root = joinPath(scratch.path(), "Korvello");
  std::string records = AppPaths::recordsDirectory(root);
  std::unique_ptr<store::ModelContainer> container;
  MadeRecordDirectory directory;

  explicit SettledLibrary(int recordCount) {
    AppPaths::createDirectories(*DurableFileSystem::production(), root);
    container = store::ModelContainer::open(recordsSchema(), joinPath(root, kRecordsStoreFileName));
    bench::writeSettledLibrary(container->mainContext(), records, recordCount);
    directory = bench::makeSettledDirectory(*container, records);
  }
};

SettledLibrary& settledLibrary(int recordCount) {
  static std::map<int, std::unique_ptr<SettledLibrary>> shared;
  auto& library = shared[recordCount];
  if (!library) library = std::make_unique<SettledLibrary>(recordCount);
  return *library;
}

// Kernel time and context switches of the calling thread: the main actor's
// system calls, and a switch for every wait on a worker.
struct ThreadKernelUse {
  double seconds = 0;
  double switches = 0;
};
ThreadKernelUse threadKernelUse() {
  struct rusage usage {};
  ::getrusage(RUSAGE_THREAD, &usage);
  return {static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6,
          static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

double processorSeconds() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time of the calling thread (the main actor's loop), in seconds.
double mainThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The main actor's loop on the benchmark's thread, timing each job.
class TimedMainLoop {
public:
  TimedMainLoop() {
    MainActor::install([queue = queue_](Job job) {
      std::lock_guard lock(queue->mutex);
      queue->jobs.push_back(std::move(job));
      queue->wake.notify_one();
    });
  }
  ~TimedMainLoop() { MainActor::uninstall(); }

  // Runs jobs until `done`; false when `timeout` passed first.
  bool runUntil(const bool& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done) {
      Job job;
      {
        std::unique_lock lock(queue_->mutex);
        if (!queue_->wake.wait_until(lock, deadline, [&] { return !queue_->jobs.empty(); })) return false;
        job = std::move(queue_->jobs.front());
        queue_->jobs.pop_front();
      }
      const auto started = std::chrono::steady_clock::now();
      job();
      longest_ = std::max(longest_, std::chrono::steady_clock::now() - started);
      ++jobs_;
    }
    return true;
  }
  double longestMilliseconds() const { return std::chrono::duration<double, std::milli>(longest_).count(); }
  std::int64_t jobs() const { return jobs_; }

private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;  // guarded by mutex
  };
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::chrono::steady_clock::duration longest_{};
  std::int64_t jobs_ = 0;
};

void BM_ReconcileSettledLibrary(benchmark::State& state) {
  const int recordCount = static_cast<int>(state.range(0));
  SettledLibrary& lib = settledLibrary(recordCount);
  TimedMainLoop loop;
  auto& context = lib.container->mainContext();
  double processor = 0;
  double mainThread = 0;
  ThreadKernelUse mainKernel;
  for (auto _ : state) {
    bool done = false;
    std::set<Uuid> failed;
    std::exception_ptr error;
    // The window's queries hold the records and folders already.
    auto records = context.fetch<Record>();
    auto folders = context.fetch<RecordFolder>();
    const double before = processorSeconds();
    const double mainBefore = mainThreadSeconds();
    const ThreadKernelUse mainKernelBefore = threadKernelUse();
    spawn(TaskPriority::medium, MainActor::executor(), [&]() -> Task<void> {
      try {
        testing::RecordDirectoryTestAccess directory(lib.directory.coordinator);
        failed = co_await directory.reconcilePlacements(records, folders);
      } catch (...) {
        error = std::current_exception();
      }
      done = true;
    });
    if (!loop.runUntil(done, std::chrono::seconds(300)) || error || !failed.empty()) {
      state.SkipWithError("the reconciliation failed");
    }
    processor += processorSeconds() - before;
    mainThread += mainThreadSeconds() - mainBefore;
    const ThreadKernelUse mainKernelAfter = threadKernelUse();
    mainKernel.seconds += mainKernelAfter.seconds - mainKernelBefore.seconds;
    mainKernel.switches += mainKernelAfter.switches - mainKernelBefore.switches;
  }
  const double perRun = processor / static_cast<double>(state.iterations());
  state.counters["cpu_s"] = perRun;
  state.counters["cpu_ms_per_record"] = perRun * 1e3 / recordCount;
  state.counters["mainThreadCpu_s"] = mainThread / static_cast<double>(state.iterations());
  state.counters["mainThreadKernel_s"] = mainKernel.seconds / static_cast<double>(state.iterations());
  state.counters["mainThreadSwitches"] = mainKernel.switches / static_cast<double>(state.iterations());
  // The goal, one second of processor time for 10,000 records, scaled to this library.
  state.counters["ratioToGoal"] = perRun / (static_cast<double>(recordCount) / 10000.0);
  state.counters["longestMainJob_ms"] = loop.longestMilliseconds();
  state.counters["longestToFrame"] = loop.longestMilliseconds() / 16.0;
  state.counters["mainJobs"] = static_cast<double>(loop.jobs()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReconcileSettledLibrary)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace korvello
