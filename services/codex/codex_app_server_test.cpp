/*
 * Tests the exchange against a fake command-line tool that plays a scripted transcript, and the
 * server check against a table of JSON values. The fixture writes the script into a
 * `FakeCodexHome`, runs `CodexAppServer::request` to its end on the test's thread, and afterwards
 * makes sure the child recorded in the pid file is gone. A test calls `playing` before it makes a
 * request; one that runs several exchanges calls `fresh` in between for a new home. The table
 * tests use the decode and check functions directly and start no process.
 */
#include "services/codex/codex_app_server.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/task_handle.h"
#include "core/concurrency/testing/blocking_wait.h"
#include "services/codex/codex_plugin_failure.h"
#include "services/codex/testing/fake_codex_script.h"

namespace korvello {
namespace {

using korvello::testing::answeringTranscript;
using korvello::testing::FakeCodexHome;
using korvello::testing::replyLine;
using korvello::testing::waitForProcessEnd;
using Failure = CodexPluginFailure::Case;

// The same three arguments that `launch` passes; the two lists have to change together.
const std::vector<std::string> kAppServer{"app-server", "--listen", "stdio://"};

// Never deleted, so a detached task that still holds the reference can use the clock even while
// the program exits.
MonotonicClock& systemClock() {
  static auto* clock = new SystemMonotonicClock;
  return *clock;
}

// Short stop waits keep the tests quick; their order is what is tested.
CodexAppServerTiming quickTiming() {
  // The deadline keeps its default of 30 s, so a transcript that hangs takes that long to fail
  // unless the test sets a shorter one.
  CodexAppServerTiming timing;
  timing.exitAfterClose = std::chrono::milliseconds(100);
  timing.exitAfterTerminate = std::chrono::milliseconds(300);
  timing.exitAfterKill = std::chrono::milliseconds(300);
  return timing;
}

class CodexAppServerTest : public ::testing::Test {
protected:
  // `extra` carries further script settings, such as "ignoreTerm" or "sleep". It is a copy,
  // because "args" and "transcript" are written into it here and replace entries of the same name.
  void playing(const Json& transcript, Json extra = Json::object()) {
    extra["args"] = kAppServer;
    extra["transcript"] = transcript;
    home_->script(extra);
  }

  // Blocks until the exchange, stop sequence included, is over, so a check may capture the test's
  // locals by reference.
  Json request(std::optional<CodexInitializeCheck> check = std::nullopt, CodexAppServerTiming timing = quickTiming()) {
    const std::map<std::string, std::string> environment = home_->environment();
    return korvello::testing::blockingWait([environment, check, timing]() -> Task<Json> {
      Task<Json> asking = CodexAppServer::request("plugin/installed", {}, FileURL::file(KORVELLO_FAKE_CODEX),
                                                  environment, check, systemClock(), timing);
      Json result = co_await std::move(asking);
      co_return result;
    });
  }

  // The failure case of a request, or nothing when it succeeded.
  std::optional<Failure> failureOf(CodexAppServerTiming timing = quickTiming()) {
    // Only `CodexPluginFailure` is turned into a value; another exception leaves this function and
    // fails the test.
    try {
      request(std::nullopt, timing);
      return std::nullopt;
    } catch (const CodexPluginFailure& failure) {
      return failure.value();
    }
  }

  void TearDown() override {
    // No test leaves its child behind.
    std::ifstream in(home_->pidFile().fileSystemPath());
    pid_t pid = 0;
    // A missing or empty pid file means no child was recorded, and the check is skipped.
    if (in >> pid) {
      EXPECT_TRUE(waitForProcessEnd(pid)) << "child " << pid << " still runs";
    }
  }

  // Each exchange gets a home of its own; the last one is checked at the end.
  void fresh() {
    // Called by hand because the framework runs `TearDown` once per test, when `home_` already
    // points to the newest home.
    if (home_) TearDown();
    home_ = std::make_unique<FakeCodexHome>();
  }

  // Set up with the fixture, so a test with a single exchange needs no `fresh`.
  std::unique_ptr<FakeCodexHome> home_ = std::make_unique<FakeCodexHome>();
};

TEST_F(CodexAppServerTest, SendsTheHandshakeAndReturnsTheResultOfRequestTwo) {
  // The transcript waits for the ids it expects, so a wrong order hangs and
  // fails by the deadline.
  Json transcript = answeringTranscript(Json{{"ok", true}});
  // Puts a line without an id in third place; `reply` has to drop it and keep waiting.
  transcript.insert(transcript.begin() + 2, Json{{"write", "{\"method\":\"note\"}\n"}});
  playing(transcript);
  std::string codexHome;
  EXPECT_EQ(request([&](const CodexInitializeResult& result) { codexHome = result.codexHome; }), (Json{{"ok", true}}));
  EXPECT_EQ(codexHome, "/codex-home");
}

TEST_F(CodexAppServerTest, FramingCases) {
  const Json good = Json{{"n", 1}};
  struct Case {
    const char* name;
    Json transcript;
    std::optional<Failure> outcome;
  };
  // Used as complete lines: joined as `init + answer`, they split into two replies only because
  // the first ends in a newline.
  const std::string init = replyLine(1, Json{{"codexHome", "/h"}});
  const std::string answer = replyLine(2, good);
  // No outcome means the request succeeds. The 30 ms pauses are longer than the 10 ms read pause,
  // so a split reply really is collected over several reads. Where the second reply comes with the
  // first, it waits in the session's buffer before request 2 has even been sent. The string id
  // case closes the child's output, so it fails by end of file and not by the deadline.
  std::vector<Case> cases = {
      {"notifications, other ids, non-JSON and empty lines are dropped",
       Json::array({Json{{"await", 1}},
                    Json{{"write", "{\"method\":\"x\",\"params\":{}}\n{\"id\":7,\"result\":{}}\nnot json\n\n[1]\n" + init}},
                    Json{{"await", 2}}, Json{{"write", "{\"id\":3,\"result\":1}\n" + answer}}}),
       std::nullopt},
      {"a reply spread over several reads",
       Json::array({Json{{"await", 1}}, Json{{"write", init.substr(0, 5)}}, Json{{"pauseMs", 30}},
                    Json{{"write", init.substr(5)}}, Json{{"await", 2}}, Json{{"write", answer.substr(0, 9)}},
                    Json{{"pauseMs", 30}}, Json{{"write", answer.substr(9)}}}),
       std::nullopt},
      {"the second reply arrives with the first", Json::array({Json{{"await", 1}}, Json{{"write", init + answer}}}),
       std::nullopt},
      {"an error instead of a result",
       Json::array({Json{{"await", 1}}, Json{{"write", "{\"id\":1,\"error\":{\"code\":-1}}\n"}}}),
       Failure::verificationFailed},
      {"id \"1\" is not the reply; end of file follows",
       Json::array({Json{{"await", 1}}, Json{{"write", "{\"id\":\"1\",\"result\":{\"codexHome\":\"/h\"}}\n"}},
                    Json{{"close", true}}}),
       Failure::verificationFailed},
      {"no codexHome", Json::array({Json{{"await", 1}}, Json{{"write", replyLine(1, Json::object())}}}),
       Failure::verificationFailed},
      {"a child that exits at once", Json::array({Json{{"exit", 0}}}), Failure::verificationFailed},
      {"a result that is not the one asked for", Json::array({Json{{"await", 1}}, Json{{"write", init}},
                                                              Json{{"await", 2}}, Json{{"write", "{\"id\":2}\n"}}}),
       Failure::verificationFailed},
  };
  // A child that exits at once may be noticed by a failing send or by end of file; both give the
  // same case, so the result does not depend on timing.
  for (const Case& c : cases) {
    fresh();
    playing(c.transcript);
    EXPECT_EQ(failureOf(), c.outcome) << c.name;
  }
}

TEST_F(CodexAppServerTest, AStringIdIsDroppedUntilTheDeadline) {
  // The same string id as in the framing table, but without closing the output: nothing ends the
  // wait except the deadline.
  playing(Json::array({Json{{"await", 1}}, Json{{"write", "{\"id\":\"1\",\"result\":{\"codexHome\":\"/h\"}}\n"}}}));
  CodexAppServerTiming timing = quickTiming();
  timing.deadline = std::chrono::milliseconds(300);
  EXPECT_EQ(failureOf(timing), Failure::timedOut);
}

TEST_F(CodexAppServerTest, BufferHoldsExactlyTwoMebibytes) {
  // The buffer is emptied only when a newline arrives, so it grows to the full padded length. The
  // limit is a strict greater-than: the first length equals it and passes, the second is one byte
  // over and fails.
  for (std::size_t length : {2'097'152u, 2'097'153u}) {
    fresh();
    playing(Json::array({Json{{"await", 1}}, Json{{"write", replyLine(1, Json{{"codexHome", "/h"}})}},
                         Json{{"await", 2}},
                         Json{{"padded", Json{{"id", 2}, {"result", Json{{"ok", true}}}}}, {"length", length}}}));
    if (length == 2'097'152u) {
      EXPECT_EQ(failureOf(), std::nullopt);
    } else {
      EXPECT_EQ(failureOf(), Failure::verificationFailed);
    }
  }
}

TEST_F(CodexAppServerTest, OneDeadlineCoversBothReplies) {
  // The two pauses add up to 500 ms.
  const Json transcript = Json::array({Json{{"await", 1}}, Json{{"pauseMs", 250}},
                                       Json{{"write", replyLine(1, Json{{"codexHome", "/h"}})}}, Json{{"await", 2}},
                                       Json{{"pauseMs", 250}}, Json{{"write", replyLine(2, Json::object())}}});
  playing(transcript);
  CodexAppServerTiming timing = quickTiming();
  timing.deadline = std::chrono::milliseconds(400);  // each reply alone fits, both do not
  EXPECT_EQ(failureOf(timing), Failure::timedOut);
  fresh();
  playing(transcript);
  // The same transcript with enough time succeeds, which shows that the deadline alone caused the
  // failure above.
  timing.deadline = std::chrono::seconds(5);
  EXPECT_EQ(failureOf(timing), std::nullopt);
}

TEST_F(CodexAppServerTest, AChildIgnoringTerminationIsKilledAndTheReplyStands) {
  playing(answeringTranscript(Json{{"ok", true}}), Json{{"ignoreTerm", true}, {"sleep", true}});
  // The lower bound of 400 ms is the 100 ms wait after the close plus the 300 ms wait after
  // SIGTERM. A shorter run would mean that one of the steps was skipped.
  const auto start = std::chrono::steady_clock::now();
  // A forced stop does not spoil the exchange: the child did end, so the reply received earlier is
  // returned.
  EXPECT_EQ(request(), (Json{{"ok", true}}));
  // It was still there after the close and after SIGTERM.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_TRUE(waitForProcessEnd(home_->waitForPid()));
}

TEST_F(CodexAppServerTest, AChildThatSurvivesTheKillFailsEvenWithAGoodReply) {
  playing(answeringTranscript(Json{{"ok", true}}), Json{{"ignoreTerm", true}, {"sleep", true}});
  CodexAppServerTiming timing = quickTiming();
  timing.forceStopSignal = SIGCONT;  // stands in for a kill the kernel never carries out
  // The reply was good, but a child that is still running outranks it.
  EXPECT_EQ(failureOf(timing), Failure::operationFailed);
  // The child really is alive here, so the test has to kill it itself; otherwise `TearDown` would
  // find it running.
  const pid_t pid = home_->waitForPid();
  ::kill(pid, SIGKILL);
  // The background task that `stop` started for the surviving child is what reaps it now.
  EXPECT_TRUE(waitForProcessEnd(pid));
}

TEST_F(CodexAppServerTest, CancellationStopsTheChildFirst) {
  // The transcript never answers, so the request is still waiting for its first reply when the
  // cancellation comes.
  playing(Json::array({Json{{"await", 1}}}), Json{{"sleep", true}});
  const std::map<std::string, std::string> environment = home_->environment();
  // Detached, so that this thread stays free to cancel the request while it runs.
  TaskHandle<Json> asking = spawnDetached(TaskPriority::medium, [environment]() -> Task<Json> {
    Task<Json> running = CodexAppServer::request("plugin/installed", {}, FileURL::file(KORVELLO_FAKE_CODEX),
                                                 environment, std::nullopt, systemClock(), quickTiming());
    Json result = co_await std::move(running);
    co_return result;
  });
  // Waiting for the pid makes sure the child exists before the cancel. An earlier cancel could end
  // in `launch`, before there was a child to stop.
  const pid_t pid = home_->waitForPid();
  asking.cancel();
  EXPECT_THROW(korvello::testing::blockingWait([asking]() -> Task<Json> {
                 Json result = co_await asking.value();
                 co_return result;
               }),
               CancellationError);
  // Reaped by the stop sequence before the cancellation was reported.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(CodexAppServerTest, ACheckThatFailsEndsTheExchangeWithItsError) {
  playing(answeringTranscript(Json::object()));
  // The error is thrown inside the exchange, stored there and rethrown once the child has been
  // stopped.
  EXPECT_THROW(request([](const CodexInitializeResult&) { throw CodexPluginFailure(Failure::cacheInvalid); }),
               CodexPluginFailure);
}

// One "data" entry that passes the check at version "1.0.0". `edit` changes it in place, so a
// table row can state just its difference. The tools come from `expectedToolNames`, so the entry
// follows when that set changes.
Json server(std::function<void(Json&)> edit = {}) {
  Json tools = Json::object();
  for (const std::string& name : CodexAppServer::expectedToolNames()) tools[name] = Json{{"name", name}};
  Json entry{{"name", "korvello"},
             {"pluginId", "korvello@korvello-local"},
             {"tools", tools},
             {"serverInfo", Json{{"name", "korvello"}, {"version", "1.0.0"}}}};
  if (edit) edit(entry);
  return entry;
}

TEST(CodexMeetingServerCheckTest, TheStatusTable) {
  struct Case {
    const char* name;
    Json result;
    bool passes;
  };
  // Most rows leave "nextCursor" out while the first sets it to null; decoding treats both as no
  // further page.
  const std::vector<Case> cases = {
      {"the expected server", Json{{"data", Json::array({server()})}, {"nextCursor", nullptr}}, true},
      {"tool values of any kind", Json{{"data", Json::array({server([](Json& s) {
                                         // Other kinds of value under the same keys change
                                         // nothing, because only the keys are collected.
                                         s["tools"]["list_ready"] = "x";
                                         s["tools"]["renew_export"] = Json::object();
                                       })})}},
       true},
      {"an eighth tool", Json{{"data", Json::array({server([](Json& s) { s["tools"]["extra"] = 1; })})}}, false},
      {"a missing tool", Json{{"data", Json::array({server([](Json& s) { s["tools"].erase("list_ready"); })})}}, false},
      {"a renamed tool", Json{{"data", Json::array({server([](Json& s) {
                            // One name goes and one comes, so the count stays at seven and only
                            // comparing the names themselves can notice it.
                            s["tools"].erase("list_ready");
                            s["tools"]["list_Ready"] = 1;
                          })})}},
       false},
      {"a next page", Json{{"data", Json::array({server()})}, {"nextCursor", "2"}}, false},
      {"no server", Json{{"data", Json::array()}}, false},
      {"two servers", Json{{"data", Json::array({server(), server()})}}, false},
      {"no plug-in id", Json{{"data", Json::array({server([](Json& s) { s.erase("pluginId"); })})}}, false},
      {"no server info", Json{{"data", Json::array({server([](Json& s) { s.erase("serverInfo"); })})}}, false},
      {"a version with a suffix",
       Json{{"data", Json::array({server([](Json& s) { s["serverInfo"]["version"] = "1.0.0-dev"; })})}}, false},
      {"another case of the name", Json{{"data", Json::array({server([](Json& s) { s["name"] = "Korvello"; })})}},
       false},
      {"server info without a version",
       Json{{"data", Json::array({server([](Json& s) { s["serverInfo"].erase("version"); })})}}, false},
      {"no data", Json::object(), false},
  };
  // Some rows fail while decoding, such as a missing "data" or a server info without a version;
  // others decode and fail in the check, such as two servers or a missing plug-in id. Both steps
  // throw the same case, so a single expectation serves the whole table.
  for (const Case& c : cases) {
    bool passed = true;
    try {
      CodexAppServer::checkMeetingServer(CodexAppServer::decodeMCPResult(c.result), "1.0.0");
    } catch (const CodexPluginFailure& failure) {
      EXPECT_EQ(failure.value(), Failure::verificationFailed) << c.name;
      passed = false;
    }
    EXPECT_EQ(passed, c.passes) << c.name;
  }
}

TEST_F(CodexAppServerTest, VerifyMeetingServerAsksForKorvelloAndChecksTheReply) {
  // The script is written once and played by both calls below, each of which starts a child of its
  // own.
  Json transcript = answeringTranscript(Json{{"data", Json::array({server()})}});
  playing(transcript);
  const std::map<std::string, std::string> environment = home_->environment();
  auto verify = [&](std::string version) {
    korvello::testing::blockingWait([environment, version]() -> Task<void> {
      Task<void> checking =
          CodexAppServer::verifyMeetingServer(FileURL::file(KORVELLO_FAKE_CODEX), environment, version,
                                              [](const CodexInitializeResult&) {}, systemClock(), quickTiming());
      co_await std::move(checking);
    });
  };
  EXPECT_NO_THROW(verify("1.0.0"));
  // The reply still says "1.0.0", so only the expected version differs from the call that passed.
  EXPECT_THROW(verify("1.0.1"), CodexPluginFailure);
}

}  // namespace
}  // namespace korvello
