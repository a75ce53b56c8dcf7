// libFuzzer target of the model-folder JSON loader: the bytes of a
// configuration or tokenizer file read within core's JSON limits and turned
// into a `Config`, straight from the text as the loader reads it and through
// the JSON tree. Every input ends in a value or a `JsonError`, the same for
// both; a crash, a stack overflow or an escaping exception fails the run. An
// accepted value must also survive the walks the tokenizers make of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "libs/brintholm_core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<brintholm::Config> read;
  try {
    read = brintholm::Config::fromJsonText(text);
  } catch (const korvello::JsonError&) {
  }
  std::optional<korvello::Json> json;
  try {
    json = korvello::parseBoundedJson(text);
  } catch (const korvello::JsonError&) {
  }
  if (read.has_value() != json.has_value()) std::abort();
  if (!json || !json->is_object()) return 0;
  const brintholm::Config config = brintholm::Config::fromJsonObject(*json);
  if (config.kind() != brintholm::Config::Kind::dictionary || read->kind() != config.kind()) std::abort();
  const korvello::Json encoded = config.encode();
  if (!encoded.is_object() || encoded.size() > json->size() || read->encode() != encoded) std::abort();
  (void)config.child("model").child("vocab").asDictionary();
  return 0;
}
