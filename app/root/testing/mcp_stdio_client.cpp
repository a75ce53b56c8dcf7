/*
 * Starts a server program with its standard input and output on two pipes and talks JSON-RPC to
 * it, line by line. The calls build on each other: callTool and initialize use request, which
 * sends a numbered message and reads lines until the reply with that number arrives. Bytes read
 * beyond a line stay in buffer_ for the next read. Call initialize before other requests, as the
 * protocol expects.
 */
#include "app/root/testing/mcp_stdio_client.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace korvello::testing {

McpStdioClient::McpStdioClient(const std::string& program, const FileURL& dataRoot) {
  int input[2], output[2];
  // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write end
  // of its own input, it would never see that input end, and the destructor's wait would hang.
  EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates made by dup2 lose the close-on-exec flag, so just these two descriptors pass to
  // the program.
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // argv points into these strings, so they must live until posix_spawn returns.
  std::vector<std::string> text{program, dataRoot.fileSystemPath()};
  std::vector<char*> argv{text[0].data(), text[1].data(), nullptr};
  EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  // The parent's copies of the child's ends are closed next. With output[1] left open here, read
  // would not report the end of output after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  toServer_ = input[1];
  fromServer_ = output[0];
}

McpStdioClient::~McpStdioClient() {
  // The server returns when its input ends.
  ::close(toServer_);
  ::close(fromServer_);
  // The wait has no time limit, which is why the pipes are closed before it. The exit status is
  // not checked.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

bool McpStdioClient::initialize() {
  Json initialized = request("initialize", Json{{"protocolVersion", "2025-06-18"},
                                                {"capabilities", Json::object()},
                                                {"clientInfo", Json{{"name", "root-test"}, {"version", "1"}}}});
  // An error reply has no "result" and counts as a failure too; the notice is then not sent.
  if (!initialized.is_object() || !initialized.contains("result")) return false;
  notify("notifications/initialized");
  return true;
}

void McpStdioClient::notify(const std::string& method) { send(Json{{"jsonrpc", "2.0"}, {"method", method}}); }

Json McpStdioClient::request(const std::string& method, Json params) {
  const int id = ++lastID_;
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  for (;;) {
    std::optional<std::string> line = readLine();
    if (!line) return nullptr;
    // With exceptions off, a line that is not JSON parses to a discarded value, which is no object
    // and is skipped. Notifications and replies with another id are dropped as well, so requests
    // cannot overlap.
    Json message = Json::parse(*line, nullptr, false);
    if (message.is_object() && message.contains("id") && message["id"] == id) return message;
  }
}

Json McpStdioClient::callTool(const std::string& name, Json arguments) {
  Json reply = request("tools/call", Json{{"name", name}, {"arguments", std::move(arguments)}});
  // A protocol error gives null without failing the test here; a result with isError set fails it,
  // yet its structured content is still returned.
  if (!reply.is_object() || !reply.contains("result")) return nullptr;
  EXPECT_EQ(reply["result"].value("isError", false), false) << reply.dump();
  return reply["result"].value("structuredContent", Json());
}

void McpStdioClient::send(const Json& message) {
  // dump escapes line breaks inside strings, so the one added here is the only one in the message
  // and marks its end.
  const std::string line = message.dump() + "\n";
  EXPECT_EQ(::write(toServer_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

std::optional<std::string> McpStdioClient::readLine() {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      // With "a\nb" buffered, this returns "a" and leaves "b" as the start of the next line.
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    pollfd ready{fromServer_, POLLIN, 0};
    // The 20 seconds apply to each wait for data, not to the whole reply: every chunk received
    // starts them anew.
    if (::poll(&ready, 1, 20000) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(fromServer_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace korvello::testing
