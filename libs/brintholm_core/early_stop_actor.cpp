/*
 * Keeps one flag per identifier in a map, where each member first hops to the actor's executor, so
 * the map is touched only there and needs no lock.
 */
#include "libs/brintholm_core/early_stop_actor.h"

namespace brintholm {

korvello::Task<void> EarlyStopActor::set(bool value, korvello::Uuid id) {
  co_await korvello::hopTo(executor());
  shouldStop_[id] = value;
}

korvello::Task<bool> EarlyStopActor::get(korvello::Uuid id) {
  co_await korvello::hopTo(executor());
  if (shouldStop_.empty()) co_return false;
  const auto it = shouldStop_.find(id);
  // A stored false and a missing identifier look the same here; `remove` tells them apart.
  co_return it != shouldStop_.end() && it->second;
}

korvello::Task<std::optional<bool>> EarlyStopActor::remove(korvello::Uuid id) {
  co_await korvello::hopTo(executor());
  const auto it = shouldStop_.find(id);
  if (it == shouldStop_.end()) co_return std::nullopt;
  const bool value = it->second;
  shouldStop_.erase(it);
  co_return value;
}

}  // namespace brintholm
