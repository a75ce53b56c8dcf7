// libFuzzer target of the event-stream parser: any body, fed byte by byte,
// ends in events and a clean finish, a `SummaryServerError` or a
// `JsonError`; anything else escapes and fails the run. Its counters must
// stay within their limits whatever it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/json.h"
#include "services/summaries/summary_server_error.h"
#include "services/summaries/summary_sse_parser.h"

using korvello::JsonError;
using korvello::SummarySSEParser;
using korvello::SummaryServerError;
using korvello::SummaryStreamEvent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const korvello::Uuid request = *korvello::Uuid::parse("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  SummarySSEParser parser(request);
  std::int64_t deltaBytes = 0;
  bool completed = false;
  try {
    for (std::size_t i = 0; i < size; ++i) {
      std::optional<SummaryStreamEvent> event = parser.consume(data[i]);
      if (parser.frameBytes() > SummarySSEParser::kFrameLimit) std::abort();
      if (parser.outputBytes() > SummarySSEParser::kOutputLimit) std::abort();
      if (completed) std::abort();  // nothing is accepted after the completion
      if (!event) continue;
      if (parser.frameBytes() != 0) std::abort();  // an event ends its frame
      switch (event->kind) {
        case SummaryStreamEvent::Kind::delta: deltaBytes += static_cast<std::int64_t>(event->text.size()); break;
        case SummaryStreamEvent::Kind::reset: deltaBytes = 0; break;
        case SummaryStreamEvent::Kind::completed: completed = true; break;
      }
      if (deltaBytes != parser.outputBytes()) std::abort();
    }
    parser.finish();
    if (!completed) std::abort();
  } catch (const SummaryServerError&) {
  } catch (const JsonError&) {
  }
  return 0;
}
