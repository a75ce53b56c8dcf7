/*
 * Checks the fixed values in Constants that can be verified from outside: the size and spelling of
 * the language table, and the two punctuation sets, which are counted both as characters and as
 * bytes.
 */
#include "libs/lomarind/models/constants.h"

#include <gtest/gtest.h>

#include "core/text/text.h"

namespace lomarind {
namespace {

TEST(ConstantsTest, LanguageTable) {
  const auto& languages = Constants::languages();
  EXPECT_EQ(languages.size(), 112u);
  EXPECT_EQ(Constants::languageCodes().size(), 100u);
  // Several names may share one code, which is why 112 names give only 100 codes.
  const std::pair<const char*, const char*> cases[] = {
      {"mandarin", "zh"}, {"chinese", "zh"},   {"moldavian", "ro"},     {"moldovan", "ro"},
      {"romanian", "ro"}, {"hawaiian", "haw"}, {"cantonese", "yue"},    {"javanese", "jw"},
      {"burmese", "my"},  {"myanmar", "my"},   {"haitian creole", "ht"}, {"english", "en"},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(languages.at(name), code) << name;
  EXPECT_TRUE(Constants::languageCodes().contains(std::string(Constants::defaultLanguageCode)));
}

TEST(ConstantsTest, PunctuationSets) {
  EXPECT_EQ(korvello::text::graphemeCount(Constants::defaultAppendPunctuations), 17u);
  // Ten ASCII characters take one byte each and seven others three each in UTF-8: 10 + 21 = 31.
  EXPECT_EQ(Constants::defaultAppendPunctuations.size(), 31u);
  EXPECT_EQ(korvello::text::graphemeCount(Constants::defaultPrependPunctuations), 9u);
  EXPECT_EQ(Constants::defaultPrependPunctuations.size(), 13u);
  EXPECT_EQ(korvello::text::toUtf32(Constants::defaultPrependPunctuations), U"\"'\u201C\u00A1\u00BF([{-");
}

}  // namespace
}  // namespace lomarind
