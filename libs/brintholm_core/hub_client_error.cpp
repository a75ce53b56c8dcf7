#include "libs/brintholm_core/hub_client_error.h"

namespace brintholm {

HubClientError::HubClientError(Code code, std::string description)
    : Error("HubClientError", static_cast<int>(code), std::move(description)), code_(code) {}

HubClientError HubClientError::httpStatusCode(int status) {
  HubClientError e(Code::httpStatusCode, "HTTP error with status code: " + std::to_string(status));
  e.status_ = status;
  return e;
}

HubClientError HubClientError::jsonSerialization(std::string fileURL, std::string message) {
  HubClientError e(Code::jsonSerialization, message);
  e.fileURL_ = std::move(fileURL);
  e.text_ = std::move(message);
  return e;
}


HubClientError HubClientError::downloadError(std::string text) {
  HubClientError e(Code::downloadError, "Download failed: " + text);
  e.text_ = std::move(text);
  return e;
}

HubClientError HubClientError::fileNotFound(std::string fileName) {
  HubClientError e(Code::fileNotFound, "File not found: " + fileName);
  e.text_ = std::move(fileName);
  return e;
}

HubClientError HubClientError::networkError(korvello::HttpTransportError error) {
  HubClientError e(Code::networkError, std::string("Network error: ") + error.what());
  e.transportError_ = std::make_shared<const korvello::HttpTransportError>(std::move(error));
  return e;
}

HubClientError HubClientError::resourceNotFound(std::string text) {
  HubClientError e(Code::resourceNotFound, "Resource not found: " + text);
  e.text_ = std::move(text);
  return e;
}

HubClientError HubClientError::configurationMissing(std::string fileName) {
  HubClientError e(Code::configurationMissing, "Required configuration file missing: " + fileName);
  e.text_ = std::move(fileName);
  return e;
}

HubClientError HubClientError::fileSystemError(std::exception_ptr error) {
  HubClientError e(Code::fileSystemError, "File system error: " + korvello::describe(error));
  e.underlying_ = std::move(error);
  return e;
}

HubClientError HubClientError::parseError(std::string text) {
  HubClientError e(Code::parseError, "Parse error: " + text);
  e.text_ = std::move(text);
  return e;
}

HubClientError HubClientError::authorizationRequired() {
  return HubClientError(Code::authorizationRequired, "Authentication required. Please provide a valid ModelHub token.");
}

HubClientError HubClientError::parse() { return HubClientError(Code::parse, "Failed to parse server response."); }

HubClientError HubClientError::unexpectedError() {
  return HubClientError(Code::unexpectedError, "An unexpected error occurred.");
}

std::optional<int> HubClientError::statusCode() const {
  if (code_ != Code::httpStatusCode) return std::nullopt;
  return status_;
}

}  // namespace brintholm
