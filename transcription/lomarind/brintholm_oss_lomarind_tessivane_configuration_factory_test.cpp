// The runtime configuration's equality and the recognizer settings the
// factory makes of it.
#include "transcription/lomarind/brintholm_oss_lomarind_tessivane_configuration_factory.h"

#include <gtest/gtest.h>

namespace korvello {
namespace {

using SpeechConfiguration = LomarindTessivaneRuntimeConfiguration::SpeechRecognition;

// The folders are mere names and need not exist, since these tests build settings without loading
// a model.
SpeechConfiguration speechConfiguration(RecordLanguage language) {
  return {FileURL::directory("/models/whisper"), FileURL::directory("/models/tokenizer"), language};
}

// Detection and a language code exclude each other: the detect row has no code, and each other row
// has a code with detection off.
TEST(ConfigurationFactoryTest, TheRecordLanguageGivesTheCodeAndTheDetectionSwitch) {
  struct LanguageRow {
    RecordLanguage language;
    std::optional<std::string> code;
    bool detect;
  };
  // The code drops the region, so ptBR gives pt and zhTW gives zh. The automatic language is
  // expected as ru with detection off.
  const LanguageRow rows[] = {
      {RecordLanguage::detect(), std::nullopt, true},
      {RecordLanguage::autoLanguage(), "ru", false},
      {RecordLanguage::locale(AppLanguage::en), "en", false},
      {RecordLanguage::locale(AppLanguage::ru), "ru", false},
      {RecordLanguage::locale(AppLanguage::ptBR), "pt", false},
      {RecordLanguage::locale(AppLanguage::zhTW), "zh", false},
  };
  const BrintholmOSSLomarindTessivaneConfigurationFactory factory;
  for (const LanguageRow& row : rows) {
    // Adds the language to any failure message, since all rows share the same two assertions.
    SCOPED_TRACE(row.language.rawValue());
    for (const lomarind::DecodingOptions& options :
         {factory.fullAudioDecodingOptions(speechConfiguration(row.language)),
          factory.fragmentDecodingOptions(speechConfiguration(row.language))}) {
      EXPECT_EQ(options.language, row.code);
      EXPECT_EQ(options.detectLanguage, row.detect);
    }
  }
}

// Checks the three differing switches one by one, then proves that nothing else differs.
TEST(ConfigurationFactoryTest, TheTwoVariantsDifferOnlyInTheirThreeSwitches) {
  const BrintholmOSSLomarindTessivaneConfigurationFactory factory;
  const SpeechConfiguration configuration = speechConfiguration(RecordLanguage::locale(AppLanguage::de));
  const lomarind::DecodingOptions full = factory.fullAudioDecodingOptions(configuration);
  lomarind::DecodingOptions fragment = factory.fragmentDecodingOptions(configuration);
  EXPECT_FALSE(full.skipSpecialTokens);
  EXPECT_EQ(full.chunkingStrategy, lomarind::ChunkingStrategy::vad);
  EXPECT_EQ(full.windowClipTime, 1.0f);
  EXPECT_TRUE(fragment.skipSpecialTokens);
  EXPECT_EQ(fragment.chunkingStrategy, std::nullopt);
  EXPECT_EQ(fragment.windowClipTime, 0.0f);
  // Overwrites the three switches with the whole-file values and compares the complete objects. A
  // further setting that differed between the variants would fail the comparison without being
  // named here.
  fragment.skipSpecialTokens = false;
  fragment.chunkingStrategy = lomarind::ChunkingStrategy::vad;
  fragment.windowClipTime = 1.0f;
  EXPECT_EQ(fragment, full);
  // What differs from the library's defaults.
  EXPECT_TRUE(full.wordTimestamps);
  EXPECT_EQ(full.firstTokenLogProbThreshold, std::nullopt);
  // The factory passes no worker count, so this number comes from the library's own choice.
  EXPECT_EQ(full.concurrentWorkerCount, 16);
  // Pins the number behind the library's token context constant, so a change to it shows up here.
  EXPECT_EQ(full.sampleLength, 224);
  EXPECT_EQ(full.temperatureFallbackCount, 5);
  EXPECT_EQ(full.language, "de");
}

TEST(ConfigurationFactoryTest, TheRecognizerConfigurationNamesTheLocalFoldersOnly) {
  const auto config = BrintholmOSSLomarindTessivaneConfigurationFactory().lomarindConfig(
      speechConfiguration(RecordLanguage::autoLanguage()));
  // The folder URLs must arrive as plain file system paths, without a scheme or a trailing slash.
  EXPECT_EQ(config->modelFolder, "/models/whisper");
  EXPECT_EQ(config->tokenizerFolder, std::filesystem::path("/models/tokenizer"));
  EXPECT_EQ(config->load, false);
  EXPECT_FALSE(config->download);
  // Each of these is left unset by the factory; a value in any of them would mean the
  // configuration names more than the two local folders.
  EXPECT_FALSE(config->model || config->modelRepo || config->modelToken || config->modelEndpoint ||
               config->downloadBase || config->segmentSeeker);
}

// Changes one field at a time and expects inequality, so a field left out of the comparison would
// be noticed.
TEST(ConfigurationFactoryTest, EqualityFollowsTheFieldsThatMatter) {
  const SpeechConfiguration a = speechConfiguration(RecordLanguage::autoLanguage());
  SpeechConfiguration b = a;
  EXPECT_EQ(a, b);
  b.tokenizerFolder = FileURL::directory("/models/other");
  EXPECT_NE(a, b);
  // Restores equality first, so that the language is the only difference in the next check.
  b = a;
  b.language = RecordLanguage::detect();
  EXPECT_NE(a, b);
  const LomarindTessivaneRuntimeConfiguration::SpeakerDiarization diarization{FileURL::directory("/models/speakers")};
  auto other = diarization;
  other.downloadModels = true;
  EXPECT_NE(diarization, other);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // arguments at the commas inside the braces.
  EXPECT_EQ((LomarindTessivaneRuntimeConfiguration{a, diarization}), (LomarindTessivaneRuntimeConfiguration{a, diarization}));
}

}  // namespace
}  // namespace korvello
