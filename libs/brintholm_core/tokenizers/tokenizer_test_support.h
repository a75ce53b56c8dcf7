// Helpers of the tokenizer tests: configurations from JSON text and the
// committed byte-level fixture.
#pragma once

#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/json.h"
#include "libs/brintholm_core/config.h"

namespace brintholm::testing {

inline Config configFromJson(std::string_view json) { return Config::fromJsonObject(korvello::parseJson(json)); }

inline std::string fixturePath(const std::string& file) {
  std::string path = KORVELLO_TOKENIZER_TESTDATA;
  path.append("/byte_bpe/").append(file);
  return path;
}

inline korvello::Json fixtureJson(const std::string& file) {
  return korvello::parseJson(korvello::readFileContents(fixturePath(file)));
}

}  // namespace brintholm::testing
