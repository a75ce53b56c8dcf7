// German spoken cardinal numbers and their digits, with the number words
// the German spoken-to-written rules read and the number reader they share.
// Tables are built once on first use and then only read; every function is
// pure. Any thread.
#pragma once

#include "libs/oskeline/src/rule.h"
#include "libs/oskeline/src/word_table.h"

#include <optional>
#include <string>

namespace oskeline::itn::de::cardinal {

extern const Lazy<NumberTable> ONES;
extern const Lazy<NumberTable> TENS;
// 128-bit values, as the German number reader counts.
extern const Lazy<WideNumberTable> SCALES;
// The number words zero to nine that stay words when they stand alone.
extern const Lazy<WordList> PASSTHROUGH;

// The written form when the whole text is one of the German spoken cardinal
// numbers, else nothing.
RuleResult parse(std::string_view text);

// The value of lower-case German number words, run together or not
// ("dreihundertfünfundzwanzig", "zwei millionen"); nothing for any other
// word, for no word, for the value 0 and for a value outside the signed
// 128-bit range. The text is neither lowered nor trimmed here.
std::optional<__int128> words_to_number(std::string_view text);

// The text with hyphens as blanks and every compound number word split into
// its number words ("dreihunderttausend" gives "drei hundert tausend"); a
// word that does not split wholly stays as it is. Never fails.
std::string decompose_compound(std::string_view text);
// The same splitter, offered on its own.
std::string decompose_compound_public(std::string_view text);

}  // namespace oskeline::itn::de::cardinal
