/*
 * Exercises the proposal store against a real state file in a private scratch directory. The
 * fixture makes an empty root, and its seeding helper writes a chosen proposal straight into the
 * file, so a test can begin in a state without first walking the store there. The tests then call
 * the store and check both its reply and the bytes on disk, since a refused action must leave the
 * file as it was. Later cases cover listing order, state files that must be refused, a lock held
 * by someone else and two forked processes working on one file.
 */
#include "meeting_server/proposal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/json.h"
#include "core/posix_file.h"
#include "meeting_server/testing/failure_matchers.h"

namespace korvello::mcp {
namespace {

using testing::failureOf;
using namespace std::chrono_literals;
using S = ProposalState;
using A = ProposalAction;

// Puts `n` in the last byte and sets the version and variant bits of a version 4 UUID, so 1 gives
// 00000000-0000-4000-8000-000000000001, the identifier spelled out in the bad state files below.
// Only the low eight bits of `n` count: 256 would give the same identifier as 0. Records and
// proposals draw on the same numbers, so tests number proposals from 90 to keep them apart.
Uuid proposalIdNumber(int n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[15] = static_cast<std::uint8_t>(n);
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  return Uuid(bytes);
}

// Leaves the four optional texts unset, which is enough for claim, defer and skip. Present, assign
// and complete carry texts, so the state machine test fills in its updates itself.
ProposalUpdate makeUpdate(Uuid id, Uuid recordID, std::int64_t expectedRevision, ProposalAction action) {
  ProposalUpdate update;
  update.id = id;
  update.recordID = recordID;
  update.expectedRevision = expectedRevision;
  update.action = action;
  return update;
}

Proposal makeProposal(Uuid id, Uuid recordID, std::string version, std::int64_t revision, ProposalState state) {
  Proposal p;
  p.id = id;
  p.recordID = recordID;
  p.version = std::move(version);
  p.revision = revision;
  p.state = state;
  return p;
}

// Ready times may be plain dates or full timestamps; the listing tests rely only on their order.
MeetingRecord readyRecord(int n, std::string readyAt, std::string version = "v1") {
  MeetingRecord r;
  r.id = proposalIdNumber(n);
  r.version = std::move(version);
  r.readyAt = std::move(readyAt);
  r.completeness = MeetingRecord::Completeness::complete;
  return r;
}

class ProposalStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ::umask(077);
    // The mask set above belongs to the whole process and strips group and other permissions from
    // every file created later. Only the root is made here: the workflow directory below it must
    // stay absent, because one test checks that an empty listing does not create it.
    root = scratch.path() + "/Korvello";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  }
  std::string statePath() const { return root + "/meeting-workflow/v1/state.json"; }

  // Stores exactly one proposal for `record`.
  void seed(const Proposal& p) {
    // Replaces the whole file, so an earlier seed does not survive. The proposal's own identifier
    // goes in through `lowercaseString`, while the state machine test expects `uuidString` in the
    // reply.
    workflowDirectory(root, true)->encode(
        Json{{"proposals", {{p.recordID.uuidString(), {{"id", p.id.lowercaseString()},
                                                        {"recordID", p.recordID.uuidString()},
                                                        {"version", p.version},
                                                        {"revision", p.revision},
                                                        {"state", proposalStateName(p.state)}}}}}},
        "state.json");
    // The optional texts are added in a second write, so a text that is not set has no key at all
    // instead of a null.
    if (p.deliveryAddress || p.projectID || p.taskAddress || p.resultURL) {
      Json state = parseJson(readFileContents(statePath()));
      Json& stored = state["proposals"][p.recordID.uuidString()];
      if (p.deliveryAddress) stored["deliveryAddress"] = *p.deliveryAddress;
      if (p.projectID) stored["projectID"] = *p.projectID;
      if (p.taskAddress) stored["taskAddress"] = *p.taskAddress;
      if (p.resultURL) stored["resultURL"] = *p.resultURL;
      workflowDirectory(root, true)->encode(state, "state.json");
    }
  }

  // GoogleTest builds a new fixture for each test, so every test starts with its own directory and
  // no state file.
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("proposal-store");
  std::string root;
};

// Rows are filled by position, and the trailing optionals share one type, so reordering fields
// would still compile but change what the rows mean. `{}` in a row leaves that text unset.
struct TransitionCase {
  const char* name;
  S from;
  std::int64_t revision;
  A action;
  // The revision the caller claims to have seen, against `revision`, which is the one seeded in
  // the file.
  std::int64_t expected;
  const char* status;
  S to;
  std::int64_t revisionAfter;
  std::optional<std::string> delivery = std::nullopt;  // of the update
  std::optional<std::string> project = std::nullopt;
  std::optional<std::string> result = std::nullopt;
  // The stored texts are seeded with the proposal, so a repeated action can be compared with what
  // an earlier one left behind.
  std::optional<std::string> storedDelivery = std::nullopt;
  std::optional<std::string> storedProject = std::nullopt;
  std::optional<std::string> storedResult = std::nullopt;
};

// The state machine with the revision rules, one row per case.
TEST_F(ProposalStoreTest, StateMachine) {
  const std::string task = "task://1";
  // An applied action needs the exact revision and raises it by one: claim at 1 gives 2. A caller
  // that repeats it with the old revision 1 gets "already_applied", as the state already is the
  // wanted one. Being one behind is not enough by itself: claim with 4 on a prepared proposal at 5
  // is a conflict. Repeats must also carry the same texts, with canonically equivalent spellings
  // counted as equal. At the largest 64-bit revision there is no next number, so the action is a
  // conflict instead of an overflow.
  const TransitionCase cases[] = {
      {"claim new", S::prepared, 1, A::claim, 1, "applied", S::claimed, 2},
      {"claim repeated", S::claimed, 2, A::claim, 1, "already_applied", S::claimed, 2},
      {"claim at current revision", S::claimed, 2, A::claim, 2, "already_applied", S::claimed, 2},
      {"claim far ahead", S::claimed, 2, A::claim, 3, "conflict", S::claimed, 2},
      {"claim stale", S::prepared, 5, A::claim, 3, "conflict", S::prepared, 5},
      {"claim one behind", S::prepared, 5, A::claim, 4, "conflict", S::prepared, 5},
      {"claim deferred", S::deferred, 3, A::claim, 3, "applied", S::claimed, 4},
      {"claim offered", S::offered, 3, A::claim, 3, "conflict", S::offered, 3},
      {"present prepared", S::prepared, 1, A::present, 1, "conflict", S::prepared, 1, "mail"},
      {"present claimed", S::claimed, 2, A::present, 2, "applied", S::offered, 3, "mail"},
      {"present repeated", S::offered, 3, A::present, 2, "already_applied", S::offered, 3, "mail", {}, {}, "mail"},
      {"present composed equals decomposed", S::offered, 3, A::present, 3, "already_applied", S::offered, 3,
       "caf\xC3\xA9", {}, {}, "cafe\xCC\x81"},
      {"present other address", S::offered, 3, A::present, 3, "conflict", S::offered, 3, "other", {}, {}, "mail"},
      {"defer offered", S::offered, 3, A::defer, 3, "applied", S::deferred, 4},
      {"defer deferred", S::deferred, 4, A::defer, 4, "already_applied", S::deferred, 4},
      {"defer assigned", S::assigned, 4, A::defer, 4, "conflict", S::assigned, 4, {}, "p", {}, {}, "p"},
      {"skip deferred", S::deferred, 2, A::skip, 2, "applied", S::skipped, 3},
      {"skip assigned", S::assigned, 2, A::skip, 2, "conflict", S::assigned, 2, {}, "p", {}, {}, "p"},
      {"claim skipped", S::skipped, 2, A::claim, 2, "conflict", S::skipped, 2},
      {"assign prepared", S::prepared, 1, A::assign, 1, "applied", S::assigned, 2, {}, "p"},
      {"assign repeated", S::assigned, 2, A::assign, 1, "already_applied", S::assigned, 2, {}, "p", {}, {}, "p"},
      {"assign other project", S::assigned, 2, A::assign, 2, "conflict", S::assigned, 2, {}, "q", {}, {}, "p"},
      {"complete assigned", S::assigned, 2, A::complete, 2, "applied", S::completed, 3, {}, "p", "r", {}, "p"},
      {"complete other project", S::assigned, 2, A::complete, 2, "conflict", S::assigned, 2, {}, "q", "r", {}, "p"},
      {"complete repeated", S::completed, 3, A::complete, 2, "already_applied", S::completed, 3, {}, "p", "r", {},
       "p", "r"},
      {"complete other result", S::completed, 3, A::complete, 3, "conflict", S::completed, 3, {}, "p", "s", {}, "p",
       "r"},
      {"complete claimed", S::claimed, 2, A::complete, 2, "conflict", S::claimed, 2, {}, "p", "r"},
      {"largest revision", S::prepared, std::numeric_limits<std::int64_t>::max(), A::claim,
       std::numeric_limits<std::int64_t>::max(), "conflict", S::prepared, std::numeric_limits<std::int64_t>::max()},
  };
  ProposalStore store(root);
  for (const auto& c : cases) {
    MeetingRecord record = readyRecord(1, "2025-01-01T00:00:00.000Z", "current-version");
    // The stored version differs from the record's on purpose, so the check below can tell which
    // of the two ended up in the file. The task address is the same on both sides and present
    // whenever a project is, so rows differ by project and result only.
    Proposal stored{proposalIdNumber(90), record.id, "first-version", c.revision, c.from,
                    c.storedDelivery,    c.storedProject, c.storedProject ? std::optional(task) : std::nullopt,
                    c.storedResult};
    seed(stored);
    // Taken after seeding, so that a reply other than "applied" can be checked against the file
    // byte for byte.
    std::string before = readFileContents(statePath());
    ProposalUpdate update{stored.id, record.id, c.expected, c.action, c.delivery, c.project,
                          c.project ? std::optional(task) : std::nullopt, c.result};
    Json reply = store.update(update, record);
    EXPECT_EQ(reply["status"], c.status) << c.name;
    EXPECT_EQ(reply["state"], proposalStateName(c.to)) << c.name;
    EXPECT_EQ(reply["revision"], c.revisionAfter) << c.name;
    EXPECT_EQ(reply["proposalID"], stored.id.uuidString()) << c.name;
    if (std::string_view(c.status) == "applied") {
      Json file = parseJson(readFileContents(statePath()))["proposals"][record.id.uuidString()];
      EXPECT_EQ(file["revision"], c.revisionAfter) << c.name;
      EXPECT_EQ(file["state"], proposalStateName(c.to)) << c.name;
      // Assigning moves the proposal to the record's current version; the other applied actions
      // keep the version it was created with.
      EXPECT_EQ(file["version"], c.action == A::assign ? "current-version" : "first-version") << c.name;
      if (c.action == A::present) {
        EXPECT_EQ(reply["deliveryAddress"], *c.delivery) << c.name;
      }
      if (c.action == A::complete) {
        EXPECT_EQ(reply["resultURL"], *c.result) << c.name;
      }
    } else {
      EXPECT_EQ(readFileContents(statePath()), before) << c.name << ": only an applied action writes";
    }
  }
}

// Three ways to miss: no stored proposal, a different proposal for the same record, and the right
// identifier with revision 0, below the first valid revision 1. Each is a failure, not a
// "conflict" reply.
TEST_F(ProposalStoreTest, UpdateOfAnUnknownProposalFails) {
  ProposalStore store(root);
  MeetingRecord record = readyRecord(1, "2025-01-01T00:00:00.000Z");
  ProposalUpdate update = makeUpdate(proposalIdNumber(90), record.id, 1, A::claim);
  EXPECT_EQ(failureOf([&] { store.update(update, record); }), MCPFailure::unavailable);
  seed(makeProposal(proposalIdNumber(91), record.id, "v1", 1, S::prepared));
  EXPECT_EQ(failureOf([&] { store.update(update, record); }), MCPFailure::unavailable);
  seed(makeProposal(proposalIdNumber(90), record.id, "v1", 0, S::prepared));
  EXPECT_EQ(failureOf([&] { store.update(update, record); }), MCPFailure::unavailable);
}

TEST_F(ProposalStoreTest, ListsOldestReadyRecordsAndCreatesProposalsOnce) {
  ProposalStore store(root);
  MeetingRecord notReady = readyRecord(9, "");
  notReady.readyAt.reset();
  EXPECT_TRUE(store.list({notReady}, ProposalMode::manual, 5).empty());
  EXPECT_FALSE(pathExists(root + "/meeting-workflow"));

  // Equal ready times order by identifier text.
  std::vector<MeetingRecord> records = {readyRecord(3, "2025-01-02"), readyRecord(2, "2025-01-01"),
                                        readyRecord(1, "2025-01-02"), notReady};
  // Record 2 is the oldest; 1 and 3 tie on the later date and 1 sorts first, so a limit of 2 gives
  // records 2 and 1.
  auto first = store.list(records, ProposalMode::manual, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].second.id, proposalIdNumber(2));
  EXPECT_EQ(first[1].second.id, proposalIdNumber(1));
  EXPECT_EQ(first[0].first.revision, 1);
  EXPECT_EQ(first[0].first.state, S::prepared);
  Json state = parseJson(readFileContents(statePath()));
  EXPECT_EQ(state["proposals"].size(), 2u) << "records after the limit get no proposal";

  // The larger limit reaches record 3, which gets its proposal now, while the earlier ones keep
  // their identifiers.
  auto again = store.list(records, ProposalMode::manual, 3);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].first.id, first[0].first.id);

  // Claimed: offered in manual mode only. Skipped: never, and the walk goes on.
  store.update(makeUpdate(again[0].first.id, proposalIdNumber(2), 1, A::claim), records[1]);
  // The input vector holds records 3, 2, 1 in that order, so `records[2]` is record 1, the one
  // `again[1]` belongs to.
  store.update(makeUpdate(again[1].first.id, proposalIdNumber(1), 1, A::skip), records[2]);
  // The limit counts offered proposals, not records looked at: record 1 is skipped, so record 3
  // fills the second place.
  auto manual = store.list(records, ProposalMode::manual, 2);
  ASSERT_EQ(manual.size(), 2u);
  EXPECT_EQ(manual[0].second.id, proposalIdNumber(2));
  EXPECT_EQ(manual[1].second.id, proposalIdNumber(3));
  auto scheduled = store.list(records, ProposalMode::scheduled, 5);
  ASSERT_EQ(scheduled.size(), 1u);
  EXPECT_EQ(scheduled[0].second.id, proposalIdNumber(3));

  // Record 2 is claimed and therefore drops out in scheduled mode, although its proposal is
  // unchanged.
  auto current = store.current({manual[0].first, manual[1].first}, ProposalMode::scheduled);
  EXPECT_EQ(current.size(), 1u);
  EXPECT_TRUE(current.contains(proposalIdNumber(3)));
}

// A state file that is not ours or does not decode stops every operation and
// is never overwritten.
TEST_F(ProposalStoreTest, RefusesAndKeepsABadStateFile) {
  ProposalStore store(root);
  std::vector<MeetingRecord> records = {readyRecord(1, "2025-01-01")};
  // Creates the directory and a valid file, whose bytes the cases below reuse or cut in half.
  store.list(records, ProposalMode::manual, 1);
  std::string good = readFileContents(statePath());
  struct Case {
    const char* name;
    std::string bytes;
    mode_t mode;
  };
  // The first case has valid content, so only its permissions can cause the refusal. "Claimed"
  // with a capital shows that state names match by exact case.
  const Case cases[] = {
      {"mode 0644", good, 0644},
      {"empty", "", 0600},
      {"torn", good.substr(0, good.size() / 2), 0600},
      {"unknown state", R"({"proposals":{"X":{"id":"00000000-0000-4000-8000-000000000001","recordID":"00000000-0000-4000-8000-000000000001","version":"v","revision":1,"state":"Claimed"}}})", 0600},
      {"bad identifier", R"({"proposals":{"X":{"id":"nope","recordID":"00000000-0000-4000-8000-000000000001","version":"v","revision":1,"state":"claimed"}}})", 0600},
      {"no proposals", R"({})", 0600},
  };
  for (const auto& c : cases) {
    ::unlink(statePath().c_str());
    {
      // Created with 0600 and changed by `fchmod` afterwards, because the mask applies at
      // creation: asking for 0644 under 077 would yield 0600 and the first case would test
      // nothing.
      UniqueFd fd = openFile(statePath(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      writeAll(fd.get(), c.bytes, statePath());
      ::fchmod(fd.get(), c.mode);
    }
    EXPECT_EQ(failureOf([&] { store.list(records, ProposalMode::manual, 1); }), MCPFailure::unavailable) << c.name;
    // Even with no proposals to look up, the file has to be read and refused.
    EXPECT_EQ(failureOf([&] { store.current({}, ProposalMode::manual); }), MCPFailure::unavailable) << c.name;
    EXPECT_EQ(readFileContents(statePath()), c.bytes) << c.name;
  }
  ::unlink(statePath().c_str());
  std::string elsewhere = scratch.path() + "/elsewhere.json";
  {
    UniqueFd fd = openFile(elsewhere, O_WRONLY | O_CREAT | O_EXCL, 0600);
    writeAll(fd.get(), good, elsewhere);
  }
  // The target holds good bytes with mode 0600, so the link itself is what must be refused.
  ASSERT_EQ(::symlink(elsewhere.c_str(), statePath().c_str()), 0);
  EXPECT_EQ(failureOf([&] { store.list(records, ProposalMode::manual, 1); }), MCPFailure::unavailable);
  EXPECT_EQ(readFileContents(elsewhere), good);
}

TEST_F(ProposalStoreTest, GivesUpWhenTheStateLockIsNotReleased) {
  ProposalStore store(root, 200ms);
  std::vector<MeetingRecord> records = {readyRecord(1, "2025-01-01")};
  // Has to come before the lock is taken: it creates the workflow directory and the proposal that
  // the update needs.
  auto listed = store.list(records, ProposalMode::manual, 1);
  auto held = workflowDirectory(root, false)->lock("state.lock", false, false);
  ASSERT_TRUE(held && held->acquired());
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] { store.update(makeUpdate(listed[0].first.id, proposalIdNumber(1), 1, A::claim), records[0]); }),
            MCPFailure::unavailable);
  // A generous bound on the 200 ms timeout, so a slow machine does not fail the test while an
  // endless wait would.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Once the lock is free, the same update at revision 1 is applied, which shows that the failed
  // attempt had not advanced the proposal.
  held.reset();
  EXPECT_EQ(store.update(makeUpdate(listed[0].first.id, proposalIdNumber(1), 1, A::claim), records[0])["status"],
            "applied");
}

// Two processes list and advance the same proposals at once: each record gets
// one proposal, and every applied action is counted by exactly one revision.
TEST_F(ProposalStoreTest, TwoProcessesUpdatingConcurrentlyStayConsistent) {
  constexpr int kRecords = 6;
  constexpr int kRounds = 40;
  std::vector<MeetingRecord> records;
  // The single appended digit limits this date scheme to nine records.
  for (int i = 1; i <= kRecords; ++i) records.push_back(readyRecord(i, "2025-01-0" + std::to_string(i)));

  // Runs in each child. Its result goes out as one short line: the number of applied actions, a
  // space, then the identifiers seen in the first round.
  auto work = [&](int out) {
    ProposalStore store(root);
    std::int64_t applied = 0;
    std::string ids;
    for (int round = 0; round < kRounds; ++round) {
      auto listed = store.list(records, ProposalMode::manual, kRecords);
      if (round == 0) {
        for (const auto& [proposal, record] : listed) ids += proposal.id.uuidString();
      }
      for (const auto& [proposal, record] : listed) {
        // Alternating claim and defer keeps every proposal on offer in manual mode, so no round
        // runs dry.
        A action = proposal.state == S::claimed ? A::defer : A::claim;
        // The revision comes from the listing, and the other process may have moved the proposal
        // since. Such a reply is "conflict" or "already_applied" and is not counted.
        Json reply = store.update(makeUpdate(proposal.id, record.id, proposal.revision, action), record);
        if (reply["status"] == "applied") ++applied;
      }
    }
    std::string message = std::to_string(applied) + " " + ids + "\n";
    return ::write(out, message.data(), message.size()) == static_cast<ssize_t>(message.size());
  };

  int pipes[2][2];
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::pipe(pipes[i]), 0);
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    // The child must leave through `_exit`, and no exception may escape, or it would go on running
    // the parent's test code and clean up the shared scratch directory. The parent closes its
    // write end afterwards, since reading to the end of the pipe would otherwise never finish.
    if (children[i] == 0) {
      bool ok = false;
      try {
        ok = work(pipes[i][1]);
      } catch (...) {
      }
      ::_exit(ok ? 0 : 1);
    }
    ::close(pipes[i][1]);
  }
  std::int64_t appliedTotal = 0;
  std::string firstIDs[2];
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    // Waiting before reading is possible only because the line, a few hundred bytes, fits in the
    // pipe's buffer; a much longer one would block the child and hang both.
    ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string line;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(pipes[i][0], buffer, sizeof buffer)) > 0) line.append(buffer, static_cast<std::size_t>(n));
    ::close(pipes[i][0]);
    std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos);
    appliedTotal += std::stoll(line.substr(0, space));
    firstIDs[i] = line.substr(space + 1);
  }
  EXPECT_EQ(firstIDs[0], firstIDs[1]) << "both processes saw the same proposal for every record";

  Json state = parseJson(readFileContents(statePath()));
  ASSERT_EQ(state["proposals"].size(), static_cast<std::size_t>(kRecords));
  // Proposals start at revision 1, so one at revision 5 has had four applied actions. If both
  // processes had been told "applied" for the same revision, the replies would outnumber the
  // increments and the sums would differ.
  std::int64_t revisions = 0;
  for (const auto& [key, proposal] : state["proposals"].items()) revisions += proposal["revision"].get<std::int64_t>() - 1;
  EXPECT_EQ(revisions, appliedTotal) << "no applied action was lost";
  // Claiming each record once already gives six, so a higher total shows that the later rounds
  // made progress too.
  EXPECT_GT(appliedTotal, kRecords);
}

}  // namespace
}  // namespace korvello::mcp
