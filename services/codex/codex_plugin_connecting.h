// `CodexPluginConnecting`: what the window reads of the plug-in connection
// and the operations it asks for. `CodexPluginConnection` implements it.
//
// Main actor only: every member, every observer call. The three operations
// hop there themselves and keep their callee alive until they return; a
// view may start one and forget it. Ownership rule: views hold it by
// reference and must not outlive its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/task.h"
#include "core/observer_list.h"
#include "services/codex/codex_plugin_failure.h"

namespace korvello {

class CodexPluginConnecting {
public:
  enum class State { idle, connecting, connected, failed, removing, removalFailed };
  enum class Operation { connect, reconcile, remove };
  // What an operation found that explains why access closed or why it
  // failed, beyond its failure case: the plug-in turned off or removed in
  // Codex, the installer lock held by another connect or removal, or a
  // marketplace in Codex that is in the way (`marketplaceInTheWay`).
  enum class Finding { disabledInCodex, removedInCodex, installerBusy, marketplaceInTheWay };
  struct FoundMarketplace {
    std::string name;
    // Its directory or source as Codex's configuration gives it.
    std::string source;
    friend bool operator==(const FoundMarketplace&, const FoundMarketplace&) = default;
  };

  virtual ~CodexPluginConnecting() = default;

  // A build without the plug-in: not offered, idle, and every operation
  // returns at once doing nothing.
  static CodexPluginConnecting& none();
  virtual bool isOffered() const { return true; }

  virtual State state() const = 0;
  virtual std::optional<CodexPluginFailure::Case> failure() const = 0;
  // A verified receipt or a pending removal is recorded: there is an
  // installation the application answers for and may offer to remove.
  virtual bool hasVerifiedTarget() const = 0;
  virtual std::optional<Operation> operation() const = 0;
  virtual bool removalInProgress() const = 0;
  // Kept until the next operation starts.
  virtual std::optional<Finding> finding() const = 0;
  // With `Finding::marketplaceInTheWay`: that marketplace.
  virtual std::optional<FoundMarketplace> marketplaceInTheWay() const { return std::nullopt; }
  // Where the Codex command-line client is looked for.
  virtual std::vector<std::string> clientLocations() const = 0;
  // `observer` is called after one of the values above changed, until the
  // registration goes.
  [[nodiscard]] virtual ObserverRegistration addObserver(std::function<void()> observer) = 0;

  // Installs or repairs and waits.
  virtual Task<void> connect() = 0;
  // Takes the plug-in out of Codex again and waits.
  virtual Task<void> remove() = 0;
  // The re-check a view asks for when it is shown.
  virtual Task<void> reconcile() = 0;
  // Stops a running connect or reconcile; never a removal.
  virtual void cancelConnect() = 0;
};

inline CodexPluginConnecting& CodexPluginConnecting::none() {
  class NoCodexPlugin final : public CodexPluginConnecting {
  public:
    bool isOffered() const override { return false; }
    State state() const override { return State::idle; }
    std::optional<CodexPluginFailure::Case> failure() const override { return std::nullopt; }
    bool hasVerifiedTarget() const override { return false; }
    std::optional<Operation> operation() const override { return std::nullopt; }
    bool removalInProgress() const override { return false; }
    std::optional<Finding> finding() const override { return std::nullopt; }
    std::vector<std::string> clientLocations() const override { return {}; }
    ObserverRegistration addObserver(std::function<void()>) override { return {}; }
    Task<void> connect() override { co_return; }
    Task<void> remove() override { co_return; }
    Task<void> reconcile() override { co_return; }
    void cancelConnect() override {}
  };
  static NoCodexPlugin plugin;
  return plugin;
}

}  // namespace korvello
