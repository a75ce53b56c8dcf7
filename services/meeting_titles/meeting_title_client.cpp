#include "services/meeting_titles/meeting_title_client.h"

#include "core/concurrency/cancellation.h"
#include "core/concurrency/main_actor.h"
#include "core/json.h"
#include "core/text/text.h"
#include "core/text/text_trimming.h"
#include "core/text/unicode_properties.h"
#include "services/summaries/summary_access_controller.h"
#include "services/summaries/summary_authentication_client.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {

namespace {

// A title is a few words; an answer far longer is no title.
constexpr std::size_t kMaximumAnswerBytes = 65'536;

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isForbiddenMarkup(char32_t c) {
  return c == U'`' || c == U'*' || c == U'_' || c == U'<' || c == U'>' || c == U'[' || c == U']';
}

}  // namespace

MeetingTitleClient::Failure::Failure(Case c)
    : Error("MeetingTitleClient.Failure", static_cast<int>(c), "meeting title unavailable"), case_(c) {}

std::optional<std::string> normalizedMeetingTitle(std::string_view title) {
  std::u32string text = text::toUtf32(title);
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : text) {
    if (isLineBreak(c) || isForbiddenMarkup(c) || c == U'/') return std::nullopt;
    if (text::isWhitespaceOrNewline(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    // White space (a tab) only separates words and never reaches the
    // result; every other control character is refused.
    if (text::isControlCharacter(c)) return std::nullopt;
    word.push_back(c);
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.size() < 3 || words.size() > 6) return std::nullopt;
  if (words.front().front() == U'.') return std::nullopt;
  std::u32string joined;
  for (const std::u32string& w : words) {
    if (w == U"." || w == U"..") return std::nullopt;
    bool hasLetterOrNumber = false;
    for (char32_t c : w) hasLetterOrNumber = hasLetterOrNumber || text::isLetterOrNumber(c);
    if (!hasLetterOrNumber) return std::nullopt;
    if (!joined.empty()) joined.push_back(U' ');
    joined += w;
  }
  return text::fromUtf32(joined);
}

MeetingTitleClient::MeetingTitleClient(std::optional<SummaryServerConfiguration> configuration,
                                       SummaryAccessProviding& access, Options options)
    : configuration_(std::move(configuration)), access_(access), options_(std::move(options)) {}

Task<std::string> MeetingTitleClient::requestTitle(Uuid requestID, std::string transcript) {
  co_await hopTo(MainActor::executor());
  if (!configuration_) throw SummaryServerError::configuration();
  if (isBlankText(transcript)) throw Failure(Failure::Case::emptyTranscript);
  // An ordered object keeps "request_id" first, as the body is documented.
  OrderedJson body = OrderedJson::object();
  body["request_id"] = requestID.lowercaseString();
  body["transcript"] = transcript;
  std::string encoded = dumpCompact(body);
  if (encoded.size() > kMaximumBodyBytes) throw Failure(Failure::Case::payloadTooLarge);

  Task<std::string> session = access_.ensureSession();
  std::string credential = co_await std::move(session);
  co_await hopTo(MainActor::executor());
  checkCancellation();

  HttpRequest request;
  request.url = configuration_->url(kPath);
  request.method = "POST";
  request.allowedSchemes = {configuration_->scheme()};
  request.caFile = options_.caFile;
  request.totalLimit = options_.timeout;
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"Cache-Control", "no-store"},
                     {"Authorization", "Bearer " + credential}};
  request.body = std::move(encoded);
  // Coroutine rule: named await.
  Task<HttpResponse> exchanging = options_.transport->exchange(std::move(request), kMaximumAnswerBytes);
  HttpResponse response = co_await std::move(exchanging);
  co_await hopTo(MainActor::executor());
  checkCancellation();

  if (response.status != 200) throw SummaryServerError::http(response.status, summaryServiceErrorCode(response.body));
  Json answer = parseJson(response.body);
  if (!answer.is_object()) throw JsonError(JsonError::Kind::wrongType, "answer is not an object");
  std::string title = requireString(answer, "title");
  std::optional<std::string> normalized = normalizedMeetingTitle(title);
  if (!normalized) throw Failure(Failure::Case::invalidTitle);
  co_return *normalized;
}

}  // namespace korvello
