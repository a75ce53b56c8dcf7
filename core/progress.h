// `Progress`: a tree of progress counters that one party advances and others
// read, as a download advances a file's counter inside a snapshot's.
//
//   auto overall = Progress::make(2);
//   auto file = Progress::make(100);
//   overall->addChild(file, 1);        // the file is one unit of the two
//   file->setCompletedUnitCount(50);
//   overall->fractionCompleted();      // 0.25
//
// A child counts toward its parent as its fraction (at most 1) times its
// pending units, so a parent's fraction follows its children without being
// told. The throughput (bytes per second) is a value the advancing party
// stores for readers; the tree does not compute it.
//
// Thread rule: every member may be called from any thread; each node guards
// its own fields and a reader never holds two nodes' locks at once.
// Ownership rule: a parent keeps its children alive; a child does not know
// its parent.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvello {

class Progress {
public:
  static std::shared_ptr<Progress> make(std::int64_t totalUnitCount);

  std::int64_t totalUnitCount() const;
  void setTotalUnitCount(std::int64_t count);
  std::int64_t completedUnitCount() const;
  void setCompletedUnitCount(std::int64_t count);
  // Sets the count when it is higher than the current one, in one step, so
  // that concurrent raises never lower it; true when it was raised.
  bool raiseCompletedUnitCount(std::int64_t count);

  // The child's whole run counts as `pendingUnitCount` units of this one.
  void addChild(std::shared_ptr<Progress> child, std::int64_t pendingUnitCount);

  // Own units plus the children's share, over the total, in [0, 1]; 0 for a
  // total of 0 or less.
  double fractionCompleted() const;
  bool isFinished() const;

  std::optional<double> throughput() const;
  void setThroughput(double bytesPerSecond);

private:
  explicit Progress(std::int64_t totalUnitCount) : total_(totalUnitCount) {}

  struct Child {
    std::shared_ptr<Progress> progress;
    std::int64_t pendingUnitCount;
  };

  mutable std::mutex mutex_;
  std::int64_t total_;             // guarded by mutex_
  std::int64_t completed_ = 0;     // guarded by mutex_
  std::vector<Child> children_;    // guarded by mutex_
  std::optional<double> throughput_;  // guarded by mutex_
};

}  // namespace korvello
