// korvello-mcp: the meeting-library server that a coding agent starts over
// standard input and output.
#include "meeting_server/mcp_server.h"

int main(int argc, char** argv) { return korvello::mcp::meetingServerMain(argc, argv); }
