// The Hindi spoken-to-written rules: one table of texts and their rewritten
// forms per step, the number tables, the reader's limits, and the Hindi
// chain through the dispatcher.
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
#include "libs/oskeline/src/itn/hi/word.h"
#include "libs/oskeline/src/itn/rule_rows_test_support.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

namespace oskeline::itn::hi {
namespace {

// Joins the copies with single spaces and puts none at the ends, so the word count is exactly the
// words in the phrase times `times`. The tests for the length limit depend on that count; zero
// times gives an empty string.
std::string repeatedHindiWords(std::string_view words, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) {
    if (k > 0) out += ' ';
    out += words;
  }
  return out;
}

// U+0958 to U+095F are E0 A5 98 to E0 A5 9F.
bool holdsPrecomposedNukta(std::string_view text) {
  // The bound adds to k instead of subtracting from size(), since size() - 2 would wrap to a huge
  // value for a text shorter than two bytes.
  for (std::size_t k = 0; k + 2 < text.size(); ++k) {
    // Plain char may be signed, and then the byte 0xE0 would compare as a negative number and
    // match nothing. The casts make the comparison hold on either kind of platform.
    if (static_cast<unsigned char>(text[k]) == 0xE0 && static_cast<unsigned char>(text[k + 1]) == 0xA5 &&
        static_cast<unsigned char>(text[k + 2]) >= 0x98 && static_cast<unsigned char>(text[k + 2]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

// Several spellings may share a value, but no spelling may appear twice, so the spelling set has
// to accept each insert while the value set collapses repeats. A hundred distinct integers with 0
// as the lowest and 99 as the highest leave no gap between them.
TEST(HindiRules, NumberTables) {
  std::set<std::string_view> spellings;
  std::set<std::int64_t> values;
  for (const auto& [word, value] : cardinal::NUMBER_WORDS) {
    EXPECT_TRUE(spellings.insert(word).second) << word;
    values.insert(value);
    EXPECT_EQ(cardinal::word_to_value(word), value) << word;
  }
  EXPECT_EQ(cardinal::NUMBER_WORDS.size(), 124U);
  EXPECT_EQ(values.size(), 100U);
  EXPECT_EQ(*values.begin(), 0);
  EXPECT_EQ(*values.rbegin(), 99);
  EXPECT_EQ(cardinal::SCALES.size(), 6U);
  EXPECT_EQ(cardinal::FRACTION_PREFIXES.size(), 7U);
  for (const std::string_view prefix : cardinal::FRACTION_PREFIXES) {
    // fraction::process collects the words behind a prefix for as long as is_hi_number_word holds.
    // A prefix that also counted as a number word would be drawn into the run of the prefix before
    // it.
    EXPECT_FALSE(cardinal::is_hi_number_word(prefix)) << prefix;
  }
}

// Words are compared byte by byte, and a nukta letter can be encoded either as one code point or
// as a base letter followed by U+093C. Holding all these tables to the second form means a single
// form of the input can match them; one precomposed entry would look right on screen and still
// miss.
TEST(HindiRules, NoTableHoldsAPrecomposedNuktaLetter) {
  std::vector<std::string_view> strings;
  for (const auto& entry : cardinal::NUMBER_WORDS) strings.push_back(entry.first);
  for (const auto& entry : cardinal::SCALES) strings.push_back(entry.first);
  // Spans give the two arrays a common type whatever their lengths, so one loop can walk both
  // tables.
  for (const auto& table : {std::span<const amounts::NamedSymbol>(money::HI_CURRENCIES),
                            std::span<const amounts::NamedSymbol>(measure::HI_MEASURE_UNITS)}) {
    // An entry can carry several names for one symbol, so each name is checked and not just the
    // first.
    for (const auto& entry : table) strings.insert(strings.end(), entry.names.begin(), entry.names.end());
  }
  for (const auto& entry : whitelist::WHITELIST) strings.push_back(entry.first);
  strings.insert(strings.end(), cardinal::FRACTION_PREFIXES.begin(), cardinal::FRACTION_PREFIXES.end());
  strings.insert(strings.end(), date::MONTHS.begin(), date::MONTHS.end());
  strings.insert(strings.end(), time::MEASURE_WORDS.begin(), time::MEASURE_WORDS.end());
  for (const std::string_view text : strings) EXPECT_FALSE(holdsPrecomposedNukta(text)) << text;
  // The test itself sees a precomposed letter.
  EXPECT_TRUE(holdsPrecomposedNukta("\u095C"));
}

TEST(HindiRules, ReaderAndWriters) {
  // The words are copied into a vector that lives through the call, because the reader takes a
  // view of them and not a container of its own.
  const auto read = [](std::initializer_list<std::string_view> words) {
    const std::vector<std::string_view> list(words);
    return cardinal::words_to_number(list);
  };
  // Each scale multiplies the number in front of it and the parts add up: 2 × 1000 + 3 × 100 =
  // 2300.
  EXPECT_EQ(read({"दो", "हजार", "तीन", "सौ"}), 2300);
  // A scale word with no number in front counts once, so this is 1 × 100 + 50.
  EXPECT_EQ(read({"सौ", "पचास"}), 150);
  // In front of a scaled number the prefix changes the multiplier, not the total: (2 + ¼) × 100 =
  // 225. In the same way पौने तीन हजार is (3 - ¼) × 1000 = 2750, and साढ़े सात सौ is (7 + ½) × 100
  // = 750.
  EXPECT_EQ(read({"सवा", "दो", "सौ"}), 225);
  EXPECT_EQ(read({"डेढ़", "सौ"}), 150);
  EXPECT_EQ(read({"ढाई", "सौ"}), 250);
  EXPECT_EQ(read({"पौने", "तीन", "हजार"}), 2750);
  EXPECT_EQ(read({"साढ़े", "सात", "सौ"}), 750);
  // The result is an integer, so a half with no scale to multiply is lost. Callers that need it
  // must deal with the prefix themselves, as fraction::process does.
  EXPECT_EQ(read({"साढ़े", "तीन"}), 3);
  // Two units side by side are two numbers, not one, and a lone prefix has nothing to act on. Both
  // give nothing instead of a partial value.
  EXPECT_EQ(read({"दो", "तीन"}), std::nullopt);
  EXPECT_EQ(read({"सवा"}), std::nullopt);
  EXPECT_EQ(read({}), std::nullopt);
  // The product is 99 × 100 × 1000 × 100000 × 10000000 = 9.9 × 10^18, above the int64 maximum of
  // about 9.22 × 10^18. The reader has to report no value here, not a wrapped one.
  EXPECT_EQ(read({"निन्यानवे", "सौ", "हजार", "लाख", "करोड़"}), std::nullopt);
  EXPECT_EQ(cardinal::find_lowest_scale(std::vector<std::string_view>{"दो", "हजार", "सौ"}), 100);
  // With no scale word the answer is 1, the factor that changes nothing.
  EXPECT_EQ(cardinal::find_lowest_scale(std::vector<std::string_view>{}), 1);
  EXPECT_EQ(cardinal::to_devanagari(0), "०");
  EXPECT_EQ(cardinal::to_devanagari(-45), "-४५");
  // The magnitude of INT64_MIN does not fit in int64, so a writer that simply negated its argument
  // would overflow on this value.
  EXPECT_EQ(cardinal::to_devanagari(INT64_MIN), "-९२२३३७२०३६८५४७७५८०८");
  // Only the digits are exchanged; letters and punctuation keep their place.
  EXPECT_EQ(cardinal::to_devanagari_str("a1:30"), "a१:३०");
  // At most one mark comes off the end, so दस!! still ends in one. The danda is not split off, and
  // a word that carries it stays whole.
  EXPECT_EQ(cardinal::split_trailing_punct("दस.").second, ".");
  EXPECT_EQ(cardinal::split_trailing_punct("आया।").second, "");
  EXPECT_EQ(cardinal::split_trailing_punct("दस!!").first, "दस!");
}

TEST(HindiRules, Cardinal) {
  // A lone prefix stays in words, but साढ़े तीन loses its half here, so the steps that keep the
  // half have to see the phrase before this one. Text with words in it comes back with single
  // spaces and none at the ends, while a blank text is returned exactly as it came. In the last
  // row the first four words give 99 × 10^10, and करोड़ is then read alone as 10^7.
  expectRewriterRows(cardinal::process,
                     {{"दो हजार तीन सौ", "२३००"},
                      {"एक लाख पचास हजार", "१५००००"},
                      {"मैं सौ बार आया।", "मैं १०० बार आया।"},
                      {"ढाई सौ रुपये", "२५० रुपये"},
                      {"सवा", "सवा"},
                      {"पौने", "पौने"},
                      {"सवा दो सौ", "२२५"},
                      {"पौने तीन हजार", "२७५०"},
                      {"साढ़े तीन", "३"},
                      {"दो तीन", "२ ३"},
                      {"दस.", "१०."},
                      // A mark ends the phrase it stands in.
                      {"दो सौ, तीन", "२००, ३"},
                      {"पांच", "५"},
                      {"पाँच", "५"},
                      {"निन्यानवे", "९९"},
                      {"निन्यानवें", "९९"},
                      {"शून्य", "०"},
                      {"  दो   हजार\tतीन ", "२००३"},
                      {"", ""},
                      {" \t ", " \t "},
                      {"करोड़", "१०००००००"},
                      // 9.9 × 10^18 does not fit: the window shortens.
                      {"निन्यानवे सौ हजार लाख करोड़", "९९०००००००००० १०००००००"}});
  // The sixteen words are one too many for a single number. The first fifteen hold seven pairs and
  // one more दो, 7 × 200 + 2 = 1402, and the सौ left over is read alone as 100.
  EXPECT_EQ(cardinal::process(repeatedHindiWords("दो सौ", 8)), "१४०२ १००");
}

TEST(HindiRules, Fraction) {
  // The same prefix can go either way depending on what follows. ढाई किलो is converted, ढाई सौ
  // waits because a number follows, and डेढ़ घंटा waits because of the time word. A बटा with only
  // one side is not a fraction and stays in words.
  expectRewriterRows(fraction::process, {{"आधा", "१/२"},
                                         {"पाव", "१/४"},
                                         {"तीन चौथाई", "३/४"},
                                         {"दो तिहाई", "२/३"},
                                         {"तीन बटा चार", "३/४"},
                                         {"दो सही तीन बटा चार", "२ ३/४"},
                                         {"साढ़े तीन", "३ १/२"},
                                         {"सवा दो", "२ १/४"},
                                         {"पौने चार", "३ ३/४"},
                                         {"डेढ़", "१ १/२"},
                                         {"ढाई किलो", "२ १/२ किलो"},
                                         // सवा alone is one and a quarter.
                                         {"सवा किलो", "१ १/४ किलो"},
                                         {"सवा", "१ १/४"},
                                         {"साढ़े", "१/२"},
                                         {"पौने", "३/४"},
                                         {"साढ़े तीन सौ", "साढ़े तीन सौ"},
                                         {"ढाई सौ", "ढाई सौ"},
                                         {"डेढ़ घंटा", "डेढ़ घंटा"},
                                         {"बटा चार", "बटा चार"},
                                         {"तीन बटा", "तीन बटा"}});
  const std::vector<std::string_view> words = {"तीन", "बटा", "चार", "किलो"};
  const auto read = fraction::read_hi_fraction(words, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, "३/४");
  // The count covers the two numbers and the marker but not किलो, so a caller that adds it to its
  // position lands on the first unread word.
  EXPECT_EQ(read->second, 3U);
  EXPECT_TRUE(fraction::has_scale_ahead(std::vector<std::string_view>{"तीन", "सौ"}, 0));
  // किलो is not number-ish and ends the search, so the सौ behind it belongs to some other number.
  EXPECT_FALSE(fraction::has_scale_ahead(std::vector<std::string_view>{"तीन", "किलो", "सौ"}, 0));
}

TEST(HindiRules, Ordinal) {
  // The ending is carried over as it was spoken, so वीं, वें and वां stay distinct behind the
  // digits. An ending with no number in front is left alone, and so is पहला. In the last rows 200
  // + 18 gives 218, and सौवां starts afresh at 100.
  expectRewriterRows(ordinal::process, {{"पाँचवीं कक्षा", "५वीं कक्षा"},
                                        {"बीसवें", "२०वें"},
                                        {"सौवां", "१००वां"},
                                        {"दो सौवां", "२००वां"},
                                        {"पहला", "पहला"},
                                        {"वीं", "वीं"},
                                        // The look-back stops at words an earlier ordinal used.
                                        {"मेरी कक्षा दो सौ अठाहरवीं सौवां", "मेरी कक्षा २१८वीं १००वां"},
                                        {"दो सौ अठाहरवीं सौवां", "२१८वीं १००वां"}});
}

TEST(HindiRules, Decimal) {
  // In the row with two दशमलव the first number uses words 0 to 2, which sets first_free to 3. The
  // second दशमलव stands at 3, so its look-back finds no integer and it is copied. बारह is 12, not
  // a single digit, so that row is left in words too.
  expectRewriterRows(decimal::process, {{"तीन दशमलव एक चार", "३.१४"},
                                        {"एक सौ दशमलव पाँच", "१००.५"},
                                        {"दशमलव पाँच", "दशमलव पाँच"},
                                        {"दो दशमलव बारह", "दो दशमलव बारह"},
                                        {"एक दशमलव पाँच दशमलव दो", "१.५ दशमलव दो"},
                                        {"मान तीन दशमलव पाँच है", "मान ३.५ है"}});
}

TEST(HindiRules, Money) {
  // Paise join the rupees as two decimal places, with or without और between them, and get their
  // own symbol when no rupee amount comes first. Prefix amounts are also written to two places,
  // ३.५०, where the measure rules write ३.५. A unit name without an amount stays a word, and एक
  // रुपया is kept as spoken.
  expectRewriterRows(money::process, {{"मेरे पास सौ रुपये हैं", "मेरे पास ₹१०० हैं"},
                                      {"पाँच सौ रुपये", "₹५००"},
                                      {"सौ डॉलर", "$१००"},
                                      {"दो दशमलव पाँच यूरो", "€२.५"},
                                      {"दस कैमन आइलैंड्स डॉलर", "ci$१०"},
                                      {"दस रुपये पचास पैसे", "₹१०.५०"},
                                      {"दस रुपये और पचास पैसे", "₹१०.५०"},
                                      {"दस रुपये पाँच पैसे", "₹१०.०५"},
                                      {"पचास पैसे", "p५०"},
                                      {"रुपये", "रुपये"},
                                      {"एक रुपया", "एक रुपया"},
                                      {"डेढ़ सौ रुपये", "₹१५०"},
                                      // A prefix keeps its fraction of the amount.
                                      {"साढ़े तीन रुपये", "₹३.५०"},
                                      {"सवा दो डॉलर", "$२.२५"},
                                      {"पौने दो यूरो", "€१.७५"},
                                      // A fractional rupee amount takes no paise.
                                      {"साढ़े तीन रुपये पचास पैसे", "₹३.५० p५०"}});
  const std::vector<std::string_view> words = {"पाँच", "पैसे"};
  const auto paise = money::read_paise(words, 0);
  ASSERT_TRUE(paise);
  // The zero in front matters because this text goes directly behind the decimal point: ₹१०.५
  // would read as fifty paise, not five.
  EXPECT_EQ(paise->first, "०५");
  EXPECT_EQ(paise->second, 2U);
}

TEST(HindiRules, Measure) {
  // The prefix acts on the unit when no scale follows and on the scale when one does: साढ़े तीन
  // किलोमीटर is ३.५ km, but साढ़े तीन सौ मीटर is 3.5 × 100 = 350 m. A size needs no unit, while a
  // prefix with no number in front of a unit is left as spoken.
  expectRewriterRows(measure::process, {{"मैंने पाँच किलोमीटर दौड़ लगाई", "मैंने ५ km दौड़ लगाई"},
                                        {"पाँच किलोमीटर", "५ km"},
                                        {"साठ किलोमीटर प्रति घंटा", "६० km/h"},
                                        {"दो घंटे", "२ h"},
                                        {"साढ़े तीन किलोमीटर", "३.५ km"},
                                        {"पौने दो लीटर", "१.७५ L"},
                                        {"सवा तीन लीटर", "३.२५ L"},
                                        {"पौने एक लीटर", "०.७५ L"},
                                        {"सवा सौ मीटर", "१२५ m"},
                                        {"साढ़े तीन सौ मीटर", "३५० m"},
                                        {"ढाई किलोमीटर", "२.५ km"},
                                        {"ढाई सौ ग्राम", "२५० g"},
                                        {"डेढ़ लीटर", "१.५ L"},
                                        {"दो दशमलव पाँच मीटर", "२.५ m"},
                                        {"दस बाई बीस फुट", "१०x२० ft"},
                                        {"दस बाई बीस", "१०x२०"},
                                        {"साढ़े लीटर", "साढ़े लीटर"}});
}

TEST(HindiRules, Date) {
  // A bare number such as दो हज़ार चौबीस could be a quantity, so it stays in words unless a cue
  // marks it: सन or वर्ष, a month, an era or a range. In जनवरी पाँच दो हज़ार चौबीस the run behind
  // the month has to be divided into day 5 and year 2024.
  expectRewriterRows(date::process, {{"सन उन्नीस सौ सैंतालीस", "सन १९४७"},
                                     {"वर्ष दो हज़ार", "वर्ष २०००"},
                                     {"मई की पाँच", "मई ५"},
                                     {"पाँच जनवरी", "५ जनवरी"},
                                     {"पाँच जनवरी दो हज़ार चौबीस", "५ जनवरी, २०२४"},
                                     {"जनवरी पच्चीस", "जनवरी २५"},
                                     {"जनवरी पाँच दो हज़ार चौबीस", "जनवरी ५, २०२४"},
                                     {"पाँच सौ ईसा पूर्व", "५०० ई.पू."},
                                     {"उन्नीस सौ सैंतालीस से उन्नीस सौ पचास तक", "१९४७-१९५० तक"},
                                     {"पाँच से दस", "५-१०"},
                                     {"दो हज़ार चौबीस में", "दो हज़ार चौबीस में"},
                                     {"दो हज़ार चौबीस", "दो हज़ार चौबीस"},
                                     {"जनवरी", "जनवरी"}});
  // Sixteen number words are longer than one number: no year after सन.
  const std::string long_run = "सन " + repeatedHindiWords("सौ", 16);
  EXPECT_EQ(date::process(long_run), long_run);
  // Fifteen words are the longest run that still reads as one number, here 15 × 100 = 1500.
  // Together with the sixteen-word case this pins the limit from both sides.
  EXPECT_EQ(date::process("सन " + repeatedHindiWords("सौ", 15)), "सन १५००");
}

TEST(HindiRules, Time) {
  // A prefix shifts the hour by minutes: सवा adds 15, साढ़े adds 30, and पौने takes 15 off the
  // named hour, so पौने पाँच is 4:45. Minutes and seconds are padded to two digits, but a spoken
  // hour is not; when no hour is spoken, it is written as ००. A single duration such as पाँच मिनट
  // is not a time and stays in words.
  expectRewriterRows(time::process, {{"ढाई बजे", "२:३०"},
                                     {"डेढ़ बजे", "१:३०"},
                                     {"सवा तीन बजे", "३:१५"},
                                     {"साढ़े चार बजे", "४:३०"},
                                     {"पौने पाँच बजे", "४:४५"},
                                     {"पौने दो घंटा", "१:४५"},
                                     {"साढ़े चार", "४:३०"},
                                     // A quantity, not a time: the next word is no o'clock word.
                                     {"साढ़े तीन किलो", "साढ़े तीन किलो"},
                                     {"पौने दो किलो", "पौने दो किलो"},
                                     {"तीन बजे", "३:००"},
                                     {"तीन बजकर पंद्रह मिनट", "३:१५"},
                                     {"तीन बजकर पाँच मिनट दस सेकंड", "३:०५:१०"},
                                     {"पाँच मिनट दस सेकंड", "००:०५:१०"},
                                     {"दो घंटा तीस मिनट", "२:३०"},
                                     {"दो घंटा", "दो घंटा"},
                                     {"पाँच मिनट", "पाँच मिनट"},
                                     {"पच्चीस बजे", "२५:००"},
                                     {"सात पैंतालीस", "७:४५"},
                                     {"सात पाँच", "सात पाँच"},
                                     {"सात पैंतालीस मीटर", "सात पैंतालीस मीटर"}});
}

TEST(HindiRules, TelephoneAddressWhitelistAndWord) {
  // An entry has to match the whole word, so डॉक्टर with a comma attached is not replaced.
  expectRewriterRows(whitelist::process, {{"डॉक्टर शर्मा", "डॉ. शर्मा"},
                                          {"श्रीमती", "स्मि."},
                                          {"आधा किलो", "१/२ किलो"},
                                          {"डॉक्टर,", "डॉक्टर,"}});
  // Spoken digits and written groups have different thresholds. Four digit words are enough to be
  // joined and three are not, while १०० २०० has six digits in all and stays apart; ९८७६ ५४३२१० has
  // ten and is joined.
  expectRewriterRows(telephone::process, {{"प्लस ९१ ९८७६५४३२१०", "+९१ ९८७६५४३२१०"},
                                          {"+ ९१ ९८७६५४३२१०", "+९१ ९८७६५४३२१०"},
                                          {"९८७६ ५४३२१०", "९८७६५४३२१०"},
                                          {"nine eight seven six", "९८७६"},
                                          {"nine eight seven", "nine eight seven"},
                                          {"१ २", "१ २"},
                                          // Neighbouring numbers are no telephone number below seven digits.
                                          {"१०० २००", "१०० २००"},
                                          {"५० ६० लोग", "५० ६० लोग"}});
  // A connector needs a number on both sides, so the hyphen before सड़क keeps its spaces.
  // Punctuation behind the second number is carried along.
  expectRewriterRows(address::process, {{"१२ बटा ३४", "१२/३४"},
                                        {"१२ / ३४", "१२/३४"},
                                        {"१२ हाइफन ३४", "१२-३४"},
                                        {"१२ बटा ३४, दिल्ली", "१२/३४, दिल्ली"},
                                        // Only a connector joins numbers.
                                        {"१२ ३४, दिल्ली", "१२ ३४, दिल्ली"},
                                        {"२ ३ दिन", "२ ३ दिन"},
                                        {"१२ - सड़क", "१२ - सड़क"}});
  // The double space survives, unlike in the cardinal step, where runs of spaces collapse to one.
  EXPECT_EQ(word::process("दो  सौ"), "दो  सौ");
}

// These rows guard the order of the steps, since several of them could claim the same words.
// Alone, the fraction step would turn साढ़े चार into ४ १/२ and the cardinal step would drop the
// half, yet the chain must give ४:३०. With किलो behind it the prefix is no time, and the fraction
// form has to come through instead.
TEST(HindiRules, Chain) {
  // The करोड़ row is written with the precomposed U+095C, whose bytes differ from the table's
  // spelling, and must still read as 2 × 10^7. In the last row twelve digit words follow प्लस; the
  // first two become the country code and the other ten the number.
  for (const RewriterRow& row : std::initializer_list<RewriterRow>{
           {"मैं सौ बार आया।", "मैं १०० बार आया।"},
           {"दो करो\u095C", "२०००००००"},
           {"साढ़े चार", "४:३०"},
           {"साढ़े तीन किलो", "३ १/२ किलो"},
           {"सवा किलो", "१ १/४ किलो"},
           {"दो तीन दिन", "२ ३ दिन"},
           {"पचास साठ लोग", "५० ६० लोग"},
           {"साढ़े तीन रुपये", "₹३.५०"},
           {"दो सौ अठाहरवीं सौवां", "२१८वीं १००वां"},
           {"पाँच किलोमीटर", "५ km"},
           {"दस रुपये पचास पैसे", "₹१०.५०"},
           {"तीन बजकर पंद्रह मिनट", "३:१५"},
           {"पाँच जनवरी दो हज़ार चौबीस", "५ जनवरी, २०२४"},
           {"सात पैंतालीस", "७:४५"},
           {"दो हजार तीन सौ लोग", "२३०० लोग"},
           {"तीन दशमलव एक चार", "३.१४"},
           {"दस बाई बीस फुट", "१०x२० ft"},
           {"प्लस नौ एक नौ आठ सात छह पाँच चार तीन दो एक शून्य", "+९१ ९८७६५४३२१०"}}) {
    EXPECT_EQ(normalize_with_lang(row.spoken, "hi"), row.written) << row.spoken;
  }
}

}  // namespace
}  // namespace oskeline::itn::hi
