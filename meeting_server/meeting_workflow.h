// The five workflow tools of the server: list_ready and update_proposal keep
// proposals for meetings that became ready; prepare_originals, renew_export
// and release_export hand out private, leased export copies of original
// section files. `startMaintenance()` starts the export sweep: once at once,
// then every five seconds on a thread of its own for the life of the object.
//
// One instance per server. `call` runs on the request loop's thread, one call
// at a time; the maintenance thread reaches only the shared stores (held
// weakly) and meets the calls at file locks alone. Destroying the object stops
// and joins the maintenance thread before anything else is released.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/date.h"
#include "meeting_server/meeting_access_reader.h"
#include "meeting_server/workflow_directory.h"

namespace korvello::mcp {

// Waits and periods of the workflow; tests shorten them.
struct WorkflowTiming {
  std::chrono::milliseconds lockTimeout = kWorkflowLockTimeout;
  std::chrono::milliseconds sweepInterval{5000};
};

class MeetingWorkflow {
public:
  using Clock = std::function<Date()>;
  using Timing = WorkflowTiming;

  // `now` must be callable from any thread.
  MeetingWorkflow(std::string root, MeetingAccessReader reader, Clock now = systemNow(), Timing timing = Timing());
  ~MeetingWorkflow();
  MeetingWorkflow(const MeetingWorkflow&) = delete;
  MeetingWorkflow& operator=(const MeetingWorkflow&) = delete;

  // The five descriptors in the order list_ready, update_proposal,
  // prepare_originals, renew_export, release_export.
  static nlohmann::json tools();
  // The tool's result, or an `MCPFailureError`; an invalid_input yields to a
  // failing catalog (except for release_export).
  nlohmann::json call(const std::string& name, const nlohmann::json& arguments);
  // Sweeps once on the calling thread, then starts the periodic sweep. Later
  // calls do nothing. Never fails.
  void startMaintenance();

  static Clock systemNow();

private:
  struct Stores;
  class Maintenance;

  nlohmann::json listReady(const nlohmann::json& arguments);
  nlohmann::json updateProposal(const nlohmann::json& arguments);
  nlohmann::json prepareOriginals(const nlohmann::json& arguments);
  nlohmann::json renewExport(const nlohmann::json& arguments);
  nlohmann::json releaseExport(const nlohmann::json& arguments);

  std::shared_ptr<const Stores> stores_;
  Timing timing_;
  // Guards `maintenance_`; held for the whole of `startMaintenance()`.
  std::mutex maintenanceLock_;
  std::unique_ptr<Maintenance> maintenance_;
};

}  // namespace korvello::mcp
