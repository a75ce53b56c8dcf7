/*
 * Runs one JSON-lines exchange with a child process and checks what it reports about its servers.
 * `launch` sets up the descriptors and starts the child, `send` and `reply` carry the messages
 * over a `Session`, and `stop` ends the child in growing steps. `request` ties them together: it
 * keeps any error of the exchange aside, closes the writer, waits for the stop and only then
 * reports an outcome. `verifyMeetingServer` feeds the result of such a request through
 * `decodeMCPResult` and `checkMeetingServer`, which need no process.
 */
#include "services/codex/codex_app_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/run_blocking.h"
#include "core/concurrency/sleep.h"
#include "core/concurrency/task_handle.h"
#include "core/unique_fd.h"
#include "platform/process/child_process.h"
#include "services/codex/codex_plugin_failure.h"

namespace korvello {
namespace {

constexpr std::size_t kReadChunkByteCount = 8192;
// Compared after each read, before finished lines are taken out, so a line's newline counts too.
// Exactly this many bytes still pass; one more fails.
constexpr std::size_t kMaximumBufferByteCount = 2'097'152;

// Being `[[noreturn]]`, it may end a function that owes a value, as at the bottom of `reply`.
[[noreturn]] void fail(CodexPluginFailure::Case value) { throw CodexPluginFailure(value); }

// Keeps a descriptor clear of 0..2, where the child's dup2 of one standard
// descriptor could overwrite another's source.
UniqueFd aboveStandardDescriptors(UniqueFd fd) {
  // An empty descriptor passes through unchanged, which lets `launch` test all of them in one
  // place. Descriptor 1, for instance, is replaced by the lowest free one from 3 upwards.
  if (!fd || fd.get() > STDERR_FILENO) return fd;
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// The state both replies share. The descriptors are borrowed from `Launched`, which has to stay
// alive as long as the session is used. `buffer` keeps the bytes after the last line taken, so a
// second reply that arrives together with the first is not lost.
struct Session {
  int writer = -1;
  int reader = -1;
  MonotonicClock::time_point deadline;
  std::string buffer;
};

// `dump()` without an indent escapes newlines inside strings, so the newline added here is the
// only one and marks the end of the message. The loop is needed because a socket may accept just
// part of the line.
void send(const Session& session, const Json& message) {
  const std::string line = message.dump() + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t count = ::send(session.writer, line.data() + written, line.size() - written, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      fail(CodexPluginFailure::Case::verificationFailed);
    }
    written += static_cast<std::size_t>(count);
  }
}

// The "result" of the line whose "id" is the integer `id`.
Task<Json> reply(Session& session, std::int64_t id, MonotonicClock& clock, CodexAppServerTiming timing) {
  std::string chunk(kReadChunkByteCount, '\0');
  // The deadline is tested before the buffer is searched, so a reply that is already buffered
  // still counts as late once the time is up.
  while (clock.now() < session.deadline) {
    checkCancellation();
    // Buffered lines come before the next read: the awaited reply may already be here, and the
    // child may have nothing more to write.
    for (std::size_t newline = session.buffer.find('\n'); newline != std::string::npos;
         newline = session.buffer.find('\n')) {
      const std::string line = session.buffer.substr(0, newline);
      // Removed before it is parsed, so a dropped line is not seen twice and a matching one leaves
      // the following lines for the next call.
      session.buffer.erase(0, newline + 1);
      // The `false` turns off parse exceptions; text that is not JSON comes back as a discarded
      // value and is skipped.
      const Json message = Json::parse(line, nullptr, false);
      if (message.is_discarded() || !message.is_object()) continue;
      auto found = message.find("id");
      if (found == message.end() || !found->is_number_integer()) continue;
      if (found->get<std::int64_t>() != id) continue;
      auto result = message.find("result");
      // A line with the right id but no "result", such as an error reply, fails at once instead of
      // waiting for the deadline.
      if (result == message.end()) fail(CodexPluginFailure::Case::verificationFailed);
      co_return *result;
    }
    const ssize_t count = ::read(session.reader, chunk.data(), chunk.size());
    // Zero bytes mean end of file. An unfinished line in the buffer can no longer be completed, so
    // it is given up.
    if (count == 0) fail(CodexPluginFailure::Case::verificationFailed);
    if (count < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) fail(CodexPluginFailure::Case::verificationFailed);
      // The descriptor is non-blocking, so "no data yet" shows up as an error code; the pause
      // keeps this loop from spinning.
      co_await sleepFor(clock, timing.readPause);
      continue;
    }
    session.buffer.append(chunk.data(), static_cast<std::size_t>(count));
    if (session.buffer.size() > kMaximumBufferByteCount) fail(CodexPluginFailure::Case::verificationFailed);
  }
  fail(CodexPluginFailure::Case::timedOut);
}

// Sleeps ignore cancellation: the stop runs in a task nobody cancels.
Task<bool> waitForExit(const std::shared_ptr<ChildProcess>& child, std::chrono::nanoseconds timeout,
                       MonotonicClock& clock, std::chrono::nanoseconds poll) {
  const auto limit = clock.now() + timeout;
  while (child->isRunning() && clock.now() < limit) {
    try {
      co_await sleepFor(clock, poll);
    } catch (const CancellationError&) {
    }
  }
  // Asked once more after the loop, so a child that ended during the last pause counts as exited.
  co_return !child->isRunning();
}

// Expects the writer to be closed already, because the first wait gives the child time to leave by
// itself at end of input. Each signal is sent only if the wait before it ran out. With the default
// timing the waits add up to at most about 0.5 + 1 + 1 = 2.5 s. Returns whether the child has
// ended.
Task<bool> stop(std::shared_ptr<ChildProcess> child, UniqueFd reader, MonotonicClock& clock,
                CodexAppServerTiming timing) {
  // Closed before the first wait, so a child still writing meets a broken pipe rather than hanging
  // on a full one.
  reader.reset();
  Task<bool> afterClose = waitForExit(child, timing.exitAfterClose, clock, timing.exitPoll);
  bool exited = co_await std::move(afterClose);
  if (!exited) {
    child->sendSignal(SIGTERM);
    Task<bool> afterTerminate = waitForExit(child, timing.exitAfterTerminate, clock, timing.exitPoll);
    exited = co_await std::move(afterTerminate);
  }
  if (!exited) {
    child->sendSignal(timing.forceStopSignal);
    Task<bool> afterKill = waitForExit(child, timing.exitAfterKill, clock, timing.exitPoll);
    exited = co_await std::move(afterKill);
  }
  if (exited) {
    child->waitForTermination();  // reaps; the child has ended, so this does not block
  } else {
    // Whenever it ends, it is reaped rather than left as a zombie.
    spawnDetached(TaskPriority::background, [child]() -> Task<void> {
      ChildProcess* process = child.get();
      co_await runBlocking([process] { return process->waitForTermination(); });
    });
  }
  co_return exited;
}

// The child with our ends of its two channels. `launch` closes our copies of the child's ends
// before it returns this.
struct Launched {
  std::shared_ptr<ChildProcess> child;
  UniqueFd writer;
  UniqueFd reader;
};

Launched launch(const FileURL& executable, const std::map<std::string, std::string>& environment) {
  int pair[2];
  // A socket pair instead of a pipe, because `send` with MSG_NOSIGNAL works on sockets only.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) fail(CodexPluginFailure::Case::operationFailed);
  UniqueFd writer = aboveStandardDescriptors(UniqueFd(pair[0]));
  UniqueFd childInput = aboveStandardDescriptors(UniqueFd(pair[1]));
  auto output = ChildProcessPipe::make();  // our end non-blocking
  UniqueFd discard = aboveStandardDescriptors(UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
  if (!writer || !childInput || !output || !discard) fail(CodexPluginFailure::Case::operationFailed);

  // The last point where cancellation can simply throw: no child exists yet, so there is nothing
  // to stop.
  checkCancellation();
  ChildProcessLaunch request;
  request.executablePath = executable.fileSystemPath();
  request.arguments = {"app-server", "--listen", "stdio://"};
  // Each pair becomes one "NAME=value" entry, for example "HOME=/h".
  for (const auto& [name, value] : environment) {
    std::string entry = name;
    entry.append("=").append(value);
    request.environment.push_back(std::move(entry));
  }
  // Debian has no empty directory for this; "/" holds nothing of ours.
  request.workingDirectory = std::string(1, '/');
  // The request holds bare numbers, so the owning objects must stay open until the launch call has
  // returned.
  request.standardInput = childInput.get();
  request.standardOutput = output->writeEnd.get();
  request.standardError = discard.get();
  auto child = ChildProcess::launch(request);
  if (!child) fail(CodexPluginFailure::Case::operationFailed);
  // While we held a copy of the write end, a child's exit would not give end of file, and `reply`
  // would wait for the deadline. In the same way an open `childInput` would let `send` succeed
  // with nobody reading.
  output->writeEnd.reset();
  childInput.reset();
  return {std::move(*child), std::move(writer), std::move(output->readEnd)};
}

Json initializeMessage() {
  return Json{{"id", 1},
              {"method", "initialize"},
              {"params", Json{{"clientInfo", Json{{"name", "korvello"}, {"version", "1"}}},
                              {"capabilities", Json{{"experimentalApi", true}}}}}};
}

}  // namespace

// Built on the first call and shared afterwards. `checkMeetingServer` compares the whole set, so
// adding or removing a name changes which servers are accepted.
const std::set<std::string>& CodexAppServer::expectedToolNames() {
  static const std::set<std::string> names{"search_meetings", "read_material", "prepare_originals", "release_export",
                                           "renew_export",    "list_ready",    "update_proposal"};
  return names;
}

Task<Json> CodexAppServer::request(std::string method, std::map<std::string, std::string> params,
                                   FileURL executable, std::map<std::string, std::string> environment,
                                   std::optional<CodexInitializeCheck> initializeCheck, MonotonicClock& clock,
                                   CodexAppServerTiming timing) {
  // Outside the `try`: if this throws, there is no child for the stop sequence.
  Launched launched = launch(executable, environment);
  Session session;
  session.writer = launched.writer.get();
  session.reader = launched.reader.get();
  session.deadline = clock.now() + timing.deadline;

  // Held here because C++ does not allow `co_await` inside a catch block, and the stop has to be
  // awaited before the error goes out.
  std::exception_ptr failure;
  Json result;
  try {
    send(session, initializeMessage());
    Task<Json> first = reply(session, 1, clock, timing);
    Json initialize = co_await std::move(first);
    // A reply that is no object is mapped to `end()`, so the next line covers it together with a
    // missing "codexHome".
    auto home = initialize.is_object() ? initialize.find("codexHome") : initialize.end();
    if (home == initialize.end() || !home->is_string()) fail(CodexPluginFailure::Case::verificationFailed);
    // Both the optional and the function inside it may be empty. The check runs before the real
    // request is sent, so an error thrown here keeps that request from going out.
    if (initializeCheck && *initializeCheck) (*initializeCheck)(CodexInitializeResult{home->get<std::string>()});
    checkCancellation();
    // A notification: it has no id, so no reply is awaited for it.
    send(session, Json{{"method", "initialized"}, {"params", Json::object()}});
    Json parameters = Json::object();
    for (const auto& [name, value] : params) parameters[name] = value;
    send(session, Json{{"id", 2}, {"method", method}, {"params", parameters}});
    Task<Json> second = reply(session, 2, clock, timing);
    result = co_await std::move(second);
  } catch (...) {
    failure = std::current_exception();
  }

  // Must come before the stop, whose first wait relies on the child seeing end of input.
  launched.writer.reset();
  TaskHandle<bool> stopping =
      spawnDetached(TaskPriority::medium, [child = launched.child, reader = std::make_shared<UniqueFd>(std::move(launched.reader)),
                                           &clock, timing]() -> Task<bool> {
        // The reader sits behind a shared pointer so that this non-mutable lambda can move out of
        // it.
        Task<bool> stopping = stop(child, std::move(*reader), clock, timing);
        bool exited = co_await std::move(stopping);
        co_return exited;
      });
  const bool exited = co_await stopping.value();
  // The order of these checks ranks the outcomes: a surviving child first, then the stored error,
  // then a cancellation, which discards even a good result.
  if (!exited) fail(CodexPluginFailure::Case::operationFailed);
  if (failure) std::rethrow_exception(failure);
  checkCancellation();
  co_return result;
}

CodexMCPResult CodexAppServer::decodeMCPResult(const Json& result) {
  // Throws, so the lines after a call to it may rely on the condition just tested.
  auto undecodable = [] { fail(CodexPluginFailure::Case::verificationFailed); };
  auto text = [&](const Json& object, const char* key) -> std::string {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) undecodable();
    return found->get<std::string>();
  };
  // Missing and null both give no value, but another type is an error: a "pluginId" of 5 is
  // rejected, not treated as absent.
  auto optionalText = [&](const Json& object, const char* key) -> std::optional<std::string> {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) undecodable();
    return found->get<std::string>();
  };
  if (!result.is_object()) undecodable();
  CodexMCPResult decoded;
  auto data = result.find("data");
  if (data == result.end() || !data->is_array()) undecodable();
  for (const Json& entry : *data) {
    if (!entry.is_object()) undecodable();
    CodexMCPResult::Server server;
    server.name = text(entry, "name");
    server.pluginId = optionalText(entry, "pluginId");
    auto tools = entry.find("tools");
    if (tools == entry.end() || !tools->is_object()) undecodable();
    for (const auto& [name, value] : tools->items()) server.toolNames.insert(name);
    auto info = entry.find("serverInfo");
    // The server info may be left out or null; once present, it needs both its name and its
    // version as strings.
    if (info != entry.end() && !info->is_null()) {
      if (!info->is_object()) undecodable();
      server.serverInfo = CodexMCPResult::Info{text(*info, "name"), text(*info, "version")};
    }
    decoded.data.push_back(std::move(server));
  }
  decoded.nextCursor = optionalText(result, "nextCursor");
  return decoded;
}

// The order matters: the size is tested before `data[0]` is read, and `serverInfo` before it is
// dereferenced. An absent plug-in id compares unequal to the text. Versions are compared as plain
// text, so "1.0.0-dev" does not pass for "1.0.0".
void CodexAppServer::checkMeetingServer(const CodexMCPResult& result, const std::string& expectedVersion) {
  const bool valid = !result.nextCursor && result.data.size() == 1 && result.data[0].name == "korvello" &&
                     result.data[0].pluginId == "korvello@korvello-local" && result.data[0].serverInfo &&
                     result.data[0].serverInfo->name == "korvello" &&
                     result.data[0].serverInfo->version == expectedVersion &&
                     result.data[0].toolNames == expectedToolNames();
  if (!valid) fail(CodexPluginFailure::Case::verificationFailed);
}

Task<void> CodexAppServer::verifyMeetingServer(FileURL executable,
                                               std::map<std::string, std::string> environment,
                                               std::string expectedVersion, CodexInitializeCheck initializeCheck,
                                               MonotonicClock& clock, CodexAppServerTiming timing) {
  Task<Json> asking = request("mcpServerStatus/list", {{"serverName", "korvello"}}, std::move(executable),
                              std::move(environment), std::optional<CodexInitializeCheck>(std::move(initializeCheck)),
                              clock, timing);
  Json result = co_await std::move(asking);
  // The child has already been stopped here, so a failure in decoding or checking leaves nothing
  // to tidy up.
  checkMeetingServer(decodeMCPResult(result), expectedVersion);
}

}  // namespace korvello
