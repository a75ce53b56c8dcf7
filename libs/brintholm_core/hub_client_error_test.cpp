/*
 * Pins the wording, codes and payloads of the hub errors, and the same contract for the core
 * library's configuration error. One table drives the checks that are common to all hub cases; the
 * payload checks after it pick single rows by index.
 */
#include "libs/brintholm_core/hub_client_error.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "libs/brintholm_core/brintholm_core_error.h"

namespace brintholm {
namespace {

// Goes through the twelve codes one by one, so a changed description or a renumbered code shows up
// here.
TEST(HubClientError, DescriptionsAndCodes) {
  struct Row {
    HubClientError error;
    std::string text;
    HubClientError::Code code;
  };
  // The rows stand in the order of the Code values, so a row's index equals its code: rows[4] is
  // networkError, which is 4. A new row belongs at the position of its code, or the indexed checks
  // below read the wrong error.
  const Row rows[] = {
      {HubClientError::httpStatusCode(503), "HTTP error with status code: 503", HubClientError::Code::httpStatusCode},
      {HubClientError::jsonSerialization("file:///tmp/config.json", "Bad JSON at 3"), "Bad JSON at 3",
       HubClientError::Code::jsonSerialization},
      {HubClientError::downloadError("timeout"), "Download failed: timeout", HubClientError::Code::downloadError},
      {HubClientError::fileNotFound("config.json"), "File not found: config.json", HubClientError::Code::fileNotFound},
      {HubClientError::networkError(korvello::HttpTransportError(korvello::HttpTransportCode::other, "reset")),
       std::string("Network error: ") +
           korvello::HttpTransportError(korvello::HttpTransportCode::other, "reset").what(),
       HubClientError::Code::networkError},
      {HubClientError::resourceNotFound("x"), "Resource not found: x", HubClientError::Code::resourceNotFound},
      {HubClientError::configurationMissing("tokenizer.json"), "Required configuration file missing: tokenizer.json",
       HubClientError::Code::configurationMissing},
      {HubClientError::fileSystemError(std::make_exception_ptr(std::runtime_error("disk full"))),
       "File system error: disk full", HubClientError::Code::fileSystemError},
      {HubClientError::parseError("bad"), "Parse error: bad", HubClientError::Code::parseError},
      {HubClientError::authorizationRequired(), "Authentication required. Please provide a valid ModelHub token.",
       HubClientError::Code::authorizationRequired},
      {HubClientError::parse(), "Failed to parse server response.", HubClientError::Code::parse},
      {HubClientError::unexpectedError(), "An unexpected error occurred.", HubClientError::Code::unexpectedError},
  };
  for (const auto& row : rows) {
    // The description must come out the same through both accessors, since generic handlers see
    // only what().
    EXPECT_EQ(row.error.localizedDescription(), row.text);
    EXPECT_STREQ(row.error.what(), row.text.c_str());
    EXPECT_EQ(row.error.errorCode(), row.code);
    // The base class holds the number and the derived class the typed value; both must agree.
    EXPECT_EQ(row.error.code(), static_cast<int>(row.code));
    EXPECT_EQ(row.error.domain(), "HubClientError");
  }
  EXPECT_EQ(rows[0].error.statusCode(), 503);
  EXPECT_EQ(rows[1].error.fileURL(), "file:///tmp/config.json");
  // The text cases carry their text alone, without the description's prefix.
  EXPECT_EQ(rows[1].error.text(), "Bad JSON at 3");
  // For this row the description is "Download failed: timeout" while the payload is only
  // "timeout".
  EXPECT_EQ(rows[2].error.text(), "timeout");
  EXPECT_EQ(rows[3].error.text(), "config.json");
  EXPECT_EQ(rows[5].error.text(), "x");
  EXPECT_EQ(rows[6].error.text(), "tokenizer.json");
  EXPECT_EQ(rows[8].error.text(), "bad");
  // Fatal on null, because the next line dereferences the pointer.
  ASSERT_NE(rows[4].error.transportError(), nullptr);
  EXPECT_EQ(rows[4].error.transportError()->transportCode(), korvello::HttpTransportCode::other);
}

// No prefix is added here, unlike the text cases of HubClientError: the given message is the whole
// description.
TEST(BrintholmCoreError, TheMessageIsTheDescription) {
  const auto error = BrintholmCoreError::invalidConfiguration("No model folder for large-v3");
  EXPECT_EQ(error.localizedDescription(), "No model folder for large-v3");
  EXPECT_STREQ(error.what(), "No model folder for large-v3");
  EXPECT_EQ(error.domain(), "BrintholmCoreError");
  // The first case has the number 0, so 0 is a real code here and not a sign of success.
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.errorCode(), BrintholmCoreError::Code::invalidConfiguration);
}

}  // namespace
}  // namespace brintholm
