// `ProductMetricsStateStore`: the file "product-metrics-v1.json" in the data
// root, which alone holds the metrics state: the installation's identity,
// what has been counted, the queue of events the service has not accepted,
// the back-off moment and the update whose first launch is awaited.
//
//   ProductMetricsStateStore store(dataRoot + "/product-metrics-v1.json", writeDataAtomically);
//   store.update([&](ProductMetricsStateStore::State& state) { state.queue.push_back(event); });
//
// Every change is a read-modify-write of the whole file under one mutex;
// nothing is cached in memory. A missing file reads as a fresh state (a new
// identity each time, nothing written); the first successful `update`
// creates it. A file that does not decode, or names another schema, makes
// every operation fail and is never repaired, moved or replaced. The file is
// compact JSON with every object's keys sorted; dates are seconds since
// 2001-01-01T00:00:00Z.
//
// Thread rule: guarded by `mutex_`; any thread. The change function runs
// under the mutex: it must not call the store again, suspend or block.
// Ownership rule: the store owns nothing but its path, writer and a share of
// the file system it reads through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.h"
#include "core/durable_file_system.h"
#include "core/error.h"
#include "core/uuid.h"
#include "services/product_metrics/product_metrics_event.h"

namespace korvello {

class ProductMetricsStateStore {
public:
  static constexpr std::string_view kFileName = "product-metrics-v1.json";

  struct PendingUpdate {
    Uuid attemptID;
    std::int64_t fromBuild = 0;
    std::int64_t targetBuild = 0;
    Uuid downloadedEventID;
    std::string downloadedAt;
    friend bool operator==(const PendingUpdate&, const PendingUpdate&) = default;
  };

  struct State {
    std::int64_t schemaVersion = 1;
    Uuid nativeID;
    bool activated = false;
    bool summarySaved = false;
    std::set<Uuid> savedRecordIDs;
    std::vector<ProductMetricsEvent> queue;
    std::optional<Date> nextAttemptAt;
    std::optional<PendingUpdate> pendingUpdate;

    friend bool operator==(const State&, const State&) = default;

    // A fresh state with a new random identity.
    static State fresh();
    // Counts a downloaded update once per pair of builds: queues its
    // update_downloaded event and keeps it as the pending update.
    void recordUpdateDownloaded(std::int64_t fromBuild, std::int64_t targetBuild, const std::string& appVersion,
                                Date moment);

    std::string encode() const;
    // Throws `JsonError` for bytes that are no valid state, `StateError`
    // for another schema.
    static State decode(std::string_view bytes);
  };

  class StateError : public Error {
  public:
    enum class Case { unsupportedSchema = 1 };
    StateError();
    Case errorCase() const { return Case::unsupportedSchema; }
  };

  // Stores the bytes at the path; may throw.
  using Writer = std::function<void(std::string_view bytes, const std::string& destination)>;
  using Change = std::function<void(State&)>;

  // The state is read and its directory made through `fileSystem`.
  ProductMetricsStateStore(std::string path, Writer writer,
                           std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production());
  ProductMetricsStateStore(const ProductMetricsStateStore&) = delete;
  ProductMetricsStateStore& operator=(const ProductMetricsStateStore&) = delete;

  const std::string& path() const { return path_; }

  // Reads, applies `change`, creates the parent directory and writes the
  // whole state, also when nothing changed. Throws the error of any step;
  // nothing is written when reading or the change fails.
  void update(const Change& change);
  // A snapshot; writes nothing.
  State load() const;

private:
  State readLocked() const;

  const std::string path_;
  const Writer writer_;
  const std::shared_ptr<DurableFileSystem> fileSystem_;
  // Serializes every access to the file.
  mutable std::mutex mutex_;
};

// Seconds since 2001-01-01T00:00:00Z, the form the state file keeps dates in.
double secondsSinceReferenceDate(Date date);
Date dateFromSecondsSinceReferenceDate(double seconds);

}  // namespace korvello
