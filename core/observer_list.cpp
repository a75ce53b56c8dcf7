#include "core/observer_list.h"

#include <algorithm>

namespace korvello {
namespace observer_list_detail {

Entries::Pass::~Pass() {
  if (--entries_.passes_ == 0 && entries_.hasRemoved_) entries_.eraseRemoved();
}

std::uint64_t Entries::append(std::unique_ptr<Entry> entry) {
  entry->id = nextID_++;
  const std::uint64_t id = entry->id;
  entries_.push_back(std::move(entry));
  return id;
}

void Entries::remove(std::uint64_t id) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [id](const std::unique_ptr<Entry>& entry) { return entry->id == id; });
  if (found == entries_.end() || (*found)->removed) return;
  (*found)->removed = true;
  hasRemoved_ = true;
  if (passes_ == 0) eraseRemoved();
}

void Entries::removeAll() {
  for (const auto& entry : entries_) entry->removed = true;
  hasRemoved_ = !entries_.empty();
  if (passes_ == 0 && hasRemoved_) eraseRemoved();
}

bool Entries::empty() const { return size() == 0; }

std::size_t Entries::size() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry->removed; }));
}

void Entries::eraseRemoved() {
  // The callbacks are destroyed only once the list is consistent again:
  // their destructors may remove other entries of this list.
  std::vector<std::unique_ptr<Entry>> kept;
  std::vector<std::unique_ptr<Entry>> removed;
  for (auto& entry : entries_) (entry->removed ? removed : kept).push_back(std::move(entry));
  entries_ = std::move(kept);
  hasRemoved_ = false;
}

}  // namespace observer_list_detail

void ObserverRegistration::reset() {
  if (auto entries = entries_.lock()) entries->remove(id_);
  entries_.reset();
  id_ = 0;
}

}  // namespace korvello
