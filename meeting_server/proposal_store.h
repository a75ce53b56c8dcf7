// The proposal store of the workflow tools: one proposal per ready meeting
// record, with a state, a revision that guards against lost updates and the
// delivery and task details of the actions, kept in "state.json" of the
// workflow directory. Every read-modify-write runs under the exclusive
// "state.lock", so several server processes and threads share the file.
//
// Immutable, shareable: the store holds the root only and reads the file
// afresh for every operation. Callers hold the catalog's shared lock while
// they call it; the store takes no other lock while it holds "state.lock".
// Every failure is `MCPFailure::unavailable`.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/uuid.h"
#include "meeting_server/meeting_catalog.h"
#include "meeting_server/workflow_directory.h"

namespace korvello::mcp {

enum class ProposalState { prepared, claimed, offered, deferred, skipped, assigned, completed };
enum class ProposalAction { claim, present, defer, skip, assign, complete };
enum class ProposalMode { manual, scheduled };

std::string_view proposalStateName(ProposalState state);
std::optional<ProposalState> proposalStateNamed(std::string_view name);
std::string_view proposalActionName(ProposalAction action);
std::optional<ProposalAction> proposalActionNamed(std::string_view name);
std::optional<ProposalMode> proposalModeNamed(std::string_view name);

struct Proposal {
  Uuid id;
  Uuid recordID;
  std::string version;
  std::int64_t revision = 1;
  ProposalState state = ProposalState::prepared;
  std::optional<std::string> deliveryAddress;
  std::optional<std::string> projectID;
  std::optional<std::string> taskAddress;
  std::optional<std::string> resultURL;

  // The reply form: "proposalID", "recordID", "revision", "state", "version"
  // and the optional texts that are set.
  nlohmann::json details() const;
  friend bool operator==(const Proposal&, const Proposal&) = default;
};

struct ProposalUpdate {
  Uuid id;
  Uuid recordID;
  std::int64_t expectedRevision = 0;
  ProposalAction action = ProposalAction::claim;
  std::optional<std::string> deliveryAddress;
  std::optional<std::string> projectID;
  std::optional<std::string> taskAddress;
  std::optional<std::string> resultURL;
};

class ProposalStore {
public:
  explicit ProposalStore(std::string root, std::chrono::milliseconds lockTimeout = kWorkflowLockTimeout,
                         std::shared_ptr<DurableFileSystem> fileSystem = DurableFileSystem::production())
      : root_(std::move(root)), lockTimeout_(lockTimeout), fileSystem_(std::move(fileSystem)) {}

  // Up to `limit` proposals offered in `mode`, oldest ready record first, each
  // with its record; ready records without a proposal get a new one.
  std::vector<std::pair<Proposal, MeetingRecord>> list(const std::vector<MeetingRecord>& records, ProposalMode mode,
                                                       std::int64_t limit) const;
  // The stored proposals that are still the same proposals as `previous` and
  // still offered in `mode`, by record identifier. Changes nothing.
  std::unordered_map<Uuid, Proposal> current(const std::vector<Proposal>& previous, ProposalMode mode) const;
  // Applies one action; the proposal's details with "status" "applied",
  // "already_applied" or "conflict". `record` is the catalog's record of the
  // update's record identifier.
  nlohmann::json update(const ProposalUpdate& update, const MeetingRecord& record) const;

private:
  std::string root_;
  std::chrono::milliseconds lockTimeout_;
  std::shared_ptr<DurableFileSystem> fileSystem_;
};

}  // namespace korvello::mcp
