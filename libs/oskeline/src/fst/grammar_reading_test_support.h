// The grammar path of a language by its code, for tests that hold the
// rules' reading of a sentence against the grammars' (English for a code
// without grammars of its own).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/oskeline/src/fst/pipelines.h"

namespace oskeline::fst {

inline std::optional<std::string> grammarReading(std::string_view lang, std::string_view text) {
  if (lang == "de") return de::normalize(text);
  if (lang == "es") return es::normalize(text);
  if (lang == "fr") return fr::normalize(text);
  if (lang == "hi") return hi::normalize(text);
  if (lang == "ja") return ja::normalize(text);
  if (lang == "zh") return zh::normalize(text);
  return en::normalize(text);
}

}  // namespace oskeline::fst
