// `HubClientError`: the error of every model-hub operation (listing,
// authorised requests, snapshot downloads, file hashing, configuration
// loading). One case per failure; `what()` and `localizedDescription()` are
// the English description of the case, the domain "HubClientError" and the
// code the case's position.
//
// Immutable value; any thread.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "platform/http/http_transfer.h"

namespace brintholm {

class HubClientError : public korvello::Error {
public:
  enum class Code {
    httpStatusCode = 0,
    jsonSerialization = 1,
    downloadError = 2,
    fileNotFound = 3,
    networkError = 4,
    resourceNotFound = 5,
    configurationMissing = 6,
    fileSystemError = 7,
    parseError = 8,
    authorizationRequired = 9,
    parse = 10,
    unexpectedError = 11,
  };

  static HubClientError httpStatusCode(int status);
  // The message is the whole description.
  static HubClientError jsonSerialization(std::string fileURL, std::string message);
  static HubClientError downloadError(std::string text);
  static HubClientError fileNotFound(std::string fileName);
  static HubClientError networkError(korvello::HttpTransportError error);
  static HubClientError resourceNotFound(std::string text);
  static HubClientError configurationMissing(std::string fileName);
  // `error` is a caught exception; its `what()` fills the description.
  static HubClientError fileSystemError(std::exception_ptr error);
  static HubClientError parseError(std::string text);
  static HubClientError authorizationRequired();
  static HubClientError parse();
  static HubClientError unexpectedError();

  Code errorCode() const noexcept { return code_; }
  const std::string& localizedDescription() const noexcept { return message(); }

  // Payloads, for the cases that carry them.
  std::optional<int> statusCode() const;
  // The text payload of the text cases; the message of jsonSerialization.
  const std::string& text() const noexcept { return text_; }
  // The file URL of jsonSerialization.
  const std::string& fileURL() const noexcept { return fileURL_; }
  const korvello::HttpTransportError* transportError() const noexcept { return transportError_.get(); }
  const std::exception_ptr& underlyingError() const noexcept { return underlying_; }

private:
  HubClientError(Code code, std::string description);
  // A text case: the description is the prefix and the text.
  static HubClientError withText(Code code, std::string_view prefix, std::string text);

  Code code_;
  int status_ = 0;
  std::string text_;
  std::string fileURL_;
  std::shared_ptr<const korvello::HttpTransportError> transportError_;
  std::exception_ptr underlying_;
};

}  // namespace brintholm
