/*
 * Bytes gather into a line, finished lines fill an event slot and a data slot, and an empty line
 * hands both to dispatchFrame, which returns an event or throws. The frame's byte count runs
 * across its lines and restarts at the empty line, while the count of delta text runs across
 * frames until a reset. Once the completed event is dispatched, consume refuses any further byte,
 * and finish is the closing check on the end of the body.
 */
#include "services/summaries/summary_sse_parser.h"

#include "core/json.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Only the second byte can have a narrower range than 80 to BF; the lead byte decides it.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // After E0, a second byte below A0 would encode a value that fits in two bytes.
      if (c == 0xE0) low = 0xA0;
      // After ED, A0 and above would encode the surrogates from U+D800.
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      // After F0, a second byte below 90 stays under U+10000, an overlong form; after F4, one
      // above 8F goes past U+10FFFF.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before the reads below, since a character cut off at the end of the line would be
    // read past its end.
    if (i + length > text.size()) return false;
    unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// The one string member of a payload; anything else (not an object, the
// member missing, null or of another type) is a malformed stream.
std::string stringMember(std::string_view data, const char* name) {
  std::optional<Json> payload = tryParseJson(data);
  if (!payload || !payload->is_object()) throw SummaryServerError::malformedStream();
  auto found = payload->find(name);
  if (found == payload->end() || !found->is_string()) throw SummaryServerError::malformedStream();
  return found->get<std::string>();
}

}  // namespace

std::optional<SummaryStreamEvent> SummarySSEParser::consume(unsigned char byte) {
  if (isCompleted_) throw SummaryServerError::malformedStream();
  // Counts line ends and comments too, and runs before the byte is stored, so a line without an
  // end cannot grow past the limit.
  if (++frameBytes_ > kFrameLimit) throw SummaryServerError::responseTooLarge();
  if (byte != '\n') {
    line_.push_back(static_cast<char>(byte));
    return std::nullopt;
  }
  // Removes one carriage return only; a second one stays in the line.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  // Runs before the comment test, so a comment must be valid UTF-8 as well.
  if (!isValidUTF8(line_)) throw SummaryServerError::malformedStream();
  std::string line = line_;
  line_.clear();

  if (line.empty()) return dispatchFrame();
  if (line.front() == ':') return std::nullopt;
  // A second event line finds the slot taken and falls through to the throw at the end; data lines
  // work likewise.
  if (line.starts_with("event: ") && !event_) {
    event_ = line.substr(7);
    return std::nullopt;
  }
  if (line.starts_with("data: ") && !data_) {
    data_ = line.substr(6);
    return std::nullopt;
  }
  throw SummaryServerError::malformedStream();
}

std::optional<SummaryStreamEvent> SummarySSEParser::dispatchFrame() {
  if (!event_ && !data_) {
    frameBytes_ = 0;
    return std::nullopt;
  }
  if (!event_ || !data_) throw SummaryServerError::malformedStream();
  const std::string event = std::move(*event_);
  const std::string data = std::move(*data_);
  // Moving the string out leaves the optional engaged, so without the resets the next frame's
  // first line would be refused.
  event_.reset();
  data_.reset();
  frameBytes_ = 0;

  if (event == "delta") {
    std::string text = stringMember(data, "text");
    outputBytes_ += static_cast<std::int64_t>(text.size());
    if (outputBytes_ > kOutputLimit) throw SummaryServerError::responseTooLarge();
    return SummaryStreamEvent::delta(std::move(text));
  }
  if (event == "reset") {
    if (didReset_) throw SummaryServerError::malformedStream();
    // Not JSON, or a bare value, is the reader's own error and passes on.
    Json payload = parseJson(data);
    if (!payload.is_object() && !payload.is_array()) {
      throw JsonError(JsonError::Kind::syntax, "the reset's data is not a JSON object or array");
    }
    // Any array ends here, even an empty one, and so does an object with members.
    if (!payload.is_object() || !payload.empty()) throw SummaryServerError::malformedStream();
    didReset_ = true;
    // The text after the reset gets the full limit again.
    outputBytes_ = 0;
    return SummaryStreamEvent::reset();
  }
  if (event == "completed") {
    // The IDs are compared as parsed values, so the case of the hex digits does not matter.
    std::optional<Uuid> id = Uuid::parse(stringMember(data, "request_id"));
    if (!id || *id != requestID_) throw SummaryServerError::malformedStream();
    isCompleted_ = true;
    return SummaryStreamEvent::completed();
  }
  if (event == "error") throw SummaryServerError::http(200, stringMember(data, "code"));
  throw SummaryServerError::malformedStream();
}

void SummarySSEParser::finish() const {
  if (!isCompleted_ || !line_.empty() || event_ || data_) throw SummaryServerError::incompleteStream();
}

}  // namespace korvello
