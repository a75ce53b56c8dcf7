// The Chinese spoken-to-written rules: one table of texts and their
// rewritten forms per step, the readers' limits, the numeral and whitelist
// tables, and the Chinese chain through the dispatcher.
#include "libs/oskeline/src/itn/rule_rows_test_support.h"
#include "libs/oskeline/src/itn/zh/cardinal.h"
#include "libs/oskeline/src/itn/zh/date.h"
#include "libs/oskeline/src/itn/zh/decimal.h"
#include "libs/oskeline/src/itn/zh/fraction.h"
#include "libs/oskeline/src/itn/zh/money.h"
#include "libs/oskeline/src/itn/zh/ordinal.h"
#include "libs/oskeline/src/itn/zh/time.h"
#include "libs/oskeline/src/itn/zh/whitelist.h"
#include "libs/oskeline/src/itn/zh/word.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace oskeline::itn::zh {
namespace {

// The rows fix which runs are rewritten and how. A final 万 or 亿 stays as a character (三万 gives
// 3万), but when more follows, the run becomes grouped digits (三万五千 gives 35,000). Traditional
// characters are kept as spoken, as in 3萬. Multipliers alone, digit strings such as 二零二四, a
// doubled 万 and 万 before 亿 come back unchanged. A numeral inside an ordinary word is rewritten
// too: 一起 gives 1起.
TEST(ChineseRules, NumeralsAreReplacedByTheirWrittenForm) {
  expectRewriterRows(cardinal::replace_zh_numbers, {{"一百二十三", "123"},
                                                    {"两千", "2,000"},
                                                    {"三万", "3万"},
                                                    {"三万五千", "35,000"},
                                                    {"十亿", "10亿"},
                                                    {"一千五百亿", "1,500亿"},
                                                    {"三千五百万", "3,500万"},
                                                    {"两万零", "2万"},
                                                    {"一亿两千万", "120,000,000"},
                                                    {"十亿零五", "1,000,000,005"},
                                                    {"五万零三", "50,003"},
                                                    {"一千零五", "1,005"},
                                                    {"壹佰贰拾叁", "123"},
                                                    {"零", "0"},
                                                    {"十五", "15"},
                                                    {"三萬", "3萬"},
                                                    {"十億", "10億"},
                                                    {"万", "万"},
                                                    {"亿万", "亿万"},
                                                    {"万億", "万億"},
                                                    {"二零二四", "二零二四"},
                                                    {"两万万", "两万万"},
                                                    {"三万亿", "三万亿"},
                                                    {"一起", "1起"},
                                                    {"万一", "10,001"},
                                                    {"你好", "你好"},
                                                    {"", ""}});
}

// Calls the readers directly, because the text rewriter turns a refusal into an unchanged copy and
// so does not show it.
TEST(ChineseRules, ReadersAndTheirLimits) {
  EXPECT_EQ(cardinal::zh_to_number("三万亿"), 3000000000000);
  // The same text that the reader takes as 3 * 10,000 * 100,000,000 is declined by the writer.
  EXPECT_EQ(cardinal::format_zh_cardinal("三万亿"), std::nullopt);
  // The four groups are 9999, the highest a group can reach: 99,999,999 * 100,000,000 +
  // 99,999,999. This is the upper limit of the reader.
  EXPECT_EQ(cardinal::zh_to_number("九千九百九十九万九千九百九十九亿九千九百九十九万九千九百九十九"),
            9999999999999999);
  EXPECT_EQ(cardinal::zh_to_number("一亿两千万"), 120000000);
  // Three different refusals follow: 万 is a multiplier with no other numeral, 两万万 leaves a second
  // 万 where a group must stand, and 兆 is not in the numeral table.
  EXPECT_EQ(cardinal::zh_to_number("万"), std::nullopt);
  EXPECT_EQ(cardinal::zh_to_number("两万万"), std::nullopt);
  EXPECT_EQ(cardinal::zh_to_number("三兆"), std::nullopt);
  // 一百 adds 100, the 零 behind it is stepped over and 五 adds the last 5.
  EXPECT_EQ(cardinal::zh_group_to_number(U"一百零五"), 105);
  EXPECT_EQ(cardinal::zh_group_to_number(U"两百"), 200);
  EXPECT_EQ(cardinal::zh_group_to_number(U"零五"), 5);
  // Without a unit, four digits remain where the group reader takes at most one.
  EXPECT_EQ(cardinal::zh_group_to_number(U"二零二四"), std::nullopt);
  // Ordinals have no thousands separators, so 三万五千 gives 35000, and a lone 万 or 亿 counts once and
  // keeps its character.
  for (const auto& [spoken, written] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"三", "3"}, {"一百", "100"}, {"三万五千", "35000"}, {"万", "1万"}, {"亿", "1亿"}, {"三万", "3万"}}) {
    EXPECT_EQ(cardinal::format_zh_ordinal(spoken), std::optional<std::string>(written)) << spoken;
  }
  // One foreign character refuses the whole text; the 三 before it is not read by itself.
  EXPECT_EQ(cardinal::format_zh_ordinal("三x"), std::nullopt);
  // Money has plain digits as well; 美元 holds no numeral and gives nothing.
  EXPECT_EQ(cardinal::format_zh_money("三万五千"), std::optional<std::string>("35000"));
  EXPECT_EQ(cardinal::format_zh_money("美元"), std::nullopt);
  EXPECT_EQ(cardinal::format_with_commas(1005), "1,005");
}

// The counts are written out here, so a row added to or dropped from the numeral table fails the
// test until the numbers are changed with it.
TEST(ChineseRules, NumeralAndWhitelistTables) {
  std::size_t digits = 0;
  // The comparison adds 1 for a digit and 0 for a unit or multiplier.
  for (const auto& numeral : cardinal::CHINESE_NUMERALS) digits += numeral.role == cardinal::NumeralRole::digit;
  EXPECT_EQ(cardinal::CHINESE_NUMERALS.size(), 35U);
  EXPECT_EQ(digits, 25U);
  EXPECT_FALSE(cardinal::is_chinese_numeral(U'兆'));
  // Longer terms stand before shorter ones. 脱氧核糖核酸 contains 核糖核酸, so taking the shorter term first
  // would leave 脱氧RNA where DNA is wanted.
  constexpr std::array<std::string_view, 20> kAppliedTerms = {
      "研究生管理专业入学考试", "美国研究生入学考试", "数位多功能光碟", "统一资源定位符", "可移植文档格式",
      "社会性网络服务", "全球定位系统", "通用串行总线", "虚拟专用网络", "网络互联协议",
      "脱氧核糖核酸", "平均学分绩点", "自动取款机", "首席执行官", "发光二极管",
      "人力资源", "镭射唱片", "核糖核酸", "刷卡机", "博士"};
  // Checks the places one by one, not just that the terms are there; a failure names the index.
  for (std::size_t i = 0; i < kAppliedTerms.size(); ++i) {
    EXPECT_EQ(whitelist::application_order()[i].first, kAppliedTerms[i]) << i;
  }
}

// The denominator is spoken first and written last, so 三分之一 gives 1/3. Nothing is reduced or
// turned into a percentage: 百分之五十 gives 50/100. 十分之好 has no number behind 分之 and stays, but the
// scan goes on, so a fraction later in the same text is still rewritten. 万分之一 also stays as
// spoken.
TEST(ChineseRules, Fraction) {
  expectRewriterRows(fraction::process, {{"三分之一", "1/3"},
                                         {"百分之五十", "50/100"},
                                         {"二又三分之一", "2又1/3"},
                                         {"又三分之一", "又1/3"},
                                         {"十分之好", "十分之好"},
                                         {"万分之一", "万分之一"},
                                         {"负三分之一", "负1/3"},
                                         {"分之一", "分之一"},
                                         {"十分之好三分之二", "十分之好2/3"},
                                         {"你好", "你好"}});
}

// The whole part is written with separators (1,200.5), and 负 or 負 becomes a minus sign. 十点 has
// nothing behind the point, and 三点十 has a unit there instead of a digit, so both stay. Characters
// around the number are kept, as in 约3.5米.
TEST(ChineseRules, Decimal) {
  expectRewriterRows(decimal::process, {{"三点一四", "3.14"},
                                        {"三點一四", "3.14"},
                                        {"零点五", "0.5"},
                                        {"一千二百点五", "1,200.5"},
                                        {"负三点五", "-3.5"},
                                        {"負三点五", "-3.5"},
                                        {"两点零五", "2.05"},
                                        {"壹点伍", "1.5"},
                                        {"十点", "十点"},
                                        {"三点十", "三点十"},
                                        {"约三点五米", "约3.5米"},
                                        {"你好", "你好"}});
  // Variants of a digit fall together, one ASCII digit for one character: 两, 兩, 贰 and 貳 give 2.
  EXPECT_EQ(decimal::chinese_digits_to_ascii(U"〇零壹两兩贰貳叁參肆伍陆陸柒捌玖"), "0012222334566789");
  const auto read = decimal::read_zh_decimal("三点一四米");
  // The next line dereferences `read`, so an empty answer has to end the test here.
  ASSERT_TRUE(read);
  // The second value is the length read in bytes, not characters: 三点一四 is four characters but 12
  // bytes in UTF-8, and the 米 behind it is not counted.
  EXPECT_EQ(read->second, std::string_view("三点一四").size());
}

// 第一千 gives 第1000 without a separator, where the cardinal step would write 1,000. 第三万 keeps its 万.
// 二零 does not read as one number, so 第二零 stays whole.
TEST(ChineseRules, Ordinal) {
  expectRewriterRows(ordinal::process, {{"第三", "第3"},
                                        {"第二十一", "第21"},
                                        {"第一百", "第100"},
                                        {"第三万", "第3万"},
                                        {"第一千", "第1000"},
                                        {"第一名", "第1名"},
                                        {"第二零", "第二零"},
                                        {"第", "第"},
                                        {"你好", "你好"}});
}

// The sign moves in front of the amount, which has no separators. A final 万 is kept (US$3万), but 亿
// is multiplied out (¥300000000). 美元, 日元 and 韩元 also end in 元, so their rows show that the longer
// name decides the sign. 公元, 纪元 and 元旦 hold 元 with no amount before it and stay. An amount that
// does not read still gets its sign, with the numerals left as spoken: US$二零.
TEST(ChineseRules, Money) {
  expectRewriterRows(money::process, {{"一百美元", "US$100"},
                                      {"一千元", "¥1000"},
                                      {"五十欧元", "€50"},
                                      {"两百英镑", "£200"},
                                      {"一千日元", "JPY¥1000"},
                                      {"五百印度卢布", "₹500"},
                                      {"十元", "¥10"},
                                      {"三万美元", "US$3万"},
                                      {"一万韩元", "₩1万"},
                                      {"三万五千元", "¥35000"},
                                      {"三亿元", "¥300000000"},
                                      {"三点五美元", "US$3.5"},
                                      {"零点五元", "¥0.5"},
                                      {"三点五万美元", "US$3.5万"},
                                      {"一千点五美元", "US$1000.5"},
                                      {"公元二零二四年", "公元二零二四年"},
                                      {"纪元", "纪元"},
                                      {"美元汇率", "美元汇率"},
                                      {"元旦", "元旦"},
                                      {"二零美元", "US$二零"},
                                      {"三点万元", "¥三点万"},
                                      {"一百美元和五十欧元", "US$100和€50"}});
}

// An hour with minutes becomes a clock time with two digits per part: 三点十五分 gives 03:15, and
// seconds add a third part. An hour alone, or with 半 or 一刻, keeps its characters, and a 點 is
// written 点. Durations such as 十五分钟 get digits but do not become clock times. 三点五 has no 分 behind
// it and stays, which leaves it free to be read as a decimal.
TEST(ChineseRules, Time) {
  expectRewriterRows(time::process, {{"三点", "3点"},
                                     {"三点半", "3点半"},
                                     {"两点半", "2点半"},
                                     {"三点一刻", "3点1刻"},
                                     {"三点十五分", "03:15"},
                                     {"十点十分", "10:10"},
                                     {"三点零五分", "03:05"},
                                     {"三点十五分三十秒", "03:15:30"},
                                     {"十二點", "12点"},
                                     {"三点钟", "3点钟"},
                                     {"下午三点", "下午3点"},
                                     {"三点五", "三点五"},
                                     {"点", "点"},
                                     {"十五分钟", "15分钟"},
                                     {"三十秒钟", "30秒钟"},
                                     {"分钟", "分钟"},
                                     {"你好", "你好"}});
}

// Years are written digit by digit, so 二零二四 gives 2024 although the group reader refuses it;
// months and days are read as numbers, so 二十五 gives 25. 两 stands for 2 in a year as well. 纪元 is
// rewritten to 公元 even without a year. 今日 and 星期日 contain 日 but no numeral before it, and stay.
TEST(ChineseRules, Date) {
  expectRewriterRows(date::process, {{"二零二四年三月五日", "2024年3月5日"},
                                     {"一九四九年十月一日", "1949年10月1日"},
                                     {"十二月二十五日", "12月25日"},
                                     {"公元前二二一年", "公元前221年"},
                                     {"两零零八年", "2008年"},
                                     {"纪元前", "公元前"},
                                     {"纪元", "公元"},
                                     {"今日", "今日"},
                                     {"星期日", "星期日"},
                                     {"你好", "你好"}});
}

// Terms are replaced inside longer texts too, and more than one in the same text: 博士学位 gives
// PhD学位. The row with DNA and RNA fails if the shorter term is applied first.
TEST(ChineseRules, WhitelistAndWord) {
  expectRewriterRows(whitelist::process, {{"全球定位系统", "GPS"},
                                          {"脱氧核糖核酸和核糖核酸", "DNA和RNA"},
                                          {"发光二极管", "LED"},
                                          {"刷卡机", "POS机"},
                                          {"博士学位", "PhD学位"},
                                          {"研究生管理专业入学考试", "GMAT"},
                                          {"人力资源部的首席执行官", "HR部的CEO"},
                                          {"你好", "你好"},
                                          {"", ""}});
  // The word step gives this text back unchanged, although the time step would rewrite it.
  EXPECT_EQ(word::process("三点"), "三点");
}

// Goes through the dispatcher, so the rows also depend on the order of the steps. 三点十五分见 has to
// reach the time rule before its numerals are replaced singly, or 03:15 could not come out.
// 第三名有两千人 mixes two number styles: an ordinal 3 and a cardinal 2,000 with its separator.
TEST(ChineseRules, Chain) {
  for (const RewriterRow& row : std::initializer_list<RewriterRow>{{"三点十五分见", "03:15见"},
                                                                 {"脱氧核糖核酸和一百美元", "DNA和US$100"},
                                                                 {"发光二极管", "LED"},
                                                                 {"三点五米", "3.5米"},
                                                                 {"二零二四年三月五日", "2024年3月5日"},
                                                                 {"第三名有两千人", "第3名有2,000人"},
                                                                 {"三分之一", "1/3"}}) {
    EXPECT_EQ(normalize_with_lang(row.spoken, "zh"), row.written) << row.spoken;
  }
}

}  // namespace
}  // namespace oskeline::itn::zh
