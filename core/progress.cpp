/*
 * Holds the counters of a progress tree, each node's behind its own mutex, and works out a
 * fraction only when asked, by walking down through the children. Nothing is cached, so a change
 * in a child shows at its parent's next reading.
 */
#include "core/progress.h"

#include <algorithm>
#include <cmath>

namespace korvello {

std::shared_ptr<Progress> Progress::make(std::int64_t totalUnitCount) {
  // The constructor is private, so `make_shared` cannot reach it.
  return std::shared_ptr<Progress>(new Progress(totalUnitCount));
}

std::int64_t Progress::totalUnitCount() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void Progress::setTotalUnitCount(std::int64_t count) {
  std::lock_guard lock(mutex_);
  total_ = count;
}

std::int64_t Progress::completedUnitCount() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

void Progress::setCompletedUnitCount(std::int64_t count) {
  std::lock_guard lock(mutex_);
  completed_ = count;
}

bool Progress::raiseCompletedUnitCount(std::int64_t count) {
  std::lock_guard lock(mutex_);
  // Comparing and storing under one lock keeps a second raiser from slipping in between.
  if (completed_ >= count) return false;
  completed_ = count;
  return true;
}

void Progress::addChild(std::shared_ptr<Progress> child, std::int64_t pendingUnitCount) {
  std::lock_guard lock(mutex_);
  children_.push_back({std::move(child), pendingUnitCount});
}

double Progress::fractionCompleted() const {
  std::int64_t total = 0;
  double done = 0;
  std::vector<Child> children;
  {
    std::lock_guard lock(mutex_);
    total = total_;
    done = static_cast<double>(completed_);
    // The copy lets the walk below run with this lock released, and its shared pointers keep the
    // children alive.
    children = children_;
  }
  if (total <= 0) return 0;
  for (const Child& child : children) {
    double fraction = child.progress->fractionCompleted();
    // With 1 of 4 own units done and a child half done worth 2, this gives (1 + 1) / 4 = 0.5.
    done += std::min(fraction, 1.0) * static_cast<double>(child.pendingUnitCount);
  }
  double fraction = done / static_cast<double>(total);
  if (!std::isfinite(fraction)) return 0;
  return std::clamp(fraction, 0.0, 1.0);
}

bool Progress::isFinished() const {
  std::lock_guard lock(mutex_);
  // Only the node's own count decides; children's shares are not added.
  return total_ > 0 && completed_ >= total_;
}

std::optional<double> Progress::throughput() const {
  std::lock_guard lock(mutex_);
  return throughput_;
}

void Progress::setThroughput(double bytesPerSecond) {
  std::lock_guard lock(mutex_);
  throughput_ = bytesPerSecond;
}

}  // namespace korvello
