// Random texts made of the Hindi, Japanese and Chinese rules' own words and
// markers, and the check that every step and every chain answers them with
// valid UTF-8. The normal build and the sanitizer builds both run it. A run
// is repeated with OSKELINE_REWRITER_SEED set to the seed it reports.
#pragma once

#include "core/text/text.h"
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
#include "libs/oskeline/src/itn/zh/word.h"
#include "libs/oskeline/src/normalize.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace oskeline::testing {

// Mixes number words, fraction prefixes, units, month names and already written digits, so that
// markers also turn up without the number they need. Joined with a separator, since the Hindi
// steps work on words.
inline constexpr auto kHindiRandomWords = std::to_array<std::string_view>({
    "शून्य", "एक", "दो", "तीन", "पाँच", "नौ", "दस", "पंद्रह", "अठाहरवीं", "बीस", "पच्चीस", "पचास", "निन्यानवे",
    "सौ", "हजार", "हज़ार", "लाख", "करोड़", "अरब", "सवा", "साढ़े", "डेढ़", "ढाई", "पौने", "पौना", "पौन",
    "आधा", "पाव", "चौथाई", "तिहाई", "बटा", "सही", "दशमलव", "बाई", "पाँचवीं", "सौवां", "बीसवें", "वीं",
    "रुपये", "रुपया", "पैसे", "पैसा", "और", "डॉलर", "कैमन", "आइलैंड्स", "यूरो", "किलोमीटर", "प्रति", "घंटा",
    "घंटे", "लीटर", "मीटर", "ग्राम", "फुट", "वर्ग", "सेंटीमीटर", "जनवरी", "मई", "की", "से", "तक", "सन",
    "वर्ष", "ईसा", "पूर्व", "ईसवी", "बजे", "बजकर", "मिनट", "सेकंड", "प्लस", "+", "nine", "one", "zero",
    "हाइफन", "/", "-", "डॉक्टर", "श्रीमती", "मैं", "किलो", "दिन", "।", "१२", "९८७६", "०", "x"});
// Appended directly to a word, so a step also meets forms such as "सौ," that no longer equal the
// plain word.
inline constexpr auto kHindiRandomMarks = std::to_array<std::string_view>({"", "", "", "", ",", ".", "?", ";", "।"});

// Joined without a separator, so neighbouring pieces can form longer numbers and markers. "マ" is
// only the beginning of "マイナス", which tests a marker that breaks off, and the opening bracket
// comes in both widths.
inline constexpr auto kJapaneseRandomPieces = std::to_array<std::string_view>({
    "〇", "零", "一", "二", "三", "五", "九", "十", "百", "千", "万", "億", "兆", "分の", "と", "荷", "マイナス",
    "マ", "点", "第", "番目", "年", "年代", "世紀", "月", "日", "から", "月曜日", "日曜日", "時", "分", "の", "(",
    "（", "半", "円", "回", "今", "a", " ", "〜"});

// Holds simplified, traditional and formal numerals side by side. Some pieces contain others, as
// "纪元前" does "纪元" and "脱氧核糖核酸" does "核糖核酸", and pieces that meet can build a new marker: "公" and
// "元" give "公元".
inline constexpr auto kChineseRandomPieces = std::to_array<std::string_view>({
    "〇", "零", "一", "壹", "二", "两", "兩", "贰", "三", "叁", "五", "九", "玖", "十", "拾", "百", "佰", "千", "仟",
    "万", "萬", "亿", "億", "兆", "分之", "又", "点", "點", "负", "負", "第", "元", "美元", "印度卢布", "日元",
    "公", "纪元", "纪元前", "年", "月", "日", "分", "秒", "钟", "刻", "半", "脱氧核糖核酸", "核糖核酸", "博士",
    "发光二极管", "见", "a", " "});

inline std::uint32_t rewriterRandomSeed() {
  // Read as a decimal number; a value without leading digits gives seed 0 and not a random one.
  if (const char* seed = std::getenv("OSKELINE_REWRITER_SEED")) return static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10));
  return std::random_device{}();
}

// pieces must not be empty, as its size minus one is the upper bound of the draw. Empty marks are
// allowed and then cost no draw. The number and order of draws, like the length of the lists,
// decide what a seed produces, so changing them makes older seeds give other texts.
inline std::string randomRewriterText(std::mt19937& random, std::span<const std::string_view> pieces,
                                      std::string_view separator, std::span<const std::string_view> marks) {
  // Both bounds are included, so the empty text is tested too.
  const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 12)(random);
  std::string text;
  for (std::size_t k = 0; k < count; ++k) {
    // Only between pieces, so the separator adds no space at either end.
    if (k > 0) text += separator;
    text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    if (!marks.empty()) text += marks[std::uniform_int_distribution<std::size_t>(0, marks.size() - 1)(random)];
  }
  return text;
}

// Every step and the chain of the language; each answer must be valid UTF-8.
inline void expectRewritersAnswerValidUtf8(int texts_per_language) {
  // The steps are called separately on the same raw text, so a step also sees input that an
  // earlier one in the chain would have rewritten.
  constexpr std::array<Rewriter, 12> kHindiSteps = {
      itn::hi::whitelist::process, itn::hi::money::process,    itn::hi::date::process,
      itn::hi::time::process,      itn::hi::measure::process,  itn::hi::fraction::process,
      itn::hi::ordinal::process,   itn::hi::decimal::process,  itn::hi::cardinal::process,
      itn::hi::telephone::process, itn::hi::address::process,  itn::hi::word::process};
  // Here and in the Chinese list the cardinal step is the replacing function, not a process.
  constexpr std::array<Rewriter, 6> kJapaneseSteps = {
      itn::ja::fraction::process, itn::ja::decimal::process, itn::ja::date::process,
      itn::ja::time::process,     itn::ja::ordinal::process, itn::ja::cardinal::replace_kanji_numbers};
  constexpr std::array<Rewriter, 9> kChineseSteps = {
      itn::zh::whitelist::process, itn::zh::money::process,   itn::zh::fraction::process,
      itn::zh::time::process,      itn::zh::decimal::process, itn::zh::date::process,
      itn::zh::ordinal::process,   itn::zh::cardinal::replace_zh_numbers, itn::zh::word::process};
  const std::uint32_t seed = rewriterRandomSeed();
  // Adds the seed to the message of any failure up to the end of this function, which is what
  // makes a run repeatable.
  SCOPED_TRACE(::testing::Message() << "OSKELINE_REWRITER_SEED=" << seed);
  std::mt19937 random(seed);
  // Returns false after the first bad answer, and the loop below then ends the whole run, so one
  // fault does not flood the report.
  const auto check = [&](std::string_view lang, std::span<const Rewriter> steps, const std::string& text) {
    for (const Rewriter step : steps) {
      const std::string answer = step(text);
      if (!korvello::text::isValidUtf8(answer)) {
        ADD_FAILURE() << lang << " step gave invalid UTF-8 for \"" << text << "\"";
        return false;
      }
    }
    // The chain is checked as well because a step may there receive the output of another one,
    // which the separate calls do not cover.
    if (!korvello::text::isValidUtf8(normalize_with_lang(text, lang))) {
      ADD_FAILURE() << lang << " chain gave invalid UTF-8 for \"" << text << "\"";
      return false;
    }
    return true;
  };
  for (int k = 0; k < texts_per_language; ++k) {
    // The first test wins: k = 0, 7 and 77 use two spaces, k = 11 and 22 a tab, and k = 1 a single
    // space. This exercises word splitting on more than single spaces.
    const std::string separator = k % 7 == 0 ? "  " : k % 11 == 0 ? "\t" : " ";
    // The three languages draw from one generator in turn, so a text depends on all draws before
    // it. To reach a failing text again, the run must start from the seed; a higher
    // texts_per_language only adds texts behind the earlier ones.
    if (!check("hi", kHindiSteps, randomRewriterText(random, kHindiRandomWords, separator, kHindiRandomMarks))) return;
    if (!check("ja", kJapaneseSteps, randomRewriterText(random, kJapaneseRandomPieces, "", {}))) return;
    if (!check("zh", kChineseSteps, randomRewriterText(random, kChineseRandomPieces, "", {}))) return;
  }
}

}  // namespace oskeline::testing
