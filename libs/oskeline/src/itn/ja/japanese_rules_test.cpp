// The Japanese spoken-to-written rules: one table of texts and their
// rewritten forms per step, the reader's limits, and the Japanese chain
// through the dispatcher.
#include "libs/oskeline/src/itn/ja/cardinal.h"
#include "libs/oskeline/src/itn/ja/date.h"
#include "libs/oskeline/src/itn/ja/decimal.h"
#include "libs/oskeline/src/itn/ja/fraction.h"
#include "libs/oskeline/src/itn/ja/ordinal.h"
#include "libs/oskeline/src/itn/ja/time.h"
#include "libs/oskeline/src/itn/rule_rows_test_support.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace oskeline::itn::ja {
namespace {

// Bare units count once (百十 is 110) and 一十一 is accepted as 11. Repeated units (十十, 二千千) and
// multipliers in rising order (万億, 億兆) stay in kanji. 一緒に becomes 1緒に because a run is judged by
// its characters alone, not by the word around it.
TEST(JapaneseRules, KanjiNumbersAreReplacedByGroupedDigits) {
  expectRewriterRows(cardinal::replace_kanji_numbers,
                     {{"三百五十円", "350円"},
                      {"一万二千", "12,000"},
                      {"十万", "100,000"},
                      {"一億二千万", "120,000,000"},
                      {"五兆", "5,000,000,000,000"},
                      {"二千二十四", "2,024"},
                      {"百十", "110"},
                      {"一十一", "11"},
                      {"十", "10"},
                      {"百", "100"},
                      {"千", "1,000"},
                      {"万", "10,000"},
                      {"億", "100,000,000"},
                      {"兆", "1,000,000,000,000"},
                      {"〇", "0"},
                      {"零", "0"},
                      {"二〇二四", "二〇二四"},
                      {"十十", "十十"},
                      {"二千千", "二千千"},
                      {"一緒に", "1緒に"},
                      {"第三回", "第3回"},
                      {"三と四", "3と4"},
                      {"九千九百九十九兆九千九百九十九億九千九百九十九万九千九百九十九", "9,999,999,999,999,999"},
                      {"万億", "万億"},
                      {"億兆", "億兆"},
                      {"こんにちは", "こんにちは"},
                      {"", ""}});
}

TEST(JapaneseRules, ReaderLimitsAndGroupedDigits) {
  // This text has exactly 31 characters, the value of `LONGEST_READABLE_RUN`, so a smaller limit
  // would refuse it.
  EXPECT_EQ(cardinal::kanji_to_number("九千九百九十九兆九千九百九十九億九千九百九十九万九千九百九十九"),
            9999999999999999ULL);
  EXPECT_EQ(cardinal::kanji_to_number("三百五十"), 350U);
  // 〇 before 千 gives 0 × 1000: a reading that holds zero, which differs from no reading at all.
  EXPECT_EQ(cardinal::kanji_to_number("〇千"), 0U);
  // One foreign character refuses the whole text; the reader does not stop early and return 21.
  EXPECT_EQ(cardinal::kanji_to_number("二十一の"), std::nullopt);
  EXPECT_EQ(cardinal::kanji_to_number(""), std::nullopt);
  EXPECT_EQ(cardinal::kanji_group_to_number(U"九千九百九十九"), 9999U);
  // 千 may have only a digit before it, and 百 is a unit.
  EXPECT_EQ(cardinal::kanji_group_to_number(U"百千"), std::nullopt);
  // Two digits before 百 leave 二 without a place.
  EXPECT_EQ(cardinal::kanji_group_to_number(U"二三百"), std::nullopt);
  // The values cover zero, a single group, inner groups that need padding (1005), and the lowest
  // 64-bit value, whose magnitude has no positive signed counterpart.
  for (const auto& [value, written] : std::initializer_list<std::pair<std::int64_t, std::string_view>>{
           {0, "0"}, {7, "7"}, {999, "999"}, {1005, "1,005"}, {2024, "2,024"}, {1234567, "1,234,567"},
           {-1500, "-1,500"}, {INT64_MIN, "-9,223,372,036,854,775,808"}}) {
    EXPECT_EQ(cardinal::format_with_commas(value), written);
  }
}

TEST(JapaneseRules, NumeralTable) {
  std::size_t digits = 0;
  for (const auto& numeral : cardinal::KANJI_NUMERALS) digits += numeral.is_digit ? 1 : 0;
  EXPECT_EQ(cardinal::KANJI_NUMERALS.size(), 17U);
  // Ten values but eleven characters, since both 〇 and 零 stand for zero.
  EXPECT_EQ(digits, 11U);
  // Other ways of writing numbers, ASCII and full-width digits among them, must end a run and not
  // join it.
  for (const char32_t foreign : {U'两', U'壱', U'弐', U'拾', U'1', U'１'}) {
    EXPECT_FALSE(cardinal::is_kanji_numeral(foreign));
  }
}

// The rows pair each accepted form with a near miss. 十と言われた三分の一 has と and a numeral, but not
// directly before the denominator, so 十 is no whole part. 二〇分の一 stays because its denominator
// cannot be read.
TEST(JapaneseRules, Fraction) {
  expectRewriterRows(fraction::process, {{"三分の一", "1/3"},
                                         {"百分の五", "5/100"},
                                         {"二と三分の一", "2 1/3"},
                                         {"二荷三分の一", "2 1/3"},
                                         {"マイナス三分の一", "-1/3"},
                                         {"マイナス二と三分の一", "-2 1/3"},
                                         {"十と言われた三分の一", "十と言われた1/3"},
                                         {"分の一", "分の一"},
                                         {"三分のこと", "三分のこと"},
                                         {"二〇分の一", "二〇分の一"},
                                         {"三分のこと五分の二", "三分のこと2/5"},
                                         {"これは本です", "これは本です"}});
}

// The integer part may use units (千二百点五 is 1200.5, without a comma), but the part after 点 may not.
// In 三と四点五 the read from 三 fails at と, and the scan goes on to find 4.5.
TEST(JapaneseRules, Decimal) {
  expectRewriterRows(decimal::process, {{"三点一四", "3.14"},
                                        {"十二点〇五", "12.05"},
                                        {"〇点五", "0.5"},
                                        {"千二百点五", "1200.5"},
                                        {"マイナス三点五", "-3.5"},
                                        {"十点", "十点"},
                                        {"三点十", "三点十"},
                                        {"三と四点五", "三と4.5"},
                                        {"点五", "点五"},
                                        {"温度は三点五度", "温度は3.5度"},
                                        {"これは本です", "これは本です"}});
  const auto read = decimal::read_kanji_decimal("三点一四円");
  // The assertion ends the test on an empty result, before the lines below look inside it.
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, "3.14");
  // The length is in bytes, not characters, and leaves 円 out: four characters of three bytes each
  // make 12.
  EXPECT_EQ(read->second, std::string_view("三点一四").size());
  // Leading zeros survive, which reading the digits as a number would lose.
  EXPECT_EQ(decimal::kanji_digits_to_ascii(U"〇零一九"), "0019");
}

// Ordinals carry no commas: 第千 becomes 第1000, where the plain number step would write 1,000. A
// marker without a number, or with an unreadable one such as 二〇, is left alone.
TEST(JapaneseRules, Ordinal) {
  expectRewriterRows(ordinal::process, {{"三番目", "3番目"},
                                        {"第三", "第3"},
                                        {"第二十一回", "第21回"},
                                        {"第千", "第1000"},
                                        {"第一番目", "第1番目"},
                                        {"第二〇", "第二〇"},
                                        {"番目", "番目"},
                                        {"第", "第"},
                                        {"これは本です", "これは本です"}});
}

// 三日から五日 is no range for `jaRanges`, as 日 and not a numeral stands before から, so each day is
// rewritten on its own. 三から五 has no unit behind it and stays. 二千年代 shows a decade written without
// a comma.
TEST(JapaneseRules, Date) {
  expectRewriterRows(date::process, {{"二千二十四年三月五日", "2024年3月5日"},
                                     {"十二月二十五日", "12月25日"},
                                     {"十九世紀", "19世紀"},
                                     {"二千年代", "2000年代"},
                                     {"三月五日月曜日", "3月5日(月)"},
                                     {"日曜日", "(日)"},
                                     {"三から五日", "3〜5日"},
                                     {"一から三月", "1〜3月"},
                                     {"三日から五日", "3日から5日"},
                                     {"二〇二四年", "二〇二四年"},
                                     {"今日", "今日"},
                                     {"一日", "1日"},
                                     {"三から五", "三から五"},
                                     {"これは本です", "これは本です"}});
}

// 十分の一 must stay, since it is a fraction and not ten minutes; 半 is kept as a word behind the hour.
TEST(JapaneseRules, Time) {
  expectRewriterRows(time::process, {{"三時十五分", "3時15分"},
                                     {"零時五分", "0時5分"},
                                     {"十時", "10時"},
                                     {"三時半", "3時半"},
                                     {"十分の一", "十分の一"},
                                     {"二〇分", "二〇分"},
                                     {"これは本です", "これは本です"}});
}

// These rows depend on how the steps share one text. The year comes out as 2024 and not 2,024, so
// the date step must reach it before the grouped digits do. 三分の一 must become 1/3 although 分 also
// marks minutes, while 十分 alone becomes 10分.
TEST(JapaneseRules, Chain) {
  for (const RewriterRow& row : std::initializer_list<RewriterRow>{
           {"二千二十四年三月五日月曜日に三時十五分", "2024年3月5日(月)に3時15分"},
           {"三分の一と三点一四", "1/3と3.14"},
           {"第三回の三百五十円", "第3回の350円"},
           {"十分", "10分"},
           {"一緒に", "1緒に"}}) {
    EXPECT_EQ(normalize_with_lang(row.spoken, "ja"), row.written) << row.spoken;
  }
}

}  // namespace
}  // namespace oskeline::itn::ja
