// korvello-mcp: the meeting-library server that a coding agent starts over
// standard input and output.
#include "meeting_server/mcp_server.h"

// The build gives the program its version; a test variant of the program is
// the same source under another one.
#ifndef KORVELLO_MCP_PROGRAM_VERSION
#define KORVELLO_MCP_PROGRAM_VERSION KORVELLO_MCP_SERVER_VERSION
#endif

int main(int argc, char** argv) {
  return korvello::mcp::meetingServerMain(argc, argv, KORVELLO_MCP_PROGRAM_VERSION);
}
