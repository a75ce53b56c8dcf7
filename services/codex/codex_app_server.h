// `CodexAppServer`: one short exchange with the Codex command-line tool run
// as "app-server --listen stdio://": start it, "initialize" (id 1), the
// "initialized" notification, one request (id 2), its reply, stop it.
//
//   Json result = co_await CodexAppServer::request("plugin/installed", {}, tool, environment, std::nullopt, clock);
//   co_await CodexAppServer::verifyMeetingServer(tool, environment, "1.0.0", check, clock);
//
// Wire: one JSON object per line each way. Only the line whose "id" is the
// awaited integer counts; every other line is dropped. One deadline, 30 s
// after the launch, covers both replies; at most 2,097,152 unconsumed bytes
// are held. The child runs in "/" with the given environment only, its
// standard error discarded; we write to it over a socket with MSG_NOSIGNAL,
// so a child that went away gives an error, never SIGPIPE.
//
// Every path that launched the child ends with the stop sequence: close our
// ends, wait 0.5 s, SIGTERM and wait 1 s, SIGKILL and wait 1 s (exits are
// seen through the child's pidfd). A child still running then turns any
// outcome into `operationFailed`. The stop runs in a task of its own, so
// cancelling the caller never skips it; cancellation is reported after it.
//
// Failures: `CodexPluginFailure` (`operationFailed`, `verificationFailed`,
// `timedOut`), `CancellationError`, the initialize check's own error, and
// the JSON library's error for a message it cannot write.
// Thread rule: awaited from any task; never blocks its executor while it
// waits (10 ms sleeps on `clock`). Calls share nothing. Ownership rule:
// `clock` outlives the call.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/concurrency/monotonic_clock.h"
#include "core/concurrency/task.h"
#include "core/file_url.h"
#include "core/json_fwd.h"

namespace korvello {

struct CodexAppServerTiming {
  std::chrono::nanoseconds deadline = std::chrono::seconds(30);
  std::chrono::nanoseconds readPause = std::chrono::milliseconds(10);
  std::chrono::nanoseconds exitPoll = std::chrono::milliseconds(20);
  std::chrono::nanoseconds exitAfterClose = std::chrono::milliseconds(500);
  std::chrono::nanoseconds exitAfterTerminate = std::chrono::seconds(1);
  std::chrono::nanoseconds exitAfterKill = std::chrono::seconds(1);
  // The last signal of the stop sequence; tests substitute one that a child
  // survives, to reach the case the kernel never gives.
  int forceStopSignal = 9;
};

struct CodexInitializeResult {
  std::string codexHome;
};

// Runs with the initialize result; what it throws ends the exchange.
using CodexInitializeCheck = std::function<void(const CodexInitializeResult&)>;

// The reply of "mcpServerStatus/list".
struct CodexMCPResult {
  struct Info {
    std::string name;
    std::string version;
  };
  struct Server {
    std::string name;
    std::optional<std::string> pluginId;
    std::set<std::string> toolNames;  // the keys of "tools"; their values are not read
    std::optional<Info> serverInfo;
  };
  std::vector<Server> data;
  std::optional<std::string> nextCursor;
};

class CodexAppServer {
public:
  // The tools the meeting-library server offers.
  static const std::set<std::string>& expectedToolNames();

  // The "result" of the reply to the request with id 2.
  static Task<Json> request(std::string method, std::map<std::string, std::string> params,
                            FileURL executable, std::map<std::string, std::string> environment,
                            std::optional<CodexInitializeCheck> initializeCheck, MonotonicClock& clock,
                            CodexAppServerTiming timing = {});

  // Asks "mcpServerStatus/list" for "korvello" and requires exactly the one
  // server of "korvello@korvello-local" at `expectedVersion` with exactly
  // the seven tools and no further page; `verificationFailed` otherwise.
  static Task<void> verifyMeetingServer(FileURL executable, std::map<std::string, std::string> environment,
                                        std::string expectedVersion, CodexInitializeCheck initializeCheck,
                                        MonotonicClock& clock, CodexAppServerTiming timing = {});

  // `verificationFailed` when the result does not decode.
  static CodexMCPResult decodeMCPResult(const Json& result);
  // Throws `verificationFailed` unless the result is the expected one.
  static void checkMeetingServer(const CodexMCPResult& result, const std::string& expectedVersion);
};

}  // namespace korvello
