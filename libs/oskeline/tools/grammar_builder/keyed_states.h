// The states of a grammar drawn as a machine over keys: each key seen gets a
// state once, and waits in a queue until its arcs are drawn. The queue hands
// out the last key queued first; the grammars' state numbers, and so their
// bytes, follow that order.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libs/oskeline/tools/grammar_builder/sketch.h"

namespace oskeline::grammar_builder {

template <typename Key>
class KeyedStates {
public:
  explicit KeyedStates(Sketch& g) : g_(g) {}

  // The state of `key`, added and queued on first sight.
  State operator()(const Key& key) {
    auto [it, added] = states_.try_emplace(key, -1);
    if (added) {
      it->second = g_.add();
      pending_.push_back(key);
    }
    return it->second;
  }

  // Gives an unseen `key` a state drawn already (a part's entry) and queues it.
  void name(const Key& key, State state) {
    if (!states_.try_emplace(key, state).second) throw std::logic_error("a keyed state was named twice");
    pending_.push_back(key);
  }

  std::optional<State> find(const Key& key) const {
    const auto found = states_.find(key);
    if (found == states_.end()) return std::nullopt;
    return found->second;
  }

  // The next key whose arcs are to be drawn, with its state; none once all are.
  std::optional<std::pair<Key, State>> next() {
    if (pending_.empty()) return std::nullopt;
    Key key = std::move(pending_.back());
    pending_.pop_back();
    const State state = states_.at(key);
    return std::pair<Key, State>(std::move(key), state);
  }

private:
  Sketch& g_;
  std::map<Key, State> states_;
  std::vector<Key> pending_;
};

}  // namespace oskeline::grammar_builder
