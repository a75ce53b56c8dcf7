/*
 * Writes a library with one meeting of fixed content, so its identifier and version are the same
 * in every run.
 */
#include "meeting_server/testing/fuzz_library.h"

#include "core/date.h"
#include "meeting_server/testing/fixture_library.h"

namespace korvello::mcp::testing {

Uuid fuzzMeetingID() { return *Uuid::parse("00000000-0000-4000-8000-000000000001"); }

void writeFuzzLibrary(const std::string& root) {
  FixtureLibrary library(root);
  FixtureMeeting meeting;
  meeting.id = fuzzMeetingID();
  meeting.title = "Budget review";
  meeting.date = *parseIso8601("2025-03-04T10:15:00.000Z");
  // The section texts feed the version that the seeds quote, so changing one means updating the
  // seeds.
  meeting.transcript = "**Speaker 1** [00:00:05]\nWe went through the budget. Überprüfung ✓\n";
  meeting.notes = "Notes";
  meeting.summary = "";
  // Without it the workflow tools find nothing ready and write nothing.
  meeting.readyAt = *parseIso8601("2025-03-04T11:00:00.000Z");
  library.addMeeting(meeting);
  library.writeCatalog();
}

}  // namespace korvello::mcp::testing
