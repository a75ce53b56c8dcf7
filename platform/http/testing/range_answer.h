// Test support: how a file server answers a GET of `content`, honouring
// "Range: bytes=<from>-" under "If-Range" as HTTP caches do: 206 with
// Content-Range when the validator still matches (or none is sent), the
// whole file (200) when it does not, 416 when the range starts past the end.
// Other range forms get the whole file.
#pragma once

#include <optional>
#include <string>

#include "platform/http/testing/loopback_https_server.h"

namespace korvello::testing {

struct ServedFile {
  std::string content;
  std::optional<std::string> etag{};          // sent as given, "W/" included
  std::optional<std::string> lastModified{};  // an HTTP date
  std::string contentType = "application/octet-stream";
};

LoopbackHttpsServer::Response rangeAnswer(const LoopbackHttpsServer::Request& request, const ServedFile& file);

}  // namespace korvello::testing
