// Helpers of the tokenizer tests: configurations from JSON text and the
// committed fixtures, one folder per tokenizer under testdata/tokenizers.
#pragma once

#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/json.h"
#include "libs/brintholm_core/config.h"

namespace brintholm::testing {

inline Config configFromJson(std::string_view json) { return Config::fromJsonObject(korvello::parseJson(json)); }

// Appended piece by piece: g++ 12 warns falsely on a chain of `+` here.
inline std::string fixtureDirectory(const std::string& name) {
  std::string path = KORVELLO_TOKENIZER_TESTDATA;
  path.append("/").append(name);
  return path;
}

inline std::string fixturePath(const std::string& file, const std::string& name = "byte_bpe") {
  std::string path = fixtureDirectory(name);
  path.append("/").append(file);
  return path;
}

inline korvello::Json fixtureJson(const std::string& file, const std::string& name = "byte_bpe") {
  return korvello::parseJson(korvello::readFileContents(fixturePath(file, name)));
}

}  // namespace brintholm::testing
