// The meeting-library server's protocol layer: JSON-RPC 2.0 over one JSON
// message per line, the dispatch of "initialize", "ping", "tools/list" and
// "tools/call", and the seven tools behind it.
//
// `MCPServer` is used by one thread: it reads, handles and answers messages
// strictly one at a time. The server writes nothing but reply lines.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_server/meeting_tools.h"
#include "meeting_server/meeting_workflow.h"

namespace korvello::mcp {

inline constexpr std::string_view kServerName = "korvello";
// The build sets the version (KORVELLO_MCP_SERVER_VERSION, also the version
// of the Codex plug-in package); the fuzz build compiles without CMake.
#ifndef KORVELLO_MCP_SERVER_VERSION
#define KORVELLO_MCP_SERVER_VERSION "1.0.0"
#endif
inline constexpr std::string_view kServerVersion = KORVELLO_MCP_SERVER_VERSION;
// A longer input line is discarded up to its line feed and refused, so a
// client cannot make the server allocate without bound. The refusal, like
// the one of a line that does not parse, carries the request's id whenever
// one can be read from the line, so the client is not left waiting.
inline constexpr std::size_t kMaximumLineBytes = 4 * 1024 * 1024;

class MCPServer {
public:
  // `root`: the library root; nothing is opened until a tool runs.
  // `version` is what "initialize" reports as the server's version.
  explicit MCPServer(const std::string& root, std::string_view version = kServerVersion);

  // Reads lines from `input` and writes reply lines to `output` until the end
  // of input or a failed write.
  void run(int input, int output);
  // The reply to one input line (its bytes without the line ending), or
  // nothing when no reply is due. A line that is not UTF-8 is a parse error.
  std::optional<nlohmann::json> respond(std::string_view line);

  static bool validID(const nlohmann::json& id);
  static nlohmann::json error(int code, std::string_view message, const nlohmann::json& id);
  static nlohmann::json toolResult(const nlohmann::json& result, const nlohmann::json& id, bool isError);

private:
  std::optional<nlohmann::json> respondToRequest(const nlohmann::json& request);
  void startMaintenanceOnce();

  MeetingTools meetingTools_;
  MeetingWorkflow workflow_;
  std::string version_;
  bool didInitialize_ = false;
  bool maintenanceStarted_ = false;
};

// The library root of the process's environment, by the application's own
// rule (`applicationDataRoot`). Nothing when `arguments` is not empty or
// neither the environment nor the user database names a home.
std::optional<std::string> libraryRoot(const std::vector<std::string>& arguments);

// Serves the library at `root` over the two descriptors; returns when the
// input ends or a reply cannot be written.
void runMeetingServer(const std::string& root, int input, int output, std::string_view version = kServerVersion);

// The program entry of korvello-mcp; returns the exit status. `version` is
// the program's own (its "--version" and "initialize" answers).
int meetingServerMain(int argc, char** argv, std::string_view version = kServerVersion);

}  // namespace korvello::mcp
