/*
 * Hands back a new string with the same bytes as its input.
 */
#include "libs/oskeline/src/itn/zh/word.h"

namespace oskeline::itn::zh::word {

std::string process(std::string_view text) { return std::string(text); }

}  // namespace oskeline::itn::zh::word
