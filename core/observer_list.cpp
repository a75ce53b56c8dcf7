#include "core/observer_list.h"

#include <algorithm>

namespace korvello {
namespace observer_list_detail {

Entries::Pass::~Pass() {
  if (--entries_.passes_ == 0 && entries_.hasRemoved_) entries_.eraseRemoved();
}

std::uint64_t Entries::append(std::unique_ptr<Entry> entry) {
  const std::uint64_t id = nextID_++;
  slots_.push_back({id, std::move(entry)});
  ++live_;
  return id;
}

void Entries::remove(std::uint64_t id) {
  const auto found = std::lower_bound(slots_.begin(), slots_.end(), id,
                                      [](const Slot& slot, std::uint64_t wanted) { return slot.id < wanted; });
  if (found == slots_.end() || found->id != id || !found->entry || found->entry->removed) return;
  --live_;
  if (passes_ > 0) {
    found->entry->removed = true;
    hasRemoved_ = true;
    return;
  }
  // Destroyed once the slots are consistent again: the callback's
  // destructor may remove other entries of this list.
  std::unique_ptr<Entry> removed = std::move(found->entry);
  ++vacant_;
  // Erased once they are half of the slots, so each removal pays a constant
  // share of one sweep.
  if (vacant_ * 2 > slots_.size()) {
    std::erase_if(slots_, [](const Slot& slot) { return !slot.entry; });
    vacant_ = 0;
  }
}

void Entries::removeAll() {
  for (const auto& slot : slots_) {
    if (slot.entry) slot.entry->removed = true;
  }
  live_ = 0;
  hasRemoved_ = !slots_.empty();
  if (passes_ == 0 && hasRemoved_) eraseRemoved();
}

void Entries::eraseRemoved() {
  // The callbacks are destroyed only once the list is consistent again:
  // their destructors may remove other entries of this list.
  std::vector<Slot> kept;
  std::vector<std::unique_ptr<Entry>> removed;
  kept.reserve(live_);
  for (auto& slot : slots_) {
    if (!slot.entry) continue;
    if (slot.entry->removed) {
      removed.push_back(std::move(slot.entry));
    } else {
      kept.push_back(std::move(slot));
    }
  }
  slots_ = std::move(kept);
  vacant_ = 0;
  hasRemoved_ = false;
}

}  // namespace observer_list_detail

void ObserverRegistration::reset() {
  if (auto entries = entries_.lock()) entries->remove(id_);
  entries_.reset();
  id_ = 0;
}

}  // namespace korvello
