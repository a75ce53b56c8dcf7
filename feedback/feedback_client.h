// `FeedbackClient`: posts a prepared feedback submission to the feedback
// service and reads its reply. The send returns when the service accepted
// and delivered the feedback (status 200 naming the submission and
// "complete"); every other outcome throws `FeedbackFailureError`, carrying
// the service's code, delivery and "Retry-After" when it answered with a
// well-formed error, else the generic failure. Nothing is logged or retried
// here: trying again is the form's decision.
//
//   auto client = FeedbackClient::onHost(*Bundle::main().infoString(FeedbackClient::kHostKey));
//   co_await client->send(submission);  // throws FeedbackFailureError
//
// The endpoint is "https://<host>/v1/public/korvello-feedback", the host
// (with an optional port) the bundle key "FeedbackServiceHost", fixed when
// the build is configured; a build without one has no feedback client. The
// default transport runs on `platform/http`: 55 s for the whole exchange, no
// cookies, credentials or cache, and a reply read up to one byte past the
// 262,144 it may hold.
//
// Immutable, shareable; `send` may be called from any task, several at once,
// and resumes on the caller's executor. The transport may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/task.h"
#include "feedback/feedback_failure.h"
#include "feedback/feedback_submission.h"
#include "platform/http/http_exchange.h"

namespace korvello {

struct FeedbackClient {
  // Performs one request and answers its response, or throws anything.
  using Transport = std::function<Task<HttpResponse>(HttpRequest request)>;

  static constexpr std::string_view kPath = "/v1/public/korvello-feedback";
  static constexpr std::string_view kHostKey = "FeedbackServiceHost";
  static constexpr std::chrono::seconds kTimeout{55};
  static constexpr std::size_t kMaximumReplyBytes = 262'144;

  std::string endpoint;
  Transport transport;

  // The endpoint on `host` ("name" or "name:port"); nullopt for an empty
  // host or one that would change the address's meaning (a path, a user, a
  // query, a space).
  static std::optional<std::string> endpointOnHost(std::string_view host);
  // The client of `host` with the default transport; nullopt for a host
  // `endpointOnHost` refuses.
  static std::optional<FeedbackClient> onHost(std::string_view host, std::optional<std::string> caFile = std::nullopt);
  // The default transport; `caFile` (tests only) is the one certificate
  // file to trust instead of the system's.
  static Transport defaultTransport(std::optional<std::string> caFile = std::nullopt);

  // Throws only `FeedbackFailureError`.
  Task<void> send(FeedbackSubmission submission) const;
};

// The failure a reply means, or nullopt when it means success; the rules of
// the service's replies, apart from the transport.
std::optional<FeedbackFailure> feedbackReplyFailure(const HttpResponse& response, const Uuid& submissionID);

}  // namespace korvello
