/*
 * Tests the workflow tools end to end against a library on disk in a scratch directory. The
 * fixture adds meetings, writes the catalog, then calls tools by name with JSON arguments and
 * compares the replies with the files left behind. Time comes from a clock that the test moves by
 * hand, so leases expire without waiting, while lock timeouts and sweep periods run in real time
 * and are shortened where they matter. The last tests hold the state lock or the catalog lock from
 * the test thread while a second thread runs a tool.
 */
#include "meeting_server/meeting_workflow.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "core/posix_file.h"
#include "core/sha256.h"
#include "core/text/text.h"
#include "meeting_server/testing/failure_matchers.h"
#include "meeting_server/testing/fixture_library.h"

namespace korvello::mcp {
namespace {

using testing::failureOf;
using testing::FixtureLibrary;
using testing::FixtureMeeting;
using namespace std::chrono_literals;
using Kind = MeetingAccessCatalog::Section::Kind;

// Copies share one counter through the pointer, so a test that stores a new value moves the time
// inside a workflow that already holds its own copy. The counter is atomic because the maintenance
// thread may read it while the test writes. The start value is 2026-02-25T06:13:20.250Z; its
// quarter second makes rounding of lease ends visible.
struct WorkflowTestClock {
  std::shared_ptr<std::atomic<double>> seconds = std::make_shared<std::atomic<double>>(1772000000.25);
  Date operator()() const { return dateFromSecondsSince1970(seconds->load()); }
};

// Counts from 1 March 2025, so day(1) is 2025-03-02T09:00Z. All such days lie well before the test
// clock's start.
Date day(int n) { return *parseIso8601("2025-03-01T09:00:00.000Z") + std::chrono::hours(24 * n); }

// Polls in real time, not by the test clock. The predicate is tested before the deadline, so it
// runs at least once even with a zero limit, and the wait may overrun the limit by one sleep and
// one evaluation.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class MeetingWorkflowTest : public ::testing::Test {
protected:
  // Files the test creates get no permissions for group or others. The mask belongs to the whole
  // process and stays set after the test.
  void SetUp() override { ::umask(077); }

  // Overwrites any date and ready time in the passed meeting and fills in a title only when it is
  // empty: day 2 gives "Meeting 2", ready at 10:00Z that day. The tests call writeCatalog()
  // afterwards, before the tools are expected to see the meeting.
  Uuid addReady(FixtureMeeting m, int readyDay) {
    m.title = m.title.empty() ? "Meeting " + std::to_string(readyDay) : m.title;
    m.date = day(readyDay);
    m.readyAt = day(readyDay) + 1h;
    return library.addMeeting(m).id;
  }
  // Each call builds a separate workflow on the same library and the same clock counter, and none
  // has its maintenance started. The caller owns it, and as a local of the test body it is gone
  // before the fixture's directory is.
  std::unique_ptr<MeetingWorkflow> workflow(WorkflowTiming timing = {}) {
    return std::make_unique<MeetingWorkflow>(library.root(), MeetingAccessReader(library.root()), clock, timing);
  }
  // Drops the tool's result and keeps the failure alone; the tests take an empty optional to mean
  // that the call succeeded.
  std::optional<MCPFailure> failure(MeetingWorkflow& w, const std::string& name, const Json& arguments) {
    return failureOf([&] { w.call(name, arguments); });
  }
  std::string exportsPath() const { return library.root() + "/meeting-workflow/v1/exports"; }
  // Yields an empty list both when no export is left and when the directory or its exports folder
  // cannot be had, so a test that expects emptiness first makes an export.
  std::vector<std::string> exportNames() {
    std::vector<std::string> names;
    if (auto dir = workflowDirectory(library.root(), false)) {
      if (auto exports = dir->folder("exports", false, false)) names = exports->entryNames();
    }
    return names;
  }

  // Declaration order matters: the library's path is built from the scratch path, and members are
  // destroyed in reverse, so the scratch directory outlives the library.
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("meeting-workflow");
  FixtureLibrary library{scratch.path() + "/Korvello"};
  WorkflowTestClock clock;
};

TEST_F(MeetingWorkflowTest, ArgumentChecksAndTheirPrecedence) {
  FixtureMeeting m;
  m.notes = "Notes";
  addReady(m, 1);
  library.writeCatalog();
  auto w = workflow();
  const std::string uuid = Uuid::random().uuidString();
  // The random uuid names no record in the catalog. Since an unknown record is reported as
  // unavailable elsewhere, getting invalid_input here also shows that arguments are judged before
  // records are looked up.
  const std::pair<const char*, Json> invalid[] = {
      {"list_ready", Json{{"limit", 101}}},
      {"list_ready", Json{{"limit", 0}}},
      {"list_ready", Json{{"limit", 2.5}}},
      {"list_ready", Json{{"limit", true}}},
      {"list_ready", Json{{"limit", "5"}}},
      {"list_ready", Json{{"mode", nullptr}}},
      {"list_ready", Json{{"mode", "Manual"}}},
      {"list_ready", Json{{"other", 1}}},
      {"update_proposal", Json{{"proposalID", uuid}, {"recordIDs", {uuid, uuid}}, {"expectedRevision", 1}, {"action", "claim"}}},
      {"update_proposal", Json{{"proposalID", uuid}, {"recordIDs", Json::array()}, {"expectedRevision", 1}, {"action", "claim"}}},
      {"update_proposal", Json{{"proposalID", uuid}, {"recordIDs", 5}, {"expectedRevision", 1}, {"action", "claim"}}},
      {"update_proposal", Json{{"proposalID", uuid}, {"recordIDs", {uuid}}, {"expectedRevision", 1}, {"action", "present"}}},
      {"update_proposal", Json{{"proposalID", uuid}, {"recordIDs", {uuid}}, {"expectedRevision", 1}, {"action", "claim"}, {"projectID", " \n"}}},
      {"update_proposal", Json{{"proposalID", uuid}, {"recordIDs", {uuid}}, {"expectedRevision", 0}, {"action", "claim"}}},
      {"update_proposal", Json{{"proposalID", "x"}, {"recordIDs", {uuid}}, {"expectedRevision", 1}, {"action", "claim"}}},
      {"update_proposal", Json{{"proposalID", uuid}, {"recordIDs", {uuid}}, {"expectedRevision", 1}, {"action", "complete"}, {"projectID", "p"}, {"taskAddress", "t"}}},
      {"prepare_originals", Json{{"items", Json::array()}}},
      {"prepare_originals", Json{{"items", {Json{{"recordID", uuid}, {"section", "Summary"}, {"version", "v"}}}}}},
      {"prepare_originals", Json{{"items", {Json{{"recordID", uuid}, {"section", "notes"}, {"version", "v"}, {"x", 1}}}}}},
      {"prepare_originals", Json{{"items", {Json{{"recordID", uuid}, {"section", "notes"}, {"version", std::string(4097, 'v')}}}}}},
      {"renew_export", Json{{"exportID", uuid}, {"until", "2026-03-01T10:00:00"}}},
      {"renew_export", Json{{"exportID", uuid}}},
      {"no_such_tool", Json::object()},
  };
  for (const auto& [name, arguments] : invalid) {
    EXPECT_EQ(failure(*w, name, arguments), MCPFailure::invalidInput) << name << " " << arguments.dump();
  }
  // Probes the item limit from both sides: 101 items are refused, and with one erased the
  // remaining 100 pass. They all name the same unknown record, so the accepted call still makes no
  // export and its exportID is null.
  Json items = Json::array();
  for (int i = 0; i < 101; ++i) items.push_back(Json{{"recordID", uuid}, {"section", "notes"}, {"version", "v"}});
  EXPECT_EQ(failure(*w, "prepare_originals", Json{{"items", items}}), MCPFailure::invalidInput);
  items.erase(items.begin());
  EXPECT_EQ(w->call("prepare_originals", Json{{"items", items}})["exportID"], nullptr) << "100 items are accepted";
  // A limit is judged by its value, not by its JSON number type: 5.0 is whole and passes, while
  // 2.5 above is refused.
  EXPECT_EQ(w->call("list_ready", Json{{"limit", 5.0}})["proposals"].size(), 1u);

  // A closed library answers before a bad argument does, except for release_export.
  library.catalog().access = MeetingAccessCatalog::Access::closed;
  library.catalog().connectionID.reset();
  // The workflow was built before this change, so the new answers below show that a call goes by
  // the catalog as it now stands on disk, not by one kept from construction.
  library.writeCatalog();
  EXPECT_EQ(failure(*w, "list_ready", Json{{"limit", 101}}), MCPFailure::notConnected);
  EXPECT_EQ(failure(*w, "renew_export", Json{{"exportID", "x"}}), MCPFailure::notConnected);
  EXPECT_EQ(failure(*w, "release_export", Json{{"exportID", "x"}}), MCPFailure::invalidInput);
}

TEST_F(MeetingWorkflowTest, ListReadyOffersReadyMeetingsWithExcerpts) {
  FixtureMeeting whitespaceSummary;
  // Whitespace alone does not count as text, so the excerpt must come from the notes, and the
  // notes must lose their surrounding blanks.
  whitespaceSummary.summary = " \n\t ";
  whitespaceSummary.notes = "  Notes of the meeting.\n";
  whitespaceSummary.transcript = "Transcript";
  // 299 flags (8 bytes, one character each), then three-byte characters: byte
  // 2400 falls inside the third of them.
  std::string flags;
  for (int i = 0; i < 299; ++i) flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  std::string euros;
  for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";
  FixtureMeeting cut;
  // 299 flags take 2392 bytes; two euro signs end at byte 2398 and a third would end at 2401. The
  // excerpt therefore stops after two, at 301 characters, so here the byte limit decides and not
  // the limit of 600 characters.
  cut.summary = flags + euros;
  FixtureMeeting longNotes;
  // The opposite case: 700 bytes fit within 2400, so the character limit cuts the text at 600.
  longNotes.notes = std::string(700, 'x');
  FixtureMeeting transcriptOnly;
  transcriptOnly.transcript = "Only the transcript.";
  FixtureMeeting nothing;
  FixtureMeeting notReady;
  notReady.summary = "Not ready";
  // Has a date but no ready time. It is the earliest meeting of all, so it would push the expected
  // entries out of place if a date were enough to be offered.
  notReady.date = day(0);

  Uuid a = addReady(whitespaceSummary, 1);
  Uuid b = addReady(cut, 2);
  Uuid c = addReady(longNotes, 3);
  Uuid d = addReady(transcriptOnly, 4);
  Uuid e = addReady(nothing, 5);
  library.addMeeting(notReady);
  library.writeCatalog();

  auto w = workflow();
  Json reply = w->call("list_ready", Json::object());
  const Json& proposals = reply["proposals"];
  // Must stop the test on a mismatch, because the loop and the later checks index into this array
  // without testing its bounds.
  ASSERT_EQ(proposals.size(), 5u);
  const std::tuple<Uuid, Json, Json> expected[] = {
      {a, "Notes of the meeting.", "notes"},
      {b, flags + "\xE2\x82\xAC\xE2\x82\xAC", "summary"},
      {c, std::string(600, 'x'), "notes"},
      {d, "Only the transcript.", "transcript"},
      {e, nullptr, nullptr},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& [id, excerpt, section] = expected[i];
    const Json& entry = proposals[i];
    EXPECT_EQ(entry["recordID"], id.uuidString()) << i;
    EXPECT_EQ(entry["excerpt"], excerpt) << i;
    EXPECT_EQ(entry["excerptSection"], section) << i;
    EXPECT_EQ(entry["state"], "prepared");
    EXPECT_EQ(entry["revision"], 1);
    EXPECT_EQ(entry["version"], library.meeting(id).version);
    EXPECT_EQ(entry["title"], library.meeting(id).title);
    EXPECT_EQ(entry["readyAt"], *library.meeting(id).readyAt);
    EXPECT_EQ(entry["completeness"], "complete");
    EXPECT_TRUE(Uuid::parse(entry["proposalID"].get<std::string>()));
  }
  // Claimed in manual mode it stays on offer, in scheduled mode it does not.
  Json claim = w->call("update_proposal", Json{{"proposalID", proposals[0]["proposalID"]},
                                               {"recordIDs", {a.lowercaseString()}},
                                               {"expectedRevision", 1},
                                               {"action", "claim"}});
  EXPECT_EQ(claim["status"], "applied");
  EXPECT_EQ(claim["revision"], 2);
  EXPECT_EQ(w->call("list_ready", Json{{"limit", 1}})["proposals"][0]["state"], "claimed");
  // The limit applies after claimed proposals are passed over: with limit 1 the reply holds the
  // second meeting rather than nothing.
  EXPECT_EQ(w->call("list_ready", Json{{"mode", "scheduled"}, {"limit", 1}})["proposals"][0]["recordID"],
            b.uuidString());
  // An update for a record the catalog no longer lists.
  EXPECT_EQ(failure(*w, "update_proposal", Json{{"proposalID", proposals[0]["proposalID"]},
                                                {"recordIDs", {Uuid::random().uuidString()}},
                                                {"expectedRevision", 1},
                                                {"action", "claim"}}),
            MCPFailure::unavailable);
}

TEST_F(MeetingWorkflowTest, ListReadyWithoutReadyMeetingsTouchesNothing) {
  FixtureMeeting m;
  m.notes = "n";
  m.date = day(1);
  library.addMeeting(m);
  library.writeCatalog();
  EXPECT_EQ(workflow()->call("list_ready", Json::object()), (Json{{"proposals", Json::array()}}));
  // Asking must not leave traces: the workflow's directory is not created when there is nothing to
  // propose.
  EXPECT_FALSE(pathExists(library.root() + "/meeting-workflow"));
}

TEST_F(MeetingWorkflowTest, PrepareOriginalsCopiesExactBytesUnderALease) {
  FixtureMeeting m;
  m.notes = "Notes \xC3\xBC\n";
  m.transcript = "Transcript bytes\r\n";
  // An empty section is not a missing one: it is reported as "empty" and still gets a file of zero
  // bytes.
  m.summary = "";
  Uuid a = addReady(m, 1);
  FixtureMeeting other;
  other.notes = "Other notes";
  Uuid b = addReady(other, 2);
  library.writeCatalog();
  const std::string va = library.meeting(a).version;
  const std::string vb = library.meeting(b).version;
  // The second meeting's file changes without a new catalog: it no longer verifies.
  {
    std::string path = library.sectionPath(b, Kind::notes);
    // Opened without truncation, so "Otter" replaces just the first five bytes of "Other notes".
    // The length stays at 11 bytes, and a check of the size alone would not notice the change.
    UniqueFd fd = openFile(path, O_WRONLY);
    writeAll(fd.get(), "Otter", path);
  }

  auto w = workflow();
  auto item = [](Uuid id, const char* section, const std::string& version) {
    return Json{{"recordID", id.lowercaseString()}, {"section", section}, {"version", version}};
  };
  Json reply = w->call("prepare_originals",
                       Json{{"items",
                             {item(a, "notes", va), item(a, "notes", va), item(a, "transcript", va),
                              item(a, "summary", va), item(b, "notes", vb), item(a, "notes", "old"),
                              item(Uuid::random(), "notes", "v")}}});
  std::string exportID = reply["exportID"];
  EXPECT_TRUE(Uuid::parse(exportID));
  EXPECT_EQ(exportID, Uuid::parse(exportID)->lowercaseString());
  // The lease end is rounded up to a whole second: the clock's 1772000000.25 becomes 1772000001,
  // to which 900 seconds are added.
  EXPECT_EQ(reply["leaseUntil"], formatIso8601(dateFromSecondsSince1970(1772000001.0 + 900)));
  const Json& items = reply["items"];
  ASSERT_EQ(items.size(), 7u);
  // One status for each requested item, in request order. The repeated first item gets a copy of
  // its own, and one item that fails does not keep the others from being exported.
  const std::pair<const char*, const char*> statuses[] = {
      {"available", "1-notes.md"}, {"available", "2-notes.md"}, {"available", "3-transcript.md"},
      {"empty", "4-summary.md"},   {"unreadable", nullptr},     {"changed", nullptr},
      {"unavailable", nullptr}};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(items[i]["status"], statuses[i].first) << i;
    if (!statuses[i].second) {
      EXPECT_FALSE(items[i].contains("file")) << i;
      EXPECT_FALSE(items[i].contains("sha256")) << i;
      continue;
    }
    std::string file = items[i]["file"];
    EXPECT_EQ(lastPathComponent(file), statuses[i].second);
    EXPECT_EQ(parentPath(parentPath(file)), exportsPath());
    std::string bytes = readFileContents(file);
    EXPECT_EQ(items[i]["byteCount"], bytes.size());
    EXPECT_EQ(items[i]["sha256"], sha256Hex(bytes));
  }
  EXPECT_EQ(readFileContents(items[0]["file"]), *m.notes);
  EXPECT_EQ(items[0]["sha256"], items[1]["sha256"]);
  EXPECT_EQ(readFileContents(items[2]["file"]), *m.transcript);
  EXPECT_EQ(items[4]["recordID"], b.uuidString());
  // The copy of the section that did not verify was written as its bytes
  // streamed past, and went again.
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(parentPath(items[0]["file"].get<std::string>()))) {
    copies.push_back(entry.path().filename());
  }
  // The lease record and the lock file live beside the copies and are taken out before comparing.
  // Sorting is needed because directory iteration has no defined order.
  std::erase(copies, "lease.json");
  std::erase(copies, "writer.lock");
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"1-notes.md", "2-notes.md", "3-transcript.md", "4-summary.md"}));

  // Every item stale or unknown: no export at all.
  Json stale = w->call("prepare_originals", Json{{"items", {item(a, "notes", "old"), item(Uuid::random(), "notes", "v")}}});
  EXPECT_EQ(stale["exportID"], nullptr);
  EXPECT_EQ(stale["leaseUntil"], nullptr);
  EXPECT_EQ(stale["items"][0]["status"], "changed");
  EXPECT_EQ(stale["items"][1]["status"], "unavailable");
  // The one folder is that of the first request, so the stale request left none behind.
  EXPECT_EQ(exportNames().size(), 1u);
}

// A section longer than any piece it streams through is copied byte for
// byte, and its excerpt is that of its first bytes.
TEST_F(MeetingWorkflowTest, LongSectionsAreCopiedAndExcerptedWhole) {
  std::string transcript;
  // Grows to at least 2.5 MiB. The running number makes each line different, so a lost, repeated
  // or swapped piece would show, and the two-byte letters can fall across the edge of a piece.
  for (int i = 0; transcript.size() < (std::size_t{5} << 19); ++i) transcript += "Größe " + std::to_string(i) + "\n";
  FixtureMeeting m;
  m.transcript = transcript;
  Uuid a = addReady(m, 1);
  library.writeCatalog();
  auto w = workflow();
  Json proposals = w->call("list_ready", Json::object())["proposals"];
  ASSERT_EQ(proposals.size(), 1u);
  // Six hundred characters, which the first 2400 bytes hold, less the line
  // feed they may end with.
  std::string excerpt(text::prefixGraphemes(transcript, 600));
  if (excerpt.back() == '\n') excerpt.pop_back();
  EXPECT_EQ(proposals[0]["excerpt"], excerpt);
  Json reply = w->call("prepare_originals", Json{{"items", {Json{{"recordID", a.lowercaseString()},
                                                                  {"section", "transcript"},
                                                                  {"version", library.meeting(a).version}}}}});
  ASSERT_EQ(reply["items"][0]["status"], "available");
  EXPECT_EQ(readFileContents(reply["items"][0]["file"]), transcript);
}

TEST_F(MeetingWorkflowTest, RenewAndReleaseThroughTheTools) {
  FixtureMeeting m;
  m.notes = "Notes";
  Uuid a = addReady(m, 1);
  library.writeCatalog();
  auto w = workflow();
  Json prepared = w->call("prepare_originals", Json{{"items", {Json{{"recordID", a.uuidString()}, {"section", "notes"},
                                                                      {"version", library.meeting(a).version}}}}});
  std::string exportID = prepared["exportID"];
  // The tools accept an export ID in either case and answer in lower case.
  std::string upper = Uuid::parse(exportID)->uuidString();

  // 2026-02-25T06:13:20.250Z is the clock; the lease ends 900 seconds later.
  Json renewed = w->call("renew_export", Json{{"exportID", upper}, {"until", "2026-02-25T08:00:00.123+01:00"}});
  EXPECT_EQ(renewed, (Json{{"status", "active"}, {"exportID", exportID}, {"leaseUntil", "2026-02-25T07:00:00.123Z"}}));
  // An earlier time than the current lease end is not an error, but it does not shorten the lease:
  // 06:30 leaves 07:00:00.123 in place.
  Json unchanged = w->call("renew_export", Json{{"exportID", exportID}, {"until", "2026-02-25T06:30:00Z"}});
  EXPECT_EQ(unchanged["leaseUntil"], "2026-02-25T07:00:00.123Z");
  // Both ends of the permitted range: this time is 1.25 seconds behind the clock, and the next one
  // is 0.75 seconds more than a day ahead of it.
  EXPECT_EQ(failure(*w, "renew_export", Json{{"exportID", exportID}, {"until", "2026-02-25T06:13:19Z"}}),
            MCPFailure::invalidInput);
  EXPECT_EQ(failure(*w, "renew_export", Json{{"exportID", exportID}, {"until", "2026-02-26T06:13:21Z"}}),
            MCPFailure::invalidInput);
  // Beyond what a date holds; it wrapped to 07:00 of the same day once.
  EXPECT_EQ(failure(*w, "renew_export", Json{{"exportID", exportID}, {"until", "2610-09-16T06:34:33.709551616Z"}}),
            MCPFailure::invalidInput);

  // Releasing twice gives the same answer, so a client may repeat the call when unsure whether the
  // first one arrived.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(w->call("release_export", Json{{"exportID", upper}}),
              (Json{{"status", "released"}, {"exportID", exportID}}));
  }
  EXPECT_TRUE(exportNames().empty());
  EXPECT_EQ(failure(*w, "renew_export", Json{{"exportID", exportID}, {"until", "2026-02-25T07:00:00Z"}}),
            MCPFailure::unavailable);
}

TEST_F(MeetingWorkflowTest, MaintenanceSweepsAtOnceThenPeriodicallyUntilDestroyed) {
  FixtureMeeting m;
  m.notes = "Notes";
  Uuid a = addReady(m, 1);
  library.writeCatalog();
  Json item = Json{{"recordID", a.uuidString()}, {"section", "notes"}, {"version", library.meeting(a).version}};
  auto w = workflow(WorkflowTiming{kWorkflowLockTimeout, 300ms});
  // A std::function, because it is given a second lambda below. This one refers to `w` and must
  // not be called once `w` has been reset.
  std::function<Json()> prepare = [&] { return w->call("prepare_originals", Json{{"items", {item}}}); };

  // Expiry is the clock passing the lease end.
  prepare();
  // The lease ends at 1772000901, and the clock now reads 1772000902.25, just past it.
  clock.seconds->store(1772000000.25 + 902);
  w->startMaintenance();
  EXPECT_TRUE(exportNames().empty()) << "the first sweep runs at once";

  // This lease runs to 1772001803, so the periodic sweeps leave the export alone until the clock
  // is moved on.
  prepare();
  w->startMaintenance();  // no second immediate sweep
  EXPECT_EQ(exportNames().size(), 1u);
  clock.seconds->store(1772000000.25 + 2000);
  EXPECT_TRUE(eventually([&] { return exportNames().empty(); }, 5s)) << "a periodic sweep removes it";

  // Joins the maintenance thread. The next workflow never starts its own, so nothing is left to
  // sweep the export that it makes.
  w.reset();
  auto again = workflow();
  prepare = [&] { return again->call("prepare_originals", Json{{"items", {item}}}); };
  prepare();
  clock.seconds->store(1772000000.25 + 5000);
  // Longer than two of the 300 ms periods, so a thread that had survived would have removed the
  // expired export by now.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(exportNames().size(), 1u) << "no sweep runs after the workflow is gone";
}

// A stuck holder of "state.lock" makes the tool give up and let go of the
// catalog's shared lock, so the application's writer can go on.
TEST_F(MeetingWorkflowTest, AStuckStateLockDoesNotHoldTheCatalogWriter) {
  FixtureMeeting m;
  m.notes = "Notes";
  addReady(m, 1);
  library.writeCatalog();
  auto w = workflow(WorkflowTiming{500ms, 5000ms});
  // Without a ready meeting the tool creates no workflow directory, so the meeting and this call
  // must come before the lock inside that directory is taken.
  w->call("list_ready", Json::object());
  auto stateLock = workflowDirectory(library.root(), false)->lock("state.lock", false, false);
  ASSERT_TRUE(stateLock && stateLock->acquired());

  std::atomic<bool> writerGotIn = false;
  std::optional<MCPFailure> result;
  std::thread tool([&] { result = failure(*w, "list_ready", Json::object()); });
  std::this_thread::sleep_for(100ms);
  // flock belongs to the open file description, so this separate descriptor competes with the
  // tool's lock although both are in one process.
  UniqueFd access = openFile(library.accessDirectory() + "/access.lock", O_RDWR);
  auto started = std::chrono::steady_clock::now();
  // Blocks until the lock is free; the loop repeats the call when a signal interrupts it.
  while (::flock(access.get(), LOCK_EX) != 0) {
  }
  writerGotIn = true;
  auto waited = std::chrono::steady_clock::now() - started;
  ::flock(access.get(), LOCK_UN);
  tool.join();
  EXPECT_TRUE(writerGotIn);
  EXPECT_LT(waited, 5s);
  // Reading the result is sound after the join. The state lock is still held here, so the tool
  // ended by its 500 ms timeout.
  EXPECT_EQ(result, MCPFailure::unavailable);
}

// While a tool waits for "state.lock" it holds no catalog lock: the
// application's writer gets in without waiting, and the tool finishes once
// the state lock is free.
TEST_F(MeetingWorkflowTest, AWaitingToolLeavesTheCatalogLockFree) {
  FixtureMeeting m;
  m.notes = "Notes";
  addReady(m, 1);
  library.writeCatalog();
  auto w = workflow(WorkflowTiming{5000ms, 5000ms});
  w->call("list_ready", Json::object());
  auto stateLock = workflowDirectory(library.root(), false)->lock("state.lock", false, false);
  ASSERT_TRUE(stateLock && stateLock->acquired());

  // Atomic because it is read while the tool still runs; `result` is read after the join and needs
  // no such care.
  std::atomic<bool> done = false;
  std::optional<MCPFailure> result;
  std::thread tool([&] {
    result = failure(*w, "list_ready", Json::object());
    done = true;
  });
  std::this_thread::sleep_for(100ms);
  UniqueFd access = openFile(library.accessDirectory() + "/access.lock", O_RDWR);
  bool writerGotIn = false;
  // One second is well below the tool's lock timeout of five, so a writer that gets in by then did
  // not owe it to the tool giving up.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (!writerGotIn && std::chrono::steady_clock::now() < deadline) {
    // Tries without blocking, so that a catalog lock held by the tool ends in a failed check at
    // the deadline and not in a long wait.
    writerGotIn = ::flock(access.get(), LOCK_EX | LOCK_NB) == 0;
    if (!writerGotIn) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(writerGotIn);
  EXPECT_FALSE(done) << "the tool gave up instead of waiting";
  ::flock(access.get(), LOCK_UN);
  // Must come before the join, or the tool would wait out its timeout and fail. The catalog lock
  // has been given back first, so the tool finds both free.
  stateLock.reset();
  tool.join();
  EXPECT_EQ(result, std::nullopt);
}

}  // namespace
}  // namespace korvello::mcp
