#include "platform/updates/feed_updater.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/concurrency/main_actor.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/scratch_files.h"
#include "platform/http/testing/loopback_https_server.h"
#include "platform/updates/testing/recording_release_pages.h"

namespace korvello {
namespace {

using FeedServer = testing::LoopbackHttpsServer;

// Records what the updater reports and answers prompts with `choice`.
class FeedRecorder final : public UpdaterDelegate, public UpdateUserDriver {
public:
  UpdateChoice choice = UpdateChoice::install;
  std::vector<std::string> events;
  std::optional<UpdateItem> found;
  std::optional<UpdaterError> finishError;
  bool finished = false;

  bool mayPerformUpdateCheck() override {
    events.push_back("begin");
    return true;
  }
  void didFindValidUpdate(const UpdateItem& item) override {
    events.push_back("found");
    found = item;
  }
  void willDownloadUpdate(const UpdateItem&) override { events.push_back("download"); }
  void didDownloadUpdate(const UpdateItem&) override { events.push_back("downloaded"); }
  void failedToDownloadUpdate(const UpdateItem&, const UpdaterError&) override {}
  void userDidCancelDownload() override {}
  bool willInstallUpdateOnQuit(const UpdateItem&) override { return false; }
  bool shouldRelaunchApplication() override { return false; }
  void didAbortWithError(const UpdaterError& error) override {
    events.push_back("abort " + std::to_string(error.code));
  }
  void didFinishUpdateCycle(const std::optional<UpdaterError>& error) override {
    finishError = error;
    finished = true;
  }
  void showUpdateFound(const UpdateItem&, UpdateStage, UpdateReply reply) override {
    events.push_back("prompt");
    reply(choice);
  }
  void showReadyToInstallAndRelaunch(UpdateReply reply) override { reply(UpdateChoice::dismiss); }
  void showUserInitiatedUpdateCheck(std::function<void()>) override {}
  void showUpdateNotFound(const UpdaterError&, std::function<void()> acknowledgement) override {
    events.push_back("not found");
    acknowledgement();
  }
};

class FeedUpdaterTest : public ::testing::Test {
protected:
  FeedUpdaterTest() : scratch_(PrivateScratchDirectory::create("feed-updater")), server_(scratch_.path()) {}

  void check(const std::string& feedURL, bool userInitiated, std::string caFile = {}) {
    FeedUpdater updater({.feedURL = feedURL,
                         .currentVersion = "110",
                         .caFile = caFile.empty() ? server_.certificatePath() : caFile,
                         .pages = pages_},
                        recorder_, recorder_);
    updater.setHttpHeaders({{"Authorization", "Basic a29ydmVsbG8tdXBkYXRlczp4"}});
    ASSERT_FALSE(updater.start());
    if (userInitiated)
      updater.checkForUpdates();
    else
      updater.checkForUpdatesInBackground();
    EXPECT_TRUE(updater.sessionInProgress());
    ASSERT_TRUE(loop_.runUntil([&] { return recorder_.finished; }, std::chrono::seconds(20)));
    EXPECT_FALSE(updater.sessionInProgress());
  }

  TestMainLoop loop_;
  PrivateScratchDirectory scratch_;
  FeedServer server_;
  FeedRecorder recorder_;
  std::shared_ptr<testing::RecordingReleasePages> pages_ = std::make_shared<testing::RecordingReleasePages>();
  std::vector<std::string>& opened_ = pages_->opened;
};

const char* kFeedWithNewer = R"feed({"releases":[
  {"version":"100","display_version":"1.0","page":"https://korvello.example/1.0"},
  {"version":"120","display_version":"1.2","page":"https://korvello.example/1.2"},
  {"version":"130","page":"javascript:alert(1)"},
  {"version":"115","display_version":"1.1.5","page":"https://korvello.example/1.1.5"}]})feed";

TEST_F(FeedUpdaterTest, NewerReleaseIsOfferedAndInstallOpensItsPage) {
  server_.route("/feed.json", {.body = kFeedWithNewer});
  check(server_.url("/feed.json"), false);
  ASSERT_TRUE(recorder_.found);
  EXPECT_EQ(recorder_.found->versionString, "120");  // the page that is no https address is left out
  EXPECT_EQ(recorder_.found->displayVersionString, "1.2");
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"begin", "found", "prompt"}));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://korvello.example/1.2"});
  EXPECT_FALSE(recorder_.finishError);
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Basic a29ydmVsbG8tdXBkYXRlczp4");
}

TEST(FeedUpdaterParse, OnlyPlainHttpsPagesAreKept) {
  struct Case {
    const char* page;
    bool kept;
  };
  const Case cases[] = {
      {"https://korvello.example/1.2", true},
      {"https://korvello.example:8443/releases?v=1.2#notes", true},
      {"https://korvello.example", true},
      {"https://evil@korvello.example/1.2", false},
      {"https://korvello.example@evil.example/1.2", false},
      {"https://user:pass@korvello.example/", false},
      {"https://korvello.example\\@evil.example/", false},
      {"https://evil.example\\.korvello.example/", false},
      {"https:///1.2", false},
      {"https://", false},
      {"http://korvello.example/1.2", false},
      {"javascript:alert(1)", false},
      {"https://korvello.example/a b", false},
      // The host: ASCII letters, digits, dots and inner hyphens, or a bracketed
      // IPv6 address; the port 1-65535.
      {"https://xn--krvello-example.example/1.2", true},
      {"https://k-1.example:65535/", true},
      {"https://192.0.2.7:1/", true},
      {"https://[2001:db8::7]:8443/1.2", true},
      {"https://[::1]", true},
      {"https://k\xC3\xB6rvello.example/1.2", false},
      {"https://korvello\xE3\x80\x82" "example/1.2", false},  // an ideographic full stop
      {"https://korvello.example\xE2\x80\xAE/1.2", false},
      {"https://korvello.example%2Fevil.example/", false},
      {"https://korvello_example/", false},
      {"https://korvello..example/", false},
      {"https://.korvello.example/", false},
      {"https://-korvello.example/", false},
      {"https://korvello-.example/", false},
      {"https://korvello.example:0/", false},
      {"https://korvello.example:65536/", false},
      {"https://korvello.example:/", false},
      {"https://korvello.example:84a3/", false},
      {"https://korvello.example:443:443/", false},
      {"https://:443/", false},
      {"https://[2001:db8::7/", false},
      {"https://[korvello.example]/", false},
      {"https://[::1]x/", false},
      {"https://[fe80::1%25eth0]/", false},
  };
  for (const Case& c : cases) {
    const Json feed = {{"releases", Json::array({Json{{"version", "120"}, {"page", c.page}}})}};
    const std::optional<std::vector<UpdateItem>> items = FeedUpdater::parseFeed(feed.dump());
    ASSERT_TRUE(items) << c.page;
    EXPECT_EQ(items->size(), c.kept ? 1u : 0u) << c.page;
  }
}

TEST(FeedUpdaterParse, OnlyPrintableAsciiVersionsAreShown) {
  struct Case {
    const char* name;
    Json release;
    std::optional<std::string> shown;  // none: the release is left out
  };
  const Case cases[] = {
      {"display", {{"version", "120"}, {"display_version", "1.2 (beta)"}}, "1.2 (beta)"},
      {"version when no display", {{"version", "120"}}, "120"},
      {"right-to-left override", {{"version", "120"}, {"display_version", "1.2\u202e"}}, std::nullopt},
      {"line feed", {{"version", "120"}, {"display_version", "1.2\n9.9"}}, std::nullopt},
      {"delete", {{"version", "120"}, {"display_version", "1.2\u007f"}}, std::nullopt},
      {"other digits", {{"version", "120"}, {"display_version", "\u0661.\u0662"}}, std::nullopt},
      {"shown version with no-break space", {{"version", "120\u00a0"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Json release = c.release;
    release["page"] = "https://korvello.example/1.2";
    const Json feed = {{"releases", Json::array({release})}};
    const std::optional<std::vector<UpdateItem>> items = FeedUpdater::parseFeed(feed.dump());
    ASSERT_TRUE(items) << c.name;
    ASSERT_EQ(items->size(), c.shown ? 1u : 0u) << c.name;
    if (c.shown) {
      EXPECT_EQ(items->front().displayVersionString, *c.shown) << c.name;
    }
  }
}

TEST_F(FeedUpdaterTest, NoneAndMalformedFeeds) {
  server_.route("/none.json", {.body = R"({"releases":[{"version":"110","page":"https://korvello.example/x"}]})"});
  check(server_.url("/none.json"), true);
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"begin", "abort 1001", "not found"}));
  ASSERT_TRUE(recorder_.finishError);
  EXPECT_TRUE(recorder_.finishError->noUpdateFoundUserInitiated);

  recorder_ = FeedRecorder{};
  server_.route("/bad.json", {.body = R"({"releases":"soon"})"});
  check(server_.url("/bad.json"), false);
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"begin", "abort 2002"}));
  EXPECT_TRUE(opened_.empty());

  recorder_ = FeedRecorder{};
  server_.route("/gone.json", {.status = 404});
  check(server_.url("/gone.json"), false);
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"begin", "abort 2001"}));
}

TEST_F(FeedUpdaterTest, RedirectToAnotherPortCarriesNoAuthorization) {
  std::filesystem::create_directory(scratch_.path() + "/other");
  FeedServer other(scratch_.path() + "/other");
  other.route("/feed.json", {.body = kFeedWithNewer});
  server_.route("/feed.json", FeedServer::Response::redirect(other.url("/feed.json")));
  std::string bundle = scratch_.path() + "/trust.pem";
  writeFileContents(bundle, readFileContents(server_.certificatePath()) + readFileContents(other.certificatePath()));
  check(server_.url("/feed.json"), false, bundle);
  ASSERT_TRUE(recorder_.found);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization"));
  EXPECT_TRUE(server_.requests()[0].header("Authorization"));
}

TEST(FeedUpdaterVersions, OrderAndStart) {
  struct VersionRow {
    const char* a;
    const char* b;
    int order;
  };
  const VersionRow rows[] = {{"120", "110", 1}, {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0},
                             {"2b1", "2", -1},  {"2", "2b1", 1},    {"1.2.1", "1.2", 1}};
  for (const auto& row : rows) EXPECT_EQ(compareUpdateVersions(row.a, row.b), row.order) << row.a << " " << row.b;

  FeedRecorder recorder;
  FeedUpdater::Settings plain;
  plain.feedURL = "http://korvello.example/feed.json";
  FeedUpdater unconfigured(plain, recorder, recorder);
  EXPECT_TRUE(unconfigured.start());
  EXPECT_FALSE(unconfigured.canCheckForUpdates());
}

}  // namespace
}  // namespace korvello
