#include "meeting_server/meeting_workflow.h"

#include "core/json.h"
#include "meeting_server/mcp_failure.h"

namespace korvello::mcp {
namespace {

Json stringSchema() { return Json{{"type", "string"}}; }

Json inputSchema(Json properties, Json required) {
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
              {"additionalProperties", false}};
}

Json descriptor(std::string_view name, std::string_view description, Json schema) {
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

}  // namespace

Json MeetingWorkflow::tools() {
  Json list = Json::array();
  list.push_back(descriptor(
      "list_ready", "List proposals for newly ready meetings, with brief source excerpts.",
      inputSchema(Json{{"mode", Json{{"type", "string"}, {"enum", Json::array({"manual", "scheduled"})}}},
                       {"limit", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 100}}}},
                  Json::array())));
  list.push_back(descriptor(
      "update_proposal", "Advance one proposal using its current revision and confirmed delivery or task details.",
      inputSchema(
          Json{{"proposalID", stringSchema()},
               {"recordIDs", Json{{"type", "array"}, {"items", stringSchema()}, {"minItems", 1}, {"maxItems", 1}}},
               {"expectedRevision", Json{{"type", "integer"}, {"minimum", 1}}},
               {"action", Json{{"type", "string"},
                               {"enum", Json::array({"claim", "present", "defer", "skip", "assign", "complete"})}}},
               {"deliveryAddress", stringSchema()},
               {"projectID", stringSchema()},
               {"taskAddress", stringSchema()},
               {"resultURL", stringSchema()}},
          Json::array({"proposalID", "recordIDs", "expectedRevision", "action"}))));
  Json item = Json{{"type", "object"},
                   {"additionalProperties", false},
                   {"properties",
                    Json{{"recordID", stringSchema()},
                         {"section", Json{{"type", "string"}, {"enum", Json::array({"transcript", "notes", "summary"})}}},
                         {"version", stringSchema()}}},
                   {"required", Json::array({"recordID", "section", "version"})}};
  list.push_back(descriptor(
      "prepare_originals", "Prepare exact original Markdown bytes under a private temporary lease.",
      inputSchema(Json{{"items", Json{{"type", "array"}, {"minItems", 1}, {"maxItems", 100}, {"items", item}}}},
                  Json::array({"items"}))));
  list.push_back(descriptor("renew_export", "Extend a live export lease through an ISO 8601 date and time.",
                            inputSchema(Json{{"exportID", stringSchema()}, {"until", stringSchema()}},
                                        Json::array({"exportID", "until"}))));
  list.push_back(descriptor("release_export", "Remove one export after the consumer finishes reading or copying it.",
                            inputSchema(Json{{"exportID", stringSchema()}}, Json::array({"exportID"}))));
  return list;
}

Json MeetingWorkflow::call(const std::string& name, const Json&) {
  // TODO(workflow issue): proposals and export leases; until then no workflow
  // tool is served.
  if (name == "list_ready" || name == "update_proposal" || name == "prepare_originals" || name == "renew_export" ||
      name == "release_export") {
    raise(MCPFailure::unavailable);
  }
  raise(MCPFailure::invalidInput);
}

void MeetingWorkflow::startMaintenance() {
  // TODO(workflow issue): the export-maintenance timer; there is no export
  // store to sweep yet.
}

}  // namespace korvello::mcp
