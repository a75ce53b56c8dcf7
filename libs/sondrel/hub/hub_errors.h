// The errors the model hub classifies besides `DownloadError`: a transport
// failure of a hub request, with the URL-loading code the retry and recovery
// rules look at, and a failure of a file of the local model cache, with its
// errno. Domains "HubTransportError" and "HubFileError"; the code is the
// transport code or the errno value.
#pragma once

#include <string>

#include "core/error.h"

namespace sondrel {

class HubTransportError : public korvello::Error {
public:
  enum class Code : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    resourceUnavailable = -1008,
    notConnectedToInternet = -1009,
    tooManyRedirects = -1007,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
  };

  HubTransportError(Code code, std::string message)
      : Error("HubTransportError", static_cast<int>(code), std::move(message)), transportCode_(code) {}

  Code transportCode() const { return transportCode_; }

private:
  Code transportCode_;
};

class HubFileError : public korvello::Error {
public:
  // `description` is what the error shows; `path` the file it concerns.
  HubFileError(int errnoValue, std::string path, std::string description)
      : Error("HubFileError", errnoValue, std::move(description)), path_(std::move(path)) {}

  int errnoValue() const { return code(); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

}  // namespace sondrel
