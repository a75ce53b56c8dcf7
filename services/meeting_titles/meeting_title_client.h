// `MeetingTitleClient`: asks the meeting-title service for a short title of
// one transcript, with the summary service's origin and session.
//
//   MeetingTitleClient client(configuration, accessController);
//   std::string title = co_await client.requestTitle(Uuid::random(), transcript);
//
// One POST to "/v1/meeting-titles" per call, body {"request_id": <lower-case
// UUID>, "transcript": <as given>}, at most 2 MiB, with the session's bearer
// credential; 145 s as a whole; never retried. The returned title must have
// 3 to 6 words, each with a letter or a number, and no line break, none of
// "`*_<>[]", no "/", no other control character, no word "." or ".." and no
// leading "."; it comes back with its words joined by single spaces. The
// title becomes a directory and file name, which is why those last rules
// exist.
//
// Errors: `MeetingTitleClient::Failure`; `SummaryServerError` (`configuration`
// without a configuration, `http` for any status but 200, with the service's
// code); the access provider's errors; `HttpTransportError`; `JsonError` for
// a body without a "title" text; `CancellationError`. The credential is never
// logged.
//
// Thread rule: main actor only; several calls may be in flight at once.
// Ownership rule: the access provider must outlive the client.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/concurrency/task.h"
#include "core/error.h"
#include "core/uuid.h"
#include "platform/http/http_exchange.h"
#include "services/meeting_titles/meeting_title_ports.h"
#include "services/summaries/summary_server_configuration.h"

namespace korvello {

class SummaryAccessProviding;

struct MeetingTitleClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(145);
  // Tests only: the one certificate file to trust instead of the system's.
  std::optional<std::string> caFile{};
  // Sends each request; tests put a fake here. Must outlive the client.
  HttpExchanging* transport = &systemHttpExchange();
};

class MeetingTitleClient final : public MeetingTitleGenerator {
public:
  class Failure : public Error {
  public:
    enum class Case { emptyTranscript = 1, payloadTooLarge = 2, invalidTitle = 3 };
    explicit Failure(Case c);
    Case errorCase() const { return case_; }
    friend bool operator==(const Failure& a, const Failure& b) { return a.case_ == b.case_; }

  private:
    Case case_;
  };

  using Options = MeetingTitleClientOptions;

  static constexpr std::size_t kMaximumBodyBytes = 2'097'152;
  static constexpr std::string_view kPath = "/v1/meeting-titles";

  MeetingTitleClient(std::optional<SummaryServerConfiguration> configuration, SummaryAccessProviding& access,
                     Options options = {});

  Task<std::string> requestTitle(Uuid requestID, std::string transcript);
  Task<std::string> generateTitle(Uuid requestID, std::string transcript) override {
    return requestTitle(requestID, std::move(transcript));
  }

private:
  std::optional<SummaryServerConfiguration> configuration_;
  SummaryAccessProviding& access_;
  Options options_;
};

// The title in its normal form, or nothing when it breaks a rule.
std::optional<std::string> normalizedMeetingTitle(std::string_view title);

}  // namespace korvello
