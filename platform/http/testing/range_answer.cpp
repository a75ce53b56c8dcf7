/*
 * Builds the answer to one request in three steps: the headers shared by every outcome, a check
 * whether If-Range permits a partial answer, then the choice between the tail of the file, a 416
 * and the whole file. A Range in a form it does not handle falls through to the whole file.
 */
#include "platform/http/testing/range_answer.h"

#include <cstdint>

namespace korvello::testing {

LoopbackHttpsServer::Response rangeAnswer(const LoopbackHttpsServer::Request& request, const ServedFile& file) {
  LoopbackHttpsServer::Response response;
  response.headers.push_back({"Content-Type", file.contentType});
  if (file.etag) response.headers.push_back({"ETag", *file.etag});
  if (file.lastModified) response.headers.push_back({"Last-Modified", *file.lastModified});
  std::optional<std::string> range = request.header("Range");
  std::optional<std::string> ifRange = request.header("If-Range");
  // A strong comparison: a weak tag never validates a range.
  const bool validatorMatches =
      !ifRange || (file.etag && *ifRange == *file.etag && !file.etag->starts_with("W/")) ||
      (file.lastModified && *ifRange == *file.lastModified);
  const std::string prefix = "bytes=";
  // The prefix test runs before back(), which needs a non-empty string. "bytes=-5" does not end in
  // '-', so it gets the whole file.
  if (range && validatorMatches && range->starts_with(prefix) && range->back() == '-') {
    std::string digits = range->substr(prefix.size(), range->size() - prefix.size() - 1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
      std::uint64_t from = std::stoull(digits);
      if (from >= file.content.size()) {
        response.status = 416;
        response.headers.push_back({"Content-Range", "bytes */" + std::to_string(file.content.size())});
        return response;
      }
      response.status = 206;
      // The last position is inclusive: 10 bytes read from 4 give "bytes 4-9/10" and a body of 6
      // bytes.
      response.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                       std::to_string(file.content.size() - 1) + "/" +
                                                       std::to_string(file.content.size())});
      response.body = file.content.substr(from);
      return response;
    }
  }
  response.body = file.content;
  return response;
}

}  // namespace korvello::testing
