/*
 * Checks the language lookups, the reading of stored JSON values, the matching of preferred tags
 * and the number arguments. Matching runs a table of tag lists and expected languages through one
 * loop, so a new case is one more row.
 */
#include "domain/languages/app_language.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace korvello {
namespace {

TEST(AppLanguageTest, CodesNamesAndIdentifiers) {
  EXPECT_EQ(appLanguageFromCode("es-419"), AppLanguage::es419);
  // Lookup adjusts neither letter case nor underscores, unlike the matching of preferred tags,
  // where "ja_JP" finds Japanese.
  EXPECT_EQ(appLanguageFromCode("EN"), std::nullopt);
  EXPECT_EQ(appLanguageFromCode("pt_BR"), std::nullopt);
  EXPECT_EQ(localizationIdentifier(AppLanguage::no), "nb");
  EXPECT_EQ(localizationIdentifier(AppLanguage::zhCN), "zh-Hans");
  EXPECT_EQ(localizationIdentifier(AppLanguage::zhTW), "zh-Hant");
  EXPECT_EQ(localizationIdentifier(AppLanguage::ptBR), "pt-BR");
  EXPECT_EQ(displayName(AppLanguage::de), "Deutsch");
  EXPECT_EQ(displayName(AppLanguage::zhTW), "繁體中文");
  EXPECT_EQ(displayName(AppLanguage::en), "English");
  int rightToLeft = 0;
  for (AppLanguage language : allAppLanguages()) {
    EXPECT_FALSE(displayName(language).empty());
    if (isRightToLeft(language)) ++rightToLeft;
  }
  EXPECT_EQ(rightToLeft, 3);
  EXPECT_TRUE(isRightToLeft(AppLanguage::he));
}

TEST(AppLanguageTest, StoredValue) {
  const Json german = "de";
  EXPECT_EQ(appLanguageFromStoredValue(&german), AppLanguage::de);
  // The array holds a valid code but is not itself text, so it gives nothing, just as the number
  // and the boolean do; "xx" is text but no known code.
  for (const Json& value : {Json("auto"), Json(""), Json(42), Json("xx"), Json(true), Json::array({"de"})}) {
    EXPECT_EQ(appLanguageFromStoredValue(&value), std::nullopt) << value.dump();
  }
  EXPECT_EQ(appLanguageFromStoredValue(nullptr), std::nullopt);
}

struct MatchCase {
  std::vector<std::string> tags;
  AppLanguage expected;
};

TEST(AppLanguageTest, PreferredLanguageMatching) {
  // An unserved tag falls through to the next one, and the English fallback comes only after the
  // last: "xx-YY" then "de" gives German. Chinese is settled by script alone, whereas Spanish and
  // Portuguese each have two languages in one script, so there ICU picks by region: "pt-AO" gives
  // ptPT and "es-MX" gives es419.
  const std::vector<MatchCase> cases = {
      {{}, AppLanguage::en},
      {{"  fr_CA \n"}, AppLanguage::fr},
      {{"xx-YY", "de"}, AppLanguage::de},
      {{"xx", "qq-ZZ"}, AppLanguage::en},
      {{"", "   ", "ru-RU"}, AppLanguage::ru},
      {{"nb-NO"}, AppLanguage::no},
      {{"nn"}, AppLanguage::no},
      {{"no"}, AppLanguage::no},
      {{"zh-TW"}, AppLanguage::zhTW},
      {{"zh-HK"}, AppLanguage::zhTW},  // Traditional script inferred from the region
      {{"zh-Hant-CN"}, AppLanguage::zhTW},
      {{"zh"}, AppLanguage::zhCN},
      {{"zh-SG"}, AppLanguage::zhCN},
      {{"zh-Hans-TW"}, AppLanguage::zhCN},
      {{"pt-BR"}, AppLanguage::ptBR},
      {{"pt-PT"}, AppLanguage::ptPT},
      {{"pt"}, AppLanguage::ptBR},
      {{"pt-AO"}, AppLanguage::ptPT},
      {{"es"}, AppLanguage::es},
      {{"es-ES"}, AppLanguage::es},
      {{"es-MX"}, AppLanguage::es419},
      {{"es-419"}, AppLanguage::es419},
      {{"sr-Latn", "it"}, AppLanguage::it},  // the Serbian case is Cyrillic
      {{"sr-RS"}, AppLanguage::sr},
      {{"iw-IL"}, AppLanguage::he},  // deprecated code, canonicalized
      {{"en-US"}, AppLanguage::en},
      {{"fil-PH"}, AppLanguage::fil},
      {{"ja_JP"}, AppLanguage::ja},
      {{"de-CH-1996"}, AppLanguage::de},
  };
  for (const auto& c : cases) {
    // Brackets keep empty and blank tags visible in a failure message: "xx-YY" and "de" show as
    // [xx-YY][de].
    std::string joined;
    for (const auto& t : c.tags) joined += "[" + t + "]";
    EXPECT_EQ(appLanguageFromPreferredLanguages(c.tags), c.expected) << joined;
  }
}

TEST(AppLanguageTest, IntegerFormatArgumentsUseTheLocaleWithoutGrouping) {
  // English would group 12345 as 12,345 and German 1000000 as 1.000.000, so plain digits show that
  // grouping is off.
  EXPECT_EQ(integerFormatArguments(AppLanguage::en, 12345, -7), std::make_pair(std::string("12345"), std::string("-7")));
  EXPECT_EQ(integerFormatArguments(AppLanguage::de, 1000000, 0).first, "1000000");
  // Bengali writes its own digits.
  EXPECT_EQ(integerFormatArguments(AppLanguage::bn, 12, 3).first, "১২");
}

}  // namespace
}  // namespace korvello
