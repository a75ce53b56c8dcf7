/*
 * Binds the rule functions of seven languages into one constant table, so that a caller reaches a
 * rule through a slot of the table and not by its namespace. The spoken sets and the rewrite sets
 * hold the itn functions, which turn spoken text into written; the written sets hold the tn
 * functions for the other way. English, German, Spanish and French have spoken sets of parse rules
 * that take one piece of text, while Hindi, Japanese and Chinese have rewrite sets whose functions
 * work through a whole text. Nothing is run here: the table holds only addresses, and choosing and
 * calling a rule is left to whoever reads it.
 */
#include "libs/oskeline/src/rule_sets.h"

#include "libs/oskeline/src/custom_rules.h"
#include "libs/oskeline/src/itn/de/cardinal.h"
#include "libs/oskeline/src/itn/de/date.h"
#include "libs/oskeline/src/itn/de/decimal.h"
#include "libs/oskeline/src/itn/de/electronic.h"
#include "libs/oskeline/src/itn/de/fraction.h"
#include "libs/oskeline/src/itn/de/measure.h"
#include "libs/oskeline/src/itn/de/money.h"
#include "libs/oskeline/src/itn/de/ordinal.h"
#include "libs/oskeline/src/itn/de/punctuation.h"
#include "libs/oskeline/src/itn/de/telephone.h"
#include "libs/oskeline/src/itn/de/time.h"
#include "libs/oskeline/src/itn/de/whitelist.h"
#include "libs/oskeline/src/itn/en/cardinal.h"
#include "libs/oskeline/src/itn/en/date.h"
#include "libs/oskeline/src/itn/en/decimal.h"
#include "libs/oskeline/src/itn/en/electronic.h"
#include "libs/oskeline/src/itn/en/measure.h"
#include "libs/oskeline/src/itn/en/money.h"
#include "libs/oskeline/src/itn/en/ordinal.h"
#include "libs/oskeline/src/itn/en/punctuation.h"
#include "libs/oskeline/src/itn/en/telephone.h"
#include "libs/oskeline/src/itn/en/time.h"
#include "libs/oskeline/src/itn/en/whitelist.h"
#include "libs/oskeline/src/itn/en/word.h"
#include "libs/oskeline/src/itn/es/cardinal.h"
#include "libs/oskeline/src/itn/es/date.h"
#include "libs/oskeline/src/itn/es/decimal.h"
#include "libs/oskeline/src/itn/es/electronic.h"
#include "libs/oskeline/src/itn/es/fraction.h"
#include "libs/oskeline/src/itn/es/measure.h"
#include "libs/oskeline/src/itn/es/money.h"
#include "libs/oskeline/src/itn/es/ordinal.h"
#include "libs/oskeline/src/itn/es/punctuation.h"
#include "libs/oskeline/src/itn/es/telephone.h"
#include "libs/oskeline/src/itn/es/time.h"
#include "libs/oskeline/src/itn/es/whitelist.h"
#include "libs/oskeline/src/itn/fr/cardinal.h"
#include "libs/oskeline/src/itn/fr/date.h"
#include "libs/oskeline/src/itn/fr/decimal.h"
#include "libs/oskeline/src/itn/fr/electronic.h"
#include "libs/oskeline/src/itn/fr/fraction.h"
#include "libs/oskeline/src/itn/fr/measure.h"
#include "libs/oskeline/src/itn/fr/money.h"
#include "libs/oskeline/src/itn/fr/ordinal.h"
#include "libs/oskeline/src/itn/fr/punctuation.h"
#include "libs/oskeline/src/itn/fr/telephone.h"
#include "libs/oskeline/src/itn/fr/time.h"
#include "libs/oskeline/src/itn/fr/whitelist.h"
#include "libs/oskeline/src/itn/fr/word.h"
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
#include "libs/oskeline/src/itn/ja/cardinal.h"
#include "libs/oskeline/src/itn/ja/date.h"
#include "libs/oskeline/src/itn/ja/decimal.h"
#include "libs/oskeline/src/itn/ja/fraction.h"
#include "libs/oskeline/src/itn/ja/ordinal.h"
#include "libs/oskeline/src/itn/ja/time.h"
#include "libs/oskeline/src/itn/zh/cardinal.h"
#include "libs/oskeline/src/itn/zh/date.h"
#include "libs/oskeline/src/itn/zh/decimal.h"
#include "libs/oskeline/src/itn/zh/fraction.h"
#include "libs/oskeline/src/itn/zh/money.h"
#include "libs/oskeline/src/itn/zh/ordinal.h"
#include "libs/oskeline/src/itn/zh/time.h"
#include "libs/oskeline/src/itn/zh/whitelist.h"
#include "libs/oskeline/src/tn/de/cardinal.h"
#include "libs/oskeline/src/tn/de/fraction.h"
#include "libs/oskeline/src/tn/de/range.h"
#include "libs/oskeline/src/tn/de/roman.h"
#include "libs/oskeline/src/tn/de/date.h"
#include "libs/oskeline/src/tn/de/decimal.h"
#include "libs/oskeline/src/tn/de/electronic.h"
#include "libs/oskeline/src/tn/de/measure.h"
#include "libs/oskeline/src/tn/de/money.h"
#include "libs/oskeline/src/tn/de/ordinal.h"
#include "libs/oskeline/src/tn/de/telephone.h"
#include "libs/oskeline/src/tn/de/time.h"
#include "libs/oskeline/src/tn/de/whitelist.h"
#include "libs/oskeline/src/tn/en/address.h"
#include "libs/oskeline/src/tn/en/cardinal.h"
#include "libs/oskeline/src/tn/en/date.h"
#include "libs/oskeline/src/tn/en/decimal.h"
#include "libs/oskeline/src/tn/en/electronic.h"
#include "libs/oskeline/src/tn/en/fraction.h"
#include "libs/oskeline/src/tn/en/math.h"
#include "libs/oskeline/src/tn/en/measure.h"
#include "libs/oskeline/src/tn/en/money.h"
#include "libs/oskeline/src/tn/en/ordinal.h"
#include "libs/oskeline/src/tn/en/range.h"
#include "libs/oskeline/src/tn/en/roman.h"
#include "libs/oskeline/src/tn/en/serial.h"
#include "libs/oskeline/src/tn/en/telephone.h"
#include "libs/oskeline/src/tn/en/time.h"
#include "libs/oskeline/src/tn/en/whitelist.h"
#include "libs/oskeline/src/tn/en/word.h"
#include "libs/oskeline/src/tn/es/cardinal.h"
#include "libs/oskeline/src/tn/es/fraction.h"
#include "libs/oskeline/src/tn/es/range.h"
#include "libs/oskeline/src/tn/es/roman.h"
#include "libs/oskeline/src/tn/es/date.h"
#include "libs/oskeline/src/tn/es/decimal.h"
#include "libs/oskeline/src/tn/es/electronic.h"
#include "libs/oskeline/src/tn/es/measure.h"
#include "libs/oskeline/src/tn/es/money.h"
#include "libs/oskeline/src/tn/es/ordinal.h"
#include "libs/oskeline/src/tn/es/telephone.h"
#include "libs/oskeline/src/tn/es/time.h"
#include "libs/oskeline/src/tn/es/whitelist.h"
#include "libs/oskeline/src/tn/fr/cardinal.h"
#include "libs/oskeline/src/tn/fr/fraction.h"
#include "libs/oskeline/src/tn/fr/range.h"
#include "libs/oskeline/src/tn/fr/roman.h"
#include "libs/oskeline/src/tn/fr/date.h"
#include "libs/oskeline/src/tn/fr/decimal.h"
#include "libs/oskeline/src/tn/fr/electronic.h"
#include "libs/oskeline/src/tn/fr/measure.h"
#include "libs/oskeline/src/tn/fr/money.h"
#include "libs/oskeline/src/tn/fr/ordinal.h"
#include "libs/oskeline/src/tn/fr/telephone.h"
#include "libs/oskeline/src/tn/fr/time.h"
#include "libs/oskeline/src/tn/fr/whitelist.h"
#include "libs/oskeline/src/tn/hi/cardinal.h"
#include "libs/oskeline/src/tn/hi/fraction.h"
#include "libs/oskeline/src/tn/hi/range.h"
#include "libs/oskeline/src/tn/hi/date.h"
#include "libs/oskeline/src/tn/hi/decimal.h"
#include "libs/oskeline/src/tn/hi/electronic.h"
#include "libs/oskeline/src/tn/hi/measure.h"
#include "libs/oskeline/src/tn/hi/money.h"
#include "libs/oskeline/src/tn/hi/ordinal.h"
#include "libs/oskeline/src/tn/hi/telephone.h"
#include "libs/oskeline/src/tn/hi/time.h"
#include "libs/oskeline/src/tn/hi/whitelist.h"
#include "libs/oskeline/src/tn/ja/cardinal.h"
#include "libs/oskeline/src/tn/ja/fraction.h"
#include "libs/oskeline/src/tn/ja/range.h"
#include "libs/oskeline/src/tn/ja/date.h"
#include "libs/oskeline/src/tn/ja/decimal.h"
#include "libs/oskeline/src/tn/ja/electronic.h"
#include "libs/oskeline/src/tn/ja/measure.h"
#include "libs/oskeline/src/tn/ja/money.h"
#include "libs/oskeline/src/tn/ja/ordinal.h"
#include "libs/oskeline/src/tn/ja/telephone.h"
#include "libs/oskeline/src/tn/ja/time.h"
#include "libs/oskeline/src/tn/ja/whitelist.h"
#include "libs/oskeline/src/tn/zh/cardinal.h"
#include "libs/oskeline/src/tn/zh/fraction.h"
#include "libs/oskeline/src/tn/zh/range.h"
#include "libs/oskeline/src/tn/zh/date.h"
#include "libs/oskeline/src/tn/zh/decimal.h"
#include "libs/oskeline/src/tn/zh/electronic.h"
#include "libs/oskeline/src/tn/zh/measure.h"
#include "libs/oskeline/src/tn/zh/money.h"
#include "libs/oskeline/src/tn/zh/ordinal.h"
#include "libs/oskeline/src/tn/zh/telephone.h"
#include "libs/oskeline/src/tn/zh/time.h"
#include "libs/oskeline/src/tn/zh/whitelist.h"

namespace oskeline {

// Gives every caller the same table, with no argument and no state that could change the answer,
// so two calls return the same address. No rule is called on the way, so asking for the table
// costs no more than taking a reference, and tables that a rule builds for itself are not touched
// by it. To put another function behind a slot, change its entry in the initializer below; the
// const reference leaves callers no way to do it at run time.
const RuleBook& production_rules() {
  // Being constexpr, the table is filled at compile time from function addresses, so it is ready
  // even for code that runs during static initialization, and no thread can see it half built.
  // Designated initializers must follow the order in which the members are declared, so a new slot
  // goes in at the same place here as in its struct. A member left out takes its default, which
  // for a plain function pointer is null, and the compiler need not complain. Not every slot is a
  // parse of its own namespace: the Hindi and Chinese roman slots point into ordinal, and
  // custom_rules::parse is shared by the four spoken sets.
  static constexpr RuleBook kProductionRules = {
      .spoken_en =
          {
              .custom_rules = custom_rules::parse,
              .whitelist = itn::en::whitelist::parse,
              .punctuation = itn::en::punctuation::parse,
              .word = itn::en::word::parse,
              .time = itn::en::time::parse,
              .date = itn::en::date::parse,
              .money = itn::en::money::parse,
              .measure = itn::en::measure::parse,
              .electronic = itn::en::electronic::parse,
              .ordinal = itn::en::ordinal::parse,
              .decimal = itn::en::decimal::parse,
              .cardinal = itn::en::cardinal::parse,
              .telephone = itn::en::telephone::parse,
              .cardinal_aviation = itn::en::cardinal::parse_aviation,
          },
      .spoken_de =
          {
              .custom_rules = custom_rules::parse,
              .whitelist = itn::de::whitelist::parse,
              .punctuation = itn::de::punctuation::parse,
              .time = itn::de::time::parse,
              .date = itn::de::date::parse,
              .money = itn::de::money::parse,
              .measure = itn::de::measure::parse,
              .electronic = itn::de::electronic::parse,
              .fraction = itn::de::fraction::parse,
              .ordinal = itn::de::ordinal::parse,
              .decimal = itn::de::decimal::parse,
              .cardinal = itn::de::cardinal::parse,
              .telephone = itn::de::telephone::parse,
          },
      .spoken_es =
          {
              .custom_rules = custom_rules::parse,
              .whitelist = itn::es::whitelist::parse,
              .punctuation = itn::es::punctuation::parse,
              .time = itn::es::time::parse,
              .date = itn::es::date::parse,
              .money = itn::es::money::parse,
              .measure = itn::es::measure::parse,
              .electronic = itn::es::electronic::parse,
              .fraction = itn::es::fraction::parse,
              .ordinal = itn::es::ordinal::parse,
              .decimal = itn::es::decimal::parse,
              .cardinal = itn::es::cardinal::parse,
              .telephone = itn::es::telephone::parse,
          },
      .spoken_fr =
          {
              .custom_rules = custom_rules::parse,
              .whitelist = itn::fr::whitelist::parse,
              .punctuation = itn::fr::punctuation::parse,
              .word = itn::fr::word::parse,
              .time = itn::fr::time::parse,
              .date = itn::fr::date::parse,
              .money = itn::fr::money::parse,
              .measure = itn::fr::measure::parse,
              .electronic = itn::fr::electronic::parse,
              .fraction = itn::fr::fraction::parse,
              .ordinal = itn::fr::ordinal::parse,
              .decimal = itn::fr::decimal::parse,
              .cardinal = itn::fr::cardinal::parse,
              .telephone = itn::fr::telephone::parse,
              .words_to_number = itn::fr::cardinal::words_to_number,
          },
      .rewrite_hi =
          {
              .whitelist = itn::hi::whitelist::process,
              .money = itn::hi::money::process,
              .date = itn::hi::date::process,
              .time = itn::hi::time::process,
              .measure = itn::hi::measure::process,
              .fraction = itn::hi::fraction::process,
              .ordinal = itn::hi::ordinal::process,
              .decimal = itn::hi::decimal::process,
              .cardinal = itn::hi::cardinal::process,
              .telephone = itn::hi::telephone::process,
              .address = itn::hi::address::process,
          },
      .rewrite_ja =
          {
              .date = itn::ja::date::process,
              .time = itn::ja::time::process,
              .fraction = itn::ja::fraction::process,
              .ordinal = itn::ja::ordinal::process,
              .decimal = itn::ja::decimal::process,
              .cardinal = itn::ja::cardinal::replace_kanji_numbers,
          },
      .rewrite_zh =
          {
              .whitelist = itn::zh::whitelist::process,
              .money = itn::zh::money::process,
              .date = itn::zh::date::process,
              .time = itn::zh::time::process,
              .fraction = itn::zh::fraction::process,
              .ordinal = itn::zh::ordinal::process,
              .decimal = itn::zh::decimal::process,
              .cardinal = itn::zh::cardinal::replace_zh_numbers,
          },
      .written_en =
          {
              .whitelist = tn::en::whitelist::parse,
              .money = tn::en::money::parse,
              .measure = tn::en::measure::parse,
              .date = tn::en::date::parse,
              .time = tn::en::time::parse,
              .electronic = tn::en::electronic::parse,
              .telephone = tn::en::telephone::parse,
              .ordinal = tn::en::ordinal::parse,
              .decimal = tn::en::decimal::parse,
              .cardinal = tn::en::cardinal::parse,
              .math = tn::en::math::parse,
              .roman = tn::en::roman::parse,
              .address = tn::en::address::parse,
              .fraction = tn::en::fraction::parse,
              .range = tn::en::range::parse,
              .serial = tn::en::serial::parse,
              .word = tn::en::word::parse,
          },
      .written_de =
          {
              .whitelist = tn::de::whitelist::parse,
              .money = tn::de::money::parse,
              .measure = tn::de::measure::parse,
              .date = tn::de::date::parse,
              .time = tn::de::time::parse,
              .electronic = tn::de::electronic::parse,
              .telephone = tn::de::telephone::parse,
              .ordinal = tn::de::ordinal::parse,
              .decimal = tn::de::decimal::parse,
              .cardinal = tn::de::cardinal::parse,
              .roman = tn::de::roman::parse,
              .fraction = tn::de::fraction::parse,
              .range = tn::de::range::parse,
          },
      .written_es =
          {
              .whitelist = tn::es::whitelist::parse,
              .money = tn::es::money::parse,
              .measure = tn::es::measure::parse,
              .date = tn::es::date::parse,
              .time = tn::es::time::parse,
              .electronic = tn::es::electronic::parse,
              .telephone = tn::es::telephone::parse,
              .ordinal = tn::es::ordinal::parse,
              .decimal = tn::es::decimal::parse,
              .cardinal = tn::es::cardinal::parse,
              .roman = tn::es::roman::parse,
              .fraction = tn::es::fraction::parse,
              .range = tn::es::range::parse,
          },
      .written_fr =
          {
              .whitelist = tn::fr::whitelist::parse,
              .money = tn::fr::money::parse,
              .measure = tn::fr::measure::parse,
              .date = tn::fr::date::parse,
              .time = tn::fr::time::parse,
              .electronic = tn::fr::electronic::parse,
              .telephone = tn::fr::telephone::parse,
              .ordinal = tn::fr::ordinal::parse,
              .decimal = tn::fr::decimal::parse,
              .cardinal = tn::fr::cardinal::parse,
              .roman = tn::fr::roman::parse,
              .fraction = tn::fr::fraction::parse,
              .range = tn::fr::range::parse,
          },
      .written_hi =
          {
              .whitelist = tn::hi::whitelist::parse,
              .money = tn::hi::money::parse,
              .measure = tn::hi::measure::parse,
              .date = tn::hi::date::parse,
              .time = tn::hi::time::parse,
              .electronic = tn::hi::electronic::parse,
              .telephone = tn::hi::telephone::parse,
              .ordinal = tn::hi::ordinal::parse,
              .decimal = tn::hi::decimal::parse,
              .cardinal = tn::hi::cardinal::parse,
              .roman = tn::hi::ordinal::roman,
              .fraction = tn::hi::fraction::parse,
              .range = tn::hi::range::parse,
          },
      .written_ja =
          {
              .whitelist = tn::ja::whitelist::parse,
              .money = tn::ja::money::parse,
              .measure = tn::ja::measure::parse,
              .date = tn::ja::date::parse,
              .time = tn::ja::time::parse,
              .electronic = tn::ja::electronic::parse,
              .telephone = tn::ja::telephone::parse,
              .ordinal = tn::ja::ordinal::parse,
              .decimal = tn::ja::decimal::parse,
              .cardinal = tn::ja::cardinal::parse,
              .fraction = tn::ja::fraction::parse,
              .range = tn::ja::range::parse,
          },
      .written_zh =
          {
              .whitelist = tn::zh::whitelist::parse,
              .money = tn::zh::money::parse,
              .measure = tn::zh::measure::parse,
              .date = tn::zh::date::parse,
              .time = tn::zh::time::parse,
              .electronic = tn::zh::electronic::parse,
              .telephone = tn::zh::telephone::parse,
              .ordinal = tn::zh::ordinal::parse,
              .decimal = tn::zh::decimal::parse,
              .cardinal = tn::zh::cardinal::parse,
              .roman = tn::zh::ordinal::roman,
              .fraction = tn::zh::fraction::parse,
              .range = tn::zh::range::parse,
          },
  };
  // The table has static storage, so the reference, and the address of any set within it, may be
  // kept for the rest of the program without a copy; nobody owns it or has to free it.
  return kProductionRules;
}

}  // namespace oskeline
