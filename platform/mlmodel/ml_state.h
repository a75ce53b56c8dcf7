// The state a stateful model keeps between predictions: one array per state
// the model's description lists, made by `MLModel::makeState()` as zeros.
//
//   auto state = encoder->makeState();
//   encoder->prediction(input, *state);           // reads and replaces the state
//   auto saved = state->snapshot();                // free: arrays are shared
//   encoder->prediction(input, *state);
//   state->restore(saved);                         // back to the moment of the snapshot
//
// A prediction replaces each state array by a new one and never writes the
// old one, so a snapshot only keeps references. An array handed out by
// `multiArray(name)` may be written by the caller (to seed the state); if a
// snapshot holds the current array, it is copied first, so the snapshot keeps
// its values.
//
// Thread rule: the state is guarded by its own mutex, so one state serves one
// prediction at a time; a second prediction with the same state waits.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mlmodel/ml_multi_array.h"

namespace korvello {

class MLModel;

class MLState {
public:
  // The arrays of a state at one moment.
  struct Snapshot {
    std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> arrays;
  };

  MLState(const MLState&) = delete;
  MLState& operator=(const MLState&) = delete;

  // The names of the states, in order.
  std::vector<std::string> stateNames() const;

  // The current array of the state; the caller may read or write it until
  // the next prediction with this state replaces it. Throws MLModelError
  // (missingFeature) for a name the model does not list.
  std::shared_ptr<MLMultiArray> multiArray(std::string_view name);

  Snapshot snapshot() const;
  // Makes the snapshot's arrays the current ones. Throws MLModelError
  // (missingFeature) when the snapshot lacks one of the states, changing nothing.
  void restore(const Snapshot& snapshot);

private:
  friend class MLModel;
  MLState(std::uint64_t modelIdentity, std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> arrays)
      : modelIdentity_(modelIdentity), arrays_(std::move(arrays)) {}

  // The model that made the state; predictions of others refuse it.
  const std::uint64_t modelIdentity_;
  mutable std::mutex mutex_;
  // Guarded by `mutex_`; a prediction holds it from reading the state to replacing it.
  std::map<std::string, std::shared_ptr<MLMultiArray>, std::less<>> arrays_;
  // Names whose current array a snapshot may hold; guarded by `mutex_`.
  mutable std::set<std::string, std::less<>> shared_;
};

}  // namespace korvello
