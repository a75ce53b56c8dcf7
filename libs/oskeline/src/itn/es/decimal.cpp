#include "libs/oskeline/src/itn/es/decimal.h"

#include "libs/oskeline/src/itn/es/cardinal.h"

namespace oskeline::itn::es::decimal {

const Lazy<NumberTable> TENS_MAP(cardinal::build_tens);

}  // namespace oskeline::itn::es::decimal
