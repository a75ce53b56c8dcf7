/*
 * Sends a feedback submission as one POST and reduces the outcome to success or a FeedbackFailure.
 * The endpoint is built from a host and checked by parsing it again, the transport runs the
 * exchange, and feedbackReplyFailure decides from the reply. Only a 200 reply that names this
 * submission and says "complete" is a success; a well-formed error reply keeps its own code, and
 * whatever else goes wrong in the exchange becomes the generic failure.
 */
#include "feedback/feedback_client.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/json.h"

namespace korvello {
namespace {

// Every character a decimal digit; nothing else (no sign, space or date).
std::optional<std::int64_t> retryAfterSeconds(const std::optional<std::string>& value) {
  // At most 18 digits keeps the sum below 10^18, well inside 64 bits, so the loop cannot overflow.
  // "120" grows 1, 12, 120; a number over the maximum is dropped, not lowered to it.
  if (!value || value->empty() || value->size() > 18) return std::nullopt;
  std::int64_t seconds = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > FeedbackFailure::kMaximumRetryAfter) return std::nullopt;
  return seconds;
}

bool hasExactKeys(const Json& object, std::initializer_list<std::string_view> keys) {
  if (object.size() != keys.size()) return false;
  for (std::string_view key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

// nullopt means the reply does not have the expected shape, and the caller then falls back to the
// generic failure. One unknown key or a wrong type is enough to reject the whole reply.
std::optional<FeedbackFailure> errorReplyFailure(const Json& reply, const HttpResponse& response,
                                                 const std::string& expectedID) {
  if (!hasExactKeys(reply, {"error"})) return std::nullopt;
  const Json& error = reply.at("error");
  if (!error.is_object()) return std::nullopt;
  for (const auto& [key, value] : error.items()) {
    if (key != "code" && key != "message" && key != "submission_id" && key != "delivery") return std::nullopt;
  }
  auto code = error.find("code");
  if (code == error.end() || !code->is_string()) return std::nullopt;
  std::optional<FeedbackFailureCode> failureCode = feedbackFailureCodeFromRawValue(code->get<std::string>());
  if (!failureCode) return std::nullopt;
  auto message = error.find("message");
  if (message == error.end() || !message->is_string()) return std::nullopt;
  if (auto id = error.find("submission_id"); id != error.end()) {
    if (!id->is_string() || id->get<std::string>() != expectedID) return std::nullopt;
  }
  // An error that states no delivery stays unknown, while a stated value that is not recognised
  // rejects the reply.
  FeedbackDelivery delivery = FeedbackDelivery::unknown;
  if (auto stated = error.find("delivery"); stated != error.end()) {
    if (!stated->is_string()) return std::nullopt;
    std::optional<FeedbackDelivery> known = feedbackDeliveryFromRawValue(stated->get<std::string>());
    if (!known) return std::nullopt;
    delivery = *known;
  }
  // A missing or unusable Retry-After leaves only the wait empty; the failure itself stands.
  return FeedbackFailure{*failureCode, delivery, retryAfterSeconds(response.header("Retry-After"))};
}

Task<HttpResponse> exchangeFeedback(HttpRequest request, std::optional<std::string> caFile) {
  request.caFile = std::move(caFile);
  // The whole exchange, connection and upload included.
  request.totalLimit = FeedbackClient::kTimeout;
  request.connectTimeout = FeedbackClient::kTimeout;
  request.idleLimit = FeedbackClient::kTimeout;
  // Coroutine rule: named await.
  Task<HttpResponse> exchanging = exchangeHttp(std::move(request), FeedbackClient::kMaximumReplyBytes);
  co_return co_await std::move(exchanging);
}

// A free coroutine with parameters by value: its frame owns the transport, the endpoint and the
// submission, so the task does not depend on the client that started it.
Task<void> sendFeedback(FeedbackClient::Transport transport, std::string endpoint, FeedbackSubmission submission) {
  HttpRequest request;
  request.url = std::move(endpoint);
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = submission.body;
  request.totalLimit = FeedbackClient::kTimeout;
  std::optional<FeedbackFailure> failure;
  try {
    Task<HttpResponse> exchanging = transport(std::move(request));
    HttpResponse response = co_await std::move(exchanging);
    failure = feedbackReplyFailure(response, submission.id);
  } catch (...) {
    // No network, a time-out, a reply too long, a cancellation: all alike.
    failure = FeedbackFailure::generic();
  }
  // Thrown outside the try block, as catch (...) would otherwise swallow it and replace its code
  // with the generic one.
  if (failure) throw FeedbackFailureError(*failure);
}

}  // namespace

std::optional<FeedbackFailure> feedbackReplyFailure(const HttpResponse& response, const Uuid& submissionID) {
  // Checked before parsing, so the bound also holds for a transport that does not enforce it.
  if (response.body.size() > FeedbackClient::kMaximumReplyBytes) return FeedbackFailure::generic();
  std::optional<Json> reply = tryParseJson(response.body);
  if (!reply || !reply->is_object()) return FeedbackFailure::generic();
  const std::string expectedID = submissionID.lowercaseString();
  if (response.status == 200) {
    if (!hasExactKeys(*reply, {"submission_id", "delivery"})) return FeedbackFailure::generic();
    const Json& id = reply->at("submission_id");
    const Json& delivery = reply->at("delivery");
    if (!id.is_string() || id.get<std::string>() != expectedID) return FeedbackFailure::generic();
    if (!delivery.is_string() || delivery.get<std::string>() != "complete") return FeedbackFailure::generic();
    return std::nullopt;
  }
  return errorReplyFailure(*reply, response, expectedID).value_or(FeedbackFailure::generic());
}

std::optional<std::string> FeedbackClient::endpointOnHost(std::string_view host) {
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host) {
    // Only a name, an address or a bracketed IPv6 literal, with a port.
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == ':' || c == '[' || c == ']';
    if (!allowed) return std::nullopt;
  }
  std::string endpoint = "https://" + std::string(host) + std::string(kPath);
  std::optional<HttpUrlParts> parts = parseHttpUrl(endpoint);
  // Allowed characters alone do not make a host: "]:[" passes the loop. The parsed URL must
  // therefore still have the https scheme, a host, exactly kPath and no query.
  if (!parts || parts->scheme != "https" || parts->host.empty() || parts->path != kPath || parts->query) {
    return std::nullopt;
  }
  return endpoint;
}

std::optional<FeedbackClient> FeedbackClient::onHost(std::string_view host, std::optional<std::string> caFile) {
  std::optional<std::string> endpoint = endpointOnHost(host);
  if (!endpoint) return std::nullopt;
  return FeedbackClient{std::move(*endpoint), defaultTransport(std::move(caFile))};
}

FeedbackClient::Transport FeedbackClient::defaultTransport(std::optional<std::string> caFile) {
  // The closure is const and passes a copy of caFile on each call, so one transport serves several
  // sends.
  return [caFile = std::move(caFile)](HttpRequest request) { return exchangeFeedback(std::move(request), caFile); };
}

Task<void> FeedbackClient::send(FeedbackSubmission submission) const {
  return sendFeedback(transport, endpoint, std::move(submission));
}

}  // namespace korvello
