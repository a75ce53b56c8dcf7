#include "meeting_server/testing/fuzz_library.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/file_system.h"
#include "core/posix_file.h"
#include "meeting_server/mcp_server.h"
#include "meeting_server/testing/fixture_library.h"

namespace korvello::mcp::testing {
namespace {

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
// The calls of the seeds "fuzz/corpus/ready" and "fuzz/corpus/export" (keep
// them equal); the version is the fuzz meeting's.
constexpr const char* kListReady =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_ready","arguments":{"limit":5}}})";
constexpr const char* kPrepareOriginals =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"prepare_originals","arguments":{"items":[{"recordID":"00000000-0000-4000-8000-000000000001","section":"transcript","version":"87ea4c608bbde3d94e7753b17feebeac0290c1570070e037e1d7dd1256feca68"}]}}})";

// The fuzzer only finds the workflow writers if the library it serves has a
// ready meeting and its seeds call the workflow tools successfully.
TEST(FuzzLibraryTest, TheWorkflowSeedsReachTheWriters) {
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("mcp-fuzz-library");
  const std::string root = scratch.path() + "/Korvello";
  writeFuzzLibrary(root);
  auto call = [&](const char* line) {
    MCPServer server(root);
    EXPECT_TRUE(server.respond(kInitialize));
    std::optional<Json> reply = server.respond(line);
    EXPECT_TRUE(reply && reply->contains("result")) << line;
    if (!reply || !reply->contains("result")) return Json();
    EXPECT_EQ((*reply)["result"]["isError"], false) << reply->dump();
    return (*reply)["result"]["structuredContent"];
  };

  Json ready = call(kListReady);
  ASSERT_EQ(ready["proposals"].size(), 1u) << ready.dump();
  EXPECT_EQ(ready["proposals"][0]["recordID"], fuzzMeetingID().uuidString());
  EXPECT_TRUE(pathExists(root + "/meeting-workflow/v1/state.json"));

  EXPECT_NE(std::string(kPrepareOriginals).find(ready["proposals"][0]["version"].get<std::string>()), std::string::npos)
      << "the seeds name another version of the meeting";
  Json exported = call(kPrepareOriginals);
  EXPECT_TRUE(exported["exportID"].is_string()) << exported.dump();
  EXPECT_EQ(directoryEntryNames(root + "/meeting-workflow/v1/exports").size(), 1u);
}

}  // namespace
}  // namespace korvello::mcp::testing
