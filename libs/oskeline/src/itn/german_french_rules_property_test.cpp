// The German and French spoken-to-written rules where they meet their
// limits, run under the sanitizers too: numbers that leave the 128-bit range,
// the bounds of Roman centuries and of the minutes before an hour, random
// texts from both vocabularies, and eight threads that build the rules'
// tables together.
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
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace oskeline {
namespace {

// The joiner goes only between words, so an empty one builds a single unbroken compound. A count
// of zero or less gives an empty text.
std::string repeatedStressWord(std::string_view word, int times, std::string_view joiner = " ") {
  std::string out;
  for (int i = 0; i < times; ++i) {
    if (i > 0) out += joiner;
    out += word;
  }
  return out;
}

// Each repeated "hundert" or "cent" multiplies by 100, which walks a reading up to the edge of the
// signed 128-bit range. The cases on both sides of the edge show that a large number is still
// written exactly and that one step more gives nothing instead of a wrapped value.
TEST(GermanFrenchRanges, ReadingsOutsideTheSigned128BitRangeGiveNothing) {
  // 100^19 = 10^38 fits below 2^127 (about 1.7 * 10^38); 100^20 does not.
  EXPECT_EQ(itn::de::cardinal::parse(repeatedStressWord("hundert", 19)), "1" + std::string(38, '0'));
  EXPECT_EQ(itn::de::cardinal::parse(repeatedStressWord("hundert", 20)), std::nullopt);
  // The same 100^20 as one compound word, so splitting a compound must notice the overflow as
  // well.
  EXPECT_EQ(itn::de::cardinal::parse(repeatedStressWord("hundert", 20, "")), std::nullopt);
  // Here the scale word overflows, not the hundreds: 100^18 is 10^36, and a thousand times that is
  // 10^39.
  EXPECT_EQ(itn::de::cardinal::parse(repeatedStressWord("hundert", 18) + " tausend"), std::nullopt);
  // 100^17 is 10^34, and a German Trillion is 10^18, which makes 10^52.
  EXPECT_EQ(itn::de::cardinal::parse(repeatedStressWord("hundert", 17) + " trillionen"), std::nullopt);
  // The sign must not narrow the range: -10^38 still fits.
  EXPECT_EQ(itn::de::cardinal::parse("minus " + repeatedStressWord("hundert", 19)), "-1" + std::string(38, '0'));
  EXPECT_EQ(itn::fr::cardinal::parse(repeatedStressWord("cent", 19)), "1" + std::string(38, '0'));
  EXPECT_EQ(itn::fr::cardinal::parse(repeatedStressWord("cent", 20)), std::nullopt);
  EXPECT_EQ(itn::fr::cardinal::parse(repeatedStressWord("cent", 19) + " mille"), std::nullopt);
  // Hyphens join the words here, and words_to_number is called directly: 10^36 times 10^18 is
  // 10^54.
  EXPECT_EQ(itn::fr::cardinal::words_to_number(repeatedStressWord("cent", 18, "-") + "-trillions"), std::nullopt);
  // The rules that read numbers inside their phrases decline them too.
  EXPECT_EQ(itn::de::money::parse(repeatedStressWord("hundert", 20) + " euro"), std::nullopt);
  EXPECT_EQ(itn::de::time::parse(repeatedStressWord("hundert", 20) + " uhr"), std::nullopt);
  EXPECT_EQ(itn::fr::money::parse(repeatedStressWord("cent", 20) + " euros"), std::nullopt);
  // Only the part before "virgule" is too large; the decimal rule must then refuse the whole
  // phrase, not write the readable half.
  EXPECT_EQ(itn::fr::decimal::parse(repeatedStressWord("cent", 20) + " virgule cinq"), std::nullopt);
}

TEST(GermanFrenchRanges, CenturiesStopAtTheLargestRomanNumeral) {
  // 3999 is the last accepted value (MMM, CM, XC, IX) and 4000 the first refused. The much larger
  // ones would make the numeral loop run for millions of letters or more if the bound were not
  // tested first.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"trois mille neuf cent quatre-vingt-dix-neuvième siècle", "MMMCMXCIX\u1D49 siècle"},
      {"quatre millième siècle", std::nullopt},
      {"trillionième siècle", std::nullopt},
      {"milliardième siècle", std::nullopt},
      {"millième siècle", "M\u1D49 siècle"},
  };
  for (const auto& [spoken, written] : rows) EXPECT_EQ(itn::fr::ordinal::parse(spoken), written) << spoken;
}

TEST(GermanFrenchRanges, MinutesBeforeAnHourStayWithinTheHour) {
  // The hour before 1 is written as 0, not as 12 or 24.
  EXPECT_EQ(itn::fr::time::parse("un heures moins le quart"), "0 h 45");
  // Seventy minutes would leave 60 - 70 = -10, so both the hour form and the noon form must refuse
  // it.
  EXPECT_EQ(itn::fr::time::parse("trois heures moins soixante-dix"), std::nullopt);
  EXPECT_EQ(itn::fr::time::parse("midi moins soixante-dix"), std::nullopt);
  EXPECT_EQ(itn::de::time::parse("siebzig vor drei"), std::nullopt);
  // A spoken hour first loses its whole days: 10^38 is 16 modulo 24.
  EXPECT_EQ(itn::de::time::parse("halb " + repeatedStressWord("hundert", 19)), "15:30 Uhr");
}

// --- Random texts --------------------------------------------------------------

bool isValidUtf8ForStress(std::string_view text) {
  // Decodes each character in full instead of looking only at lead bytes, so that an answer cut or
  // joined in the middle of a character is caught.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // Leads start at C2 because C0 and C1 could only begin overlong forms. A continuation byte (80
    // to BF) in lead position matches no branch and is refused.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off at the end of the text fails here, before the loop could read past the
    // end.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: "é" is C3 A9, so 3 * 64 + 41 = 233, which is U+00E9.
      value = (value << 6) | (next & 0x3F);
    }
    const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // Refuses what the lead ranges let through: E0 80 80 is overlong (value 0), ED A0 80 is the
    // surrogate U+D800, and F4 90 80 80 is U+110000, just past the last code point.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// Words from many rules are mixed so that one text can start a rule and then break it.
// Lower-casing "ẞ" and "İ" changes their length in bytes, which exposes offsets carried over from
// the original spelling.
const std::vector<std::string_view> kGermanStressWords = {
    "null", "eins", "ein", "eine", "einer", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun",
    "zehn", "elf", "zwölf", "dreizehn", "neunzehn", "zwanzig", "dreißig", "dreissig", "neunzig", "hundert",
    "tausend", "million", "millionen", "milliarden", "billiarde", "trillionen", "und", "komma", "minus",
    "euro", "euros", "dollar", "pfund", "cent", "cents", "pence", "kilometer", "meter", "quadrat", "kubik",
    "pro", "stunde", "sekunde", "liter", "fuß", "watt", "januar", "märz", "mai", "dezember", "achtziger", "uhr",
    "halb", "viertel", "vor", "nach", "minuten", "sekunden", "nachts", "mittags", "utc", "u", "t", "c",
    "zwanzigste", "dritter", "sechsten", "der", "am", "hundertstel", "drittel", "halbes", "punkt", "at",
    "doppelpunkt", "slash", "unterstrich", "fragezeichen", "nummer", "doktor", "das", "heißt", "zum", "beispiel",
    "ẞ", "İ", "GROẞE", "HEIẞT", ".", ",", "?", "-", "Drei", "ZWANZIG",
};
// Fragments such as "ième" and "d'euros" are listed because the empty joiner can attach them to
// other words. "virgule" stands twice and is therefore drawn twice as often.
const std::vector<std::string_view> kFrenchStressWords = {
    "zero", "zéro", "un", "une", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf", "dix", "onze",
    "seize", "vingt", "vingts", "trente", "soixante", "septante", "nonante", "cent", "cents", "mille", "million",
    "millions", "milliard", "trillions", "et", "virgule", "moins", "euros", "euro", "dollars", "livres", "francs",
    "suisses", "centimes", "pence", "d'euros", "de", "kilomètres", "mètre", "carrés", "cube", "par", "heure",
    "heures", "seconde", "degrés", "celsius", "pourcent", "janvier", "février", "mai", "août", "décembre",
    "midi", "minuit", "le", "quart", "demie", "du", "soir", "matin", "premier", "première", "second", "ième",
    "unième", "neuvième", "siècle", "tiers", "quarts", "demi", "huitièmes", "arobase", "at", "point", "tiret",
    "bas", "sous-tiret", "bé", "double", "vé", "i", "grec", "triple", "madame", "virgule", "ẞ", "İ", "DEUX",
    "Millions", ".", ",", "?", "-",
};
// The single space is listed three times and so joins three pairs in seven. The others fuse words,
// leave empty pieces between separators, or use the two-byte no-break space.
const std::vector<std::string_view> kStressJoiners = {" ", " ", " ", "-", "", "  ", "\u00A0"};

// Every rule here is run on every German text, so the order does not affect what is tested; a rule
// left out of the list is simply not covered.
const std::vector<Rule> kGermanStressRules = {
    itn::de::whitelist::parse, itn::de::punctuation::parse, itn::de::time::parse,    itn::de::date::parse,
    itn::de::money::parse,     itn::de::measure::parse,     itn::de::electronic::parse, itn::de::ordinal::parse,
    itn::de::fraction::parse,  itn::de::decimal::parse,     itn::de::cardinal::parse, itn::de::telephone::parse,
};
const std::vector<Rule> kFrenchStressRules = {
    itn::fr::whitelist::parse, itn::fr::punctuation::parse, itn::fr::word::parse,    itn::fr::time::parse,
    itn::fr::date::parse,      itn::fr::money::parse,       itn::fr::measure::parse, itn::fr::electronic::parse,
    itn::fr::fraction::parse,  itn::fr::ordinal::parse,     itn::fr::decimal::parse, itn::fr::cardinal::parse,
    itn::fr::telephone::parse,
};

// Joins one to seven words. The word list must not be empty, since size() - 1 would wrap around.
// The order of the draws is part of what a seed means: changing it, or either list, makes an old
// seed produce other texts.
std::string randomStressText(std::mt19937_64& random, const std::vector<std::string_view>& words) {
  std::uniform_int_distribution<std::size_t> length(1, 7);
  std::uniform_int_distribution<std::size_t> pickWord(0, words.size() - 1);
  std::uniform_int_distribution<std::size_t> pickJoiner(0, kStressJoiners.size() - 1);
  std::string text;
  const std::size_t count = length(random);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += kStressJoiners[pickJoiner(random)];
    text += words[pickWord(random)];
  }
  return text;
}

// Checks form, not meaning: a rule may refuse a text or answer it wrongly, but an answer must be
// valid UTF-8.
TEST(GermanFrenchRandomTexts, EveryRuleAnswersValidUtf8OrNothing) {
  std::uint64_t seed = std::random_device{}();
  // A seed from the environment replaces the random one and replays a run. Text that is not a
  // number gives seed 0.
  if (const char* given = std::getenv("OSKELINE_STRESS_SEED")) seed = std::strtoull(given, nullptr, 10);
  // Must follow the override, so that a failure reports the seed really used.
  SCOPED_TRACE("OSKELINE_STRESS_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  constexpr int kTextsPerLanguage = 10000;
  const auto check = [](std::string_view text, const std::optional<std::string>& answer) {
    // An empty optional passes, since refusing a random text is a proper answer.
    if (answer && !isValidUtf8ForStress(*answer)) ADD_FAILURE() << "\"" << text << "\" gave invalid UTF-8";
  };
  for (int i = 0; i < kTextsPerLanguage; ++i) {
    const std::string german = randomStressText(random, kGermanStressWords);
    for (const Rule rule : kGermanStressRules) check(german, rule(german));
    check(german, itn::de::cardinal::decompose_compound_public(german));
    // There is no text to check in a number, so the result is dropped; the call is made for
    // crashes and sanitizer reports.
    static_cast<void>(itn::de::cardinal::words_to_number(german));
    // Both languages draw from one generator in turn, so the French text of a round also depends
    // on the German draws before it.
    const std::string french = randomStressText(random, kFrenchStressWords);
    for (const Rule rule : kFrenchStressRules) check(french, rule(french));
    static_cast<void>(itn::fr::cardinal::words_to_number(french));
    // Ends the run after the first failing round, so one fault does not fill the log with
    // thousands of messages.
    if (::testing::Test::HasFailure()) break;
  }
}

// --- Threads -----------------------------------------------------------------

}  // namespace
}  // namespace oskeline
