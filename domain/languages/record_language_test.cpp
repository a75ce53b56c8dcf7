/*
 * Checks the stored text forms of record languages, language preferences, transcript formats and
 * recognition models. The tests feed texts to the readers, compare the value or its written form
 * with the expected one, and give near-miss texts that must be refused. No state is shared between
 * tests, so they can run in any order.
 */
#include "domain/languages/record_language.h"

#include <gtest/gtest.h>

#include "domain/languages/recognition_models.h"
#include "domain/languages/transcript_format.h"

namespace korvello {
namespace {

TEST(RecordLanguage, ReadsStoredTexts) {
  struct Case {
    const char* text;
    std::optional<std::string> raw;  // nullopt: invalid
    // Nullopt here is an expected result, not a failure: "detect" is a valid text that yields no
    // Whisper code.
    std::optional<std::string> whisper;
  };
  // Regions collapse to one code, so "locale:pt-BR" and "locale:pt-PT" both give "pt". Cutting at
  // the hyphen is not enough, since "locale:fil" must give "tl".
  const Case cases[] = {
      {"auto", "auto", "ru"},
      {"detect", "detect", std::nullopt},
      {"english", "english", "en"},
      {"russian", "russian", "ru"},
      {"locale:es-419", "locale:es-419", "es"},
      {"locale:fil", "locale:fil", "tl"},
      {"locale:pt-BR", "locale:pt-BR", "pt"},
      {"locale:pt-PT", "locale:pt-PT", "pt"},
      {"locale:zh-CN", "locale:zh-CN", "zh"},
      {"locale:zh-TW", "locale:zh-TW", "zh"},
      {"locale:uk", "locale:uk", "uk"},
      {"locale:de", "locale:de", "de"},
  };
  for (const auto& c : cases) {
    auto language = RecordLanguage::fromRawValue(c.text);
    // ASSERT ends the test here, because the next lines dereference the optional.
    ASSERT_TRUE(language) << c.text;
    EXPECT_EQ(language->rawValue(), *c.raw) << c.text;
    EXPECT_EQ(language->whisperLanguageCode(), c.whisper) << c.text;
  }
  // English and Russian have their own texts, so their "locale:" spellings are refused. Case and
  // trailing spaces count as well.
  for (const char* bad : {"locale:en", "locale:ru", "Locale:de", "locale:", "locale:xx", "", "English", "auto "}) {
    EXPECT_FALSE(RecordLanguage::fromRawValue(bad)) << bad;
  }
}

TEST(RecordLanguagePreference, ReadsAndListsCases) {
  // "detect" can be stored for a record but cannot be chosen as a preference.
  EXPECT_FALSE(RecordLanguagePreference::fromRawValue("detect"));
  EXPECT_EQ(RecordLanguagePreference::fromRawValue("auto"), RecordLanguagePreference::automatic());
  EXPECT_EQ(RecordLanguagePreference::fromRawValue("interface"), RecordLanguagePreference::interface());
  EXPECT_EQ(RecordLanguagePreference::fromRawValue("english"), RecordLanguagePreference::language(AppLanguage::en));
  EXPECT_EQ(RecordLanguagePreference::automatic().rawValue(), "auto");
  auto all = RecordLanguagePreference::allCases();
  // ASSERT protects the fixed indexes below, up to 53. Changing the number of locales means
  // updating this count and the last index.
  ASSERT_EQ(all.size(), 54u);
  EXPECT_EQ(all[0].rawValue(), "interface");
  EXPECT_EQ(all[1].rawValue(), "auto");
  EXPECT_EQ(all[2].rawValue(), "english");
  EXPECT_EQ(all[3].rawValue(), "locale:am");
  EXPECT_EQ(all[53].rawValue(), "locale:zh-TW");
}

TEST(TranscriptFormat, TableOfLayoutsAndTimecodes) {
  EXPECT_EQ(transcriptFormatFromRawValue("largeFragments"), TranscriptFormat::largeFragments);
  for (const char* bad : {"Plain", "plain ", "large_fragments", ""}) EXPECT_FALSE(transcriptFormatFromRawValue(bad));
  for (TranscriptFormat f : allTranscriptFormats()) {
    EXPECT_EQ(makeTranscriptFormat(layout(f), hasTimecodes(f)), f);
    EXPECT_EQ(transcriptFormatFromRawValue(rawValue(f)), f);
  }
  // Changing one property while keeping the other must land on the matching format:
  // frequentTimecodes without timecodes is shortUtterances.
  EXPECT_EQ(makeTranscriptFormat(layout(TranscriptFormat::frequentTimecodes), false), TranscriptFormat::shortUtterances);
  EXPECT_EQ(makeTranscriptFormat(TranscriptLayout::shortUtterances, hasTimecodes(TranscriptFormat::largeFragments)),
            TranscriptFormat::frequentTimecodes);
}

TEST(RecognitionModels, SameRawValueDifferentEngines) {
  EXPECT_EQ(whisperModelFromRawValue("large_v3_turbo_f16"), WhisperModel::largeV3TurboF16);
  EXPECT_EQ(lomarindModelFromRawValue("large_v3_turbo_f16"), LomarindModel::largeV3TurboF16);
  // The engines share some texts but not all, so a stored model text has to be read together with
  // its engine.
  EXPECT_FALSE(whisperModelFromRawValue("large_v3_v20240930_626mb"));
  EXPECT_EQ(lomarindModelFromRawValue("large_v3_v20240930_626mb"), LomarindModel::legacyTurbo626MB);
  EXPECT_EQ(nameTextKey(WhisperModel::keshmaraLargeV3Turbo), "whisperKeshmaraTurboName");
}

}  // namespace
}  // namespace korvello
