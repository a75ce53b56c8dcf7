// The five workflow tools of the server (list_ready, update_proposal,
// prepare_originals, renew_export, release_export) and the export
// maintenance. Their behaviour comes with the workflow issue; until then the
// descriptors are published and every call fails as unavailable, never with
// a made-up success.
//
// One instance per server, called from the request loop's thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

#include "meeting_server/meeting_access_reader.h"

namespace korvello::mcp {

class MeetingWorkflow {
public:
  MeetingWorkflow(std::string root, MeetingAccessReader reader)
      : root_(std::move(root)), reader_(std::move(reader)) {}

  // The five descriptors in the order list_ready, update_proposal,
  // prepare_originals, renew_export, release_export.
  static nlohmann::json tools();
  nlohmann::json call(const std::string& name, const nlohmann::json& arguments);
  void startMaintenance();

private:
  std::string root_;
  MeetingAccessReader reader_;
};

}  // namespace korvello::mcp
