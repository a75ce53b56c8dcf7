// Test-only tool: writes a small fixture library at the given root and prints
// what the client test needs to know about it as one JSON object.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/json.h"
#include "core/sha256.h"
#include "meeting_server/testing/fixture_library.h"

using namespace korvello;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <library-root>\n", argv[0]);
    return 64;
  }
  mcp::testing::FixtureLibrary library(argv[1]);
  const Date base = *parseIso8601("2025-03-01T09:00:00.000Z");
  int budgetMeetings = 0;
  Json readyRecordIDs = Json::array();
  for (int i = 0; i < 12; ++i) {
    mcp::testing::FixtureMeeting m;
    m.title = "Weekly sync " + std::to_string(i + 1);
    m.date = base + std::chrono::hours(24 * i);
    bool budget = i % 2 == 0;
    budgetMeetings += budget ? 1 : 0;
    m.transcript = "**Speaker 1** [00:00:0" + std::to_string(i % 10) + "]\nWelcome to the weekly sync.\n" +
                   (budget ? "Then we went through the Budget review for the quarter.\n" : "Nothing else today.\n");
    if (i % 3 == 0) m.summary = "Short summary of sync " + std::to_string(i + 1) + ".";
    // The first two are ready for the workflow tools: one with a summary, one
    // with a transcript only.
    if (i < 2) m.readyAt = base + std::chrono::hours(24 * 40 + i);
    const Uuid id = library.addMeeting(m).id;
    if (i < 2) readyRecordIDs.push_back(id.uuidString());
  }
  // A transcript of many pages with multi-byte characters and time codes.
  std::string longTranscript;
  for (int block = 0; longTranscript.size() < 40000; ++block) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[00:%02d:%02d]", (block * 7 / 60) % 60, (block * 7) % 60);
    longTranscript += "**Speaker " + std::to_string(block % 3 + 1) + "** " + stamp + "\n";
    longTranscript += "Block " + std::to_string(block) +
                      ": Überprüfung der Zahlen, café au lait, 日本語のテキスト, and the plan moves on. ✓\n\n";
  }
  mcp::testing::FixtureMeeting longMeeting;
  longMeeting.title = "Quarterly planning";
  longMeeting.date = base + std::chrono::hours(24 * 30);
  longMeeting.transcript = longTranscript;
  longMeeting.notes = "Notes of the planning.";
  longMeeting.readyAt = base + std::chrono::hours(24 * 40 + 2);
  const Uuid longID = library.addMeeting(longMeeting).id;
  readyRecordIDs.push_back(longID.uuidString());
  library.writeCatalog();

  Json info = {{"connectionID", library.connectionID()},
               {"meetingCount", 13},
               {"searchTerm", "budget"},
               {"searchMatches", budgetMeetings},
               {"longRecordID", longID.lowercaseString()},
               {"longTranscriptBytes", longTranscript.size()},
               {"longTranscriptSha256", sha256Hex(longTranscript)},
               {"longNotes", *longMeeting.notes},
               {"readyRecordIDs", readyRecordIDs}};
  std::printf("%s\n", dumpCompact(info).c_str());
  return 0;
}
