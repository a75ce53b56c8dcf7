// libFuzzer entry: decoded grammar bytes from outside must be refused or
// read, never crash, hang or exhaust memory.
#include "libs/oskeline/facility/grammar.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto grammar = oskeline::fst::parseGrammar(std::string_view(reinterpret_cast<const char*>(data), size));
  if (grammar) {
    (void)grammar->transitionCount();
    (void)grammar->keepsBindingRules();
  }
  return 0;
}
