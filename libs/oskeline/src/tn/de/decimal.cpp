/*
 * Reads German decimal and version numbers. parse gives the decimal reader the first try, so the
 * version readers see only what it refuses; decimals are joined with "komma", versions with
 * "punkt".
 */
#include "libs/oskeline/src/tn/de/decimal.h"

#include "libs/oskeline/src/text_routines.h"
#include "libs/oskeline/src/tn/de/number_words.h"
#include "libs/oskeline/src/tn/number_rules.h"

namespace oskeline::tn::de::decimal {

namespace {

constexpr std::string_view kGermanDecimalScales[] = {"billiarden", "billiarde", "billionen", "billion", "milliarden", "milliarde", "millionen", "million", "tausend"};

constexpr number_rules::DecimalLanguage kGermanDecimal{
    number_rules::DecimalSeparator::comma_only, "{} komma {}", "minus {} komma {}", kGermanDecimalScales, number_to_words,
    spell_digits, '\0', '\0', false, "Version "};

}  // namespace

const number_rules::DecimalLanguage& language() { return kGermanDecimal; }

RuleResult parse(std::string_view text) {
  if (RuleResult decimal = number_rules::read_decimal(text, kGermanDecimal)) return decimal;
  // After the word "Version" two groups are a version too ("Version 1.2"),
  // which alone could be a date.
  constexpr std::string_view kVersion = kGermanDecimal.version_lead;
  const std::string_view trimmed = text_routines::trim(text);
  // The size test has to precede the index. Requiring a digit right after the lead leaves texts
  // like "Version A1" to the readers below.
  if (trimmed.starts_with(kVersion) && trimmed.size() > kVersion.size() && trimmed[kVersion.size()] >= '0' &&
      trimmed[kVersion.size()] <= '9') {
    // Only the part after the lead is read, "1.2" in "Version 1.2", and the lead is put back as
    // written. If the groups do not read, the general readers still get the whole text.
    if (RuleResult groups = number_rules::read_version_groups(trimmed.substr(kVersion.size()), number_to_words, spell_digits, "punkt")) {
      return std::string(kVersion) + *groups;
    }
  }
  if (RuleResult version = number_rules::read_dotted_number(text, number_to_words, spell_digits, "punkt")) return version;
  return number_rules::read_lettered_version(text, kGermanDecimal.version_lead, number_to_words, spell_digits, "punkt");
}

}  // namespace oskeline::tn::de::decimal
