/*
 * Bodies built by frame, delta and completed go through feed, which hands them to a new parser
 * byte by byte and folds the result into an Outcome of events and a failure name. The tests cover
 * the accepted shapes, a table of refused bodies with the failure expected for each, and both size
 * limits at the exact byte where they start to fail. The last checks read the parser's counters
 * directly.
 */
#include "services/summaries/summary_sse_parser.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/json.h"
#include "services/summaries/summary_server_error.h"

namespace korvello {
namespace {

// Written in upper case, while completed() sends the same ID in lower case by default, so the
// ordinary bodies already depend on a comparison by value.
const Uuid kRequest = *Uuid::parse("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");

// What feeding a body byte by byte gave: the events, then how it ended.
struct Outcome {
  // Events that came before a failure stay in the list.
  std::vector<SummaryStreamEvent> events;
  // Empty: `finish()` passed; else the failure ("malformedStream",
  // "http 200 AUTH_REQUIRED", "json", ...).
  std::string failure;
};

// An http error without a service code gives a trailing space, as in "http 200 ".
std::string describe(const SummaryServerError& error) {
  switch (error.errorCase()) {
    case SummaryServerError::Case::http: return "http " + std::to_string(error.statusCode()) + " " + error.serviceCode().value_or("");
    case SummaryServerError::Case::malformedStream: return "malformedStream";
    case SummaryServerError::Case::incompleteStream: return "incompleteStream";
    case SummaryServerError::Case::responseTooLarge: return "responseTooLarge";
    default: return "other";
  }
}

// With finish set to false the closing check is left out, so a failure can only come from consume.
// Exceptions other than the two caught types reach the test framework.
Outcome feed(std::string_view body, bool finish = true) {
  Outcome outcome;
  SummarySSEParser parser(kRequest);
  try {
    for (char byte : body) {
      if (auto event = parser.consume(static_cast<unsigned char>(byte))) outcome.events.push_back(*event);
    }
    if (finish) parser.finish();
  } catch (const SummaryServerError& error) {
    outcome.failure = describe(error);
  } catch (const JsonError&) {
    outcome.failure = "json";
  }
  return outcome;
}

// Nothing is escaped or checked, which lets the table below build broken payloads. A newline in
// either argument would start another line.
std::string frame(std::string_view event, std::string_view data) {
  return "event: " + std::string(event) + "\ndata: " + std::string(data) + "\n\n";
}

std::string completed(std::string_view id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427") {
  return frame("completed", "{\"request_id\":\"" + std::string(id) + "\"}");
}

// The text goes into the JSON as it is, so a quote or a backslash in it would change the payload.
std::string delta(std::string_view text) { return frame("delta", "{\"text\":\"" + std::string(text) + "\"}"); }

using Events = std::vector<SummaryStreamEvent>;

TEST(SummarySSEParserTest, FramesBecomeEventsWhateverTheLineEndsAndComments) {
  const std::string plain = delta("Hel") + delta("lo") + completed();
  Outcome lf = feed(plain);
  EXPECT_EQ(lf.failure, "");
  EXPECT_EQ(lf.events, (Events{SummaryStreamEvent::delta("Hel"), SummaryStreamEvent::delta("lo"),
                               SummaryStreamEvent::completed()}));

  std::string crlf;
  // Doubles each line end only; the other characters are copied, so the events must come out the
  // same as for the plain body.
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(feed(crlf).events, lf.events);

  // Comments between and inside frames, data before event, empty frames.
  Outcome mixed = feed(": hello\n\n\ndata: {\"text\":\"a\",\"extra\":1}\n: inside\nevent: delta\n\n" +
                       frame("reset", "{}") + delta("") + completed("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
  // The member "extra" is ignored, and the delta with empty text still yields an event of its own.
  EXPECT_EQ(mixed.failure, "");
  EXPECT_EQ(mixed.events, (Events{SummaryStreamEvent::delta("a"), SummaryStreamEvent::reset(),
                                  SummaryStreamEvent::delta(""), SummaryStreamEvent::completed()}));

  // A carriage return that does not end a line stays in it: the event's
  // name is then "delta\r", which is none of the four.
  EXPECT_EQ(feed("event: delta\r\r\ndata: {\"text\":\"a\"}\n\n" + completed()).failure, "malformedStream");
  // With no line feed after "delta", the data line becomes part of the event's name, and the frame
  // then ends without any data.
  EXPECT_EQ(feed("event: delta\rdata: {\"text\":\"a\"}\n\n" + completed()).failure, "malformedStream");
}

TEST(SummarySSEParserTest, EverythingOutsideTheSubsetFailsWithItsOwnError) {
  // A field needs the space after its colon, so "data:{" is refused. For a reset, "[]" is a
  // malformed stream while "5" is a JSON error, because only an object or an array gets past the
  // first check. After a completed event even a single newline is too much. The truncated body of
  // 20 bytes stops at "dat", inside the second line.
  const std::pair<std::string, std::string> cases[] = {
      {"data:{\"text\":\"a\"}\nevent: delta\n\n", "malformedStream"},
      {"event:delta\ndata: {\"text\":\"a\"}\n\n", "malformedStream"},
      {"id: 7\n\n", "malformedStream"},
      {"retry: 10\n\n", "malformedStream"},
      {"event: delta\ndata: {\"text\":\"a\"}\ndata: {\"text\":\"b\"}\n\n", "malformedStream"},
      {"event: delta\nevent: delta\n\n", "malformedStream"},
      {"event: delta\n\n", "malformedStream"},
      {"data: {}\n\n", "malformedStream"},
      {frame("Delta", "{\"text\":\"a\"}"), "malformedStream"},
      {frame("delta ", "{\"text\":\"a\"}"), "malformedStream"},
      {frame("ping", "{}"), "malformedStream"},
      {frame("delta", "{\"text\":5}"), "malformedStream"},
      {frame("delta", "{\"text\":null}"), "malformedStream"},
      {frame("delta", "[\"a\"]"), "malformedStream"},
      {frame("delta", "not json"), "malformedStream"},
      {"event: delta\ndata: {\"text\":\"\xff\"}\n\n", "malformedStream"},
      {"event: delta\ndata: {\"text\":\"\xc0\xaf\"}\n\n", "malformedStream"},
      {frame("reset", "{}") + frame("reset", "{}"), "malformedStream"},
      {frame("reset", "{\"a\":1}"), "malformedStream"},
      {frame("reset", "[]"), "malformedStream"},
      {frame("reset", "nope"), "json"},
      {frame("reset", "5"), "json"},
      {frame("reset", "\"text\""), "json"},
      {completed("00000000-0000-0000-0000-000000000000"), "malformedStream"},
      {completed("1b4e28ba2fa111d2883f0016d3cca427"), "malformedStream"},
      {completed() + "\n", "malformedStream"},
      {completed() + ": late comment\n", "malformedStream"},
      {frame("error", "{\"code\":\"AUTH_REQUIRED\"}"), "http 200 AUTH_REQUIRED"},
      {frame("error", "{\"code\":7}"), "malformedStream"},
      {delta("a"), "incompleteStream"},
      {delta("a") + completed().substr(0, 20), "incompleteStream"},
      {"", "incompleteStream"},
  };
  for (const auto& [body, failure] : cases) {
    // The body is printed on a mismatch, as the rows carry no names.
    EXPECT_EQ(feed(body).failure, failure) << body;
  }
}

TEST(SummarySSEParserTest, AFrameMayHoldExactly65536BytesAndTheNextByteFails) {
  // "event: delta\n" + "data: {\"text\":\"" + text + "\"}\n" + "\n"
  const std::size_t overhead = std::string("event: delta\ndata: {\"text\":\"\"}\n\n").size();
  // The overhead is 13 + 18 + 1 = 32 bytes, so 65,504 letters bring the frame to exactly 65,536.
  const std::string fits = delta(std::string(65'536 - overhead, 'x'));
  ASSERT_EQ(fits.size(), 65'536u);
  // The completed frame is accepted right after the full one because the count restarts at the
  // dispatch.
  Outcome accepted = feed(fits + completed());
  EXPECT_EQ(accepted.failure, "");
  EXPECT_EQ(accepted.events.size(), 2u);

  // One letter more makes 65,537 bytes. The byte over the limit is the empty line's newline, so
  // the frame fails before it is dispatched.
  EXPECT_EQ(feed(delta(std::string(65'537 - overhead, 'x')) + completed()).failure, "responseTooLarge");
  // Comment bytes count toward the frame they are in; an empty frame starts the count again.
  EXPECT_EQ(feed(": " + std::string(65'530, 'c') + "\n" + delta("a")).failure, "responseTooLarge");
  // The comment line takes 2 + 65,530 + 1 = 65,533 bytes, which leaves 3 for a delta in the same
  // frame. The extra newline closes that frame at 65,534 bytes, and the delta starts from zero.
  EXPECT_EQ(feed(": " + std::string(65'530, 'c') + "\n\n" + delta("a") + completed()).failure, "");
  // A single endless line is bounded too.
  EXPECT_EQ(feed(std::string(70'000, 'x'), false).failure, "responseTooLarge");
}

TEST(SummarySSEParserTest, DeltaTextIsLimitedTo524288BytesSinceTheStartOrTheReset) {
  // Sixteen deltas of 32,768 bytes: exactly the limit.
  std::string full;
  // Each frame has 32,768 + 32 bytes, well under the frame limit, so only the total of 16 × 32,768
  // = 524,288 is tested.
  for (int i = 0; i < 16; ++i) full += delta(std::string(32'768, 'a'));
  EXPECT_EQ(feed(full + completed()).failure, "");
  EXPECT_EQ(feed(full + delta("") + completed()).failure, "");
  // One byte more gives 524,289 and fails, while the empty delta above adds nothing at the limit.
  EXPECT_EQ(feed(full + delta("b") + completed()).failure, "responseTooLarge");
  // The reset sets the total back to zero, so a second full run of deltas fits.
  EXPECT_EQ(feed(full + frame("reset", "{}") + full + completed()).failure, "");

  // A character of three UTF-8 bytes counts three.
  std::string almost;
  for (int i = 0; i < 15; ++i) almost += delta(std::string(32'768, 'a'));
  // Brings the total to 15 × 32,768 + 32,766 = 524,286, which leaves two bytes.
  almost += delta(std::string(32'766, 'a'));
  EXPECT_EQ(feed(almost + delta("\xe2\x82\xac") + completed()).failure, "responseTooLarge");
  // A character of two bytes lands exactly on 524,288 and passes; the three-byte one above reached
  // 524,289.
  EXPECT_EQ(feed(almost + delta("\xc3\xa9") + completed()).failure, "");

  SummarySSEParser parser(kRequest);
  for (char byte : delta("\xe2\x82\xac")) (void)parser.consume(static_cast<unsigned char>(byte));
  EXPECT_EQ(parser.outputBytes(), 3);
  // The dispatch has cleared the frame count, while the text count stays for the frames to come.
  EXPECT_EQ(parser.frameBytes(), 0);
}

}  // namespace
}  // namespace korvello
