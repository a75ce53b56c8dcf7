// libFuzzer target of the model-folder JSON loader: the bytes of a
// configuration or tokenizer file read within core's JSON limits and turned
// into a `Config`. Every input ends in a value or a `JsonError`; a crash, a
// stack overflow or an escaping exception fails the run. An accepted value
// must also survive the walks the tokenizers make of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "libs/brintholm_core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const korvello::Json json = korvello::parseBoundedJson(text);
    if (!json.is_object()) return 0;
    const brintholm::Config config = brintholm::Config::fromJsonObject(json);
    if (config.kind() != brintholm::Config::Kind::dictionary) std::abort();
    const korvello::Json encoded = config.encode();
    if (!encoded.is_object() || encoded.size() > json.size()) std::abort();
    (void)config.child("model").child("vocab").asDictionary();
  } catch (const korvello::JsonError&) {
  }
  return 0;
}
