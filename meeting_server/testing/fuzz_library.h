// The small library the message-loop fuzz target serves: one ready meeting,
// so that the reading tools and the workflow writers (proposal state,
// exports and their leases) all run under fuzzing. Shared with a test that
// proves the seeds reach those writers.
#pragma once

#include <string>

#include "core/uuid.h"

namespace korvello::mcp::testing {

// The meeting's identifier, as the seed corpus names it.
Uuid fuzzMeetingID();

// Writes the library with its catalog at `root` (which must not exist).
void writeFuzzLibrary(const std::string& root);

}  // namespace korvello::mcp::testing
