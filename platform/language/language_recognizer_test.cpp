#include "platform/language/language_recognizer.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

std::optional<std::string> recognize(std::string_view text) {
  LanguageRecognizer recognizer;
  recognizer.processString(text);
  return recognizer.dominantLanguage();
}

TEST(LanguageRecognizerTest, TheMajorityScriptGivesTheCode) {
  const struct {
    const char* text;
    std::optional<std::string> code;
  } cases[] = {
      {"你好，世界", "zh"},
      {"こんにちは 世界", "ja"},          // kana beside Han
      {"日本語の文章です", "ja"},          // more Han than kana, still Japanese
      {"カタカナ", "ja"},
      {"สวัสดีครับ", "th"},
      {"ສະບາຍດີ", "lo"},
      {"မင်္ဂလာပါ", "my"},
      {"안녕하세요", "ko"},
      {"Hello world", std::nullopt},      // a spaced script gives no code
      {"Привет мир", std::nullopt},
      {"Hello 世界 and more words", std::nullopt},  // Latin letters outnumber Han
      {"123 ... !!", std::nullopt},       // no letters at all
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},         // invalid bytes are no letters
  };
  for (const auto& c : cases) EXPECT_EQ(recognize(c.text), c.code) << c.text;
}

TEST(LanguageRecognizerTest, CountsAcrossCallsUntilReset) {
  LanguageRecognizer recognizer;
  recognizer.processString("Hi");
  recognizer.processString("你好世界");
  EXPECT_EQ(recognizer.dominantLanguage(), "zh");
  recognizer.reset();
  recognizer.processString("Hi");
  EXPECT_EQ(recognizer.dominantLanguage(), std::nullopt);
}

}  // namespace
}  // namespace korvello
