// `SummarySSEParser`: the streamed answer of one summary request, fed one
// byte at a time, turned into `SummaryStreamEvent`s. It accepts a strict
// subset of server-sent events: frames of at most one "event: " line and one
// "data: " line (either order, comments anywhere), the events "delta",
// "reset", "completed" and "error" with JSON data, at most 65,536 bytes per
// frame and 524,288 UTF-8 bytes of delta text since the start or the one
// reset. Anything else ends the request with a typed failure; nothing is
// skipped or resynchronized.
//
//   SummarySSEParser parser(requestID);
//   for (char byte : body) if (auto event = parser.consume(byte)) forward(*event);
//   parser.finish();  // throws unless the stream completed cleanly
//
// Failures: `SummaryServerError` (malformedStream, responseTooLarge,
// incompleteStream, or `http` 200 with the code of an "error" event), and a
// `JsonError` for a reset whose data is not JSON text with an object or an
// array at the top level. After any failure the parser is discarded.
//
// A plain value confined to the task that reads one answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/uuid.h"

namespace korvello {

struct SummaryStreamEvent {
  enum class Kind { delta, reset, completed };
  Kind kind = Kind::delta;
  std::string text;  // `delta` only

  static SummaryStreamEvent delta(std::string text) { return {Kind::delta, std::move(text)}; }
  static SummaryStreamEvent reset() { return {Kind::reset, {}}; }
  static SummaryStreamEvent completed() { return {Kind::completed, {}}; }
  friend bool operator==(const SummaryStreamEvent&, const SummaryStreamEvent&) = default;
};

class SummarySSEParser {
public:
  static constexpr std::int64_t kFrameLimit = 65'536;
  static constexpr std::int64_t kOutputLimit = 524'288;

  explicit SummarySSEParser(Uuid requestID) : requestID_(requestID) {}

  // One byte of the body; an event when it ended a frame that carries one.
  std::optional<SummaryStreamEvent> consume(unsigned char byte);
  // The end of the body: throws `incompleteStream` unless a completed event
  // was dispatched and nothing is pending.
  void finish() const;

  std::int64_t frameBytes() const { return frameBytes_; }
  std::int64_t outputBytes() const { return outputBytes_; }
  bool isCompleted() const { return isCompleted_; }
  bool didReset() const { return didReset_; }

private:
  std::optional<SummaryStreamEvent> dispatchFrame();

  Uuid requestID_;
  std::string line_;  // keeps its storage between lines
  std::optional<std::string> event_;
  std::optional<std::string> data_;
  std::int64_t frameBytes_ = 0;
  bool isCompleted_ = false;
  bool didReset_ = false;
  std::int64_t outputBytes_ = 0;
};

}  // namespace korvello
