/*
 * Builds the error values of a failed download. The named factories fill the private constructor
 * with the case and the one detail that belongs to it, leaving the other at 0 or empty, and
 * `describe` turns the same data into the message of the base `Error`. As equality compares all
 * three fields, unused details must keep these neutral values.
 */
#include "model_resources/model_resource_downloading.h"

#include <fmt/format.h>

namespace korvello {

namespace {

using Case = ModelResourceDownloadError::Case;

// Only three cases carry a detail: status 404 becomes `httpStatus: 404`, while `insecureRedirect`
// yields its bare name.
std::string describe(Case c, int value, const std::string& description) {
  switch (c) {
    case Case::httpStatus: return fmt::format("httpStatus: {}", value);
    case Case::transport: return fmt::format("transport: {}", value);
    case Case::fileSystem: return fmt::format("fileSystem: {}", description);
    case Case::invalidSourceURL: return "invalidSourceURL";
    case Case::insecureRedirect: return "insecureRedirect";
    case Case::invalidHTTPResponse: return "invalidHTTPResponse";
    case Case::destinationAlreadyExists: return "destinationAlreadyExists";
  }
  return "unknown";
}

}  // namespace

ModelResourceDownloadError::ModelResourceDownloadError(Case c, int value, std::string description)
    : Error("ModelResourceDownloadError", static_cast<int>(c), describe(c, value, description)),
      case_(c),
      value_(value),
      description_(std::move(description)) {}

ModelResourceDownloadError ModelResourceDownloadError::httpStatus(int status) { return {Case::httpStatus, status, {}}; }
ModelResourceDownloadError ModelResourceDownloadError::transport(int code) { return {Case::transport, code, {}}; }
ModelResourceDownloadError ModelResourceDownloadError::fileSystem(std::string description) {
  return {Case::fileSystem, 0, std::move(description)};
}
ModelResourceDownloadError ModelResourceDownloadError::invalidSourceURL() { return {Case::invalidSourceURL, 0, {}}; }
ModelResourceDownloadError ModelResourceDownloadError::insecureRedirect() { return {Case::insecureRedirect, 0, {}}; }
ModelResourceDownloadError ModelResourceDownloadError::invalidHTTPResponse() {
  return {Case::invalidHTTPResponse, 0, {}};
}
ModelResourceDownloadError ModelResourceDownloadError::destinationAlreadyExists() {
  return {Case::destinationAlreadyExists, 0, {}};
}

}  // namespace korvello
