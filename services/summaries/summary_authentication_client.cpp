/*
 * Carries out the session requests of the summary service through one shared sender, `send`. The
 * two calls that answer with an account go through `requestSnapshot`, which decodes the body that
 * `send` returns; the cancellation awaits `send` directly and drops the body. The configuration is
 * checked before a request is built, and errors travel through the returned task.
 */
#include "services/summaries/summary_authentication_client.h"

#include "core/concurrency/main_actor.h"
#include "core/json.h"
#include "platform/http/http_exchange.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {

std::optional<std::string> summaryServiceErrorCode(std::string_view body) {
  std::optional<Json> document = tryParseJson(body);
  if (!document || !document->is_object()) return std::nullopt;
  auto error = document->find("error");
  if (error == document->end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

Task<std::string> SummaryWebAuthentication::authenticate(std::string, std::string) {
  // The unreachable co_return makes this function a coroutine, so the error reaches whoever awaits
  // the task instead of leaving the call itself.
  throw SummaryServerError::configuration();
  co_return std::string();
}

SummaryAuthenticationClient::SummaryAuthenticationClient(std::optional<SummaryServerConfiguration> configuration)
    : SummaryAuthenticationClient(std::move(configuration), Options{}) {}

SummaryAuthenticationClient::SummaryAuthenticationClient(std::optional<SummaryServerConfiguration> configuration,
                                                         Options options)
    : configuration_(std::move(configuration)), options_(std::move(options)) {}

Task<std::string> SummaryAuthenticationClient::send(std::string path, std::string method, std::string credential,
                                                    std::optional<Body> body) {
  // The parameters are values because the coroutine's frame must own them beyond this suspension;
  // references to a caller's temporaries could dangle.
  co_await hopTo(MainActor::executor());
  if (!configuration_) throw SummaryServerError::configuration();
  HttpRequest request;
  request.url = configuration_->url(path);
  request.method = std::move(method);
  request.allowedSchemes = {configuration_->scheme()};
  request.caFile = options_.caFile;
  request.totalLimit = options_.timeout;
  request.headers = {{"Authorization", "Bearer " + credential}, {"Cache-Control", "no-store"}};
  // An empty map still counts as a body: `Body{}` sends "{}" with its content type, nullopt sends
  // neither.
  if (body) {
    Json object = Json::object();
    for (const auto& [key, value] : *body) object[key] = value;
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = dumpCompact(object);
  }

  // Kept outside the try block so that the status is judged after it. Thrown inside, the `http`
  // error of a 401 would be caught there and turned into `transport`.
  std::optional<HttpResponse> response;
  // Coroutine rule: named await.
  Task<HttpResponse> exchanging = exchangeHttp(std::move(request), kMaximumAnswerBytes);
  try {
    HttpResponse answer = co_await std::move(exchanging);
    response = std::move(answer);
  } catch (...) {
    // No answer, none in time, too long an answer, cancellation: all alike.
  }
  if (!response) throw SummaryServerError::transport();
  if (response->status < 200 || response->status > 299) {
    throw SummaryServerError::http(response->status, summaryServiceErrorCode(response->body));
  }
  // The body is a member of a local, which co_return would copy without the explicit move.
  co_return std::move(response->body);
}

Task<SummaryAccessSnapshot> SummaryAuthenticationClient::requestSnapshot(std::string path, std::string method,
                                                                         std::string credential,
                                                                         std::optional<Body> body) {
  Task<std::string> sending = send(std::move(path), std::move(method), std::move(credential), std::move(body));
  std::string answer = co_await std::move(sending);
  std::optional<SummaryAccessSnapshot> snapshot = SummaryAccessSnapshot::decode(answer);
  // A 2xx status is not enough here: a 204 with an empty body passes `send` and fails at this
  // point.
  if (!snapshot) throw SummaryServerError::transport();
  co_return *snapshot;
}

Task<SummaryAccessSnapshot> SummaryAuthenticationClient::fetchSession(std::string credential) {
  return requestSnapshot("/v1/session", "GET", std::move(credential), std::nullopt);
}

Task<SummaryAccessSnapshot> SummaryAuthenticationClient::startGuestSession(std::string credential) {
  return requestSnapshot("/v1/auth/guest", "POST", std::move(credential), Body{});
}

Task<void> SummaryAuthenticationClient::cancelAttempt(Uuid attemptID, std::string credential) {
  Task<std::string> sending =
      send("/v1/auth/attempts/" + attemptID.lowercaseString(), "DELETE", std::move(credential), std::nullopt);
  co_await std::move(sending);
}

Task<SummarySessionState::Pending> SummaryAuthenticationClient::startSignInAttempt(std::string) {
  throw SummaryServerError::configuration();
  co_return SummarySessionState::Pending{};
}

Task<std::string> SummaryAuthenticationClient::exchangeSignInCode(SummarySessionState::Pending) {
  throw SummaryServerError::configuration();
  co_return std::string();
}

}  // namespace korvello
