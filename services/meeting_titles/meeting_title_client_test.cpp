#include "services/meeting_titles/meeting_title_client.h"

#include <gtest/gtest.h>

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/json.h"
#include "platform/http/testing/recording_http_exchange.h"
#include "records/testing/main_actor_run.h"
#include "services/summaries/summary_access_controller.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {
namespace {

using Failure = MeetingTitleClient::Failure;

class FakeAccess final : public SummaryAccessProviding {
public:
  int sessions = 0;
  std::optional<SummaryServerError> failure;
  Task<std::string> ensureSession() override {
    ++sessions;
    if (failure) throw *failure;
    co_return "secret-credential";
  }
  Task<void> refreshSnapshot() override { co_return; }
  std::optional<std::string> storedCredential() override { return std::nullopt; }
};

TEST(MeetingTitleRulesTest, TitlesThatPassAndThatFail) {
  struct Case {
    const char* title;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"Quarterly Budget Review", "Quarterly Budget Review"},
      {"  Quarterly\tBudget    Review  ", "Quarterly Budget Review"},
      {"One two three four five six", "One two three four five six"},
      {"Plan für 2026 Ü3", "Plan für 2026 Ü3"},
      {"Sync with a1 team", "Sync with a1 team"},
      {"Two words", std::nullopt},
      {"One two three four five six seven", std::nullopt},
      {"Budget\nReview Meeting", std::nullopt},
      {"Budget Review\u2028Meeting", std::nullopt},
      {"The *big* launch", std::nullopt},
      {"The [draft] launch", std::nullopt},
      {"Under_score title here", std::nullopt},
      {"Budget - Review Meeting", std::nullopt},
      // Rules that keep the title a single, visible file name.
      {"Team / Budget Review", std::nullopt},
      {"../../x y z", std::nullopt},
      {"x .. y z", std::nullopt},
      {"x . y z", std::nullopt},
      {".hidden budget review", std::nullopt},
      {"Budget\x01 Review Meeting", std::nullopt},
      {"Budget\x7f Review Meeting", std::nullopt},
      {"Budget \u0085Review Meeting", std::nullopt},
      {"3.5 Release Notes", "3.5 Release Notes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizedMeetingTitle(c.title), c.result) << c.title;
  }
  EXPECT_EQ(normalizedMeetingTitle(std::string("Budget\0 Review Meeting", 22)), std::nullopt);
}

class MeetingTitleClientTest : public ::testing::Test {
protected:
  TestMainLoop loop_;
  FakeAccess access_;
  testing::RecordingHttpExchange http_;
  std::vector<HttpRequest>& sent_ = http_.sent;
  HttpResponse& answer_ = http_.answer;

  MeetingTitleClientTest() { answer_ = {200, {}, R"({"title":"Quarterly Budget Review","extra":1})"}; }
  std::optional<SummaryServerConfiguration> configuration_ = SummaryServerConfiguration{"https://titles.example"};

  MeetingTitleClient client() {
    MeetingTitleClientOptions options;
    options.transport = &http_;
    return MeetingTitleClient(configuration_, access_, options);
  }

  // The title, or the error it failed with.
  std::exception_ptr request(std::string transcript, std::string* title = nullptr, bool cancelled = false) {
    MeetingTitleClient titles = client();
    Uuid id = *Uuid::parse("ABCDEF01-2345-4678-89AB-CDEF01234567");
    return testing::runOnMainActor(
        loop_,
        [&]() -> Task<void> {
          std::string result = co_await titles.requestTitle(id, transcript);
          if (title) *title = result;
        },
        cancelled);
  }

  template <class E>
  static E errorOf(const std::exception_ptr& error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const E& e) {
      return e;
    } catch (const std::exception& other) {
      ADD_FAILURE() << "other error: " << other.what();
      throw;
    }
    ADD_FAILURE() << "no error";
    throw std::logic_error("no error");
  }
};

TEST_F(MeetingTitleClientTest, SendsTheTranscriptUntrimmedWithTheSessionCredential) {
  std::string title;
  ASSERT_FALSE(request("  hello\n", &title));
  EXPECT_EQ(title, "Quarterly Budget Review");
  ASSERT_EQ(sent_.size(), 1u);
  const HttpRequest& request = sent_[0];
  EXPECT_EQ(request.url, "https://titles.example/v1/meeting-titles");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"request_id":"abcdef01-2345-4678-89ab-cdef01234567","transcript":"  hello\n"})");
  EXPECT_EQ(request.headers, (std::vector<HttpHeader>{{"Content-Type", "application/json"},
                                                      {"Accept", "application/json"},
                                                      {"Cache-Control", "no-store"},
                                                      {"Authorization", "Bearer secret-credential"}}));
  EXPECT_EQ(request.totalLimit, std::chrono::seconds(145));
}

TEST_F(MeetingTitleClientTest, RefusesBeforeAskingForACredential) {
  EXPECT_EQ(errorOf<Failure>(request(" \n\t")).errorCase(), Failure::Case::emptyTranscript);
  // {"request_id":"<36>","transcript":"<n>"} is 57 bytes around the text.
  std::size_t overhead = std::string(R"({"request_id":"abcdef01-2345-4678-89ab-cdef01234567","transcript":""})").size();
  EXPECT_EQ(errorOf<Failure>(request(std::string(MeetingTitleClient::kMaximumBodyBytes - overhead + 1, 'a'))).errorCase(),
            Failure::Case::payloadTooLarge);
  EXPECT_EQ(access_.sessions, 0);
  EXPECT_TRUE(sent_.empty());
  ASSERT_FALSE(request(std::string(MeetingTitleClient::kMaximumBodyBytes - overhead, 'a')));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].body->size(), MeetingTitleClient::kMaximumBodyBytes);

  configuration_.reset();
  EXPECT_EQ(errorOf<SummaryServerError>(request("words")), SummaryServerError::configuration());
}

TEST_F(MeetingTitleClientTest, AnswersThatFail) {
  struct Case {
    const char* name;
    HttpResponse answer;
    std::function<void(const std::exception_ptr&)> check;
  };
  auto http = [](std::int64_t status, std::optional<std::string> code) {
    return [=](const std::exception_ptr& error) { EXPECT_EQ(errorOf<SummaryServerError>(error), SummaryServerError::http(status, code)); };
  };
  auto json = [](const std::exception_ptr& error) { errorOf<JsonError>(error); };
  auto invalid = [](const std::exception_ptr& error) {
    EXPECT_EQ(errorOf<Failure>(error).errorCase(), Failure::Case::invalidTitle);
  };
  const std::vector<Case> cases = {
      {"201", {201, {}, R"({"title":"Quarterly Budget Review"})"}, http(201, std::nullopt)},
      {"403 with code", {403, {}, R"({"error":{"code":"QUOTA"}})"}, http(403, "QUOTA")},
      {"403 without code", {403, {}, R"({"error":"QUOTA"})"}, http(403, std::nullopt)},
      {"not JSON", {200, {}, "<html>"}, json},
      {"no title", {200, {}, R"({"name":"Quarterly Budget Review"})"}, json},
      {"title not text", {200, {}, R"({"title":5})"}, json},
      {"two words", {200, {}, R"({"title":"Budget Review"})"}, invalid},
      {"path", {200, {}, R"({"title":"../../x y z"})"}, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_ = c.answer;
    c.check(request("words"));
  }
}

TEST_F(MeetingTitleClientTest, CredentialFailuresAndCancellationPassThrough) {
  access_.failure = SummaryServerError::http(409, "AUTH_BUSY");
  EXPECT_EQ(errorOf<SummaryServerError>(request("words")), SummaryServerError::http(409, "AUTH_BUSY"));
  access_.failure.reset();
  EXPECT_THROW(std::rethrow_exception(request("words", nullptr, /*cancelled=*/true)), CancellationError);
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace korvello
