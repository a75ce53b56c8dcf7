// libFuzzer target of the server's message loop: the input is a stream of
// lines handed to a fresh server over a descriptor, against a small fixture
// library with one ready meeting (testing/fuzz_library.h), so line splitting,
// parsing, dispatch, the reading tools and the workflow writers run.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/posix_file.h"
#include "meeting_server/mcp_server.h"
#include "meeting_server/testing/fuzz_library.h"

namespace {

std::string& libraryRoot() {
  static std::string root;
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Under $TMPDIR, removed when the run ends.
  static const korvello::PrivateScratchDirectory scratch = korvello::PrivateScratchDirectory::create("korvello-mcp-fuzz");
  libraryRoot() = scratch.path() + "/Korvello";
  korvello::mcp::testing::writeFuzzLibrary(libraryRoot());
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
