// `SummaryStreamingRequest`: what one summary is made from, as the summary
// service receives it (the prompt goes out as "template"). Plain value; any
// thread.
#pragma once

#include <string>

namespace korvello {

struct SummaryStreamingRequest {
  std::string transcript;
  std::string notes;
  std::string systemPrompt;

  friend bool operator==(const SummaryStreamingRequest&, const SummaryStreamingRequest&) = default;
};

}  // namespace korvello
