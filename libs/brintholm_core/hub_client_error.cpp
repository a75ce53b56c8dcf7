/*
 * Builds each hub error through a named factory, which fixes the code and the English description
 * and then fills in the payload that case carries. The constructor is private, so a code cannot be
 * paired with a foreign description from outside. Payload fields a case does not use keep their
 * defaults.
 */
#include "libs/brintholm_core/hub_client_error.h"

namespace brintholm {

// The code is kept twice: as a number in the base class for generic handlers, and typed here for
// errorCode().
HubClientError::HubClientError(Code code, std::string description)
    : Error("HubClientError", static_cast<int>(code), std::move(description)), code_(code) {}

HubClientError HubClientError::withText(Code code, std::string_view prefix, std::string text) {
  // The description copies the text before the next line moves it away; the order matters.
  HubClientError e(code, std::string(prefix) + text);
  e.text_ = std::move(text);
  return e;
}

HubClientError HubClientError::httpStatusCode(int status) {
  HubClientError e(Code::httpStatusCode, "HTTP error with status code: " + std::to_string(status));
  e.status_ = status;
  return e;
}

HubClientError HubClientError::jsonSerialization(std::string fileURL, std::string message) {
  // Copied here because the message is needed again as the text payload below.
  HubClientError e(Code::jsonSerialization, message);
  e.fileURL_ = std::move(fileURL);
  e.text_ = std::move(message);
  return e;
}

HubClientError HubClientError::downloadError(std::string text) {
  return withText(Code::downloadError, "Download failed: ", std::move(text));
}

HubClientError HubClientError::fileNotFound(std::string fileName) {
  return withText(Code::fileNotFound, "File not found: ", std::move(fileName));
}

HubClientError HubClientError::networkError(korvello::HttpTransportError error) {
  // what() is read before the error is moved into shared storage, which copies of this exception
  // then share.
  HubClientError e(Code::networkError, std::string("Network error: ") + error.what());
  e.transportError_ = std::make_shared<const korvello::HttpTransportError>(std::move(error));
  return e;
}

HubClientError HubClientError::resourceNotFound(std::string text) {
  return withText(Code::resourceNotFound, "Resource not found: ", std::move(text));
}

HubClientError HubClientError::configurationMissing(std::string fileName) {
  return withText(Code::configurationMissing, "Required configuration file missing: ", std::move(fileName));
}

HubClientError HubClientError::fileSystemError(std::exception_ptr error) {
  // The description is taken while the pointer is still held; the next line moves it out.
  HubClientError e(Code::fileSystemError, "File system error: " + korvello::describe(error));
  e.underlying_ = std::move(error);
  return e;
}

HubClientError HubClientError::parseError(std::string text) {
  return withText(Code::parseError, "Parse error: ", std::move(text));
}

HubClientError HubClientError::authorizationRequired() {
  return HubClientError(Code::authorizationRequired, "Authentication required. Please provide a valid ModelHub token.");
}

HubClientError HubClientError::parse() { return HubClientError(Code::parse, "Failed to parse server response."); }

HubClientError HubClientError::unexpectedError() {
  return HubClientError(Code::unexpectedError, "An unexpected error occurred.");
}

std::optional<int> HubClientError::statusCode() const {
  // status_ is 0 in the other cases, so the code decides and a default 0 is not mistaken for a
  // status.
  if (code_ != Code::httpStatusCode) return std::nullopt;
  return status_;
}

}  // namespace brintholm
