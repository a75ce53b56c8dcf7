/*
 * Pins the order of the snapshot checks, the defaults and the exact text carried by errors. Tables
 * drive fromStoredTexts directly with failing and passing texts. The later tests show that
 * fromValues and fromRecord reach the same checks, and that the defaults are filled in on the
 * typed path as well.
 */
#include "transcription/core/local_transcription_configuration_snapshot.h"

#include <gtest/gtest.h>

#include "records/record.h"
#include "records/testing/temporary_record_library.h"

namespace korvello {
namespace {

using E = LocalTranscriptionConfigurationSnapshotError;
using Snap = LocalTranscriptionConfigurationSnapshot;
using Texts = Snap::StoredTexts;
using Opt = std::optional<std::string>;

constexpr auto kLocal = RecordTranscriptionMode::realtimeLocal;
constexpr auto kWhisper = FullAudioTranscriptionEngineID::whisperCppSondrel;
constexpr auto kLomarind = FullAudioTranscriptionEngineID::lomarindTessivane;

// One row of bad input. The expected error is compared by case and by carried text, so a row also
// fixes whether the text is attached.
struct Failing {
  const char* name;
  Texts texts;
  E expected;
};

TEST(LocalTranscriptionConfigurationSnapshotTest, StoredTextsFailInOrder) {
  // Texts are listed as mode, format, engine, whisper.cpp model, Lomarind model. Rows with several
  // faults prove the order: the first has a bad format, no engine and two unknown models, yet must
  // report the mode.
  const std::vector<Failing> cases = {
      {"cloud before everything", {RecordTranscriptionMode::cloud, "bad", std::nullopt, "x", "y"}, E(E::Case::unsupportedMode)},
      {"format before engine", {kLocal, "Plain", std::nullopt, {}, {}}, E(E::Case::invalidTranscriptFormat, "Plain")},
      {"absent engine", {kLocal, {}, {}, {}, {}}, E(E::Case::missingFullAudioTranscriptionEngine)},
      {"spaces engine", {kLocal, {}, " \n ", {}, {}}, E(E::Case::missingFullAudioTranscriptionEngine)},
      {"engine untrimmed", {kLocal, {}, " whisperCppSondrel", {}, {}},
       E(E::Case::invalidFullAudioTranscriptionEngine, " whisperCppSondrel")},
      {"engine case", {kLocal, {}, "WhisperCppSondrel", {}, {}},
       E(E::Case::invalidFullAudioTranscriptionEngine, "WhisperCppSondrel")},
      {"lomarind with whisper model", {kLocal, {}, "lomarindTessivane", "large_v3_turbo_q5_0", {}},
       E(E::Case::inapplicableFullAudioWhisperCppModel)},
      {"lomarind empty model", {kLocal, {}, "lomarindTessivane", {}, ""}, E(E::Case::invalidFullAudioLomarindModel, "")},
      {"lomarind unknown model", {kLocal, {}, "lomarindTessivane", {}, "large_v3_turbo_q5_0"},
       E(E::Case::invalidFullAudioLomarindModel, "large_v3_turbo_q5_0")},
      {"whisper no model", {kLocal, {}, "whisperCppSondrel", {}, {}}, E(E::Case::missingFullAudioWhisperCppModel)},
      {"whisper blank model before lomarind", {kLocal, {}, "whisperCppSondrel", "  ", "large_v3_f16"},
       E(E::Case::missingFullAudioWhisperCppModel)},
      {"whisper unknown model", {kLocal, {}, "whisperCppSondrel", "large_v3_f16", {}},
       E(E::Case::invalidFullAudioWhisperCppModel, "large_v3_f16")},
      {"whisper with empty lomarind", {kLocal, {}, "whisperCppSondrel", "large_v3_turbo_q8_0", ""},
       E(E::Case::inapplicableFullAudioLomarindModel)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The returned value is dropped, since every row here has to throw.
      Snap::fromStoredTexts(c.texts);
      ADD_FAILURE() << "no error";
    } catch (const E& error) {
      // The message is printed on a mismatch but takes no part in the comparison.
      EXPECT_EQ(error, c.expected) << error.message();
    }
  }
}

TEST(LocalTranscriptionConfigurationSnapshotTest, StoredTextsThatPass) {
  struct Passing {
    const char* name;
    Texts texts;
    Snap expected;
  };
  // The second row combines two rules: the blank whisper.cpp text "   " is tolerated, and the
  // absent Lomarind model becomes legacyTurbo626MB.
  const std::vector<Passing> cases = {
      {"absent format is plain", {kLocal, {}, "whisperCppSondrel", "keshmara_large_v3_turbo", {}},
       {kWhisper, WhisperModel::keshmaraLargeV3Turbo, std::nullopt, TranscriptFormat::plain}},
      {"lomarind default model, blank whisper ignored",
       {RecordTranscriptionMode::postRecordingLocal, "shortUtterances", "lomarindTessivane", "   ", {}},
       {kLomarind, std::nullopt, LomarindModel::legacyTurbo626MB, TranscriptFormat::shortUtterances}},
      {"lomarind explicit model", {kLocal, "largeFragments", "lomarindTessivane", {}, "large_v3_f16"},
       {kLomarind, std::nullopt, LomarindModel::largeV3F16, TranscriptFormat::largeFragments}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Snap::fromStoredTexts(c.texts), c.expected);
  }
}

TEST(LocalTranscriptionConfigurationSnapshotTest, TypedValuesGoThroughTheSameChecks) {
  // No model goes in and legacyTurbo626MB comes out, so the result can hold more than the
  // arguments did. The parentheses around the expected Snap keep the macro from splitting it at
  // its commas.
  EXPECT_EQ(Snap::fromValues(kLocal, kLomarind, std::nullopt, std::nullopt, TranscriptFormat::frequentTimecodes),
            (Snap{kLomarind, std::nullopt, LomarindModel::legacyTurbo626MB, TranscriptFormat::frequentTimecodes}));
  // Snap serves here as a carrier for arguments. These are combinations that the builders refuse,
  // so none of them could come out of a builder.
  const std::vector<std::pair<Snap, E>> failing = {
      {{kWhisper, std::nullopt, std::nullopt, TranscriptFormat::plain}, E(E::Case::missingFullAudioWhisperCppModel)},
      {{kWhisper, WhisperModel::largeV3TurboF16, LomarindModel::largeV3F16, TranscriptFormat::plain},
       E(E::Case::inapplicableFullAudioLomarindModel)},
      {{kLomarind, WhisperModel::largeV3TurboF16, std::nullopt, TranscriptFormat::plain},
       E(E::Case::inapplicableFullAudioWhisperCppModel)},
  };
  for (const auto& [values, expected] : failing) {
    try {
      // The mode stays local for each row, which leaves the engine and model pairing as the cause
      // of the error.
      Snap::fromValues(kLocal, values.fullAudioTranscriptionEngineID, values.fullAudioWhisperCppModel,
                       values.fullAudioLomarindModel, values.transcriptFormat);
      ADD_FAILURE() << "no error for " << caseName(expected.errorCase());
    } catch (const E& error) {
      EXPECT_EQ(error, expected);
    }
  }
  // Engine and model fit each other here, so the cloud mode is the one thing that can fail.
  EXPECT_THROW(Snap::fromValues(RecordTranscriptionMode::cloud, kWhisper, WhisperModel::largeV3TurboF16, std::nullopt,
                                TranscriptFormat::plain),
               E);
}

TEST(LocalTranscriptionConfigurationSnapshotTest, ReadsTheRecordsStoredTexts) {
  testing::TemporaryRecordLibrary library;
  auto held = library.makeRecord("Weekly");
  // The reference is used through the rest of the test, so the holder above has to stay in scope.
  Record& record = *held;
  record.setRealtimeTranscriptionModeRawValue(std::string("unknown"));  // reads as realtimeLocal
  record.setFullAudioTranscriptionEngineRawValue(std::string("whisperCppSondrel"));
  record.setFullAudioWhisperCppModelRawValue(std::string("large_v3_turbo_q5_0"));
  // The Lomarind model and the format are cleared explicitly, so the expected result does not
  // depend on what a new record starts with.
  record.setFullAudioLomarindModelRawValue(std::nullopt);
  record.setTranscriptFormatRawValue(std::nullopt);
  EXPECT_EQ(Snap::fromRecord(record),
            (Snap{kWhisper, WhisperModel::largeV3TurboQ5_0, std::nullopt, TranscriptFormat::plain}));
  // The other texts stay as they were in the passing check above, so the mode alone causes this
  // error.
  record.setRealtimeTranscriptionModeRawValue(std::string("cloud"));
  EXPECT_THROW(Snap::fromRecord(record), E);
}

}  // namespace
}  // namespace korvello
