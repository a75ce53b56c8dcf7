// Test support: a Model Context Protocol client of the meeting-library
// server's program over its standard input and output, one JSON message per
// line each way. The server is started as a child process on a data root and
// ends when its input closes (the destructor waits for it).
//
// One test thread. Ownership rule: owns the child process and both pipes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "core/file_url.h"
#include "core/json.h"

namespace korvello::testing {

class McpStdioClient {
public:
  McpStdioClient(const std::string& program, const FileURL& dataRoot);
  ~McpStdioClient();
  McpStdioClient(const McpStdioClient&) = delete;
  McpStdioClient& operator=(const McpStdioClient&) = delete;

  // The protocol's opening: `initialize`, then the `initialized` notice.
  // False when the server did not answer.
  bool initialize();
  void notify(const std::string& method);
  // The reply to one request; a null value when none came in time.
  Json request(const std::string& method, Json params);
  // The structured result of a tool call; a null value without one. A tool
  // that answers with an error result fails the calling test.
  Json callTool(const std::string& name, Json arguments);

private:
  void send(const Json& message);
  std::optional<std::string> readLine();

  pid_t pid_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
  int lastID_ = 0;
  std::string buffer_;
};

}  // namespace korvello::testing
