/*
 * Gives back a copy of the text without rewriting anything.
 */
#include "libs/oskeline/src/itn/hi/word.h"

namespace oskeline::itn::hi::word {

std::string process(std::string_view text) { return std::string(text); }

}  // namespace oskeline::itn::hi::word
