// The Japanese spoken-to-written rules still to be written: each gives its text back unchanged,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/itn/ja/cardinal.h"
#include "libs/oskeline/src/itn/ja/date.h"
#include "libs/oskeline/src/itn/ja/decimal.h"
#include "libs/oskeline/src/itn/ja/fraction.h"
#include "libs/oskeline/src/itn/ja/ordinal.h"
#include "libs/oskeline/src/itn/ja/time.h"

namespace oskeline::itn::ja {

std::string cardinal::replace_kanji_numbers(std::string_view text) { return std::string(text); }
std::string date::process(std::string_view text) { return std::string(text); }
std::string decimal::process(std::string_view text) { return std::string(text); }
std::string fraction::process(std::string_view text) { return std::string(text); }
std::string ordinal::process(std::string_view text) { return std::string(text); }
std::string time::process(std::string_view text) { return std::string(text); }

}  // namespace oskeline::itn::ja
