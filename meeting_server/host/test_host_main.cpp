// Test-only host of the meeting-library server: serves the library root given
// as the one argument over standard input and output, so that tests can point
// a real client at a fixture library. Never installed.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "meeting_server/mcp_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <library-root>\n", argv[0]);
    return 64;
  }
  ::signal(SIGPIPE, SIG_IGN);
  korvello::mcp::runMeetingServer(argv[1], STDIN_FILENO, STDOUT_FILENO);
  return 0;
}
