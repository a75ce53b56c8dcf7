// The Chinese spoken-to-written rules still to be written: each gives its text back unchanged,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/itn/zh/cardinal.h"
#include "libs/oskeline/src/itn/zh/date.h"
#include "libs/oskeline/src/itn/zh/decimal.h"
#include "libs/oskeline/src/itn/zh/fraction.h"
#include "libs/oskeline/src/itn/zh/money.h"
#include "libs/oskeline/src/itn/zh/ordinal.h"
#include "libs/oskeline/src/itn/zh/time.h"
#include "libs/oskeline/src/itn/zh/whitelist.h"

namespace oskeline::itn::zh {

std::string cardinal::replace_zh_numbers(std::string_view text) { return std::string(text); }
std::string date::process(std::string_view text) { return std::string(text); }
std::string decimal::process(std::string_view text) { return std::string(text); }
std::string fraction::process(std::string_view text) { return std::string(text); }
std::string money::process(std::string_view text) { return std::string(text); }
std::string ordinal::process(std::string_view text) { return std::string(text); }
std::string time::process(std::string_view text) { return std::string(text); }
std::string whitelist::process(std::string_view text) { return std::string(text); }

}  // namespace oskeline::itn::zh
