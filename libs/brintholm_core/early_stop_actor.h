// `EarlyStopActor`: per-decoding early-stop flags, keyed by the decoding's
// identifier. A flag written by one task is seen by every later `get` of any
// task.
//
//   co_await flags.set(true, decodingId);
//   if (co_await flags.get(decodingId)) ...
//
// Actor: members run on its executor. Ownership rule: outlives the tasks
// that call it; entries stay until `remove`.
#pragma once

#include <optional>
#include <unordered_map>

#include "core/concurrency/actor.h"
#include "core/concurrency/task.h"
#include "core/uuid.h"

namespace brintholm {

class EarlyStopActor : public korvello::Actor {
public:
  EarlyStopActor() = default;

  // Stores the flag (inserting or replacing).
  korvello::Task<void> set(bool value, korvello::Uuid id);
  // The stored flag, false when the identifier has none.
  korvello::Task<bool> get(korvello::Uuid id);
  // Removes the entry and gives the flag it had, or nothing.
  korvello::Task<std::optional<bool>> remove(korvello::Uuid id);

private:
  std::unordered_map<korvello::Uuid, bool> shouldStop_;  // actor: touched only on executor()
};

}  // namespace brintholm
