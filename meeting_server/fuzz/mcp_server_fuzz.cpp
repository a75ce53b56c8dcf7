// libFuzzer target of the server's message loop: the input is a stream of
// lines handed to a fresh server over a descriptor, against a small fixture
// library with one ready meeting, so line splitting, parsing, dispatch, the
// reading tools and the workflow writers run.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/posix_file.h"
#include "meeting_server/mcp_server.h"
#include "meeting_server/testing/fixture_library.h"

namespace {

std::string& libraryRoot() {
  static std::string root;
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/korvello-mcp-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (!dir) std::abort();
  static std::string scratch = dir;
  std::atexit([] { korvello::removeTree(scratch); });
  libraryRoot() = scratch + "/Korvello";
  korvello::mcp::testing::FixtureLibrary library(libraryRoot());
  korvello::mcp::testing::FixtureMeeting meeting;
  meeting.id = *korvello::Uuid::parse("00000000-0000-4000-8000-000000000001");
  meeting.title = "Budget review";
  meeting.date = *korvello::parseIso8601("2025-03-04T10:15:00.000Z");
  meeting.transcript = "**Speaker 1** [00:00:05]\nWe went through the budget. Überprüfung ✓\n";
  meeting.notes = "Notes";
  meeting.summary = "";
  // Ready, so that the workflow tools write their state, exports and leases.
  meeting.readyAt = *korvello::parseIso8601("2025-03-04T11:00:00.000Z");
  library.addMeeting(meeting);
  library.writeCatalog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int input = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (input < 0 || output < 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(input, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  ::lseek(input, 0, SEEK_SET);
  korvello::mcp::runMeetingServer(libraryRoot(), input, output);
  ::close(input);
  ::close(output);
  return 0;
}
