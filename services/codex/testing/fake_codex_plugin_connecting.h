// `FakeCodexPluginConnecting`: a plug-in connection whose values a test
// sets; it counts the operations asked of it and calls its observers on
// `notify()`. Main actor only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/codex/codex_plugin_connecting.h"

namespace korvello::testing {

// Backs the getters with public members, so a test describes a situation by assigning fields
// directly. Assigning a field tells no observer. The test calls `notify()` itself, after the last
// assignment, so that observers don't read a half-made change.
class FakeCodexPluginConnecting final : public CodexPluginConnecting {
public:
  State state() const override { return state_; }
  std::optional<CodexPluginFailure::Case> failure() const override { return failure_; }
  bool hasVerifiedTarget() const override { return verified; }
  std::optional<Operation> operation() const override { return operation_; }
  bool removalInProgress() const override { return removal; }
  std::optional<Finding> finding() const override { return finding_; }
  std::optional<FoundMarketplace> marketplaceInTheWay() const override { return marketplace; }
  std::vector<std::string> clientLocations() const override { return locations; }
  ObserverRegistration addObserver(std::function<void()> observer) override {
    return observers_.add(std::move(observer));
  }
  void notify() { observers_.notify(); }
  // The three tasks count the request and finish without touching `state_` or `operation_` and
  // without notifying, so a test stages the outcome of an operation itself.
  Task<void> connect() override {
    ++connects;
    co_return;
  }
  Task<void> remove() override {
    ++removes;
    co_return;
  }
  Task<void> reconcile() override {
    ++reconciles;
    co_return;
  }
  // Nothing is stopped here: `operation_` keeps its value until the test clears it.
  void cancelConnect() override { ++cancels; }

  // The defaults describe an idle connection with no failure, operation, finding or verified
  // target.
  State state_ = State::idle;
  std::optional<CodexPluginFailure::Case> failure_;
  bool verified = false;
  std::optional<Operation> operation_;
  bool removal = false;
  std::optional<Finding> finding_;
  std::vector<std::string> locations;
  std::optional<FoundMarketplace> marketplace;
  int connects = 0, removes = 0, reconciles = 0, cancels = 0;

private:
  ObserverList<> observers_;
};

}  // namespace korvello::testing
