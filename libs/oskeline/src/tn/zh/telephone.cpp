/*
 * Supplies the Chinese words and separators for telephone numbers and passes the text to the
 * shared telephone reader; spell_digits gives the digits one by one, so zeros in front are spoken.
 */
#include "libs/oskeline/src/tn/zh/telephone.h"

#include "libs/oskeline/src/tn/zh/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::zh::telephone {

namespace {

constexpr std::string_view kPostcodeWords[] = {"\u90AE\u653F\u7F16\u7801", "\u90AE\u7F16"};

constexpr number_rules::TelephoneLanguage kChineseTelephone{
    "jia ", spell_digits, U" .", "", {}, number_rules::Postcode::none, kPostcodeWords};

}  // namespace

const number_rules::TelephoneLanguage& language() { return kChineseTelephone; }

RuleResult parse(std::string_view text) { return number_rules::read_telephone(text, kChineseTelephone); }

}  // namespace oskeline::tn::zh::telephone
