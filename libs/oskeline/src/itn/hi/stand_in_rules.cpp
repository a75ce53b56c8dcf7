// The Hindi spoken-to-written rules still to be written: each gives its text back unchanged,
// so the dispatchers pass over it. A rule written in its module file takes
// its line out of this file.
#include "libs/oskeline/src/itn/hi/address.h"
#include "libs/oskeline/src/itn/hi/cardinal.h"
#include "libs/oskeline/src/itn/hi/date.h"
#include "libs/oskeline/src/itn/hi/decimal.h"
#include "libs/oskeline/src/itn/hi/fraction.h"
#include "libs/oskeline/src/itn/hi/measure.h"
#include "libs/oskeline/src/itn/hi/money.h"
#include "libs/oskeline/src/itn/hi/ordinal.h"
#include "libs/oskeline/src/itn/hi/telephone.h"
#include "libs/oskeline/src/itn/hi/time.h"
#include "libs/oskeline/src/itn/hi/whitelist.h"

namespace oskeline::itn::hi {

std::string address::process(std::string_view text) { return std::string(text); }
std::string cardinal::process(std::string_view text) { return std::string(text); }
std::string date::process(std::string_view text) { return std::string(text); }
std::string decimal::process(std::string_view text) { return std::string(text); }
std::string fraction::process(std::string_view text) { return std::string(text); }
std::string measure::process(std::string_view text) { return std::string(text); }
std::string money::process(std::string_view text) { return std::string(text); }
std::string ordinal::process(std::string_view text) { return std::string(text); }
std::string telephone::process(std::string_view text) { return std::string(text); }
std::string time::process(std::string_view text) { return std::string(text); }
std::string whitelist::process(std::string_view text) { return std::string(text); }

}  // namespace oskeline::itn::hi
