// Test helper: a sink that gathers a section's bytes whole, for sections a
// test makes small.
#pragma once

#include <string>

#include "meeting_server/meeting_access_reader.h"

namespace korvello::mcp::testing {

struct SectionBytes final : SectionSink {
  char* room(std::size_t count) override {
    bytes.resize(filled + count);
    return bytes.data() + filled;
  }
  void arrived(std::size_t count) override {
    filled += count;
    bytes.resize(filled);
  }
  std::string bytes;
  std::size_t filled = 0;
};

}  // namespace korvello::mcp::testing
